/*
 * Passes each call on to the current MonitorSession, adding the prefix that tells the kinds of
 * line apart; the log's path is the only state kept here.
 */
#include "EventLog.h"

#include "MonitorSession.h"

std::wstring LogFileName;

void StartLog(const std::wstring& localFolder)
{
    MonitorSession::Current().StartLog(LogFileName, localFolder);
}

void WriteStartLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine)
{
    MonitorSession::Current().PostProcessLine(kStartPrefix, ProcessEvent{processId, name, commandLine});
}

void WriteEndLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine)
{
    MonitorSession::Current().PostProcessLine(kEndPrefix, ProcessEvent{processId, name, commandLine});
}

void WriteStop1Line()
{
    // A stop line belongs to no process, so the prefix is all that is handed over.
    MonitorSession::Current().PostStopLine(kStop1Prefix);
}

void WriteStop2Line()
{
    MonitorSession::Current().PostStopLine(kStop2Prefix);
}
