#pragma once

#include "Win32Error.h"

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
void WriteStartLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine);
void WriteEndLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine);
void WriteStop1Line();
void WriteStop2Line();
