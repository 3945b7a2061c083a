#pragma once

#include "LogLine.h"
#include "LogWriter.h"
#include "TrayThread.h"

#include <optional>
#include <string>
#include <string_view>

// What one run of the monitor holds from its start to its stop: the log's
// writer, the stop lines' deadline and the tray's thread, and the order in
// which a stop lets them go.
class MonitorSession {
public:
    MonitorSession(const MonitorSession&) = delete;
    MonitorSession& operator=(const MonitorSession&) = delete;

    // The session of this process. The design's free functions (the log's
    // lines, the tray's calls) reach it here, and the tests of the log and of
    // the tray call them with no form: so the session is an object of its
    // own, which the monitor's form holds.
    static MonitorSession& Current() noexcept { return current_; }

    // The log at `logPath`, its journal in `localFolder` (empty for none).
    void StartLog(const std::wstring& logPath, const std::wstring& localFolder);
    void PostProcessLine(std::wstring_view prefix, const ProcessEvent& event);
    // A stop line of a session end: waits for the log until the session
    // end's budget is spent, but at least the stop line's grace.
    void PostStopLine(std::wstring_view prefix);

    TrayThread& Tray() { return tray_; }

    // The panel's stop (WM_CLOSE): the process is terminated once the window
    // is gone, so the lines that wait get the close's time, then the icon
    // goes. The watch goes on meanwhile, and so does the writer.
    void Close() noexcept { Stop(true); }
    // The process's end: what the log has not taken is in the journal, so
    // only the icon goes.
    void End() noexcept { Stop(false); }

private:
    MonitorSession() = default;

    // The order of a stop: the lines first (their close time, when they get
    // one), since a shell that does not answer may hold the icon's removal
    // for its whole bound, and the session's end may not wait; then the icon.
    void Stop(bool linesWait) noexcept
    {
        if (writer_ != nullptr && linesWait) {
            writer_->Drain(LogWriter::Clock::now() + writer_->Pace().closeDrain);
        }
        tray_.Stop();
    }

    static MonitorSession current_;

    // Lives until the process ends and is never joined: its thread may be
    // stuck in a call to a share that stopped answering when the process exits.
    LogWriter* writer_ = nullptr;
    // The session end's budget runs from its first stop line on.
    std::optional<LogWriter::Clock::time_point> stopDeadline_;
    TrayThread tray_;
};
