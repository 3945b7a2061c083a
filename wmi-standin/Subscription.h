#pragma once

#include "ProcessEvent.h"
#include "UniqueHandle.h"
#include "WqlQuery.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class ProcessPoller;

// The events waiting for one subscription's enumerator. Fed by the script
// follower or by a process poller; `Available` is signalled while any wait.
class Subscription {
public:
    explicit Subscription(wql::NotificationQuery query);
    ~Subscription();

    const wql::NotificationQuery& Query() const noexcept { return query_; }
    HANDLE Available() const noexcept { return available_.get(); }

    // Drops events of a class the query does not ask for.
    void Push(ProcessEvent event);
    void PushAll(const std::vector<ProcessEvent>& events);
    void TakeUpTo(std::size_t count, std::vector<ProcessEvent>& into);

    void StartPolling();

    // An ended enumeration answers every later Next with WBEM_S_FALSE and
    // nothing; what was still queued is lost with it.
    void End();
    bool Ended();

private:
    bool Wanted(const ProcessEvent& event) const;

    wql::NotificationQuery query_;
    std::mutex mutex_;
    std::deque<ProcessEvent> queue_;
    bool ended_ = false;
    UniqueKernelHandle available_;
    std::unique_ptr<ProcessPoller> poller_;  // declared last: stops before the queue goes
};
