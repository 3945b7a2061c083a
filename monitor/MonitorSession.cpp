#include "MonitorSession.h"

#include "EventLog.h"
#include "PathParts.h"
#include "TextCodec.h"
#include "TrayIcon.h"

#include <algorithm>
#include <memory>

namespace {

using Clock = LogWriter::Clock;

LogTime LocalNow()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace

MonitorSession MonitorSession::current_;

void MonitorSession::StartLog(const std::wstring& localFolder)
{
    const std::wstring pendingName = std::wstring(path_parts::FileNamePart(LogFileName)) + L".pending";
    stopDeadline_.reset();
    writer_ = new LogWriter(std::make_unique<LogFile>(LogFileName),
        localFolder.empty() ? std::wstring() : localFolder + L"\\" + pendingName, LogFileName + L".pending",
        kLogPace);
}

void MonitorSession::PostProcessLine(std::wstring_view prefix, const ProcessEvent& event)
{
    writer_->Post(ToShiftJis(FormatProcessLine(prefix, LocalNow(), event)));
}

void MonitorSession::PostStopLine(std::wstring_view prefix)
{
    if (writer_ == nullptr) {
        throw LogIoError(ERROR_PATH_NOT_FOUND, "CreateFileW");
    }
    const LogPace& pace = writer_->Pace();
    const Clock::time_point now = Clock::now();
    if (!stopDeadline_) {
        stopDeadline_ = now + pace.sessionEndDrain;
    }
    writer_->PostStopLine(ToShiftJis(FormatStopLine(prefix, LocalNow())));
    if (!writer_->Drain(std::max(*stopDeadline_, now + pace.stopLineGrace))) {
        writer_->SaveWaitingLines();
    }
}

void MonitorSession::FinishLog() noexcept
{
    if (writer_ != nullptr && !writer_->Drain(Clock::now() + writer_->Pace().closeDrain)) {
        writer_->SaveWaitingLines();
    }
}

void MonitorSession::SaveWaitingLines() noexcept
{
    if (writer_ != nullptr) {
        writer_->Close();
    }
}

void MonitorSession::End() noexcept
{
    SaveWaitingLines();
    RemoveTrayIcon();
}
