#include "LogWriter.h"

#include "Fnv1a.h"
#include "PathParts.h"

#include <algorithm>
#include <bit>
#include <mutex>

namespace {

// How much of the log's end lines are looked for in: the bytes a stuck or
// unrecorded write can have added after the recorded size, or, for an
// earlier version's pending files, which recorded none, the last few runs.
constexpr std::size_t kCheckedLogBytes = 1024 * 1024;

std::wstring InFolder(const std::wstring& folder, const std::wstring& logPath, const wchar_t* suffix)
{
    std::wstring path;
    if (!folder.empty()) {
        path = folder;
        path += L'\\';
        path += path_parts::FileNamePart(logPath);
        path += suffix;
    }
    return path;
}

// Lines found by their bytes, each as often as it was added, so that one
// line of the log matches at most one line looked for: a table with open
// addressing, much smaller in the 200 KB program than a sort or the
// standard library's maps. Views: the bytes must outlive the table.
class LineCounts {
public:
    explicit LineCounts(std::size_t lines) : slots_(std::bit_ceil(2 * lines + 1)) {}

    // Every whole line of `bytes`, split at LF alone: a line holds no other,
    // and a piece without the CR before it equals no line of ours.
    void AddLinesOf(std::string_view bytes) noexcept
    {
        for (std::size_t start = 0, end; (end = bytes.find('\n', start)) != std::string_view::npos; start = end + 1) {
            Add(bytes.substr(start, end + 1 - start));
        }
    }
    void Add(std::string_view line) noexcept
    {
        Slot& slot = Find(line);
        slot.line = line;
        ++slot.count;
    }
    // True, and one fewer, when `line` is there.
    bool Take(std::string_view line) noexcept
    {
        Slot& slot = Find(line);
        if (slot.count == 0) {
            return false;
        }
        --slot.count;
        return true;
    }

private:
    struct Slot {
        std::string_view line;
        std::size_t count = 0;
    };

    Slot& Find(std::string_view line) noexcept
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = static_cast<std::size_t>(Fnv1a(line)) & mask;; at = (at + 1) & mask) {
            if (slots_[at].line.data() == nullptr || slots_[at].line == line) {
                return slots_[at];
            }
        }
    }

    std::vector<Slot> slots_;
};

std::size_t LinesIn(std::string_view bytes) noexcept
{
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

}  // namespace

LogWriter::LogWriter(std::unique_ptr<LogFile> log, const std::wstring& localFolder, const LogPace& pace)
    : log_(std::move(log)),
      pace_(pace),
      journal_(InFolder(localFolder, log_->Path(), L".journal")),
      // Paths that name one file (a local folder that is the log's) read it
      // twice: its lines are found in the other, one for one.
      earlier_{PendingFile(log_->Path() + L".pending"), PendingFile(InFolder(localFolder, log_->Path(), L".pending"))}
{
    const std::lock_guard locked(lock_);
    OpenJournal();
    // The first thread checks the lines taken over against the log, and
    // takes over what an earlier version left.
    if (!StartThread()) {
        ThrowLastError("CreateThread");
    }
}

LogWriter::~LogWriter()
{
    {
        const std::lock_guard locked(lock_);
        quit_ = true;
        if (inCall_ && running_) {
            CancelSynchronousIo(thread_.get());
        }
    }
    WakeAllConditionVariable(&wake_);
    if (thread_) {
        WaitForSingleObject(thread_.get(), INFINITE);
    }
}

DWORD WINAPI LogWriter::ThreadMain(void* writer)
{
    auto* self = static_cast<LogWriter*>(writer);
    try {
        self->Run();
    } catch (...) {
        // Out of memory: the writer stops, and a new line starts it again.
        const std::lock_guard locked(self->lock_);
        self->inCall_ = false;
        self->running_ = false;
        WakeAllConditionVariable(&self->done_);
    }
    return 0;
}

// The thread that ended last let go of the lock for good before this one
// could take it: only its handle is left to close.
bool LogWriter::StartThread() noexcept
{
    thread_.reset(CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr));
    running_ = static_cast<bool>(thread_);
    return running_;
}

