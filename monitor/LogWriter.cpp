#include "LogWriter.h"

#include <algorithm>

LogWriter::LogWriter(
    std::unique_ptr<LogFile> log, std::wstring localPending, std::wstring besidePending, const LogPace& pace)
    : log_(std::move(log)), places_{PendingFile(std::move(localPending)), PendingFile(std::move(besidePending))},
      pace_(pace)
{
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { Run(); });
    // The stop cancels the writer's stuck call through this handle.
    done_.wait(lock, [&] { return static_cast<bool>(threadHandle_); });
}

LogWriter::~LogWriter()
{
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        if (inCall_) {
            CancelSynchronousIo(threadHandle_.get());
        }
    }
    wake_.notify_all();
    thread_.join();
}

void LogWriter::Post(std::string line)
{
    {
        const std::lock_guard lock(mutex_);
        if (lines_.size() >= pace_.maxWaitingLines
            || (lines_.empty() && failing_ && !refusal_.passes && Clock::now() < nextTry_)) {
            throw LogIoError(refusal_.error, refusal_.call);
        }
        if (lines_.empty()) {
            oldestSince_ = Clock::now();
        }
        lines_.push_back(std::move(line));
        if (!sleeping_) {
            return;
        }
    }
    wake_.notify_one();
}

void LogWriter::PostStopLine(std::string line)
{
    {
        const std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    wake_.notify_one();
}

bool LogWriter::Drain(Clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    draining_ = true;
    drainBroken_ = false;
    nextTry_ = std::min(nextTry_, Clock::now());
    wake_.notify_one();
    done_.wait_until(lock, deadline, [&] { return (lines_.empty() && !inCall_) || drainBroken_; });
    draining_ = false;
    return lines_.empty();
}

void LogWriter::SaveWaitingLines() noexcept
{
    try {
        std::unique_lock lock(mutex_);
        if (inCall_) {
            // Whatever the call comes to, the writer counts it: lines it
            // wrote after all are taken off the pending file again.
            CancelSynchronousIo(threadHandle_.get());
            done_.wait_for(lock, pace_.cancelWait, [&] { return !inCall_; });
        }
        std::unique_lock pendingLock(pendingMutex_, std::defer_lock);
        (void)pendingLock.try_lock_for(pace_.cancelWait);
        int saved = -1;
        if (!lines_.empty()) {
            std::string bytes;
            for (const std::string& line : lines_) {
                bytes += line;
            }
            // A place whose file could not be read yet still holds lines of
            // its own: it is not written over.
            for (const Place place : {kLocal, kBeside}) {
                if (!(unread_[place] && GetFileAttributesW(places_[place].Path().c_str()) != INVALID_FILE_ATTRIBUTES)
                    && places_[place].Replace(bytes)) {
                    saved = place;
                    break;
                }
            }
            if (saved < 0) {
                return;
            }
            backed_ = lines_.size();
            holding_[saved] = true;
            toClear_[saved] = false;
            // What it holds now is this run's own: never to be taken over.
            unread_[saved] = false;
        }
        // The other place holds nothing that is not in the log or in the
        // file just saved: it must not be written a second time.
        for (const Place place : {kLocal, kBeside}) {
            if (place != saved && (holding_[place] || toClear_[place])) {
                if (places_[place].Delete() || places_[place].Replace({})) {
                    holding_[place] = false;
                    toClear_[place] = false;
                }
            }
        }
        // The process is about to end: a line written now would be in the
        // log and in the pending file.
        nextTry_ = std::max(nextTry_, Clock::now() + pace_.retry);
    } catch (...) {
        // Out of memory at the very end: the lines are lost with the process.
    }
}

bool LogWriter::HasPendingWork() const
{
    return unread_[kLocal] || unread_[kBeside] || toClear_[kLocal] || toClear_[kBeside];
}

void LogWriter::Run()
{
    std::unique_lock lock(mutex_);
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
        DUPLICATE_SAME_ACCESS);
    threadHandle_.reset(self);
    done_.notify_all();
    while (!quit_) {
        const auto now = Clock::now();
        if (HasPendingWork() && now >= nextPendingTry_) {
            TakeOverPending(lock);
            ClearPending(lock);
            if (HasPendingWork()) {
                nextPendingTry_ = Clock::now() + pace_.retry;
            }
            continue;
        }
        const Clock::time_point writeAt =
            failing_ || draining_ ? nextTry_ : std::max(nextTry_, oldestSince_ + pace_.linger);
        if (lines_.empty() || now < writeAt) {
            auto until = lines_.empty() ? Clock::time_point::max() : writeAt;
            if (HasPendingWork()) {
                until = std::min(until, nextPendingTry_);
            }
            if (until == Clock::time_point::max()) {
                sleeping_ = true;
                wake_.wait(lock);
                sleeping_ = false;
            } else {
                wake_.wait_until(lock, until);
            }
            continue;
        }
        WriteBatch(lock);
    }
}

