#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A thread of another process and where it began: the routine its creator
// gave CreateThread, and the module that routine lies in. Whose thread it is
// shows in that module: the program's own image for ours, ntdll for the
// system's pool, a DLL of the process for that DLL's.
struct ProcessThread {
    DWORD id;
    ULONG_PTR start;
    // The module's file name, upper-cased, or empty when no module holds it.
    std::wstring module;
    ULONG_PTR offset;  // from the module's base
};

// The living threads of a process from the system's thread list, with their starts;
// raises when the lists cannot be read.
std::vector<ProcessThread> ThreadsOf(DWORD processId);

// "VIGILO.EXE+0x1a2b", or the bare address when no module holds it.
std::wstring Describe(const ProcessThread& thread);
