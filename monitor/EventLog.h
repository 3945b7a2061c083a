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

// Whether a failure to open or write the log is one that passes: the log held
// or locked by another program, a full disk, the folder or the network path
// gone for a while, access denied (a tool holding, replacing or deleting the
// file). A line that meets one waits for the log; any other code loses it.
bool IsPassingLogFailure(DWORD systemCode);

// Each writer appends one whole line in one open-write-close cycle, so the
// file is complete after every line and free for others between lines. A
// write the file cannot take whole is taken back: no line is ever cut.
//
// A process line that meets a passing failure is kept, finished and stamped,
// and goes after the lines already kept; nothing waits for the log. While
// lines are kept, the log is tried again only every kRetryInterval. Only when
// kMaxKeptLines are kept is a new line lost, and the writer raises.
void WriteStartLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine);
void WriteEndLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine);

// The stop lines are the last ones. Kept lines go first, tried again and
// again for up to kKeptLinesAtStop; a stop line that then has no kept line
// before it is tried a few times over about 50 ms. What the log still
// refuses goes, in order, to the pending file, and a stop line that follows
// one refused so goes behind it at once: a session end writes both of its
// stop lines within about two seconds.
void WriteStop1Line();
void WriteStop2Line();

inline constexpr size_t kMaxKeptLines = 10000;
inline constexpr std::chrono::milliseconds kRetryInterval{250};
inline constexpr std::chrono::milliseconds kKeptLinesAtStop{1800};

// Writes kept lines, oldest first and each in its own cycle, until none is
// left, the log refuses one, or about `slice` has passed; does not touch the
// log before kRetryInterval has passed since it last refused. A kept line
// that meets a failure that does not pass is lost, and the error is raised.
void WriteKeptLines(std::chrono::milliseconds slice);

// At a stop: tries the kept lines again and again for up to `limit`, then
// puts what the log still refuses into the pending file. Raises nothing.
void FlushKeptLines(std::chrono::milliseconds limit) noexcept;

// Puts the kept lines, if any, into the pending file, for the next monitor:
// the file beside the log, named as the log with ".pending" added, that holds
// in the log's own format the lines a stopped monitor could not write.
void SaveKeptLines() noexcept;

// At the start: the lines a previous monitor left in the pending file are
// kept before any of this run, and the file goes once they are in the log.
void TakeOverPendingLines() noexcept;
