#pragma once

#include "UniqueHandle.h"

// The named mutex that admits one monitor per Windows session.
class InstanceLock {
public:
    // Creates or opens the mutex without asking for ownership.
    InstanceLock();

    // Waits on the mutex with a zero time-out. True when another process holds
    // it, or when the mutex exists but may not be opened here; otherwise this
    // process now owns it (an abandoned lock included) or the wait failed,
    // which counts as free.
    bool HeldElsewhere();

    // Gives up ownership (if any) and the handle.
    void Release();

private:
    UniqueKernelHandle mutex_;
    bool deniedHere_ = false;
    bool owned_ = false;
};
