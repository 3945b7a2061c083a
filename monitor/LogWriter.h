#pragma once

#include "LogFile.h"
#include "LogPace.h"
#include "PendingStore.h"
#include "SlimLock.h"
#include "UniqueHandle.h"

#include <chrono>
#include <vector>
#include <memory>
#include <string>

// Owns the log on a thread of its own, so that a log that refuses, or a
// share that stops answering in the middle of a call, never keeps the
// window's thread from its messages. The window's thread hands over
// finished, stamped lines and waits for the writer only at a stop, for wall
// time, whatever a file call is doing. The thread runs only while there is
// work: it starts with a line and ends once nothing has waited for the
// pace's idle time.
//
// Every append writes all the lines that wait (up to the pace's batch), in
// order, whole or not at all; the file stays closed between appends. While
// the log refuses, the writer tries it at the pace's retry interval. Lines a
// stop could not write go to the pending file (PendingStore); the next
// writer takes them over before any line of its own, skips those the log
// already holds, and clears the file as its lines reach the log.
class LogWriter {
public:
    using Clock = std::chrono::steady_clock;

    // The pending file goes to `localPending` (a folder that roaming and
    // redirection leave on this machine) or, if that fails, to
    // `besidePending`; an empty path is no place. Lines either holds are
    // taken over at once.
    LogWriter(std::unique_ptr<LogFile> log, std::wstring localPending, std::wstring besidePending, const LogPace& pace);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // A process line. Raises when it is lost: the backlog is full, or the
    // log failed for good a moment ago with nothing waiting.
    void Post(std::string line);
    // A stop line: the last of the run, kept whatever the bound.
    void PostStopLine(std::string line);

    // Waits, trying at the stop's pace, until every line is in the log and
    // the pending file's due work is done, or until `deadline`, or until a
    // failure that does not pass loses a line. True when nothing waits.
    bool Drain(Clock::time_point deadline);

    // Puts what still waits into the pending file, so that it survives the
    // end of the process; the writer goes on and clears the file once those
    // lines are in the log after all.
    void SaveWaitingLines() noexcept { Save(false); }
    // The process's last save: as SaveWaitingLines, then the writer makes no
    // further call (but the one it may be stuck in), so that nothing of this
    // run touches the log or the pending file beside a monitor started next.
    void Close() noexcept { Save(true); }

    const LogPace& Pace() const { return pace_; }

private:
    static DWORD WINAPI ThreadMain(void* writer);
    bool StartThread();
    void Run();
    // These run with the lock held, and let it go for their file calls.
    void WriteBatch();
    void Save(bool last) noexcept;

    std::unique_ptr<LogFile> log_;
    const LogPace pace_;

    // The system's own lock and condition variables, not the standard
    // library's: those bring a thread library that the 200 KB program has
    // no room for.
    SlimLock lock_;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;  // the writer: lines, a stop, the end
    CONDITION_VARIABLE done_ = CONDITION_VARIABLE_INIT;  // the stop: a call came back, the thread ended
    // Every line waiting for the log, oldest first, finished bytes. A vector:
    // its front goes a batch at a time, and a deque's code would cost the
    // 200 KB program several KB.
    std::vector<std::string> lines_;
    // The oldest lines, taken from a pending file, not yet compared with the log.
    size_t unchecked_ = 0;
    PendingStore store_;
    LogOutcome refusal_{ERROR_SHARING_VIOLATION, "CreateFileW", true};
    bool failing_ = false;
    Clock::time_point nextTry_{};
    // Since when the oldest waiting line waits for company.
    Clock::time_point oldestSince_{};
    // The writer waits with no line: only then does a new line need to wake
    // it (each wake is a call into the system).
    bool waitingForLines_ = false;
    bool inCall_ = false;
    bool draining_ = false;
    bool drainBroken_ = false;
    bool quit_ = false;
    bool running_ = false;

    // The running thread, or the one that ended last; the handle also lets
    // a stop cancel the writer's stuck call.
    UniqueKernelHandle thread_;
};
