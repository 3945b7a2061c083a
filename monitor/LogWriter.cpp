#include "LogWriter.h"

#include <algorithm>
#include <mutex>

namespace {

// How much of the log's end a taken-over line is looked for in: lines carry
// their time, and a pending file's lines are at most a few runs old.
constexpr size_t kRecentLogBytes = 1024 * 1024;

}  // namespace

LogWriter::LogWriter(
    std::unique_ptr<LogFile> log, std::wstring localPending, std::wstring besidePending, const LogPace& pace)
    : log_(std::move(log)), pace_(pace), store_(lock_, std::move(localPending), std::move(besidePending), pace)
{
    // The first thread takes over what earlier runs left.
    const std::lock_guard locked(lock_);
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
        // Out of memory: the writer stops, a new line starts it again, and a
        // stop still saves what waits.
        const std::lock_guard locked(self->lock_);
        self->inCall_ = false;
        self->running_ = false;
        WakeAllConditionVariable(&self->done_);
    }
    return 0;
}

// The thread that ended last let go of the lock for good before this one
// could take it: only its handle is left to close.
bool LogWriter::StartThread()
{
    thread_.reset(CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr));
    running_ = static_cast<bool>(thread_);
    return running_;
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
        lines_.push_back(std::move(line));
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
        lines_.push_back(std::move(line));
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
    store_.TryNow();
    if (running_) {
        WakeConditionVariable(&wake_);
    } else {
        StartThread();
    }
    const auto storeWorkDue = [&] { return store_.HasWork() && store_.NextTry() <= Clock::now(); };
    while (!((lines_.empty() && !inCall_ && !storeWorkDue()) || drainBroken_) && Clock::now() < deadline) {
        lock_.WaitUntil(done_, deadline);
    }
    draining_ = false;
    return lines_.empty() && !store_.HasWork();
}

void LogWriter::Save(bool last) noexcept
{
    try {
        const std::lock_guard locked(lock_);
        const Clock::time_point until = Clock::now() + pace_.cancelWait;
        if (inCall_ && running_) {
            // Whatever the call comes to, the writer counts it: lines it
            // wrote after all are taken off the pending file again, or
            // skipped by the next writer.
            CancelSynchronousIo(thread_.get());
        }
        while (inCall_ && Clock::now() < until) {
            lock_.WaitUntil(done_, until);
        }
        // The process is about to end: a line written now would be in the
        // log and in the pending file.
        nextTry_ = std::max(nextTry_, Clock::now() + pace_.pendingHoldOff);
        const Clock::time_point saveDeadline = Clock::now() + pace_.pendingSave;
        if (!store_.Save(lines_, unchecked_, saveDeadline) && (running_ || StartThread())) {
            WakeConditionVariable(&wake_);
            store_.WaitForBesideSave(saveDeadline);
        }
        if (last) {
            quit_ = true;
            WakeConditionVariable(&wake_);
        }
    } catch (...) {
        // Out of memory at the very end: the lines are lost with the process.
    }
}

void LogWriter::Run()
{
    const std::lock_guard locked(lock_);
    Clock::time_point idleSince = Clock::now();
    while (!quit_) {
        const Clock::time_point now = Clock::now();
        if (store_.HasWork() && now >= store_.NextTry()) {
            inCall_ = true;
            store_.Work(lines_, unchecked_);
            inCall_ = false;
            WakeAllConditionVariable(&done_);
            continue;
        }
        Clock::time_point until;
        if (!lines_.empty()) {
            const Clock::time_point writeAt =
                failing_ || draining_ ? nextTry_ : std::max(nextTry_, oldestSince_ + pace_.linger);
            if (now >= writeAt) {
                WriteBatch();
                idleSince = Clock::now();
                continue;
            }
            until = writeAt;
        } else if (store_.HasWork()) {
            until = Clock::time_point::max();
        } else if (now - idleSince >= pace_.writerIdle) {
            break;
        } else {
            until = idleSince + pace_.writerIdle;
        }
        if (store_.HasWork()) {
            until = std::min(until, store_.NextTry());
        }
        waitingForLines_ = lines_.empty();
        lock_.WaitUntil(wake_, until);
        waitingForLines_ = false;
    }
    running_ = false;
    WakeAllConditionVariable(&done_);
}

// Lines taken over from a pending file may be in the log already: a stuck
// write that landed after its monitor ended, a file that could not be
// deleted once its lines were in the log. Before they are written, the log's
// end is read, and only lines with the same bytes are skipped.
void LogWriter::WriteBatch()
{
    const bool checking = unchecked_ > 0;
    std::string bytes;
    const size_t count = checking ? 0 : JoinOldest(lines_, lines_.size(), pace_.batchBytes, bytes);
    inCall_ = true;
    const Clock::time_point callStart = Clock::now();
    LogOutcome outcome;
    {
        const SlimLock::Unlocked unlocked(lock_);
        outcome = checking ? log_->ReadEnd(kRecentLogBytes, bytes) : log_->Append(bytes);
    }
    inCall_ = false;
    // Lines that came meanwhile have waited long enough.
    oldestSince_ = callStart;
    if (checking && outcome.Written()) {
        store_.Skip(bytes, lines_, unchecked_);
    } else if (outcome.Written() || outcome.mayBeIn) {
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(count));
        store_.Written(count);
        failing_ = false;
        nextTry_ = {};
    } else {
        refusal_ = outcome;
        failing_ = true;
        if (!outcome.passes && draining_) {
            drainBroken_ = true;
        }
        nextTry_ = Clock::now() + (draining_ && outcome.passes ? pace_.stopRetry : pace_.retry);
        // A line a pending file holds is never lost: it is there until it
        // is in the log (and every line not checked yet is such a line).
        if (!outcome.passes && store_.Held() == 0) {
            lines_.erase(lines_.begin());
        }
    }
    WakeAllConditionVariable(&done_);
}
