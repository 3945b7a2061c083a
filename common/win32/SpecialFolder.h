#pragma once

#include <windows.h>

#include <string>

// The file-system path of a shell special folder, as the shell gives it (no
// trailing backslash); empty when the shell cannot resolve it.
std::wstring GetSpecialFolder(int csidl, HWND owner = nullptr);
