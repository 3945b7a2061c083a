#include "LogWriter.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace {

// The oldest lines, in order, up to `limit` bytes but at least one, into
// `bytes`; how many.
size_t JoinOldest(const std::vector<std::string>& lines, size_t limit, std::string& bytes)
{
    size_t count = 0;
    for (const std::string& line : lines) {
        if (count > 0 && bytes.size() + line.size() > limit) {
            break;
        }
        bytes += line;
        ++count;
    }
    return count;
}

}  // namespace

LogWriter::LogWriter(
    std::unique_ptr<LogFile> log, std::wstring localPending, std::wstring besidePending, const LogPace& pace)
    : log_(std::move(log)), places_{PendingFile(std::move(localPending)), PendingFile(std::move(besidePending))},
      pace_(pace)
{
    // The handle also lets a stop cancel the writer's stuck call.
    thread_.reset(CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr));
    if (!thread_) {
        ThrowLastError("CreateThread");
    }
}

LogWriter::~LogWriter()
{
    {
        const std::lock_guard locked(lock_);
        quit_ = true;
        if (inCall_) {
            CancelSynchronousIo(thread_.get());
        }
    }
    WakeAllConditionVariable(&wake_);
    WaitForSingleObject(thread_.get(), INFINITE);
}

DWORD WINAPI LogWriter::ThreadMain(void* writer)
{
    try {
        static_cast<LogWriter*>(writer)->Run();
    } catch (...) {
        // Out of memory: the writer stops, and a stop still saves what waits.
    }
    return 0;
}

void LogWriter::WaitOn(CONDITION_VARIABLE& condition, Clock::time_point deadline)
{
    DWORD milliseconds = INFINITE;
    if (deadline != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        milliseconds = left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
    }
    lock_.Wait(condition, milliseconds);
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
        if (!sleeping_) {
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
    }
    WakeConditionVariable(&wake_);
}

bool LogWriter::Drain(Clock::time_point deadline)
{
    const std::lock_guard locked(lock_);
    draining_ = true;
    drainBroken_ = false;
    nextTry_ = std::min(nextTry_, Clock::now());
    WakeConditionVariable(&wake_);
    while (!((lines_.empty() && !inCall_) || drainBroken_) && Clock::now() < deadline) {
        WaitOn(done_, deadline);
    }
    draining_ = false;
    return lines_.empty();
}

void LogWriter::SaveWaitingLines() noexcept
{
    try {
        const std::lock_guard locked(lock_);
        const Clock::time_point until = Clock::now() + pace_.cancelWait;
        if (inCall_) {
            // Whatever the call comes to, the writer counts it: lines it
            // wrote after all are taken off the pending file again.
            CancelSynchronousIo(thread_.get());
        }
        while ((inCall_ || inPendingCall_) && Clock::now() < until) {
            WaitOn(done_, until);
        }
        int saved = -1;
        if (!lines_.empty()) {
            std::string bytes;
            JoinOldest(lines_, SIZE_MAX, bytes);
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
    const std::lock_guard locked(lock_);
    while (!quit_) {
        const auto now = Clock::now();
        if (HasPendingWork() && now >= nextPendingTry_) {
            TakeOverPending();
            ClearPending();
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
            sleeping_ = until == Clock::time_point::max();
            WaitOn(wake_, until);
            sleeping_ = false;
            continue;
        }
        WriteBatch();
    }
}

// Lines of both places go before every line still waiting, the one beside
// the log (older monitors left theirs there) first.
void LogWriter::TakeOverPending()
{
    std::array<std::vector<std::string>, 2> taken;
    std::array<PendingFile::Read, 2> results{PendingFile::Read::Missing, PendingFile::Read::Missing};
    const std::array<bool, 2> toRead = unread_;
    inPendingCall_ = true;
    {
        const SlimLock::Unlocked unlocked(lock_);
        for (const Place place : {kBeside, kLocal}) {
            if (toRead[place]) {
                results[place] = places_[place].ReadLines(taken[place]);
            }
        }
    }
    inPendingCall_ = false;
    WakeAllConditionVariable(&done_);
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

void LogWriter::ClearPending()
{
    const std::array<bool, 2> toClear = toClear_;
    std::array<bool, 2> cleared{};
    inPendingCall_ = true;
    {
        const SlimLock::Unlocked unlocked(lock_);
        for (const Place place : {kLocal, kBeside}) {
            cleared[place] = toClear[place] && places_[place].Delete();
        }
    }
    inPendingCall_ = false;
    WakeAllConditionVariable(&done_);
    for (const Place place : {kLocal, kBeside}) {
        // A stop may have saved new lines there meanwhile.
        if (cleared[place] && !holding_[place]) {
            toClear_[place] = false;
        }
    }
}

void LogWriter::WriteBatch()
{
    std::string bytes;
    const size_t count = JoinOldest(lines_, pace_.batchBytes, bytes);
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
            lines_.erase(lines_.begin());
        }
        if (!outcome.passes && draining_) {
            drainBroken_ = true;
        }
        nextTry_ = Clock::now() + (draining_ && outcome.passes ? pace_.stopRetry : pace_.retry);
    }
    WakeAllConditionVariable(&done_);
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
