#pragma once

#include "UniqueHandle.h"

#include <windows.h>

#include <string>

// The running monitor of this Windows session, opened once: everything the
// stop does goes through this handle, never through an id that may meanwhile
// name another program.
struct MonitorProcess {
    DWORD id = 0;
    UniqueKernelHandle handle;

    explicit operator bool() const noexcept { return static_cast<bool>(handle); }
};

// The Windows session a process runs in; an unknown one for a process that
// cannot be asked.
DWORD SessionOfProcess(DWORD processId);

using SessionLookup = DWORD (*)(DWORD processId);

// The process of this session whose executable file name is the monitor's
// (any letter case). Of several, the one that owns the monitor's window;
// otherwise the last in snapshot order. Empty when none can be opened. A
// monitor of another session (another signed-in user) is never chosen.
MonitorProcess FindMonitorProcessId(SessionLookup sessionOf = &SessionOfProcess);

// Terminates the monitor with exit code 0; the outcome shows in the wait that follows.
void KillProcessById(const MonitorProcess& monitor);

// Starts the monitor from that very file, never one found through the
// current directory or the search path, and waits (at most 30 seconds) until
// it is ready for input. False when no process could be made from the file.
bool StartMonitor(const std::wstring& exePath);

// Closes the monitor's window, terminates it and waits for it to end, with
// messages dispatched throughout and every wait bounded. True when it ended.
bool StopMonitorProcess(const MonitorProcess& monitor, void (*terminate)(const MonitorProcess&) = &KillProcessById);
