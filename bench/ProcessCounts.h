#pragma once

#include <windows.h>

// The kernel handles a process holds, from the system's handle table:
// GetProcessHandleCount answers 0 under Wine. -1 when the table cannot be read.
long HandleCount(DWORD processId);

// A process's working set in kB (under Wine its host process's resident
// memory); -1 when it cannot be read.
long ResidentKilobytes(HANDLE process);
