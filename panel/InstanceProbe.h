#pragma once

// True when a monitor holds the instance lock. The probe never keeps the lock
// or its handle, so that a monitor started next can take it.
bool ProbeInstanceLock();
