#pragma once

#include <windows.h>

#include <string>

// The monitor's shortcut in a Startup folder, so that it starts at logon.
// Creating the shell link object, or asking it for IShellLinkW or
// IPersistFile, raises Win32Error: such a failure is not a "could not write".

// Writes <folder>\Vigilo.lnk: target the monitor, working directory its
// folder with the trailing backslash, nothing else set. False when the link
// refuses a value or cannot be saved (an existing file is overwritten).
bool CreateStartupShortcut(const std::wstring& exePath, const std::wstring& folder);

// The target as stored in the shortcut file, environment variables not
// expanded; empty for a file that is no shortcut or cannot be read.
std::wstring GetShortcutTarget(const std::wstring& linkPath);

// The first plain file of the folder, in the order the file system lists
// them, whose stored target has the monitor's file name (any letter case,
// whatever its folder): the folder, a backslash, and the entry's name with
// its ASCII letters lowered. Empty when none matches.
std::wstring FindStartupShortcut(const std::wstring& exePath, const std::wstring& folder);

// Deletes what FindStartupShortcut finds, at most that one file.
void DeleteStartupShortcut(const std::wstring& exePath, const std::wstring& folder);

// The registration once the folder is chosen: from major version 6 on the
// old shortcut goes first, then the new one is written.
bool RegisterStartupShortcut(const std::wstring& exePath, const std::wstring& folder, DWORD majorVersion);

// The running Windows' major version.
DWORD PlatformMajorVersion();
