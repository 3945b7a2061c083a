#pragma once

#include <windows.h>

#include <map>
#include <string>

// The kernel handles a process holds, from the system's handle table:
// GetProcessHandleCount answers 0 under Wine. -1 when the table cannot be read.
long HandleCount(DWORD processId);

// The same handles by kind of object, under the names the system gives the
// kinds ("Event", "File", "Key", ...). Empty when the table cannot be read.
std::map<std::wstring, long> HandleCountsByKind(DWORD processId);

// A process's working set in kB (under Wine its host process's resident
// memory); -1 when it cannot be read.
long ResidentKilobytes(HANDLE process);
