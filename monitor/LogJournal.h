#pragma once

#include "LogFile.h"
#include "UniqueHandle.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The log's lines on the local disk from the moment they exist: a
// write-ahead journal in the local application-data folder, which roaming
// and redirection leave on this machine. Each line is appended before the
// log's writer sees it; after each append to the log, a mark records how
// many of the journal's lines the log holds and where the log ended then
// (which file, what size). Once the log holds every line, the journal is cut
// back to empty (when the writer goes idle, or when it has grown large) and
// a mark for the log's end starts it again. A run that
// ends in any way, a kill included, leaves the next one exactly the lines
// past the last mark, and the place in the log after which any of them can
// be already (a write that was stuck, an append whose mark the kill
// prevented).
//
// Records end in CR LF: a line is the log's own bytes; a mark starts with
// byte 01, which no line starts with, then "done,size,file,cut" in decimal
// (file: the log's index on its volume; cut: the length of a failed write
// still to be cut off at size).
// The file is opened once for the run and shared with readers only, so that
// no second writer (a monitor of the same user in another session) can use
// it meanwhile. Lines are numbered in the order they were appended, over the
// whole run.
//
// Knows nothing of the writer's queue or lock, and is not safe for threads:
// its owner (LogWriter) makes one call at a time. Every call is on the local
// disk, which answers in microseconds.
class LogJournal {
public:
    using Number = std::uint64_t;
    // No line has it: a line the journal could not take.
    static constexpr Number kNotKept = UINT64_MAX;

    explicit LogJournal(std::wstring path) : path_(std::move(path)) {}

    const std::wstring& Path() const { return path_; }
    bool IsOpen() const { return static_cast<bool>(file_); }
    // Whether a mark says where the log stood for the lines that follow.
    bool HasMark() const { return marked_; }
    // The number the next line appended gets.
    Number Next() const { return next_; }

    // What an earlier run (or whoever replaced the file) left for the log:
    // the lines past the last mark, numbered from `first`; the log's bytes
    // up to `since` hold none of them, and a failed write's `owedCut` bytes
    // from there are still to be cut off.
    struct Taken {
        std::vector<std::string> lines;
        Number first = 0;
        LogMark since;
        DWORD owedCut = 0;
    };
    enum class Opened {
        No,    // cannot be opened now (no folder, read-only, full, held): tried again later
        Same,  // the file this run left, as it left it: its lines are the writer's already
        Other, // another file: `taken` holds its lines, and this run's lines are in it no longer
    };
    // Opens the file and reads it whole; a piece of a record at its end (a
    // power cut) is cut off.
    Opened Open(Taken& taken);

    // The line's number, or kNotKept when the journal failed (it is then
    // closed, and Open tries it again).
    Number Append(std::string_view line) noexcept;

    // Every line numbered below `done` is in the log, which ends at `end`
    // (where a failed write's `owedCut` bytes are still to be cut off).
    void Record(Number done, const LogMark& end, DWORD owedCut);
    // Once the last mark says the log holds every line and nothing is owed,
    // the file is cut back to empty and starts with a mark for `end`: when
    // the writer goes idle, and whenever the file has grown large (a burst
    // costs a mark per batch, not a cut-back too).
    void CutBack(const LogMark& end);

private:
    bool Write(std::string_view record) noexcept;
    void Fail() noexcept;

    std::wstring path_;
    UniqueFileHandle file_;
    // Where the file ends: a failed write is cut back to it.
    ULONGLONG end_ = 0;
    // The number of the file's first line.
    Number base_ = 0;
    Number next_ = 0;
    // What the last mark said.
    Number recordedDone_ = 0;
    DWORD recordedCut_ = 0;
    bool marked_ = false;
    bool openedBefore_ = false;
};
