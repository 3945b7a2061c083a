#pragma once

#include <windows.h>

#include <string>

// Puts `bytes` in place of the file at `path` whole, or leaves it as it was:
// written to `fresh` (a name of the same folder) first, flushed, then renamed
// over it; `fresh` is gone again whatever fails. Returns null once the file
// is in place, else the name of the call that failed, with GetLastError
// saying why.
const char* ReplaceFileWhole(const std::wstring& path, const std::wstring& fresh, const std::string& bytes);
