#include "EventLog.h"

#include "LogLine.h"
#include "PathParts.h"
#include "TextCodec.h"

#include <optional>
#include <string_view>

std::wstring LogFileName;

namespace {

using Clock = LogWriter::Clock;

// Lives until the process ends and is never joined: its thread may be stuck
// in a call to a share that stopped answering when the process exits.
LogWriter* theWriter = nullptr;
// The session end's budget runs from its first stop line on.
std::optional<Clock::time_point> stopDeadline;

LogTime LocalNow()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void PostProcessLine(std::wstring_view prefix, const ProcessEvent& event)
{
    theWriter->Post(ToShiftJis(FormatProcessLine(prefix, LocalNow(), event)));
}

void PostStopLine(std::wstring_view prefix)
{
    if (theWriter == nullptr) {
        throw LogIoError(ERROR_PATH_NOT_FOUND, "CreateFileW");
    }
    const LogPace& pace = theWriter->Pace();
    const Clock::time_point now = Clock::now();
    if (!stopDeadline) {
        stopDeadline = now + pace.sessionEndDrain;
    }
    theWriter->PostStopLine(ToShiftJis(FormatStopLine(prefix, LocalNow())));
    if (!theWriter->Drain(std::max(*stopDeadline, now + pace.stopLineGrace))) {
        theWriter->SaveWaitingLines();
    }
}

}  // namespace

void StartLog(const std::wstring& localFolder)
{
    const std::wstring pendingName = std::wstring(path_parts::FileNamePart(LogFileName)) + L".pending";
    stopDeadline.reset();
    theWriter = new LogWriter(std::make_unique<LogFile>(LogFileName),
        localFolder.empty() ? std::wstring() : localFolder + L"\\" + pendingName, LogFileName + L".pending",
        kLogPace);
}

void WriteStartLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine)
{
    PostProcessLine(kStartPrefix, ProcessEvent{processId, name, commandLine});
}

void WriteEndLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine)
{
    PostProcessLine(kEndPrefix, ProcessEvent{processId, name, commandLine});
}

void WriteStop1Line()
{
    PostStopLine(kStop1Prefix);
}

void WriteStop2Line()
{
    PostStopLine(kStop2Prefix);
}

void FinishLog() noexcept
{
    if (theWriter != nullptr && !theWriter->Drain(Clock::now() + theWriter->Pace().closeDrain)) {
        theWriter->SaveWaitingLines();
    }
}

void SaveWaitingLines() noexcept
{
    if (theWriter != nullptr) {
        theWriter->Close();
    }
}
