#include "InstanceProbe.h"

#include "InstanceLock.h"

bool ProbeInstanceLock()
{
    InstanceLock lock;
    const bool held = lock.HeldElsewhere();
    lock.Release();
    return held;
}
