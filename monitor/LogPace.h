#pragma once

#include <chrono>
#include <cstddef>

// How often the log's writer tries a log that refuses, how much it keeps, how
// the pending file is paced, and how long each kind of stop may take: one
// place, so that the sums below hold whatever changes. Tests make their own
// with shorter times.
struct LogPace {
    // While the log refuses, it is tried this often, not on every event.
    std::chrono::milliseconds retry{250};
    // A stop tries again more often: it has only its own budget.
    std::chrono::milliseconds stopRetry{20};
    // Lines waiting for the log; past this a new process line is lost.
    std::size_t maxWaitingLines = 10000;
    // A line that finds the log working waits this long for others to share
    // its open: a burst goes in a few opens instead of one per line (the
    // writer's thread and the window's share the machine), and a line alone
    // is late by no more than this.
    std::chrono::milliseconds linger{5};
    // One open writes at most this much, so that a released backlog of the
    // whole bound goes in a few opens and a nearly full disk still takes some.
    std::size_t batchBytes = 256 * 1024;
    // The writer's thread ends after this long with nothing to do, so that no
    // thread of ours waits idle through the session (each costs about 1 MB
    // resident under Wine); a burst keeps it.
    std::chrono::milliseconds writerIdle{200};

    // A pending file that could not be read, cleared or rewritten is tried
    // again this often.
    std::chrono::milliseconds pendingRetry{250};
    // After a stop saved the waiting lines, the log is left alone this long:
    // the process is about to end, and a line written now would be in the log
    // and in the pending file (the next writer would skip it, at a cost).
    std::chrono::milliseconds pendingHoldOff{250};

    // The panel's stop (WM_CLOSE): the waiting lines are tried this long.
    std::chrono::milliseconds closeDrain{1000};
    // The end of the session: the waiting lines and both stop lines, from
    // the first stop line on.
    std::chrono::milliseconds sessionEndDrain{1800};
    // Each stop line is tried at least this long, even when the drain's time
    // was spent on the lines before it.
    std::chrono::milliseconds stopLineGrace{50};
    // A call the writer is stuck in is cancelled, and waited for this long,
    // before its lines go to the pending file.
    std::chrono::milliseconds cancelWait{100};
    // Writing the pending file in the local folder, tried again while another
    // program holds the file, or, failing that, waiting for the writer's
    // thread to write it beside the log.
    std::chrono::milliseconds pendingSave{200};
    // Taking the tray icon away after a stop's lines (the tray's thread is
    // waited for no longer): Windows' shell answers in milliseconds, Wine
    // without a notification area in a little over 2 s.
    std::chrono::milliseconds trayRemoval{3000};
};

inline constexpr LogPace kLogPace{};

// The panel terminates the monitor once its window is gone and waits up to
// 5 s for that; Windows ends a program without a visible window about 5 s
// into a sign-out.
inline constexpr std::chrono::milliseconds kPanelCloseWait{5000};
inline constexpr std::chrono::milliseconds kSignOutLimit{5000};

static_assert(kLogPace.closeDrain + kLogPace.cancelWait + kLogPace.pendingSave + kLogPace.trayRemoval
        < kPanelCloseWait,
    "the panel's stop must leave the monitor time to take its icon away");
// A session end saves twice (after each stop line that did not reach the
// log), each save a cancel wait and a pending-file save.
static_assert(kLogPace.sessionEndDrain + 2 * (kLogPace.stopLineGrace + kLogPace.cancelWait + kLogPace.pendingSave)
        <= kSignOutLimit / 2,
    "both stop lines must be in the log or the pending file well within the sign-out's limit");
