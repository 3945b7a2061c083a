#pragma once

#include "UniqueHandle.h"

// The named mutex that admits one monitor per Windows session.
class InstanceLock {
public:
    // Creates or opens the mutex without asking for ownership.
    InstanceLock();

    // Waits a short moment for the mutex. True when another process holds it
    // all that time, or when the mutex exists but may not be opened here;
    // otherwise this process now owns it (an abandoned lock included) or the
    // wait failed, which counts as free. The moment outlasts a panel's look
    // at the lock, which holds it for an instant when it is free.
    bool HeldElsewhere();

    // Gives up ownership (if any) and the handle.
    void Release();

private:
    UniqueKernelHandle mutex_;
    bool deniedHere_ = false;
    bool owned_ = false;
};

// Whether a create or open of the lock that gave no handle met a lock that is
// taken: a monitor started as administrator makes a lock that a normal
// process may not open.
bool RefusedLockIsTaken(DWORD error) noexcept;
