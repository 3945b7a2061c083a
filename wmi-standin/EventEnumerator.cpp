#include "EventEnumerator.h"

#include <wrl/client.h>

#include <vector>

namespace {

// Waits as a thread in a single-threaded apartment waits for a cross-process
// COM call: messages sent to its windows are delivered meanwhile, posted ones
// stay queued for the caller's own loop. Waiting on the message queue is
// also what makes WaitForInputIdle see the caller as idle. Returns which
// handle was set, WAIT_TIMEOUT, or WAIT_OBJECT_0 + count after a sent message.
DWORD WaitForHandlesOrSentMessages(const HANDLE* handles, DWORD count, DWORD milliseconds)
{
    const DWORD result = MsgWaitForMultipleObjectsEx(count, handles, milliseconds, QS_SENDMESSAGE, 0);
    if (result == WAIT_FAILED) {
        ThrowLastError("MsgWaitForMultipleObjectsEx");
    }
    if (result == WAIT_OBJECT_0 + count) {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return result;
}

}  // namespace

// The script is read only when a feeder says it changed and once more when
// the time-out ends, never in between: polling it here would cost the
// caller's process what real WMI costs only the service.
HRESULT EventEnumerator::Collect(LONG timeout, ULONG count, std::vector<ProcessEvent>& taken)
{
    const bool infinite = static_cast<ULONG>(timeout) == WBEM_INFINITE;
    const ULONGLONG deadline = GetTickCount64() + (infinite ? 0 : static_cast<ULONG>(timeout));
    const HANDLE handles[] = {subscription_->Available(), session_->ScriptChanged()};
    const DWORD handleCount = handles[1] != nullptr ? 2 : 1;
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
        const DWORD woken = WaitForHandlesOrSentMessages(handles, handleCount, wait);
        const bool scriptChanged = handleCount == 2 && woken == WAIT_OBJECT_0 + 1;
        if (scriptChanged || woken == WAIT_TIMEOUT) {
            session_->FollowScript();
        }
        timedOut = woken == WAIT_TIMEOUT;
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
        const HRESULT result = Collect(timeout, count, taken);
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
