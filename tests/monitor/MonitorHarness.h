#pragma once

#include "FileText.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Runs the real monitor against the WMI stand-in in scripted mode: a private
// copy of the executable (so its log has a name of its own), a script to feed
// events through and a record of the calls the stand-in received.
class MonitorHarness {
public:
    // Benchmarks go without the record: the stand-in would write a line of it
    // in the monitor's process for every delivery, which WMI never does.
    enum class CallRecord { Kept, Off };

    explicit MonitorHarness(const std::wstring& exeName, CallRecord record = CallRecord::Kept);
    MonitorHarness(const MonitorHarness&) = delete;
    MonitorHarness& operator=(const MonitorHarness&) = delete;
    ~MonitorHarness();

    // Starts one monitor process; the script may already hold lines.
    HANDLE Start();
    // Starts and waits until its application window is there.
    HANDLE StartAndWaitForWindow();

    // Appends lines to the script (UTF-8) and wakes the stand-in to read them.
    void Feed(const std::string& lines);

    const std::wstring& ExePath() const { return exePath_; }
    std::wstring LogPath() const { return logPath_; }
    std::string LogBytes() const;
    std::vector<std::string> LogLines() const;
    std::string Record() const;

    // The application window of the given monitor process, or null.
    static HWND AppWindowOf(DWORD processId);
    // The message box shown by the given process, or null.
    static HWND MessageBoxOf(DWORD processId);
    static std::wstring MessageBoxText(HWND box);

private:
    std::wstring folder_;
    std::wstring exePath_;
    std::wstring logPath_;
    std::wstring scriptPath_;
    std::wstring recordPath_;
    CallRecord record_;
    std::vector<UniqueKernelHandle> processes_;
};

// Polls until the condition holds or the generous limit passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Exit code of a process once it has ended, or STILL_ACTIVE after the limit.
DWORD WaitForExit(HANDLE process, std::chrono::milliseconds limit = std::chrono::seconds(20));
