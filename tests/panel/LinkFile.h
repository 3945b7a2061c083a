#pragma once

#include <windows.h>

#include <string>

// Shortcut files as the tests make and read them, through the shell's own
// link object (COM must be joined on the calling thread).

// Everything a shortcut can carry besides its target's identity.
struct LinkContents {
    std::wstring target;
    std::wstring workingDirectory;
    std::wstring arguments;
    std::wstring description;
    std::wstring iconPath;
    int iconIndex = 0;
    WORD hotKey = 0;
    int showCommand = 0;
};

// A shortcut to target (which need not exist), nothing else set.
void WriteLink(const std::wstring& path, const std::wstring& target);

// The stored values, the target raw as stored; throws when the file cannot be loaded.
LinkContents ReadLink(const std::wstring& path);
