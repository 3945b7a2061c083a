#pragma once

#include "DesktopProbe.h"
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
    // Starts and waits until the watch has subscribed: by then the
    // application window has its own window procedure.
    HANDLE StartAndWaitForWatch();

    // Empties the script: a monitor started next reads it from its start, so
    // it is fed only what is appended after this.
    void ClearScript();
    // Appends lines to the script (UTF-8) and wakes the stand-in to read them.
    void Feed(const std::string& lines);

    const std::wstring& ExePath() const { return exePath_; }
    std::wstring LogPath() const { return logPath_; }
    // The journal, in the local application-data folder: every line from the
    // moment it is handed over until the log holds it.
    std::wstring JournalPath() const { return journalPath_; }
    // The lines the journal holds for the log: those past its last mark.
    std::string JournalLines() const;
    // Where an earlier version left the lines the log refused: the local
    // application-data folder, or beside the log.
    std::wstring PendingPath() const { return pendingPath_; }
    std::wstring BesidePendingPath() const { return logPath_ + L".pending"; }
    std::string LogBytes() const;
    std::vector<std::string> LogLines() const;
    std::string Record() const;

    // The panel's stop as the panel makes it: WM_CLOSE to the monitor's
    // window, then termination once that window is gone (the panel waits up
    // to 5 s for it). False when there was no window or it did not go.
    static bool StopAsThePanelDoes(HANDLE process);
    // The application window of the given monitor process, or null.
    static HWND AppWindowOf(DWORD processId);
    // The message box shown by the given process, or null.
    static HWND MessageBoxOf(DWORD processId);

private:
    std::wstring folder_;
    std::wstring exePath_;
    std::wstring logPath_;
    std::wstring journalPath_;
    std::wstring pendingPath_;
    std::wstring scriptPath_;
    std::wstring recordPath_;
    CallRecord record_;
    std::vector<UniqueKernelHandle> processes_;
};

