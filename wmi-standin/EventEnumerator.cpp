#include "EventEnumerator.h"

#include <wrl/client.h>

#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// Waits as a thread in a single-threaded apartment waits for a cross-process
// COM call: messages sent to its windows are delivered meanwhile, posted ones
// stay queued for the caller's own loop. Waiting on the message queue is
// also what makes WaitForInputIdle see the caller as idle. Returns
// WAIT_TIMEOUT when the time ran out.
DWORD WaitForEventsOrSentMessages(HANDLE available, DWORD milliseconds)
{
    const DWORD result = MsgWaitForMultipleObjectsEx(1, &available, milliseconds, QS_SENDMESSAGE, 0);
    if (result == WAIT_FAILED) {
        ThrowLastError("MsgWaitForMultipleObjectsEx");
    }
    if (result == WAIT_OBJECT_0 + 1) {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return result;
}

}  // namespace

// The script watcher reads the script when a feeder says it changed; Next
// reads it only once its time-out has ended (for lines no feeder announced),
// never in between: polling it here would cost the caller's process what real
// WMI costs only the service.
HRESULT EventEnumerator::Collect(LONG timeout, ULONG count, std::vector<ComPtr<IWbemClassObject>>& taken)
{
    const bool infinite = static_cast<ULONG>(timeout) == WBEM_INFINITE;
    const ULONGLONG deadline = GetTickCount64() + (infinite ? 0 : static_cast<ULONG>(timeout));
    for (bool timedOut = false;;) {
        if (taken.empty()) {
            const HRESULT failure = session_->TakeFailure(script::CallKind::Next);
            if (failure != S_OK) {
                return failure;
            }
        }
        subscription_->TakeUpTo(count - taken.size(), taken);
        if (taken.size() == count) {
            return WBEM_S_NO_ERROR;
        }
        if (timedOut) {
            return taken.empty() ? WBEM_S_TIMEDOUT : WBEM_S_FALSE;
        }
        const ULONGLONG now = GetTickCount64();
        const DWORD wait = infinite ? INFINITE : static_cast<DWORD>(deadline > now ? deadline - now : 0);
        if (WaitForEventsOrSentMessages(subscription_->Available(), wait) == WAIT_TIMEOUT) {
            session_->FollowScript();
            timedOut = true;
        }
    }
}

HRESULT EventEnumerator::Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned)
{
    return Guarded([&]() -> HRESULT {
        if (objects == nullptr || returned == nullptr || (timeout < 0 && static_cast<ULONG>(timeout) != WBEM_INFINITE)) {
            return WBEM_E_INVALID_PARAMETER;
        }
        *returned = 0;
        std::vector<ComPtr<IWbemClassObject>> taken;
        const HRESULT result = subscription_->Ended() ? HRESULT{WBEM_S_FALSE} : Collect(timeout, count, taken);
        if (result != WBEM_S_TIMEDOUT) {
            session_->Record({"Next", std::to_string(timeout), std::to_string(count), std::to_string(taken.size()),
                              RecordHex(result)});
        }
        for (auto& object : taken) {
            objects[(*returned)++] = object.Detach();
        }
        return result;
    });
}
