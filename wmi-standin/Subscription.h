#pragma once

#include "StandinProcessEvent.h"
#include "UniqueHandle.h"
#include "WqlQuery.h"

#include <wbemcli.h>
#include <wrl/client.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class ProcessPoller;

// The events waiting for one subscription's enumerator, made into event
// objects by whoever feeds them (the script watcher or a process poller, each
// on its own thread) so that Next only hands them out. `Available` is
// signalled while any wait.
class Subscription {
public:
    explicit Subscription(wql::NotificationQuery query);
    ~Subscription();

    const wql::NotificationQuery& Query() const noexcept { return query_; }
    HANDLE Available() const noexcept { return available_.get(); }

    // Drops events of a class the query does not ask for.
    void Push(const StandinProcessEvent& event);
    void PushAll(const std::vector<StandinProcessEvent>& events);
    void TakeUpTo(std::size_t count, std::vector<Microsoft::WRL::ComPtr<IWbemClassObject>>& into);

    void StartPolling();

    // An ended enumeration answers every later Next with WBEM_S_FALSE and
    // nothing; what was still queued is lost with it.
    void End();
    bool Ended();

private:
    bool Wanted(const StandinProcessEvent& event) const;

    wql::NotificationQuery query_;
    std::mutex mutex_;
    std::deque<Microsoft::WRL::ComPtr<IWbemClassObject>> queue_;
    bool ended_ = false;
    UniqueKernelHandle available_;
    std::unique_ptr<ProcessPoller> poller_;  // declared last: stops before the queue goes
};
