#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

struct ProcessEntry {
    DWORD id;
    ULONGLONG creationTime;  // FILETIME ticks; 0 when the process cannot be opened
    std::wstring exeName;
    std::optional<std::wstring> creationDate;  // WMI date-time text, local time
};

std::vector<ProcessEntry> TakeProcessSnapshot();

// The command line from the process's own parameters block; nullopt when it
// cannot be read. Wine has no information class for it, so this goes through
// the process environment block as the loader left it.
std::optional<std::wstring> ReadCommandLine(DWORD processId);
