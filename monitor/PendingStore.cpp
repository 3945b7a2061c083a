#include "PendingStore.h"

#include "Fnv1a.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace {

bool SameFile(const std::wstring& one, const std::wstring& other)
{
    return !one.empty() && CompareStringOrdinal(one.c_str(), -1, other.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Lines found by their bytes: a table with open addressing, much smaller in
// the 200 KB program than a sort or the standard library's sets.
class LineSet {
public:
    explicit LineSet(std::size_t lines) : slots_(std::bit_ceil(2 * lines + 1)) {}

    // Adds `line` (a view: its bytes must outlive the set); true when it was
    // there already.
    bool Insert(std::string_view line)
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = Hash(line) & mask;; at = (at + 1) & mask) {
            if (slots_[at].data() == nullptr) {
                slots_[at] = line;
                return false;
            }
            if (slots_[at] == line) {
                return true;
            }
        }
    }

private:
    static std::size_t Hash(std::string_view bytes) { return static_cast<std::size_t>(Fnv1a(bytes)); }

    std::vector<std::string_view> slots_;
};

}  // namespace

std::size_t JoinOldest(
    const PendingStore::Lines& lines, std::size_t maxLines, std::size_t maxBytes, std::string& bytes)
{
    std::size_t count = 0;
    for (const std::string& line : lines) {
        if (count == maxLines || (count > 0 && bytes.size() + line.size() > maxBytes)) {
            break;
        }
        bytes += line;
        ++count;
    }
    return count;
}

PendingStore::PendingStore(SlimLock& lock, std::wstring localPath, std::wstring besidePath, const LogPace& pace)
    : lock_(lock), pace_(pace), places_{PendingFile(std::move(localPath)), PendingFile(std::move(besidePath))}
{
    if (SameFile(places_[kLocal].Path(), places_[kBeside].Path())) {
        places_[kBeside] = PendingFile({});
    }
}

bool PendingStore::HasWork() const
{
    for (const Place place : {kLocal, kBeside}) {
        if ((unread_[place] && !places_[place].Path().empty()) || stale_[place]) {
            return true;
        }
    }
    return besideAsked_;
}

template <typename Call>
bool PendingStore::Unlocked(Place place, Call call)
{
    const unsigned generation = generation_[place];
    {
        const SlimLock::Unlocked unlocked(lock_);
        call();
    }
    return generation_[place] == generation;
}

void PendingStore::Work(Lines& lines, std::size_t& unchecked)
{
    for (const Place place : {kLocal, kBeside}) {
        Lines taken;
        PendingFile::Read read = PendingFile::Read::Missing;
        if (unread_[place] && Unlocked(place, [&] { read = places_[place].ReadLines(taken); })
            && read != PendingFile::Read::Unreadable) {
            Took(place, read, taken, lines, unchecked);
        }
    }
    Tidy(lines);
    nextTry_ = HasWork() ? Clock::now() + pace_.pendingRetry : Clock::time_point{};
}

// Before every line of the queue: the place beside the log is read last,
// and holds the older lines.
void PendingStore::Took(Place place, PendingFile::Read read, const Lines& taken, Lines& lines, std::size_t& unchecked)
{
    unread_[place] = false;
    if (read == PendingFile::Read::Missing) {
        return;
    }
    if (taken.empty()) {
        stale_[place] = true;
        return;
    }
    lines.insert(lines.begin(), taken.begin(), taken.end());
    held_ += taken.size();
    unchecked += taken.size();
    holding_[place] = true;
}

// The held lines end up in one place: beside the log when a stop asked for
// it, else the local one when it can be written. A place is deleted only once
// the other holds what it held, and never written over before it was read.
void PendingStore::Tidy(const Lines& lines)
{
    if (held_ > 0 && (stale_[kLocal] || stale_[kBeside] || besideAsked_)) {
        const Place target =
            !besideAsked_ && !places_[kLocal].Path().empty() && !unread_[kLocal] ? kLocal : kBeside;
        std::string bytes;
        JoinOldest(lines, held_, SIZE_MAX, bytes);
        bool replaced = false;
        if (unread_[target] || !Unlocked(target, [&] { replaced = places_[target].Replace(bytes); }) || !replaced) {
            return;
        }
        holding_[target] = true;
        stale_[target] = false;
        besideAsked_ = false;
        WakeAllConditionVariable(&saved_);
        const Place other = target == kLocal ? kBeside : kLocal;
        if (holding_[other]) {
            holding_[other] = false;
            stale_[other] = true;
        }
    }
    for (const Place place : {kLocal, kBeside}) {
        if (!stale_[place] || holding_[place]) {
            continue;
        }
        bool cleared = false;
        if (Unlocked(place, [&] { cleared = places_[place].Delete() || places_[place].Replace({}); }) && cleared) {
            stale_[place] = false;
        }
    }
}

