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

// While it lives, the shell link class is treated as a class that does not
// exist, in the whole prefix: CoCreateInstance fails as for a broken shell.
class ShellLinkUnavailable {
public:
    ShellLinkUnavailable()
    {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTreatAs, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr);
        RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kNoClass), sizeof kNoClass);
    }
    ShellLinkUnavailable(const ShellLinkUnavailable&) = delete;
    ShellLinkUnavailable& operator=(const ShellLinkUnavailable&) = delete;
    ~ShellLinkUnavailable()
    {
        RegCloseKey(key_);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kTreatAs);
    }

private:
    static constexpr wchar_t kTreatAs[] = L"Software\\Classes\\CLSID\\{00021401-0000-0000-C000-000000000046}\\TreatAs";
    static constexpr wchar_t kNoClass[] = L"{00000000-0000-0000-0000-00000000FFFF}";
    HKEY key_ = nullptr;
};
