#pragma once

// True when a monitor holds the instance lock. The probe never creates the
// lock and holds it for no longer than a zero wait, so that it cannot turn
// away a monitor that starts meanwhile.
bool ProbeInstanceLock();
