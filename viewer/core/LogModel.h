#pragma once

#include "FileSystem.h"
#include "LogLineFields.h"
#include "Threads.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The viewer's core: portable, no windows.h. The program gives it a
// FileSystem and a Shift-JIS decoder; everything that reads a file, filters,
// merges or exports runs on the core's own threads, and the window's thread
// only takes finished results (Refresh) and reads them (RowCount, GetRow...),
// which never waits on a file.
//
// Threads: one per file (index, follow, the file's share of a filter and the
// text of its rows on screen), so that a file whose reads do not return holds
// back nothing but itself; one for the view (folders listed, files merged by
// time, activity); one per export or copy.
namespace log_view {

using log_line::CivilTime;
using log_line::FromCivil;
using log_line::IsLeadByte;
using log_line::LineFields;
using log_line::LineKind;
using log_line::LogSeconds;
using log_line::ParseLine;
using log_line::ToCivil;

// Where a line came from: the user folder's name (USER of
// \\server\share\USER\AppData\Roaming\Vigilo.log), else the file's folder's name.
std::wstring SourceLabel(const PathText& path);

// Shift-JIS bytes to UTF-8, given by the program (MultiByteToWideChar with
// code page 932, then to UTF-8); called on the core's threads, so it must
// hold no state of its own. Invalid bytes become whatever it makes of them.
using ShiftJisToUtf8 = std::function<std::string(std::string_view shiftJis)>;

struct Filter {
    // Shift-JIS bytes, found in the name or the command line; ASCII letters
    // match without case, and a match never begins on the second byte of a
    // double-byte character. Empty: every line. Unreadable lines are
    // searched in their raw text.
    std::string text{};
    std::uint8_t kinds = 0x1F;  // bit 1 << LineKind
    LogSeconds from = std::numeric_limits<LogSeconds>::min();  // inclusive
    LogSeconds to = std::numeric_limits<LogSeconds>::max();    // exclusive
    std::vector<std::string> hiddenNames{};  // Shift-JIS whole names, ASCII letters without case
    std::vector<bool> hiddenSources{};     // by source index; missing entries: shown

    bool operator==(const Filter&) const = default;
};

enum class Lifetime : std::uint8_t {
    None,     // a stop line or an unreadable one
    Paired,   // duration holds end minus start, on both lines
    Running,  // 実行中: a start whose run of the monitor has not ended
    Unknown,  // 不明: its run ended, or its id started again, without its end
    NoStart,  // an end whose start is not in the log (older than the run)
};

struct Row {
    LineKind kind = LineKind::Unreadable;
    LogSeconds time = 0;
    std::uint32_t source = 0;
    Lifetime lifetime = Lifetime::None;
    LogSeconds duration = 0;  // when Paired
    bool textReady = false;   // false until the file's thread has read the line
    // The line's bytes without CR LF (Shift-JIS); ParseLine(raw) gives the
    // name, id and command line.
    std::string raw;
};

enum class SourceState : std::uint8_t {
    Missing,    // no such file yet: followed until it appears
    Indexing,   // the older part is still being read
    Following,  // whole, watched for growth
    Waiting,    // a read has not returned (応答を待っています)
    Failed,     // error holds the system's message; tried again at the follow's pace
};

struct SourceStatus {
    PathText path;
    std::wstring label;
    SourceState state = SourceState::Missing;
    std::uint64_t indexedBytes = 0;
    std::uint64_t size = 0;
    std::uint64_t unreadableLines = 0;
    std::string error;
};

// What changed since the last Refresh.
struct Update {
    bool reset = false;              // rows are new: files opened, Reload, a new filter, a merge reordered
    std::size_t insertedBefore = 0;  // rows added before the old first row (a file's older part indexed after its tail)
    std::size_t appended = 0;        // rows added after the old last row (follow)
    bool rowsChanged = false;        // rows kept their places but may read differently (text arrived, a lifetime settled)
    bool sourcesChanged = false;
    bool activityChanged = false;
    bool filterDone = false;         // the rows are the current filter's over every line indexed so far
};

struct ActivityBucket {
    LogSeconds start = 0;
    std::uint32_t running = 0;  // processes alive at some moment of the bucket
    std::uint32_t started = 0;  // start lines in the bucket
};

class LogModel {
public:
    // `changed` is called from the core's threads, at most once until the
    // next Refresh (and possibly while the destructor runs, never after it):
    // the program posts itself a message and calls Refresh.
    LogModel(std::shared_ptr<FileSystem> fileSystem, std::shared_ptr<Threads> threads, std::function<void()> changed);
    ~LogModel();  // stops the threads; waits a bounded time for a read that does not return, then leaves it
    LogModel(const LogModel&) = delete;
    LogModel& operator=(const LogModel&) = delete;

    // Files and folders (every log in a folder, merged); replaces what was open.
    void Open(std::vector<PathText> filesOrFolders);
    void Reload();  // every file read again from its start
    void SetFilter(Filter filter);
    Update Refresh();

    // Window's thread, cheap, never read a file.
    std::size_t RowCount() const;
    Row GetRow(std::size_t index);  // text from a cache; when absent, textReady is false and a read is queued
    void HintRows(std::size_t first, std::size_t last);  // the rows on screen, inclusive
    std::optional<std::size_t> PartnerRow(std::size_t index) const;  // the start or end paired with it, if shown
    std::vector<SourceStatus> Sources() const;
    std::pair<LogSeconds, LogSeconds> TimeSpan() const;  // first and last readable line's time of all rows

    // The last result for the filtered rows, and a new one is computed when the
    // arguments differ from the last call's (activityChanged in a later Update).
    std::vector<ActivityBucket> Activity(LogSeconds from, LogSeconds to, int buckets);

    // On a thread of their own. ExportCsv writes the filtered rows as CSV
    // (UTF-8 with BOM, CR LF, RFC 4180, 稼働時間 in seconds, a header row;
    // 場所 when several files are open) through `write`, then calls `done`
    // with "" or the error's message. CopyRows gives the rows as
    // tab-separated UTF-8 lines (CR LF), the same columns without a header.
    void ExportCsv(ShiftJisToUtf8 decode, std::function<void(std::string_view)> write,
                   std::function<void(std::string error)> done);
    void CopyRows(std::vector<std::size_t> rows, ShiftJisToUtf8 decode, std::function<void(std::string text)> done);

    // What the model's threads share; defined where they are made.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace log_view
