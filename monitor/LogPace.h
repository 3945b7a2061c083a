#pragma once

#include "Contract.h"

#include <chrono>
#include <cstddef>

// How often the log's writer tries a log that refuses, how much it keeps, how
// the journal is paced, and how long each kind of stop may take: one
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

    // A journal that could not be opened or written (no local folder, a
    // read-only file, a full disk, another monitor of the user holding it),
    // and an earlier version's pending file that could not be read or
    // deleted, are tried again this often while lines come.
    std::chrono::milliseconds journalRetry{250};

    // The panel's stop (WM_CLOSE): the waiting lines are tried this long.
    std::chrono::milliseconds closeDrain{1000};
    // The end of the session: the waiting lines and both stop lines, from
    // the first stop line on.
    std::chrono::milliseconds sessionEndDrain{1800};
    // Each stop line is tried at least this long, even when the drain's time
    // was spent on the lines before it.
    std::chrono::milliseconds stopLineGrace{50};
    // A call the writer is still stuck in when a stop's time is up is
    // cancelled, and waited for this long.
    std::chrono::milliseconds cancelWait{100};
    // Taking the tray icon away after a stop's lines (the tray's thread is
    // waited for no longer): Windows' shell answers in milliseconds, Wine
    // without a notification area in a little over 2 s.
    std::chrono::milliseconds trayRemoval{3000};
};

inline constexpr LogPace kLogPace{};

// Windows ends a program without a visible window about 5 s into a sign-out.
inline constexpr std::chrono::milliseconds kSignOutLimit{5000};

// The panel terminates the monitor once its window is gone, and waits for
// that no longer than contract::kPanelCloseWait.
static_assert(kLogPace.closeDrain + kLogPace.cancelWait + kLogPace.trayRemoval < contract::kPanelCloseWait,
    "the panel's stop must leave the monitor time to take its icon away");
// Each stop line of a session end waits at least its grace, and a call
// still stuck after it is cancelled and waited for.
static_assert(kLogPace.sessionEndDrain + 2 * (kLogPace.stopLineGrace + kLogPace.cancelWait) <= kSignOutLimit / 2,
    "both stop lines must have had their time well within the sign-out's limit");
