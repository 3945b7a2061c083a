#include "InstanceLock.h"

#include "Contract.h"

InstanceLock::InstanceLock() : mutex_(CreateMutexW(nullptr, FALSE, contract::InstanceLockName))
{
}

bool InstanceLock::HeldElsewhere()
{
    const DWORD result = WaitForSingleObject(mutex_.get(), 0);
    if (result == WAIT_TIMEOUT) {
        return true;
    }
    owned_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    return false;
}

void InstanceLock::Release()
{
    if (owned_) {
        ReleaseMutex(mutex_.get());
        owned_ = false;
    }
    mutex_.reset();
}
