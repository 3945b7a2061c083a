/*
 * Follows one log file on a thread of its own and keeps an index of its lines, with process starts
 * and ends paired and filter matches as bits. Reader::Run loops over small pieces of work: text
 * for the screen, a new filter, a look at the file, a block of filtering and a block of the older
 * part. A large file is indexed from its tail first; the older part is gathered privately and put
 * in front by Join. Results go into SourceShared under its mutex, while file reads run without it,
 * and wake tells the view. Line numbers held by Pairing and the match bits refer to the shared
 * line list, so whatever changes that list must change them too.
 */
#include "Source.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace log_view {
namespace {

// Large enough that a call costs little beside its bytes, small enough that
// a hundred files followed at once hold little: the buffer is let go
// whenever its file has nothing left to read.
constexpr std::size_t kBlockBytes = 1 << 20;
// The newest lines come first: the last 256 KB (a few thousand lines, a
// few screens) are indexed before the rest, which is read from the start.
constexpr std::uint64_t kTailBytes = 256 << 10;
// A file up to this size is indexed in one pass, without a separate older part.
constexpr std::uint64_t kWholeAtOnce = 1 << 20;
// A new filter's first results: a small block first, then large ones.
constexpr std::size_t kFirstFilterBytes = 256 << 10;
// Also the pause before a file that failed is tried again.
constexpr auto kFollowInterval = std::chrono::milliseconds(300);
// Used twice: VisibleState shows Waiting after this time, and FileCall wakes the view when a call
// that took longer returns.
constexpr auto kWaitingAfter = std::chrono::milliseconds(500);
// The cache is emptied as a whole when new text would take it past this.
constexpr std::size_t kTextCacheLines = 4096;
// Must not exceed kBlockBytes, since ServeText reads into the same buffer.
constexpr std::size_t kTextReadBytes = 1 << 20;
// Bounds how long IndexPublished holds the mutex at a time.
constexpr std::size_t kPublishLines = 1 << 16;

// The index keeps times in 32 bits; a time outside that range is pinned to its nearer end and does
// not wrap around.
std::int32_t ClampTime(LogSeconds time)
{
    return static_cast<std::int32_t>(std::clamp<LogSeconds>(
        time, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::string_view WithoutLineEnd(std::string_view bytes)
{
    if (bytes.ends_with('\n')) {
        bytes.remove_suffix(1);
    }
    if (bytes.ends_with('\r')) {
        bytes.remove_suffix(1);
    }
    return bytes;
}

// A whole line cut from the bytes; one that does not end in CR LF is
// unreadable whatever it holds, and so is one too long for any buffer.
struct CutLine {
    std::uint64_t offset;
    // Points into the reader's buffer, so it holds only during the call of take; empty for a line
    // too long for the buffer.
    std::string_view bytes;  // without CR LF
    bool whole;
    std::uint64_t end;  // after its line end
};

// Where a sequential read of lines stands.
struct Stream {
    // Stands at the start of the file or right after a line feed; Poll relies on this to notice a
    // rewritten file.
    std::uint64_t next = 0;  // the first byte of the first line not yet cut
    bool inLongLine = false;
    std::uint64_t scanned = 0;  // in a long line: how far its end was looked for
    // The last readable line's time, lent to the unreadable lines after it.
    std::int32_t lastTime = 0;
};

// Only the file's own thread uses this object, so its members need no lock; what is reached
// through s_ and may be seen by other threads does.
class Reader {
public:
    explicit Reader(std::shared_ptr<SourceShared> source) : s_(std::move(source)) {}
    void Run();

private:
    template <class Call>
    auto FileCall(Call call);
    template <class Take>
    void CutLines(Stream& stream, std::uint64_t to, Take take);
    IndexedLine MakeLine(const CutLine& cut, Stream& stream, LineFields& fields) const;

    void Poll();
    void StartFile(std::unique_ptr<ByteFile> file, const FileStat& stat);
    void Reset();
    void IndexPublished(std::uint64_t to);
    void IndexHeadBlock();
    void Join();
    void ApplyPredicate();
    bool FilterChunk();
    void ServeText();
    void Wake() const { s_->wake(); }
    char* Buffer()
    {
        if (!buffer_) {
            buffer_.reset(new char[kBlockBytes]);  // not zeroed: every byte used is read first
        }
        return buffer_.get();
    }

    std::shared_ptr<SourceShared> s_;
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<ByteFile> file_;
    bool started_ = false;  // an index exists for the file `identity_` names
    std::uint64_t identity_ = 0;
    std::uint64_t size_ = 0;
    // The tail and the growth, whose lines are already in the shared list.
    Stream published_;
    Pairing pairing_;
    // The older part, indexed after the tail and put before it when whole.
    std::uint64_t tailStart_ = 0;
    Stream head_;
    // Not shared until Join, so it is filled without the lock.
    std::vector<IndexedLine> headLines_;
    Pairing headPairing_;
    std::uint64_t headUnreadable_ = 0;
    // The filter in use, taken over from the shared one only by ApplyPredicate, so it cannot
    // change in the middle of a block.
    std::shared_ptr<const TextPredicate> predicate_;
    std::uint64_t predicateGeneration_ = 0;
    bool firstFilterChunk_ = false;
    std::chrono::steady_clock::time_point nextPoll_;
};

// Marks the call, so that the model can tell a read that does not return
// (Waiting) without waiting for it.
template <class Call>
auto Reader::FileCall(Call call)
{
    {
        // The lock covers only the marks. Holding it during the call would make the window's
        // thread wait on the file.
        std::lock_guard lock(s_->mutex);
        s_->inCall = true;
        s_->callStarted = std::chrono::steady_clock::now();
    }
    // A destructor, so that the mark is also taken back when the call throws. The wake lets the
    // view replace Waiting, which it may have shown meanwhile.
    struct Done {
        SourceShared& source;
        ~Done()
        {
            bool wasWaiting;
            {
                std::lock_guard lock(source.mutex);
                source.inCall = false;
                wasWaiting = std::chrono::steady_clock::now() - source.callStarted > kWaitingAfter;
            }
            if (wasWaiting) {
                source.wake();
            }
        }
    } done{*s_};
    return call();
}

// Reads from stream.next up to `to` in large blocks and gives `take` each
// whole line; a line without its line end at `to` is left for later.
template <class Take>
void Reader::CutLines(Stream& stream, std::uint64_t to, Take take)
{
    char* const buffer = Buffer();
    for (;;) {
        // Inside a long line the search goes on where it stopped, while stream.next stays on that
        // line's first byte.
        const std::uint64_t readAt = stream.inLongLine ? stream.scanned : stream.next;
        if (readAt >= to) {
            return;
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, to - readAt));
        const std::size_t got = FileCall([&] { return file_->Read(readAt, buffer, want); });
        const char* cursor = buffer;
        const char* const end = buffer + got;
        if (stream.inLongLine) {
            const auto* newline = static_cast<const char*>(std::memchr(cursor, '\n', got));
            if (newline == nullptr) {
                stream.scanned = readAt + got;
                if (got < want) {
                    return;
                }
                continue;
            }
            cursor = newline + 1;
            // The long line is reported once, without bytes and as not whole, so it gets a place
            // in the index but is unreadable. Cutting goes on with what follows it in the same
            // block.
            take(CutLine{stream.next, {}, false, readAt + static_cast<std::uint64_t>(cursor - buffer)});
            stream.inLongLine = false;
        }
        for (;;) {
            const auto* newline = static_cast<const char*>(std::memchr(cursor, '\n', static_cast<std::size_t>(end - cursor)));
            if (newline == nullptr) {
                break;
            }
            // The first test keeps an empty line from looking at the byte before its own start. A
            // line ending in a bare line feed is cut here too, but marked as not whole.
            const bool crlf = newline > cursor && newline[-1] == '\r';
            const auto length = static_cast<std::size_t>(newline - cursor) - (crlf ? 1 : 0);
            const char* const lineStart = cursor;
            cursor = newline + 1;
            take(CutLine{readAt + static_cast<std::uint64_t>(lineStart - buffer), {lineStart, length}, crlf,
                         readAt + static_cast<std::uint64_t>(cursor - buffer)});
        }
        // A line broken by the end of the block is not kept: the next read begins at its first
        // byte and sees it complete.
        stream.next = readAt + static_cast<std::uint64_t>(cursor - buffer);
        if (got < want) {
            return;  // the file ended before `to`
        }
        // A full block without a line feed: reading again from the line's start would bring the
        // same bytes forever. For a line starting at 0, next stays 0 and scanned becomes 1048576,
        // where the next read begins.
        if (cursor == buffer && got == kBlockBytes) {
            stream.inLongLine = true;
            stream.scanned = readAt + got;
        } else if (readAt + got >= to) {
            return;  // what is left is a line without its end yet
        }
    }
}

IndexedLine Reader::MakeLine(const CutLine& cut, Stream& stream, LineFields& fields) const
{
    IndexedLine line;
    line.SetOffset(cut.offset);
    fields = cut.whole ? ParseLine(cut.bytes) : LineFields{};
    line.kind = fields.kind;
    if (fields.kind != LineKind::Unreadable) {
        stream.lastTime = ClampTime(fields.time);
    }
    // An unreadable line takes the time of the last readable one before it in the same stream, or
    // 0 when there is none yet.
    line.time = stream.lastTime;
    return line;
}

// Forgets the index but keeps the filter, so lines indexed afterwards are matched as they arrive.
// Callers start the file again or report it missing.
void Reader::Reset()
{
    {
        std::lock_guard lock(s_->mutex);
        // Swapping with an empty vector gives the memory back, which clear would not.
        std::vector<IndexedLine>().swap(s_->lines);
        std::vector<std::uint64_t>().swap(s_->matchBits);
        s_->endOffset = 0;
        s_->shift = 0;
        // FilterChunk and ServeText compare this before storing, so results that belong to the
        // former index are dropped.
        ++s_->generation;
        s_->scannedFrom = 0;
        s_->headPending = false;
        s_->anyTime = false;
        s_->unreadable = 0;
        s_->size = 0;
        // Keyed by offset, which in another file would name other text.
        s_->text.clear();
    }
    started_ = false;
    published_ = {};
    pairing_ = {};
    head_ = {};
    std::vector<IndexedLine>().swap(headLines_);
    headPairing_ = {};
    headUnreadable_ = 0;
    tailStart_ = 0;
    Wake();
}

void Reader::StartFile(std::unique_ptr<ByteFile> file, const FileStat& stat)
{
    file_ = std::move(file);
    started_ = true;
    identity_ = stat.identity;
    size_ = stat.size;
    tailStart_ = 0;
    std::uint64_t tailLines = 0;
    // For a file of 10485760 bytes the read begins at 10223616, most likely inside a line. The
    // tail starts after the first line feed found there, and the broken line is left to the older
    // part. Without any line feed tailStart_ stays 0 and the whole file is indexed in one pass.
    if (stat.size > kWholeAtOnce) {
        const std::uint64_t from = stat.size - kTailBytes;
        const std::size_t got = FileCall([&] { return file_->Read(from, Buffer(), kTailBytes); });
        const auto* newline = static_cast<const char*>(std::memchr(buffer_.get(), '\n', got));
        if (newline != nullptr) {
            tailStart_ = from + static_cast<std::uint64_t>(newline - buffer_.get()) + 1;
            tailLines = static_cast<std::uint64_t>(std::count(newline + 1, static_cast<const char*>(buffer_.get() + got), '\n'));
        }
    }
    published_.next = tailStart_;
    head_ = {};
    // With 10000000 bytes before a tail of 250000 bytes and 2500 lines: 250000 / 2500 + 1 = 101
    // bytes a line, 99009 lines, 123761 with the quarter added, 124785 in all. The 1 added to the
    // length keeps the divisor above zero.
    if (tailLines > 0) {
        // As many lines as the tail's length per line promises, and a margin:
        // one allocation, and pages never touched are never resident.
        headLines_.reserve(static_cast<std::size_t>(tailStart_ / ((stat.size - tailStart_) / tailLines + 1) * 5 / 4 + 1024));
    }
    {
        std::lock_guard lock(s_->mutex);
        s_->tailStart = tailStart_;
        s_->indexedHead = 0;
        s_->endOffset = tailStart_;
        s_->headPending = tailStart_ > 0;
        s_->state = tailStart_ > 0 ? SourceState::Indexing : SourceState::Following;
        s_->size = stat.size;
        s_->error.clear();
        // IndexPublished matches the lines below against predicate_, so their bits already belong
        // to this generation.
        if (predicate_) {
            s_->matchGeneration = predicateGeneration_;
        }
    }
    IndexPublished(stat.size);
}

// The tail and what the file grows by: visible at once, paired as they come.
void Reader::IndexPublished(std::uint64_t to)
{
    // Lines are cut and matched without the lock, then handed over in batches. The process id
    // travels beside each line because pairing happens only when the line gets its place in the
    // shared list.
    std::vector<std::pair<IndexedLine, std::uint32_t>> batch;
    std::vector<bool> matches;
    std::uint64_t batchEnd = 0;
    const auto publish = [&] {
        if (batch.empty()) {
            return;
        }
        {
            std::lock_guard lock(s_->mutex);
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const auto& [line, processId] = batch[i];
                const std::size_t index = s_->lines.size();
                s_->lines.push_back(line);
                // Under the lock because pairing also changes the lifetime of earlier lines, which
                // other threads may be reading.
                pairing_.Add(s_->lines, index, processId);
                if (line.kind == LineKind::Unreadable) {
                    ++s_->unreadable;
                } else {
                    s_->firstTime = s_->anyTime ? s_->firstTime : line.time;
                    s_->lastTime = line.time;
                    s_->anyTime = true;
                }
                if (predicate_) {
                    s_->matchBits.resize(index / 64 + 1);
                    s_->matchBits[index / 64] |= std::uint64_t{matches[i]} << (index % 64);
                }
            }
            // Moves together with the lines, since it marks where the last of them ends.
            s_->endOffset = batchEnd;
        }
        batch.clear();
        matches.clear();
        Wake();
    };
    CutLines(published_, to, [&](const CutLine& cut) {
        LineFields fields;
        const IndexedLine line = MakeLine(cut, published_, fields);
        batch.emplace_back(line, fields.processId);
        if (predicate_) {
            matches.push_back(predicate_->Passes(cut.bytes, fields));
        }
        batchEnd = cut.end;
        if (batch.size() >= kPublishLines) {
            publish();
        }
    });
    publish();
}

void Reader::IndexHeadBlock()
{
    // One block for each turn of Run, so that screen text, a new filter and growth of the file get
    // their turn while a large file is being indexed.
    const std::uint64_t from = head_.inLongLine ? head_.scanned : head_.next;
    CutLines(head_, std::min<std::uint64_t>(tailStart_, from + kBlockBytes), [&](const CutLine& cut) {
        LineFields fields;
        headLines_.push_back(MakeLine(cut, head_, fields));
        headUnreadable_ += fields.kind == LineKind::Unreadable;
        headPairing_.Add(headLines_, headLines_.size() - 1, fields.processId);
    });
    {
        std::lock_guard lock(s_->mutex);
        s_->indexedHead = head_.next;
    }
    // The tail begins right after a line feed, so the older part ends with a complete line and
    // next arrives exactly at tailStart_.
    if (head_.next >= tailStart_) {
        Join();
    }
    Wake();
}

// The older part goes before the tail; the tail's starts and ends are paired
// again, now with the older part's open starts.
void Reader::Join()
{
    // The tail's ids first: a read that fails here leaves everything as it was.
    std::vector<std::uint32_t> tailIds;
    Stream again;
    again.next = tailStart_;
    CutLines(again, published_.next, [&](const CutLine& cut) {
        LineFields fields;
        MakeLine(cut, again, fields);
        tailIds.push_back(fields.processId);
    });
    // Joining and pairing work on a private list; other threads see the tail alone until the swap
    // below.
    std::vector<IndexedLine> lines = std::move(headLines_);
    headLines_ = {};
    const std::size_t headCount = lines.size();
    {
        std::lock_guard lock(s_->mutex);
        lines.insert(lines.end(), s_->lines.begin(), s_->lines.end());
    }
    // headPairing_ still holds the starts left open by the older part. Running the tail through it
    // in order lets an end that had no start in the tail find one there.
    for (std::size_t i = headCount; i < lines.size(); ++i) {
        lines[i].lifetime = Lifetime::None;
        lines[i].partner = 0;
        headPairing_.Add(lines, i, i - headCount < tailIds.size() ? tailIds[i - headCount] : 0);
    }
    {
        std::lock_guard lock(s_->mutex);
        const std::size_t tailCount = s_->lines.size();
        // The former list leaves with the local variable, after the lock is released.
        s_->lines.swap(lines);
        s_->shift += headCount;
        s_->unreadable += headUnreadable_;
        // The first readable line may now lie in the older part.
        for (const IndexedLine& line : s_->lines) {
            if (line.kind != LineKind::Unreadable) {
                s_->firstTime = line.time;
                s_->anyTime = true;
                break;
            }
        }
        if (predicate_) {
            std::vector<std::uint64_t> bits((s_->lines.size() + 63) / 64);
            for (std::size_t i = 0; i < tailCount; ++i) {
                if ((s_->matchBits[i / 64] >> (i % 64)) & 1) {
                    const std::size_t at = headCount + i;
                    bits[at / 64] |= std::uint64_t{1} << (at % 64);
                }
            }
            s_->matchBits.swap(bits);
            // The older lines have no matches yet. Had the tail been filtered completely, this
            // goes from 0 to headCount, and FilterChunk carries on backwards from there.
            s_->scannedFrom += headCount;
        }
        s_->headPending = false;
        s_->state = SourceState::Following;
    }
    // The former pairing numbered its open starts within the tail alone; lines still to come need
    // places in the joined list.
    pairing_ = std::move(headPairing_);
    headPairing_ = {};
    // Zero tells Run and Poll that no older part is left.
    tailStart_ = 0;
}

void Reader::Poll()
{
    nextPoll_ = std::chrono::steady_clock::now() + kFollowInterval;
    // The path is opened anew at each look, because a handle kept open would go on showing the old
    // file after another took its name.
    std::unique_ptr<ByteFile> fresh = FileCall([&] { return s_->fileSystem->Open(s_->path); });
    if (!fresh) {
        if (started_) {
            Reset();
        }
        file_.reset();
        std::lock_guard lock(s_->mutex);
        s_->state = SourceState::Missing;
        s_->error.clear();
        return;
    }
    const FileStat stat = FileCall([&] { return fresh->Stat(); });
    // A file shorter than what was indexed has been cut, even if its identity is the same.
    bool same = started_ && stat.identity == identity_ && stat.size >= published_.next;
    // The byte before published_.next was a line feed when it was indexed. If 5000 bytes were
    // indexed, byte 4999 is checked, and only when the size has changed, so a quiet file costs no
    // read.
    if (same && stat.size != size_ && published_.next > 0) {
        // Cut and grown again between two looks: the last indexed line end is gone.
        char last = 0;
        FileCall([&] { return fresh->Read(published_.next - 1, &last, 1); });
        same = last == '\n';
    }
    if (!same) {
        if (started_) {
            Reset();
        }
        StartFile(std::move(fresh), stat);
        return;
    }
    file_ = std::move(fresh);
    size_ = stat.size;
    // A last line without its end leaves next below the size, so it is looked at again at each
    // poll until its line feed arrives.
    if (stat.size > published_.next) {
        IndexPublished(stat.size);
    }
    std::lock_guard lock(s_->mutex);
    s_->size = stat.size;
    s_->error.clear();
    s_->state = tailStart_ > 0 ? SourceState::Indexing : SourceState::Following;
}

void Reader::ApplyPredicate()
{
    std::lock_guard lock(s_->mutex);
    // Run calls this before Poll and FilterChunk, so both work with the filter taken over here.
    if (s_->predicateGeneration == predicateGeneration_) {
        return;
    }
    predicate_ = s_->predicate;
    predicateGeneration_ = s_->predicateGeneration;
    s_->matchGeneration = predicateGeneration_;
    s_->matchBits.assign(predicate_ ? (s_->lines.size() + 63) / 64 : 0, 0);
    // Lines from scannedFrom on have their matches, those before it do not. Starting at the line
    // count sends the whole list through FilterChunk; without a filter there is nothing to scan.
    s_->scannedFrom = predicate_ ? s_->lines.size() : 0;
    firstFilterChunk_ = true;
}

// One block of the text filter, from the newest lines back, so that the
// results nearest the end come first.
bool Reader::FilterChunk()
{
    if (!predicate_ || !file_) {
        return false;
    }
    std::vector<std::uint64_t> offsets;
    std::size_t from;
    std::size_t to;
    std::uint64_t generation;
    {
        std::lock_guard lock(s_->mutex);
        if (s_->scannedFrom == 0) {
            return false;
        }
        to = s_->scannedFrom;
        generation = s_->generation;
        const std::uint64_t end = s_->LineEnd(to - 1);
        const std::uint64_t budget = firstFilterChunk_ ? kFirstFilterBytes : kBlockBytes;
        // With the end at 3000000 and a block of 1048576, lines starting at 1951424 or later are
        // taken; the search finds the first of them.
        const std::uint64_t wantFrom = end > budget ? end - budget : 0;
        from = static_cast<std::size_t>(std::lower_bound(s_->lines.begin(), s_->lines.begin() + static_cast<std::ptrdiff_t>(to), wantFrom,
                                                         [](const IndexedLine& line, std::uint64_t offset) { return line.Offset() < offset; })
                                        - s_->lines.begin());
        // A line longer than the budget would give an empty range and no progress, so at least one
        // line is taken.
        from = std::min(from, to - 1);
        offsets.reserve(to - from + 1);
        for (std::size_t i = from; i < to; ++i) {
            offsets.push_back(s_->lines[i].Offset());
        }
        // One offset more than lines, so that line i always ends at offsets[i + 1].
        offsets.push_back(end);
    }
    firstFilterChunk_ = false;
    const std::uint64_t base = offsets.front();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(offsets.back() - base, kBlockBytes));
    const std::size_t got = FileCall([&] { return file_->Read(base, Buffer(), want); });
    const std::string_view bytes(buffer_.get(), got);
    const auto lineBytes = [&](std::size_t i) {
        // If the file gives fewer bytes than expected, lines past them become empty views and no
        // index runs outside the buffer.
        const std::size_t begin = static_cast<std::size_t>(std::min<std::uint64_t>(offsets[i] - base, got));
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(offsets[i + 1] - base, got));
        return WithoutLineEnd(bytes.substr(begin, end - begin));
    };
    const auto passes = [&](std::size_t i) {
        const std::string_view line = lineBytes(i);
        return predicate_->Passes(line, ParseLine(line));
    };
    std::vector<bool> matches(to - from);
    if (predicate_->hiddenNames.empty()) {
        // Only lines holding the text somewhere can pass: found over the
        // whole block first, so most lines are never parsed.
        std::size_t line = 0;
        TextMatcher::Scan scan;
        for (std::size_t at = predicate_->matcher.NextCandidate(bytes, 0, scan); at != std::string_view::npos;) {
            // Moves on to the line that holds the candidate, stopping at the block's last line.
            while (line + 1 < offsets.size() - 1 && offsets[line + 1] - base <= at) {
                ++line;
            }
            // A candidate only says that the text occurs somewhere in the line; Passes decides
            // whether it is in a field that counts.
            matches[line] = passes(line);
            // One answer a line is enough, so the search resumes at the start of the next one.
            const std::uint64_t next = offsets[line + 1] - base;
            if (next >= got) {
                break;
            }
            at = predicate_->matcher.NextCandidate(bytes, static_cast<std::size_t>(next), scan);
        }
    } else {
        for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
            matches[i] = passes(i);
        }
    }
    {
        std::lock_guard lock(s_->mutex);
        // Bits are stored only for the index, position and filter they were computed for;
        // otherwise true asks Run for another turn.
        if (s_->generation != generation || s_->scannedFrom != to || s_->matchGeneration != predicateGeneration_) {
            return true;
        }
        for (std::size_t i = 0; i < matches.size(); ++i) {
            const std::size_t index = from + i;
            // Bits below scannedFrom are still zero, so OR sets them correctly.
            s_->matchBits[index / 64] |= std::uint64_t{matches[i]} << (index % 64);
        }
        s_->scannedFrom = from;
    }
    Wake();
    return true;
}

