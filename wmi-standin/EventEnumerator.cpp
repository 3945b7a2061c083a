#include "EventEnumerator.h"

#include <wrl/client.h>

#include <algorithm>
#include <vector>

namespace {

// How often a waiting Next looks for lines appended to the script.
constexpr DWORD kScriptPollMs = 5;

// Waits as a thread in a single-threaded apartment waits for a cross-process
// COM call: messages sent to its windows are delivered meanwhile, posted ones
// stay queued for the caller's own loop. Waiting on the message queue is
// also what makes WaitForInputIdle see the caller as idle.
void WaitForEventsOrSentMessages(HANDLE available, DWORD milliseconds)
{
    const DWORD result = MsgWaitForMultipleObjectsEx(1, &available, milliseconds, QS_SENDMESSAGE, 0);
    if (result == WAIT_FAILED) {
        ThrowLastError("MsgWaitForMultipleObjectsEx");
    }
    if (result == WAIT_OBJECT_0 + 1) {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

}  // namespace

HRESULT EventEnumerator::Collect(LONG timeout, ULONG count, std::vector<ProcessEvent>& taken)
{
    const bool infinite = static_cast<ULONG>(timeout) == WBEM_INFINITE;
    const ULONGLONG deadline = GetTickCount64() + (infinite ? 0 : static_cast<ULONG>(timeout));
    for (;;) {
        if (taken.empty()) {
            const HRESULT failure = session_->TakeFailure(script::CallKind::Next);
            if (failure != S_OK) {
                return failure;
            }
        } else {
            session_->FollowScript();
        }
        subscription_->TakeUpTo(count - taken.size(), taken);
        if (taken.size() == count) {
            return WBEM_S_NO_ERROR;
        }
        const ULONGLONG now = GetTickCount64();
        if (!infinite && now >= deadline) {
            return taken.empty() ? WBEM_S_TIMEDOUT : WBEM_S_FALSE;
        }
        DWORD wait = infinite ? INFINITE : static_cast<DWORD>(deadline - now);
        if (session_->Scripted()) {
            wait = std::min(wait, kScriptPollMs);
        }
        WaitForEventsOrSentMessages(subscription_->Available(), wait);
    }
}

HRESULT EventEnumerator::Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned)
{
    return Guarded([&]() -> HRESULT {
        if (objects == nullptr || returned == nullptr || (timeout < 0 && static_cast<ULONG>(timeout) != WBEM_INFINITE)) {
            return WBEM_E_INVALID_PARAMETER;
        }
        *returned = 0;
        std::vector<ProcessEvent> taken;
        const HRESULT result = subscription_->Ended() ? HRESULT{WBEM_S_FALSE} : Collect(timeout, count, taken);
        std::vector<Microsoft::WRL::ComPtr<IWbemClassObject>> made;
        for (const auto& event : taken) {
            made.push_back(MakeEventObject(event));
        }
        if (result != WBEM_S_TIMEDOUT) {
            session_->Record({"Next", std::to_string(timeout), std::to_string(count), std::to_string(made.size()),
                              RecordHex(result)});
        }
        for (auto& object : made) {
            objects[(*returned)++] = object.Detach();
        }
        return result;
    });
}