// Lines of both places go before every line still waiting, the one beside
// the log (older monitors left theirs there) first.
void LogWriter::TakeOverPending(std::unique_lock<std::mutex>& lock)
{
    std::array<std::vector<std::string>, 2> taken;
    std::array<PendingFile::Read, 2> results{PendingFile::Read::Missing, PendingFile::Read::Missing};
    const std::array<bool, 2> toRead = unread_;
    lock.unlock();
    {
        const std::lock_guard pendingLock(pendingMutex_);
        for (const Place place : {kBeside, kLocal}) {
            if (toRead[place]) {
                results[place] = places_[place].ReadLines(taken[place]);
            }
        }
    }
    lock.lock();
    for (const Place place : {kLocal, kBeside}) {
        if (!toRead[place] || results[place] == PendingFile::Read::Unreadable) {
            continue;
        }
        unread_[place] = false;
        if (results[place] == PendingFile::Read::Whole && taken[place].empty()) {
            toClear_[place] = true;
        }
    }
    for (const Place place : {kLocal, kBeside}) {
        if (!taken[place].empty()) {
            lines_.insert(lines_.begin(), taken[place].begin(), taken[place].end());
            backed_ += taken[place].size();
            holding_[place] = true;
        }
    }
}

void LogWriter::ClearPending(std::unique_lock<std::mutex>& lock)
{
    const std::array<bool, 2> toClear = toClear_;
    std::array<bool, 2> cleared{};
    lock.unlock();
    {
        const std::lock_guard pendingLock(pendingMutex_);
        for (const Place place : {kLocal, kBeside}) {
            cleared[place] = toClear[place] && places_[place].Delete();
        }
    }
    lock.lock();
    for (const Place place : {kLocal, kBeside}) {
        // A stop may have saved new lines there meanwhile.
        if (cleared[place] && !holding_[place]) {
            toClear_[place] = false;
        }
    }
}

void LogWriter::WriteBatch(std::unique_lock<std::mutex>& lock)
{
    std::string bytes;
    size_t count = 0;
    for (const std::string& line : lines_) {
        if (count > 0 && bytes.size() + line.size() > pace_.batchBytes) {
            break;
        }
        bytes += line;
        ++count;
    }
    inCall_ = true;
    const Clock::time_point callStart = Clock::now();
    lock.unlock();
    const LogOutcome outcome = log_->Append(bytes);
    lock.lock();
    inCall_ = false;
    // Lines that came meanwhile have waited long enough.
    oldestSince_ = callStart;
    if (outcome.Written() || outcome.mayBeIn) {
        RemoveWritten(count);
        failing_ = false;
        nextTry_ = {};
    } else {
        refusal_ = outcome;
        failing_ = true;
        // A line the pending file holds is never lost: it is there until
        // it is in the log.
        if (!outcome.passes && backed_ == 0) {
            lines_.pop_front();
        }
        if (!outcome.passes && draining_) {
            drainBroken_ = true;
        }
        nextTry_ = Clock::now() + (draining_ && outcome.passes ? pace_.stopRetry : pace_.retry);
    }
    done_.notify_all();
}

void LogWriter::RemoveWritten(size_t count)
{
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(count));
    if (backed_ == 0) {
        return;
    }
    backed_ -= std::min(count, backed_);
    if (backed_ == 0) {
        for (const Place place : {kLocal, kBeside}) {
            if (holding_[place]) {
                holding_[place] = false;
                toClear_[place] = true;
            }
        }
    }
}