// The lines asked for by the screen, read in as few calls as their places allow.
void Reader::ServeText()
{
    std::vector<std::pair<std::uint64_t, std::uint32_t>> wanted;
    std::uint64_t generation;
    {
        std::lock_guard lock(s_->mutex);
        // Takes the whole list of requests at once, each an offset and a length, so new ones can
        // be queued during the reads.
        wanted.swap(s_->textWanted);
        generation = s_->generation;
    }
    if (wanted.empty() || !file_) {
        return;
    }
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::pair<std::uint64_t, std::string>> read;
    for (std::size_t first = 0; first < wanted.size();) {
        std::size_t last = first;
        // Sorted neighbours share a read while their whole span fits: 200 bytes at 1000 and 100 at
        // 1200 become one read of 300 bytes at 1000. Gaps between them are read along.
        while (last + 1 < wanted.size()
               && wanted[last + 1].first + wanted[last + 1].second - wanted[first].first <= kTextReadBytes) {
            ++last;
        }
        const std::uint64_t base = wanted[first].first;
        // A single line longer than the buffer is cut to its size, and an empty one still asks for
        // one byte.
        const std::size_t span = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max<std::uint64_t>(wanted[last].first + wanted[last].second - base, 1), kTextReadBytes));
        const std::size_t got = FileCall([&] { return file_->Read(base, Buffer(), span); });
        for (std::size_t i = first; i <= last; ++i) {
            const std::size_t begin = static_cast<std::size_t>(std::min<std::uint64_t>(wanted[i].first - base, got));
            const std::size_t length = std::min<std::size_t>(wanted[i].second, got - begin);
            read.emplace_back(wanted[i].first, std::string(WithoutLineEnd({buffer_.get() + begin, length})));
        }
        first = last + 1;
    }
    {
        std::lock_guard lock(s_->mutex);
        if (s_->generation != generation) {
            return;
        }
        if (s_->text.size() + read.size() > kTextCacheLines) {
            s_->text.clear();
        }
        for (auto& [offset, text] : read) {
            s_->text[offset] = std::move(text);
        }
        s_->textArrived = true;
    }
    Wake();
}