// In the journal first, then in the queue, in the same order: a line the
// journal could not take waits in memory alone until it can.
void LogWriter::Push(std::string line)
{
    LogJournal::Number number = LogJournal::kNotKept;
    if (journal_.IsOpen()) {
        number = journal_.Append(line);
        if (number == LogJournal::kNotKept) {
            journalNextTry_ = Clock::now() + pace_.journalRetry;
        }
    }
    lines_.push_back({std::move(line), number});
}

void LogWriter::Post(std::string line)
{
    {
        const std::lock_guard locked(lock_);
        if (lines_.size() >= pace_.maxWaitingLines
            || (lines_.empty() && failing_ && !refusal_.passes && Clock::now() < nextTry_)) {
            throw LogIoError(refusal_.error, refusal_.call);
        }
        if (lines_.empty()) {
            oldestSince_ = Clock::now();
        }
        Push(std::move(line));
        if (!running_) {
            // The line waits, and the next one tries the thread again.
            if (!StartThread()) {
                ThrowLastError("CreateThread");
            }
            return;
        }
        if (!waitingForLines_) {
            return;
        }
    }
    WakeConditionVariable(&wake_);
}

void LogWriter::PostStopLine(std::string line)
{
    {
        const std::lock_guard locked(lock_);
        Push(std::move(line));
        if (!running_) {
            StartThread();
            return;
        }
    }
    WakeConditionVariable(&wake_);
}

bool LogWriter::Drain(Clock::time_point deadline)
{
    const std::lock_guard locked(lock_);
    draining_ = true;
    drainBroken_ = false;
    nextTry_ = std::min(nextTry_, Clock::now());
    if (running_) {
        WakeConditionVariable(&wake_);
    } else {
        StartThread();
    }
    while (!((lines_.empty() && !inCall_) || drainBroken_) && Clock::now() < deadline) {
        lock_.WaitUntil(done_, deadline);
    }
    if (!lines_.empty() && inCall_ && running_) {
        // A call stuck past the stop's time (a share that stopped answering)
        // ends, so that no thread of ours waits in it when the process goes;
        // if its bytes land all the same, the lines are found there before
        // they go again.
        CancelSynchronousIo(thread_.get());
        const Clock::time_point until = Clock::now() + pace_.cancelWait;
        while (inCall_ && Clock::now() < until) {
            lock_.WaitUntil(done_, until);
        }
    }
    draining_ = false;
    return lines_.empty();
}

void LogWriter::Run()
{
    const std::lock_guard locked(lock_);
    Clock::time_point idleSince = Clock::now();
    while (!quit_) {
        const Clock::time_point now = Clock::now();
        const bool earlierWaits =
            journal_.IsOpen() && (earlierState_[0] != Earlier::Done || earlierState_[1] != Earlier::Done);
        if (!journal_.IsOpen() && unchecked_ == 0 && !lines_.empty() && now >= journalNextTry_) {
            OpenJournal();
            continue;
        }
        if (earlierWaits && now >= earlierNextTry_) {
            TakeOverEarlierVersion();
            continue;
        }
        Clock::time_point until;
        if (!lines_.empty()) {
            const Clock::time_point writeAt = failing_ || draining_ || unchecked_ > 0
                ? nextTry_
                : std::max(nextTry_, oldestSince_ + pace_.linger);
            if (now >= writeAt) {
                if (unchecked_ > 0) {
                    CheckTakenLines();
                } else {
                    WriteBatch();
                }
                idleSince = Clock::now();
                continue;
            }
            // Tries of the journal and of an earlier version's files only
            // while lines wait: they never keep the thread.
            until = writeAt;
            if (!journal_.IsOpen() && unchecked_ == 0 && journalNextTry_ < until) {
                until = journalNextTry_;
            }
            if (earlierWaits && earlierNextTry_ < until) {
                until = earlierNextTry_;
            }
        } else if (now - idleSince >= pace_.writerIdle) {
            journal_.CutBack(logEnd_);
            break;
        } else {
            until = idleSince + pace_.writerIdle;
        }
        waitingForLines_ = lines_.empty();
        lock_.WaitUntil(wake_, until);
        waitingForLines_ = false;
    }
    running_ = false;
    WakeAllConditionVariable(&done_);
}

