#pragma once

#include "LogPace.h"
#include "PendingFile.h"
#include "SlimLock.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The lines a stop could not write to the log, kept in a pending file until
// the log holds them, and the lines earlier monitors left there. Two places:
// the local folder (roaming and redirection leave it on this machine), where
// a stop saves from the window's thread, and beside the log, where older
// monitors left theirs and where a stop's lines go when the local place
// fails. The place beside the log may be on a share that stops answering,
// so only the writer's thread calls on it.
//
// The store works on the writer's queue, oldest line first: lines it takes
// over go to the queue's front, and it holds the oldest Held() lines, those
// a file holds, until the writer says they are in the log; then the files
// are rewritten with what is left, or deleted. Lines taken over are checked
// against the log's end before they are written (Skip): a stuck write that
// landed after its monitor ended, or a file that could not be deleted,
// leaves lines that are in the log already.
//
// Every method is called with the writer's lock held; the file calls are
// made with it let go, except the stop's calls on the local place.
class PendingStore {
public:
    using Clock = std::chrono::steady_clock;
    using Lines = std::vector<std::string>;

    // Paths that name one file are one place; an empty path is no place.
    PendingStore(SlimLock& lock, std::wstring localPath, std::wstring besidePath, const LogPace& pace);
    PendingStore(const PendingStore&) = delete;
    PendingStore& operator=(const PendingStore&) = delete;

    // The writer's thread: whether a place is to be read, saved to, rewritten
    // or deleted, and when next.
    bool HasWork() const;
    Clock::time_point NextTry() const { return nextTry_; }
    void TryNow() { nextTry_ = {}; }
    // Takes over what the places hold (the local place read first; the lines
    // beside the log, the older, go first in the queue), saves beside the log
    // when a stop asked for it, and rewrites or deletes the files whose lines
    // are in the log. `unchecked` counts the lines at the queue's front not
    // compared with the log yet.
    void Work(Lines& lines, std::size_t& unchecked);
    // Drops, of the unchecked lines, each whose exact bytes are a whole line
    // of `logEnd` (the log's last part) or of an earlier unchecked line: a
    // line carries its time, process id and command line, so the same bytes
    // are the same event. How many it dropped.
    std::size_t Skip(std::string_view logEnd, Lines& lines, std::size_t& unchecked);
    // The oldest `count` lines of the queue are in the log.
    void Written(std::size_t count);
    std::size_t Held() const { return held_; }

    // A stop, on the window's thread: puts every line of the queue in the
    // local place, reading what it held first, trying again until `deadline`
    // while another program holds the file. True once the file is in place
    // (or nothing waits); false when the local place could not take them: the
    // writer's thread is then asked to save them beside the log
    // (WaitForBesideSave).
    bool Save(Lines& lines, std::size_t& unchecked, Clock::time_point deadline);
    // Waits until the writer's thread saved the lines beside the log, or
    // until `deadline`.
    void WaitForBesideSave(Clock::time_point deadline);

private:
    enum Place { kLocal, kBeside };

    void Took(Place place, PendingFile::Read read, const Lines& taken, Lines& lines, std::size_t& unchecked);
    void Tidy(const Lines& lines);
    // A file call on `place` with the lock let go; false when a stop made the
    // place its own meanwhile, whose state then stands.
    template <typename Call>
    bool Unlocked(Place place, Call call);

    SlimLock& lock_;
    const LogPace pace_;
    std::array<PendingFile, 2> places_;
    CONDITION_VARIABLE saved_ = CONDITION_VARIABLE_INIT;
    std::size_t held_ = 0;
    // Not read yet: may hold an earlier run's lines, so never written over.
    std::array<bool, 2> unread_{true, true};
    // Holds some of the held lines.
    std::array<bool, 2> holding_{};
    // Holds what is no longer the held lines: to be rewritten or deleted.
    std::array<bool, 2> stale_{};
    // Changes each time a stop takes a place over, so that a file call made
    // meanwhile changes nothing of it.
    std::array<unsigned, 2> generation_{};
    bool besideAsked_ = false;
    Clock::time_point nextTry_{};
};

// The oldest lines, in order, at most `maxLines` of them and up to `maxBytes`
// but at least one, into `bytes`; how many.
std::size_t JoinOldest(
    const PendingStore::Lines& lines, std::size_t maxLines, std::size_t maxBytes, std::string& bytes);
