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
bool IsPassingLogFailure(DWORD systemCode) noexcept;

// Which file the log was (its index on its volume, which its path names),
// so that a size recorded for one file is never read as another's: a log
// moved away and made anew has another. Zero: not known.
struct LogFileId {
    ULONGLONG index = 0;

    bool operator==(const LogFileId&) const = default;
};

// A place in the log: a size of one file.
struct LogMark {
    LogFileId file;
    ULONGLONG size = 0;
};

// What one call on the log came to: ERROR_SUCCESS once the bytes are in the
// log (or were read); otherwise the code, the call that met it and whether
// it passes.
struct LogOutcome {
    DWORD error = ERROR_SUCCESS;
    const char* call = "";
    bool passes = true;
    // The bytes may be in the file all the same (its close failed): they
    // are not written again.
    bool mayBeIn = false;
    // The write was cancelled in the middle (a share that stopped
    // answering): its bytes may still reach the file, after `end`.
    bool mayLand = false;
    // After an append that was written, the log's end after it; after one
    // that failed once the file was open, where it began (zero file when
    // the file never opened).
    LogMark end{};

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

    // Appends `bytes` whole, or leaves the file as it was. The run's first
    // append that finds the file ending in a piece of a line (a power cut,
    // an older version) ends that piece with CR LF first.
    virtual LogOutcome Append(const std::string& bytes);

    // The bytes the log gained after `since` (all of a file other than
    // since's, or one cut shorter meanwhile), at most the last `limit` of
    // them, from the start of a line; empty when there is no log (which
    // ends at size 0 of no known file). An owed cut is made first, so that
    // what a failed write left is never taken for lines.
    virtual LogOutcome ReadSince(const LogMark& since, std::size_t limit, std::string& bytes);

    // Where the log ends now (the outcome's end), asking only for its
    // attributes, which another program's hold does not refuse.
    LogOutcome Measure() const noexcept;


    // A failed write's bytes still to be cut off: from `at`, at most
    // `length` bytes (0: none). Kept in the journal, so that a run that ends
    // before the cut leaves it to the next.
    DWORD OwedCut(LogMark& at) const
    {
        at = cutAt_;
        return owedCut_ ? cutLength_ : 0;
    }
    void OweCut(const LogMark& at, DWORD length)
    {
        cutAt_ = at;
        cutLength_ = length;
        owedCut_ = length > 0;
    }

protected:
    // Whether the log is on a share, whose cache may fail a write later:
    // asked of the system (virtual so that tests can map the drive).
    virtual bool OnShare() const noexcept;

private:
    bool TakeBack() noexcept;

    std::wstring path_;
    // Where a failed write began and how long it was, while its bytes may
    // still need to be cut off.
    LogMark cutAt_;
    DWORD cutLength_ = 0;
    bool owedCut_ = false;
    // Whether the file's end was looked at for a piece of a line this run.
    bool endChecked_ = false;
    // Where the last append left the file.
    LogMark left_;
    bool remote_ = false;
    ULONGLONG remoteAskedAt_ = 0;
};
