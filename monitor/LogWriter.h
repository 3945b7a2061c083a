#pragma once

#include "LogFile.h"
#include "LogJournal.h"
#include "LogPace.h"
#include "PendingFile.h"
#include "SlimLock.h"
#include "UniqueHandle.h"

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

// Owns the log on a thread of its own, so that a log that refuses, or a
// share that stops answering in the middle of a call, never keeps the
// window's thread from its messages. The window's thread hands over
// finished, stamped lines: each goes to the journal (LogJournal, on the
// local disk) and then waits for the writer. The window's thread waits for
// the writer only at a stop, for wall time, whatever a file call is doing.
// The thread runs only while there is work: it starts with a line and ends
// once nothing has waited for the pace's idle time.
//
// Every append writes all the lines that wait (up to the pace's batch), in
// order, whole or not at all, and is recorded in the journal after it
// returns; the file stays closed between appends. While the log refuses,
// the writer tries it at the pace's retry interval. What the log has not
// taken when the process ends, however it ends, is in the journal, and the
// next writer takes it over before any line of its own.
class LogWriter {
public:
    using Clock = std::chrono::steady_clock;

    // The journal goes to `localFolder` (a folder that roaming and
    // redirection leave on this machine; empty for none), named after the
    // log with ".journal" added. What an earlier run left there, and an
    // earlier version's pending files (there and beside the log, with
    // ".pending" added), go to the log first.
    LogWriter(std::unique_ptr<LogFile> log, const std::wstring& localFolder, const LogPace& pace);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // A process line. Raises when it is lost: the backlog is full, or the
    // log failed for good a moment ago with nothing waiting.
    void Post(std::string line);
    // A stop line: the last of the run, kept whatever the bound.
    void PostStopLine(std::string line);

    // Waits, trying at the stop's pace, until every line is in the log, or
    // until `deadline`, or until a failure that does not pass loses a line;
    // a call still stuck then is cancelled and waited for a little. True
    // when nothing waits. What waits stays in the journal, and the writer
    // goes on.
    bool Drain(Clock::time_point deadline);

    const LogPace& Pace() const { return pace_; }

private:
    // A line waiting for the log, and its number in the journal.
    struct Waiting {
        std::string bytes;
        LogJournal::Number number = LogJournal::kNotKept;
    };
    enum class Earlier { Unread, Taken, Done };

    static DWORD WINAPI ThreadMain(void* writer);
    bool StartThread() noexcept;
    void Run();
    // These run with the lock held, and let it go for their calls on the log.
    void Push(std::string line);
    void OpenJournal();
    void TakeOverEarlierVersion();
    void CheckTakenLines();
    void WriteBatch();
    void Reached()
    {
        failing_ = false;
        nextTry_ = {};
    }
    void Refused(const LogOutcome& outcome) noexcept;
    void Record();

    std::unique_ptr<LogFile> log_;
    const LogPace pace_;

    // The system's own lock and condition variables, not the standard
    // library's: those bring a thread library that the 200 KB program has
    // no room for.
    SlimLock lock_;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;  // the writer: lines, a stop, the end
    CONDITION_VARIABLE done_ = CONDITION_VARIABLE_INIT;  // the stop: a call came back, the thread ended
    // Every line waiting for the log, oldest first, in the journal's order.
    // A vector: its front goes a batch at a time, and a deque's code would
    // cost the 200 KB program several KB. Only the writer's thread takes
    // lines off it, and only between its calls on the log.
    std::vector<Waiting> lines_;
    // The oldest lines, which the log may hold already after `since_` (taken
    // over from a journal, or a cancelled write's): compared before they go.
    std::size_t unchecked_ = 0;
    LogMark since_;
    // Where the log ended after the last call that found it.
    LogMark logEnd_;

    LogJournal journal_;
    Clock::time_point journalNextTry_{};
    std::array<PendingFile, 2> earlier_;
    std::array<Earlier, 2> earlierState_{Earlier::Unread, Earlier::Unread};
    Clock::time_point earlierNextTry_{};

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
