#include "InstanceProbe.h"

#include "Contract.h"
#include "InstanceLock.h"
#include "UniqueHandle.h"

bool ProbeInstanceLock()
{
    // Opened, never created: no lock object means no monitor. The release
    // after a wait that took the lock needs MUTEX_MODIFY_STATE.
    const UniqueKernelHandle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, contract::InstanceLockName));
    if (!mutex) {
        return RefusedLockIsTaken(GetLastError());
    }
    const DWORD result = WaitForSingleObject(mutex.get(), 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        ReleaseMutex(mutex.get());
    }
    return result == WAIT_TIMEOUT;
}
