#include "PendingStore.h"

#include <algorithm>
#include <numeric>

namespace {

std::string Join(const PendingStore::Lines& lines, std::size_t count)
{
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes += lines[i];
    }
    return bytes;
}

std::wstring OtherPlace(const std::wstring& local, std::wstring beside)
{
    if (!local.empty() && !beside.empty()
        && CompareStringOrdinal(local.c_str(), -1, beside.c_str(), -1, TRUE) == CSTR_EQUAL) {
        return {};
    }
    return beside;
}

DWORD MillisecondsUntil(PendingStore::Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - PendingStore::Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

}  // namespace

PendingStore::PendingStore(SlimLock& lock, std::wstring localPath, std::wstring besidePath, const LogPace& pace)
    : lock_(lock), pace_(pace),
      places_{PendingFile(localPath), PendingFile(OtherPlace(localPath, std::move(besidePath)))}
{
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
        if (unread_[place]) {
            TakeOver(place, lines, unchecked);
        }
    }
    if (besideAsked_ && !unread_[kBeside]) {
        SaveBeside(lines);
    }
    Tidy(lines);
    nextTry_ = HasWork() ? Clock::now() + pace_.pendingRetry : Clock::time_point{};
}

void PendingStore::TakeOver(Place place, Lines& lines, std::size_t& unchecked)
{
    Lines taken;
    PendingFile::Read read = PendingFile::Read::Missing;
    if (!Unlocked(place, [&] { read = places_[place].ReadLines(taken); }) || read == PendingFile::Read::Unreadable) {
        return;
    }
    unread_[place] = false;
    if (read == PendingFile::Read::Missing) {
        return;
    }
    if (taken.empty()) {
        stale_[place] = true;
        return;
    }
    // Before every line of the queue: the place beside the log is read
    // last, and holds the older lines.
    lines.insert(lines.begin(), taken.begin(), taken.end());
    held_ += taken.size();
    unchecked += taken.size();
    holding_[place] = true;
}

void PendingStore::SaveBeside(const Lines& lines)
{
    const std::string bytes = Join(lines, held_);
    bool saved = false;
    if (Unlocked(kBeside, [&] { saved = places_[kBeside].Replace(bytes); }) && saved) {
        holding_[kBeside] = true;
        stale_[kBeside] = false;
        besideAsked_ = false;
        WakeAllConditionVariable(&saved_);
    }
}

// The held lines end up in one place, the local one when it can be written;
// a place is deleted only once the other holds what it held.
void PendingStore::Tidy(const Lines& lines)
{
    if (held_ > 0 && (stale_[kLocal] || stale_[kBeside])) {
        const Place target = !places_[kLocal].Path().empty() && !unread_[kLocal] ? kLocal : kBeside;
        const std::string bytes = Join(lines, held_);
        bool replaced = false;
        if (!Unlocked(target, [&] { replaced = places_[target].Replace(bytes); }) || !replaced) {
            return;
        }
        holding_[target] = true;
        stale_[target] = false;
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
    std::vector<std::string_view> known;
    for (std::size_t start = 0, end; (end = logEnd.find("\r\n", start)) != std::string_view::npos; start = end + 2) {
        known.push_back(logEnd.substr(start, end + 2 - start));
    }
    std::sort(known.begin(), known.end());
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lines[a] < lines[b]; });
    std::vector<bool> drop(count);
    for (std::size_t k = 1; k < count; ++k) {
        drop[order[k]] = lines[order[k]] == lines[order[k - 1]];
    }
    for (std::size_t i = 0; i < count; ++i) {
        drop[i] = drop[i] || std::binary_search(known.begin(), known.end(), std::string_view(lines[i]));
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i < count && drop[i]) {
            continue;
        }
        if (kept != i) {
            lines[kept] = std::move(lines[i]);
        }
        ++kept;
    }
    const std::size_t dropped = lines.size() - kept;
    lines.resize(kept);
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

bool PendingStore::AskBeside(const Lines& lines)
{
    if (places_[kBeside].Path().empty()) {
        return false;
    }
    held_ = lines.size();
    besideAsked_ = true;
    nextTry_ = {};
    return false;
}

bool PendingStore::Save(Lines& lines, std::size_t& unchecked, Clock::time_point deadline)
{
    const PendingFile& local = places_[kLocal];
    if (local.Path().empty()) {
        return lines.empty() || AskBeside(lines);
    }
    ++generation_[kLocal];
    if (unread_[kLocal]) {
        Lines taken;
        const PendingFile::Read read = local.ReadLines(taken);
        if (read == PendingFile::Read::Unreadable) {
            // It holds lines of its own that cannot be read: not written over.
            return lines.empty() || AskBeside(lines);
        }
        unread_[kLocal] = false;
        lines.insert(lines.begin(), taken.begin(), taken.end());
        held_ += taken.size();
        unchecked += taken.size();
        holding_[kLocal] = !taken.empty();
        stale_[kLocal] = read == PendingFile::Read::Whole;
    }
    if (lines.empty()) {
        if (stale_[kLocal] && (local.Delete() || local.Replace({}))) {
            stale_[kLocal] = false;
        }
        return true;
    }
    const std::string bytes = Join(lines, lines.size());
    // A scanner or indexer that opened the file just saved holds it for a
    // moment, and the rename over it fails until it lets go.
    while (!local.Replace(bytes)) {
        if (Clock::now() >= deadline) {
            return AskBeside(lines);
        }
        Wait(std::min(deadline, Clock::now() + pace_.stopRetry));
    }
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

void PendingStore::Wait(Clock::time_point deadline)
{
    lock_.Wait(saved_, MillisecondsUntil(deadline));
}

bool PendingStore::WaitForBesideSave(Clock::time_point deadline)
{
    while (besideAsked_ && Clock::now() < deadline) {
        Wait(deadline);
    }
    return !besideAsked_;
}
