/*
 * Turns process lists into events: each poll compares a fresh snapshot with known_, pushes
 * creations for new keys and deletions for vanished ones, and brings known_ up to date. The
 * constructor polls once on the caller's thread, then Run repeats it on thread_ until the
 * destructor sets stop_. The target is held by reference and must outlive the poller.
 */
#include "ProcessPoller.h"

#include "ProcessSnapshot.h"
#include "Subscription.h"
#include "Win32Error.h"

#include <algorithm>
#include <set>

ProcessPoller::ProcessPoller(Subscription& target, double intervalSeconds)
    : target_(target),
      // A day is far beyond any test; the cap keeps the wait below INFINITE.
      intervalMs_(static_cast<DWORD>(std::clamp(intervalSeconds * 1000.0, 1.0, 86400000.0))),
      stop_(CheckWin32(CreateEventW(nullptr, TRUE, FALSE, nullptr), "CreateEventW"))
{
    // Done before the thread starts, so known_ needs no lock and processes already running raise
    // no creation event.
    Poll(true);
    thread_ = std::thread([this] { Run(); });
}

ProcessPoller::~ProcessPoller()
{
    SetEvent(stop_.get());
    thread_.join();
}

void ProcessPoller::Run()
{
    while (WaitForSingleObject(stop_.get(), intervalMs_) == WAIT_TIMEOUT) {
        try {
            Poll(false);
        } catch (...) {
            // A failed snapshot skips one poll; the next one catches up.
        }
    }
}

void ProcessPoller::Poll(bool baseline)
{
    std::set<Key> present;
    for (const auto& process : TakeProcessSnapshot()) {
        const Key key{process.id, process.creationTime};
        present.insert(key);
        if (known_.contains(key)) {
            continue;
        }
        // Read now and kept, because an ended process can no longer be asked when its deletion
        // event is pushed.
        Known details{process.exeName, process.creationDate, ReadCommandLine(process.id)};
        if (!baseline) {
            target_.Push({L"__InstanceCreationEvent", details.caption, details.creationDate, details.commandLine,
                          process.id, {}});
        }
        known_.emplace(key, std::move(details));
    }
    for (auto it = known_.begin(); it != known_.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        const Known& gone = it->second;
        target_.Push({L"__InstanceDeletionEvent", gone.caption, gone.creationDate, gone.commandLine, it->first.first, {}});
        it = known_.erase(it);
    }
}
