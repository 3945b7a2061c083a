#pragma once

#include "UniqueHandle.h"

#include <windows.h>

#include <string>

// A floor program beside the benchmarks' executables (idle_floor.exe, the
// bare wait-and-dispatch loop of any design that polls every 10 ms, or
// design_floor.exe, all that the monitor's design holds). Runs from
// construction until destruction, which closes its window of
// `closeClass` when one is named (so that it takes its tray icon away) and
// then terminates what still runs.
class IdleFloor {
public:
    explicit IdleFloor(const wchar_t* exeName = L"idle_floor.exe", const wchar_t* closeClass = nullptr);
    IdleFloor(const IdleFloor&) = delete;
    IdleFloor& operator=(const IdleFloor&) = delete;
    ~IdleFloor();

    const std::wstring& ExePath() const { return exePath_; }
    HANDLE Process() const { return process_.get(); }

private:
    std::wstring exePath_;
    const wchar_t* closeClass_;
    UniqueKernelHandle process_;
};
