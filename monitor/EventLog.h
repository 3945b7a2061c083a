#pragma once

#include "Win32Error.h"

#include <chrono>
#include <cstdint>
#include <string>

// Full path of the log. Set once by the watcher's start sequence, before any
// line is written.
extern std::wstring LogFileName;

// A log line that could not be written: carries the system's error code and
// the call that failed. Its message is "File not found", "Invalid filename",
// "Too many open files", "File access denied" or "I/O error <code>".
class LogIoError : public Win32Error {
public:
    LogIoError(DWORD systemCode, const char* call);
    DWORD SystemCode() const noexcept { return systemCode_; }
    std::wstring Message() const override;

private:
    DWORD systemCode_;
};

// Each writer appends one whole line in one open-write-close cycle, so the
// file is complete after every line and free for others between lines.
//
// A process line that finds the log held by another program (a backup tool,
// a virus scanner, an editor) is kept, finished and stamped, and goes after
// the lines already kept; nothing waits for the holder. Only when
// kMaxKeptLines are kept is a new line lost, and the writer raises.
void WriteStartLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine);
void WriteEndLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine);

// The stop lines are the last ones: every kept line goes first, as long as
// the log can be opened, and what cannot go then is lost. A stop line itself
// is never kept.
void WriteStop1Line();
void WriteStop2Line();

inline constexpr size_t kMaxKeptLines = 10000;

// Writes kept lines, oldest first and each in its own cycle, until none is
// left, the log is still held, or about `slice` has passed. A kept line that
// meets any other failure is lost, and the error is raised.
void WriteKeptLines(std::chrono::milliseconds slice);
