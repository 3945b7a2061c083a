#pragma once

#include "UniqueHandle.h"

#include <windows.h>

#include <string>

// The bare program beside the benchmarks' executables that waits 10 ms and
// dispatches messages in a loop: the floor of any design that polls that
// often. Runs from construction until it is terminated on destruction.
class IdleFloor {
public:
    IdleFloor();
    IdleFloor(const IdleFloor&) = delete;
    IdleFloor& operator=(const IdleFloor&) = delete;
    ~IdleFloor();

    const std::wstring& ExePath() const { return exePath_; }
    HANDLE Process() const { return process_.get(); }

private:
    std::wstring exePath_;
    UniqueKernelHandle process_;
};
