#pragma once

#include "LogFile.h"
#include "LogWriter.h"

#include <cstdint>
#include <string>

// Full path of the log. Set once by the watcher's start sequence, before
// StartLog.
extern std::wstring LogFileName;

// Starts the log's writer for LogFileName, its journal in `localFolder` (the
// local application-data folder; empty for none). Lines left by an earlier
// monitor go first.
void StartLog(const std::wstring& localFolder);

// Each line is stamped with the time it is handed over (the time its event
// was handled) and goes to the writer, which appends it on its own thread.
// A process line raises LogIoError only when it is lost: the backlog is
// full, or the log failed for good a moment ago.
void WriteStartLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine);
void WriteEndLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine);

// The stop lines of a session end, the last lines of the run: each waits
// for the log until the session end's budget is spent (but at least a stop
// line's grace); what the log has not taken stays in the journal. Raise only
// when the log was never started.
void WriteStop1Line();
void WriteStop2Line();