void Reader::Run()
{
    for (;;) {
        bool reload = false;
        {
            std::lock_guard lock(s_->mutex);
            if (s_->stop) {
                break;
            }
            reload = std::exchange(s_->reload, false);
        }
        try {
            if (reload) {
                Reset();
                file_.reset();
                // The clock's origin is long past, so Poll runs in this same turn.
                nextPoll_ = {};
            }
            // Text for the screen goes first, as a block of filtering or indexing may take a
            // while.
            ServeText();
            ApplyPredicate();
            bool busy = false;
            if (std::chrono::steady_clock::now() >= nextPoll_) {
                Poll();
                busy = true;
            }
            if (FilterChunk()) {
                busy = true;
            }
            if (file_ && tailStart_ > 0) {
                IndexHeadBlock();
                busy = true;
            }
            if (!busy) {
                // Freed only when idle; Buffer allocates it again at the next read.
                buffer_.reset();
                UniqueLock lock(s_->mutex);
                // Sleeps until the next look at the file or until a request arrives. Each kind of
                // request must appear in this condition, or it would wait for the next poll.
                WaitUntil(s_->requests, lock, nextPoll_, [&] {
                    return s_->stop || s_->reload || !s_->textWanted.empty()
                        || s_->predicateGeneration != predicateGeneration_;
                });
            }
        } catch (const std::exception& error) {
            // A file that cannot be read keeps what was indexed and is tried
            // again at the follow's pace; the message is the system's.
            file_.reset();
            // With the file closed, filtering and indexing of the older part pause until Poll
            // opens it again, so a failing file does not keep the thread spinning.
            nextPoll_ = std::chrono::steady_clock::now() + kFollowInterval;
            {
                std::lock_guard lock(s_->mutex);
                s_->state = SourceState::Failed;
                s_->error = error.what();
            }
            Wake();
        }
    }
    std::lock_guard lock(s_->mutex);
    // Set under the mutex and then signalled, so that whoever waits for the thread's end cannot
    // miss it.
    s_->finished = true;
    s_->finishedSignal.NotifyAll();
}

}  // namespace

