#pragma once

#include <windows.h>

#include <string>

// A whole file's bytes; empty when it cannot be opened. `share` says what
// others may do with it meanwhile (the log: everything, so that the monitor
// can write its next line).
std::string ReadFileBytes(const std::wstring& path, DWORD share = FILE_SHARE_READ);

// The file made anew with these bytes; false when it could not be.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
