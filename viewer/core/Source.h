#pragma once

#include "FileSystem.h"
#include "LogModel.h"
#include "TextMatch.h"
#include "Threads.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// One log file and the thread that reads it: the index of its lines, the
// pairing of its starts and ends, its follow, its share of a text filter and
// the text of its rows on screen. Everything the thread shares with the
// model sits in SourceShared under its mutex; the thread never holds the
// mutex during a file call, so the window's thread never waits on a file.
namespace log_view {

// 16 bytes per line: where it starts, what it is, when, and its partner.
struct IndexedLine {
    std::uint32_t offsetLow = 0;
    std::uint16_t offsetHigh = 0;
    LineKind kind = LineKind::Unreadable;
    Lifetime lifetime = Lifetime::None;
    std::int32_t time = 0;     // LogSeconds; an unreadable line has its predecessor's
    std::int32_t partner = 0;  // lines from this one to its partner; 0: none

    std::uint64_t Offset() const { return (std::uint64_t{offsetHigh} << 32) | offsetLow; }
    void SetOffset(std::uint64_t offset)
    {
        offsetLow = static_cast<std::uint32_t>(offset);
        offsetHigh = static_cast<std::uint16_t>(offset >> 32);
    }
};
static_assert(sizeof(IndexedLine) == 16);

// The part of a filter that needs the line's bytes.
struct TextPredicate {
    TextMatcher matcher;
    std::vector<std::string> hiddenNames;

    bool Passes(std::string_view line, const LineFields& fields) const;
};

// Pairs starts and ends by process id within one run of the monitor (up to
// a stop line); an id that starts again leaves its older start Unknown.
class Pairing {
public:
    void Add(std::vector<IndexedLine>& lines, std::size_t index, std::uint32_t processId);

private:
    // Id -> its open start's line: open addressing with linear probing, since
    // a node allocated per start cost more than the rest of a line's index.
    struct Slot {
        std::uint32_t id = kFree;
        std::uint32_t line = 0;
    };
    static constexpr std::uint32_t kFree = 0xFFFFFFFF;  // ids stay below 2^31

    Slot* Find(std::uint32_t id);
    void Insert(std::uint32_t id, std::uint32_t line);
    void Erase(Slot* slot);

    std::vector<Slot> slots_ = std::vector<Slot>(64);
    std::size_t count_ = 0;
};

struct SourceShared {
    SourceShared(std::shared_ptr<FileSystem> fileSystem, Threads& threads, PathText filePath, std::wstring sourceLabel,
                 std::function<void()> wakeView);

    const std::shared_ptr<FileSystem> fileSystem;
    const PathText path;
    const std::wstring label;
    const std::function<void()> wake;  // the view's worker: something changed

    const std::unique_ptr<Mutex> mutexOwner;
    const std::unique_ptr<Condition> requestsOwner;
    const std::unique_ptr<Condition> finishedOwner;
    Mutex& mutex = *mutexOwner;
    Condition& requests = *requestsOwner;  // the thread waits on it between polls
    Condition& finishedSignal = *finishedOwner;

    // Asked of the thread.
    bool stop = false;
    bool reload = false;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> textWanted;  // offset, length
    std::shared_ptr<const TextPredicate> predicate;
    std::uint64_t predicateGeneration = 0;

    // Given by the thread. `lines` only grows, except when `generation`
    // changes (the file was cut, replaced, deleted or reloaded); `shift`
    // counts the lines put before the first one (the older part, indexed
    // after the tail).
    std::vector<IndexedLine> lines;
    std::uint64_t endOffset = 0;  // after the last indexed line
    std::uint64_t shift = 0;
    std::uint64_t generation = 0;
    // Text filter: bit per line, known for lines from scannedFrom on.
    std::vector<std::uint64_t> matchBits;
    std::size_t scannedFrom = 0;
    std::uint64_t matchGeneration = 0;  // the predicate's generation the bits are for
    bool headPending = false;           // an older part not yet in `lines`
    std::uint64_t tailStart = 0;        // where the tail indexed first begins
    std::uint64_t indexedHead = 0;      // how far the older part is indexed
    std::int32_t firstTime = 0;
    std::int32_t lastTime = 0;
    bool anyTime = false;
    SourceState state = SourceState::Missing;
    std::uint64_t size = 0;
    std::uint64_t unreadable = 0;
    std::string error;
    bool inCall = false;
    std::chrono::steady_clock::time_point callStarted;
    std::unordered_map<std::uint64_t, std::string> text;  // by offset: lines read for the screen
    bool textArrived = false;
    bool finished = false;

    // Under the mutex.
    std::uint64_t LineEnd(std::size_t index) const
    {
        return index + 1 < lines.size() ? lines[index + 1].Offset() : endOffset;
    }
    bool Matches(std::size_t index) const { return (matchBits[index / 64] >> (index % 64)) & 1; }
    SourceState VisibleState(std::chrono::steady_clock::time_point now) const;
    std::uint64_t IndexedBytes() const { return headPending ? indexedHead + (endOffset - tailStart) : endOffset; }
};

// The thread's body; returns when `stop` is set (and any call it is in returns).
void RunSource(const std::shared_ptr<SourceShared>& source);

}  // namespace log_view
