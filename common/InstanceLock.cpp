#include "InstanceLock.h"

#include "Contract.h"

InstanceLock::InstanceLock() : mutex_(CreateMutexW(nullptr, FALSE, contract::InstanceLockName))
{
    // A monitor started as administrator makes a mutex that a normal process
    // may not open: that lock is taken, not free.
    deniedHere_ = !mutex_ && GetLastError() == ERROR_ACCESS_DENIED;
}

bool InstanceLock::HeldElsewhere()
{
    if (deniedHere_) {
        return true;
    }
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
