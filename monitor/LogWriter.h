#pragma once

#include "LogFile.h"
#include "LogPace.h"
#include "PendingFile.h"
#include "SlimLock.h"
#include "UniqueHandle.h"

#include <array>
#include <chrono>
#include <vector>
#include <memory>
#include <string>

// Owns the log on a thread of its own, so that a log that refuses, or a
// share that stops answering in the middle of a call, never keeps the
// window's thread from its messages. The window's thread hands over
// finished, stamped lines and waits for the writer only at a stop, for wall
// time, whatever a file call is doing.
//
// Every append writes all the lines that wait (up to the pace's batch), in
// order, whole or not at all; the file stays closed between appends. While
// the log refuses, the writer tries it at the pace's retry interval. Lines a
// stop could not write go to the pending file; the next writer takes them
// over before any line of its own and deletes the file only once all its
// lines are in the log.
class LogWriter {
public:
    using Clock = std::chrono::steady_clock;

    // The pending file goes to `localPending` (a folder that roaming and
    // redirection leave on this machine) or, if that fails, to
    // `besidePending`; an empty path is no place. Lines either holds are
    // taken over at once, the one beside first.
    LogWriter(std::unique_ptr<LogFile> log, std::wstring localPending, std::wstring besidePending, const LogPace& pace);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // A process line. Raises when it is lost: the backlog is full, or the
    // log failed for good a moment ago with nothing waiting.
    void Post(std::string line);
    // A stop line: the last of the run, kept whatever the bound.
    void PostStopLine(std::string line);

    // Waits, trying at the stop's pace, until every line is in the log, or
    // until `deadline`, or until a failure that does not pass loses a line.
    // True when nothing waits.
    bool Drain(Clock::time_point deadline);

    // Puts what still waits into the pending file, so that it survives the
    // end of the process; the writer goes on and deletes the file once those
    // lines are in the log after all.
    void SaveWaitingLines() noexcept;

    const LogPace& Pace() const { return pace_; }

private:
    enum Place { kLocal, kBeside };

    static DWORD WINAPI ThreadMain(void* writer);
    void Run();
    // These three run with the lock held, and let it go for their file calls.
    void TakeOverPending();
    void ClearPending();
    void WriteBatch();
    void RemoveWritten(size_t count);
    bool HasPendingWork() const;
    // Sleeps on `condition` until woken or `deadline`, with the lock held
    // before and after; the caller checks what it waits for.
    void WaitOn(CONDITION_VARIABLE& condition, Clock::time_point deadline);

    std::unique_ptr<LogFile> log_;
    const std::array<PendingFile, 2> places_;
    const LogPace pace_;

    // The system's own lock and condition variables, not the standard
    // library's: those bring a thread library that the 200 KB program has
    // no room for.
    SlimLock lock_;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;  // the writer: lines, a stop, the end
    CONDITION_VARIABLE done_ = CONDITION_VARIABLE_INIT;  // the stop: an append or a pending-file call came back
    // Every line waiting for the log, oldest first, finished bytes. A vector:
    // its front goes a batch at a time, and a deque's code would cost the
    // 200 KB program several KB.
    std::vector<std::string> lines_;
    // The oldest lines that a pending file holds too: once they are all in
    // the log, the files that hold them must go, or the next writer would
    // write them again.
    size_t backed_ = 0;
    std::array<bool, 2> holding_{};
    std::array<bool, 2> toClear_{};
    // Places not read yet: missing at first look, or unreadable so far.
    std::array<bool, 2> unread_{true, true};
    Clock::time_point nextPendingTry_{};
    LogOutcome refusal_{ERROR_SHARING_VIOLATION, "CreateFileW", true};
    bool failing_ = false;
    Clock::time_point nextTry_{};
    // Since when the oldest waiting line waits for company.
    Clock::time_point oldestSince_{};
    // The writer waits for a line with no time set: only then does a new
    // line need to wake it (each wake is a call into the system).
    bool sleeping_ = false;
    bool inCall_ = false;
    bool draining_ = false;
    bool drainBroken_ = false;
    bool quit_ = false;
    // The writer reads or deletes a pending file: a stop waits for that a
    // little (never long behind a read stuck on a share) before it writes one.
    bool inPendingCall_ = false;

    UniqueKernelHandle thread_;
};