// On the local disk, so with the lock held: this run's lines go into the
// journal in their order. A journal another run (or another program) left
// gives its lines, older than any of this run, to the queue's front; only
// this thread takes lines off the queue, and it has no call on the log now.
void LogWriter::OpenJournal()
{
    LogJournal::Taken taken;
    const LogJournal::Opened opened = journal_.Open(taken);
    if (opened == LogJournal::Opened::No) {
        journalNextTry_ = Clock::now() + pace_.journalRetry;
        return;
    }
    if (opened == LogJournal::Opened::Other) {
        std::vector<Waiting> ours = std::move(lines_);
        lines_.clear();
        LogJournal::Number number = taken.first;
        for (std::string& line : taken.lines) {
            lines_.push_back({std::move(line), number++});
        }
        unchecked_ = lines_.size();
        since_ = taken.since;
        log_->OweCut(taken.since, taken.owedCut);
        for (Waiting& waiting : ours) {
            lines_.push_back({std::move(waiting.bytes), LogJournal::kNotKept});
        }
    }
    for (Waiting& waiting : lines_) {
        if (waiting.number == LogJournal::kNotKept
            && (waiting.number = journal_.Append(waiting.bytes)) == LogJournal::kNotKept) {
            journalNextTry_ = Clock::now() + pace_.journalRetry;
            return;
        }
    }
    if (opened == LogJournal::Opened::Same) {
        // Lines written while the journal was away are in the log.
        Record();
    }
}

// Records how far the journal's lines are in the log: every line before the
// oldest that waits (lines that wait outside the journal come after all
// that are in it).
void LogWriter::Record()
{
    if (!journal_.IsOpen()) {
        return;
    }
    const LogJournal::Number done =
        !lines_.empty() && lines_.front().number != LogJournal::kNotKept ? lines_.front().number : journal_.Next();
    LogMark cutAt;
    const DWORD owedCut = log_->OwedCut(cutAt);
    journal_.Record(done, owedCut > 0 ? cutAt : logEnd_, owedCut);
    if (!journal_.IsOpen()) {
        journalNextTry_ = Clock::now() + pace_.journalRetry;
    }
}

// An earlier version kept lines a stop could not write in pending files,
// beside the log (the older) and in the local folder. They go into the
// journal once, behind what waits, then the files go. That version recorded
// nowhere what the log held, so its lines are looked for in the log's last
// part, and in the other file, each line there matching at most one.
void LogWriter::TakeOverEarlierVersion()
{
    std::vector<std::string> taken[2];
    PendingFile::Read reads[2] = {PendingFile::Read::Missing, PendingFile::Read::Missing};
    bool deleted[2] = {};
    std::string logBytes;
    LogOutcome outcome;
    inCall_ = true;
    {
        const SlimLock::Unlocked unlocked(lock_);
        for (std::size_t place = 0; place < earlier_.size(); ++place) {
            if (earlierState_[place] == Earlier::Unread) {
                reads[place] = earlier_[place].ReadLines(taken[place]);
            } else if (earlierState_[place] == Earlier::Taken) {
                deleted[place] = earlier_[place].Delete();
            }
        }
        if (!taken[0].empty() || !taken[1].empty()) {
            outcome = log_->ReadSince(LogMark{}, kCheckedLogBytes, logBytes);
        }
    }
    inCall_ = false;
    WakeAllConditionVariable(&done_);
    earlierNextTry_ = Clock::now() + pace_.journalRetry;
    for (std::size_t place = 0; place < earlier_.size(); ++place) {
        if (deleted[place]) {
            earlierState_[place] = Earlier::Done;
        }
    }
    // A log that cannot be read now is not an empty one.
    if (!outcome.Written() && outcome.passes) {
        return;
    }
    LineCounts seen(LinesIn(logBytes) + taken[0].size() + taken[1].size());
    seen.AddLinesOf(logBytes);
    for (std::size_t place = 0; place < earlier_.size(); ++place) {
        if (reads[place] == PendingFile::Read::Unreadable) {
            continue;
        }
        earlierState_[place] = reads[place] == PendingFile::Read::Missing ? Earlier::Done : Earlier::Taken;
        // A dropped line is emptied (no line is empty).
        for (std::string& line : taken[place]) {
            if (seen.Take(line)) {
                line.clear();
            } else {
                if (lines_.empty()) {
                    oldestSince_ = Clock::now();
                }
                Push(line);
            }
        }
        // A line of this file found again in the other is the same line kept twice.
        for (const std::string& line : taken[place]) {
            if (!line.empty()) {
                seen.Add(line);
            }
        }
    }
    // Deleted next time, once the journal holds the lines.
    if (earlierState_[0] == Earlier::Taken || earlierState_[1] == Earlier::Taken) {
        earlierNextTry_ = {};
    }
}

