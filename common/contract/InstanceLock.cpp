#include "InstanceLock.h"

#include "Contract.h"

namespace {

// Long against a look (a zero wait and a release, microseconds), short
// enough that a second monitor still ends at once for a person.
constexpr DWORD kAdmissionWaitMs = 100;

}  // namespace

InstanceLock::InstanceLock() : mutex_(CreateMutexW(nullptr, FALSE, contract::InstanceLockName))
{
    deniedHere_ = !mutex_ && RefusedLockIsTaken(GetLastError());
}

bool InstanceLock::HeldElsewhere()
{
    if (deniedHere_) {
        return true;
    }
    const DWORD result = WaitForSingleObject(mutex_.get(), kAdmissionWaitMs);
    if (result == WAIT_TIMEOUT) {
        return true;
    }
    owned_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    return false;
}

bool RefusedLockIsTaken(DWORD error) noexcept
{
    return error == ERROR_ACCESS_DENIED;
}

void InstanceLock::Release()
{
    if (owned_) {
        ReleaseMutex(mutex_.get());
        owned_ = false;
    }
    mutex_.reset();
}
