#include "MonitorSession.h"

#include "TextCodec.h"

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

void MonitorSession::StartLog(const std::wstring& logPath, const std::wstring& localFolder)
{
    stopDeadline_.reset();
    writer_ = new LogWriter(std::make_unique<LogFile>(logPath), localFolder, kLogPace);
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
    writer_->Drain(std::max(*stopDeadline_, now + pace.stopLineGrace));
}
