#pragma once

#include <windows.h>

#include <string>

// A whole file's bytes; throws Win32Error (the open's or the read's code)
// when it cannot be read whole. `share` says what others may do with it
// meanwhile.
std::string ReadFileBytes(const std::wstring& path, DWORD share = FILE_SHARE_READ);

// True for the codes that mean "there is no such file": a missing file is
// an answer, not a failed read.
bool IsNoSuchFile(HRESULT code);

// The file made anew with these bytes, all or nothing: written beside it
// under another name, flushed, then put in its place. Throws Win32Error.
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