bool TextPredicate::Passes(std::string_view line, const LineFields& fields) const
{
    // Such a line has no name, so hidden names do not apply to it.
    if (fields.kind == LineKind::Unreadable) {
        return matcher.FoundIn(line);
    }
    for (const std::string& hidden : hiddenNames) {
        if (EqualIgnoringAsciiCase(fields.name, hidden)) {
            return false;
        }
    }
    // The two fields are searched apart, so a match cannot run from the name into the command
    // line. Time and process id are not searched.
    return matcher.FoundIn(fields.name) || matcher.FoundIn(fields.commandLine);
}

// Open addressing with linear probing. The mask needs a power of two as the number of slots, and
// the search ends only because Insert keeps at least half of them free.
Pairing::Slot* Pairing::Find(std::uint32_t id)
{
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = (id * 2654435761u) & mask;; at = (at + 1) & mask) {
        if (slots_[at].id == id) {
            return &slots_[at];
        }
        if (slots_[at].id == kFree) {
            return nullptr;
        }
    }
}

void Pairing::Insert(std::uint32_t id, std::uint32_t line)
{
    // With 64 slots the 33rd entry doubles the table, since 33 * 2 is over 64. Entries are
    // inserted again because their places depend on the mask. The id must not be in the table
    // already.
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        count_ = 0;
        for (const Slot& slot : old) {
            if (slot.id != kFree) {
                Insert(slot.id, slot.line);
            }
        }
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = (id * 2654435761u) & mask;
    while (slots_[at].id != kFree) {
        at = (at + 1) & mask;
    }
    slots_[at] = {id, line};
    ++count_;
}

