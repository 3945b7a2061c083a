/*
 * Queues ready-made event objects for one enumerator and keeps a Win32 event in step with the
 * queue. Push filters by the query's class, builds the object and appends it; TakeUpTo hands
 * objects out in arrival order. The queue, the ended flag and changes to the event's state share
 * one mutex, so a waiter's signal matches the queue.
 */
#include "Subscription.h"

#include "ProcessPoller.h"
#include "Win32Error.h"

// Manual reset, so taking some of the events leaves the signal on for the rest; it starts
// unsignalled because the queue starts empty.
Subscription::Subscription(wql::NotificationQuery query)
    : query_(query), available_(CheckWin32(CreateEventW(nullptr, TRUE, FALSE, nullptr), "CreateEventW"))
{
}

// Defined here because destroying the unique_ptr needs the complete ProcessPoller, which the
// header only declares.
Subscription::~Subscription() = default;

bool Subscription::Wanted(const StandinProcessEvent& event) const
{
    // An Operation query accepts everything, even an event without a class name; the others need a
    // name that matches.
    return query_.eventClass == wql::EventClass::Operation
        || (event.className && wql::SameClassName(*event.className, wql::EventClassName(query_.eventClass)));
}

void Subscription::Push(const StandinProcessEvent& event)
{
    if (!Wanted(event)) {
        return;
    }
    // Built before locking, so a reader is not held up by the allocations.
    auto object = MakeEventObject(event);
    std::lock_guard lock(mutex_);
    // Set and reset only when the queue turns non-empty or empty: a burst
    // then costs no call into the system per event.
    const bool wasEmpty = queue_.empty();
    queue_.push_back(std::move(object));
    if (wasEmpty) {
        SetEvent(available_.get());
    }
}

void Subscription::PushAll(const std::vector<StandinProcessEvent>& events)
{
    for (const auto& event : events) {
        Push(event);
    }
}

void Subscription::TakeUpTo(std::size_t count, std::vector<Microsoft::WRL::ComPtr<IWbemClassObject>>& into)
{
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        return;
    }
    while (count-- > 0 && !queue_.empty()) {
        into.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    if (queue_.empty()) {
        ResetEvent(available_.get());
    }
}

void Subscription::StartPolling()
{
    poller_ = std::make_unique<ProcessPoller>(*this, query_.withinSeconds);
}

void Subscription::End()
{
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
    ResetEvent(available_.get());
}

bool Subscription::Ended()
{
    std::lock_guard lock(mutex_);
    return ended_;
}