// Lines that may be in the log already go only if they are not among the
// lines it gained after `since_`.
void LogWriter::CheckTakenLines()
{
    const LogMark since = since_;
    std::string bytes;
    LogOutcome outcome;
    inCall_ = true;
    {
        const SlimLock::Unlocked unlocked(lock_);
        outcome = log_->ReadSince(since, kCheckedLogBytes, bytes);
    }
    inCall_ = false;
    if (outcome.Written() || !outcome.passes) {
        if (outcome.Written()) {
            logEnd_ = outcome.end;
            LineCounts found(LinesIn(bytes));
            found.AddLinesOf(bytes);
            std::size_t kept = 0;
            for (std::size_t i = 0; i < unchecked_; ++i) {
                if (!found.Take(lines_[i].bytes)) {
                    std::swap(lines_[kept++], lines_[i]);
                }
            }
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(kept),
                lines_.begin() + static_cast<std::ptrdiff_t>(unchecked_));
        }
        // A log that refuses for good refuses the lines too.
        unchecked_ = 0;
        Reached();
        Record();
    } else {
        // A log that cannot be read now is not an empty one.
        Refused(outcome);
    }
    WakeAllConditionVariable(&done_);
}

// The log is tried again at the pace: a stop's own while it waits, unless
// the failure stays.
void LogWriter::Refused(const LogOutcome& outcome) noexcept
{
    refusal_ = outcome;
    failing_ = true;
    if (!outcome.passes && draining_) {
        drainBroken_ = true;
    }
    nextTry_ = Clock::now() + (draining_ && outcome.passes ? pace_.stopRetry : pace_.retry);
}

void LogWriter::WriteBatch()
{
    if (journal_.IsOpen() && !journal_.HasMark()) {
        // A new journal: where the log ends before any of its lines goes there.
        LogOutcome measured;
        inCall_ = true;
        {
            const SlimLock::Unlocked unlocked(lock_);
            measured = log_->Measure();
        }
        inCall_ = false;
        if (measured.Written()) {
            logEnd_ = measured.end;
            Record();
        }
    }
    std::string bytes;
    std::size_t count = 0;
    for (const Waiting& line : lines_) {
        if (count > 0 && bytes.size() + line.bytes.size() > pace_.batchBytes) {
            break;
        }
        bytes += line.bytes;
        ++count;
    }
    inCall_ = true;
    const Clock::time_point callStart = Clock::now();
    LogOutcome outcome;
    {
        const SlimLock::Unlocked unlocked(lock_);
        outcome = log_->Append(bytes);
    }
    inCall_ = false;
    // Lines that came meanwhile have waited long enough.
    oldestSince_ = callStart;
    LogMark cutAt;
    if (outcome.Written() || outcome.mayBeIn) {
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(count));
        logEnd_ = outcome.end;
        Reached();
        Record();
    } else {
        Refused(outcome);
        if (outcome.mayLand) {
            unchecked_ = count;
            since_ = outcome.end;
        } else if (!outcome.passes) {
            lines_.erase(lines_.begin());
        }
        if (!outcome.passes || log_->OwedCut(cutAt) > 0) {
            Record();
        }
    }
    WakeAllConditionVariable(&done_);
}