// Backward-shift deletion: the slots after it that probed past it move up,
// so no search ever stops early at a hole.
void Pairing::Erase(Slot* slot)
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = static_cast<std::size_t>(slot - slots_.data());
    for (std::size_t at = (hole + 1) & mask; slots_[at].id != kFree; at = (at + 1) & mask) {
        const std::size_t home = (slots_[at].id * 2654435761u) & mask;
        // An entry may fill the hole only if the hole lies on its way from home. With the hole at
        // 10, an entry at 12 with home 9 moves, as 3 >= 2; with home 11 it stays, as 1 < 2. The
        // mask makes this hold across the table's end.
        if (((at - home) & mask) >= ((at - hole) & mask)) {
            slots_[hole] = slots_[at];
            hole = at;
        }
    }
    slots_[hole] = {};
    --count_;
}

// Lines must be added in file order, since the table holds the starts still open before this one.
void Pairing::Add(std::vector<IndexedLine>& lines, std::size_t index, std::uint32_t processId)
{
    IndexedLine& line = lines[index];
    line.partner = 0;
    switch (line.kind) {
    case LineKind::Start:
        if (Slot* open = Find(processId)) {
            // The id started again without an end in between, so the earlier run's end is not
            // known; from now on the newer start is the open one.
            lines[open->line].lifetime = Lifetime::Unknown;
            open->line = static_cast<std::uint32_t>(index);
        } else {
            Insert(processId, static_cast<std::uint32_t>(index));
        }
        line.lifetime = Lifetime::Running;
        break;
    case LineKind::End: {
        Slot* open = Find(processId);
        if (open == nullptr) {
            line.lifetime = Lifetime::NoStart;
            break;
        }
        IndexedLine& start = lines[open->line];
        // Partners are kept as signed distances: a start at 10 and its end at 25 hold 15 and -15,
        // and 0 means none. Distances stay right when lines are put in front of both.
        const auto distance = static_cast<std::int32_t>(index - open->line);
        start.lifetime = Lifetime::Paired;
        start.partner = distance;
        line.lifetime = Lifetime::Paired;
        line.partner = -distance;
        // A second end with the same id then finds no start and becomes NoStart.
        Erase(open);
        break;
    }
    case LineKind::Stop1:
    case LineKind::Stop2:
        // Ends that come after a stop line cannot be matched to starts before it, so all open
        // starts become Unknown and the table starts empty.
        for (const Slot& slot : slots_) {
            if (slot.id != kFree) {
                lines[slot.line].lifetime = Lifetime::Unknown;
            }
        }
        slots_.assign(64, {});
        count_ = 0;
        line.lifetime = Lifetime::None;
        break;
    case LineKind::Unreadable:
        line.lifetime = Lifetime::None;
        break;
    }
}

SourceShared::SourceShared(std::shared_ptr<FileSystem> fileSystem_, Threads& threads, PathText filePath,
                           std::wstring sourceLabel, std::function<void()> wakeView)
    : fileSystem(std::move(fileSystem_)), path(std::move(filePath)), label(std::move(sourceLabel)), wake(std::move(wakeView)),
      mutexOwner(threads.NewMutex()), requestsOwner(threads.NewCondition()), finishedOwner(threads.NewCondition())
{
}

SourceState SourceShared::VisibleState(std::chrono::steady_clock::time_point now) const
{
    // Takes no lock itself although it reads marks written by the file's thread, so the caller
    // must hold the mutex. The stored state stays as it is and shows again once the call returns.
    return inCall && now - callStarted > kWaitingAfter ? SourceState::Waiting : state;
}

void RunSource(const std::shared_ptr<SourceShared>& source)
{
    // The reader holds its own reference to the shared state, which therefore lives until Run
    // ends, even if a read returns after everyone else has let go.
    Reader(source).Run();
}

}  // namespace log_view
