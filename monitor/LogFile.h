#pragma once

#include "Win32Error.h"

#include <cstddef>
#include <string>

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

// What one append came to: ERROR_SUCCESS once the bytes are in the log;
// otherwise the code, the call that met it and whether it passes.
struct LogOutcome {
    DWORD error = ERROR_SUCCESS;
    const char* call = "";
    bool passes = true;
    // The bytes may be in the file all the same (its close failed): they
    // are not written again.
    bool mayBeIn = false;

    bool Written() const { return error == ERROR_SUCCESS; }
};

// The log file itself: each append is one open-write-close, so the file is
// whole after every append and free for others in between. Virtual so that
// tests can count, hold up or refuse appends around the real one.
class LogFile {
public:
    explicit LogFile(std::wstring path);
    virtual ~LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const std::wstring& Path() const { return path_; }

    // Appends `bytes` whole, or leaves the file as it was.
    virtual LogOutcome Append(const std::string& bytes);

    // The log's last `limit` bytes or fewer, from the start of a line; empty
    // when there is no log yet.
    LogOutcome ReadEnd(std::size_t limit, std::string& bytes) const;

private:
    bool TakeBack();
    bool Remote();

    std::wstring path_;
    // Where a failed write began and how long it was, while its bytes may
    // still need to be cut off.
    LARGE_INTEGER cutEnd_{};
    DWORD cutLength_ = 0;
    bool owedCut_ = false;
    bool remote_ = false;
    ULONGLONG remoteAskedAt_ = 0;
};