std::size_t PendingStore::Skip(std::string_view logEnd, Lines& lines, std::size_t& unchecked)
{
    const std::size_t count = std::min(unchecked, lines.size());
    unchecked = 0;
    if (count == 0) {
        return 0;
    }
    // Split at LF alone: a line holds no other, and a piece without the CR
    // before it equals no line of ours.
    std::size_t logLines = 0;
    for (std::size_t at = 0; (at = logEnd.find('\n', at)) != std::string_view::npos; ++at) {
        ++logLines;
    }
    std::size_t dropped = 0;
    {
        LineSet seen(logLines + count);
        for (std::size_t start = 0, end; (end = logEnd.find('\n', start)) != std::string_view::npos; start = end + 1) {
            seen.Insert(logEnd.substr(start, end + 1 - start));
        }
        // A dropped line is emptied (no line is empty) and goes below; the
        // views of the kept ones stay valid meanwhile.
        for (std::size_t i = 0; i < count; ++i) {
            if (seen.Insert(lines[i])) {
                lines[i].clear();
                ++dropped;
            }
        }
    }
    const auto front = lines.begin() + static_cast<std::ptrdiff_t>(count);
    lines.erase(std::remove_if(lines.begin(), front, [](const std::string& line) { return line.empty(); }), front);
    Written(dropped);
    return dropped;
}

void PendingStore::Written(std::size_t count)
{
    if (held_ == 0 || count == 0) {
        return;
    }
    held_ -= std::min(count, held_);
    for (const Place place : {kLocal, kBeside}) {
        if (holding_[place]) {
            stale_[place] = true;
            if (held_ == 0) {
                holding_[place] = false;
            }
        }
    }
}

bool PendingStore::Save(Lines& lines, std::size_t& unchecked, Clock::time_point deadline)
{
    const PendingFile& local = places_[kLocal];
    ++generation_[kLocal];
    bool usable = !local.Path().empty();
    if (usable && unread_[kLocal]) {
        Lines taken;
        const PendingFile::Read read = local.ReadLines(taken);
        // A file that holds lines of its own it cannot give is not written over.
        usable = read != PendingFile::Read::Unreadable;
        if (usable) {
            Took(kLocal, read, taken, lines, unchecked);
        }
    }
    if (lines.empty()) {
        if (usable && stale_[kLocal] && (local.Delete() || local.Replace({}))) {
            stale_[kLocal] = false;
        }
        return true;
    }
    if (usable) {
        std::string bytes;
        JoinOldest(lines, lines.size(), SIZE_MAX, bytes);
        // A scanner or indexer that opened the file just saved holds it for
        // a moment, and the rename over it fails until it lets go.
        bool placed = false;
        while (!(placed = local.Replace(bytes)) && Clock::now() < deadline) {
            lock_.WaitUntil(saved_, std::min(deadline, Clock::now() + pace_.stopRetry));
        }
        if (placed) {
            held_ = lines.size();
            holding_[kLocal] = true;
            stale_[kLocal] = false;
            besideAsked_ = false;
            // What the place beside the log held is in the local file now.
            if (holding_[kBeside]) {
                holding_[kBeside] = false;
                stale_[kBeside] = true;
            }
            return true;
        }
    }
    if (!places_[kBeside].Path().empty()) {
        held_ = lines.size();
        besideAsked_ = true;
        nextTry_ = {};
    }
    return false;
}

void PendingStore::WaitForBesideSave(Clock::time_point deadline)
{
    while (besideAsked_ && Clock::now() < deadline) {
        lock_.WaitUntil(saved_, deadline);
    }
}
