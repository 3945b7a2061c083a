#include "StartupShortcut.h"

#include "PathParts.h"
#include "SameFileName.h"
#include "ShellLinkLayout.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <algorithm>

using Microsoft::WRL::ComPtr;

namespace {

// Asked for its basic interface first, so that an object without IShellLinkW
// fails in the query, which names what was missing.
ComPtr<IShellLinkW> CreateShellLink()
{
    ComPtr<IUnknown> object;
    ThrowIfFailed(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                      IID_PPV_ARGS(&object)),
        "CoCreateInstance(ShellLink)");
    ComPtr<IShellLinkW> link;
    ThrowIfFailed(object.As(&link), "QueryInterface(IShellLinkW)");
    return link;
}

// Only ASCII letters: a full Unicode lowering can name another file (U+0130
// lowers to "i", which the file system's case folding does not map back).
std::wstring AsciiLower(std::wstring text)
{
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return text;
}

// Whether the file's declared parts fit in it (ShellLinkLayout.h), from at
// most its first kShellLinkReadLimit bytes. Read, not mapped: a file that
// goes away under a mapping (a redirected Startup folder on a share) would
// fault in this process, where a read just fails. A file that cannot be
// opened or read is no shortcut either.
bool LayoutFits(const std::wstring& path)
{
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size)) {
        return false;
    }
    std::string bytes(static_cast<std::size_t>(std::min<LONGLONG>(size.QuadPart, kShellLinkReadLimit)), '\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        return false;
    }
    bytes.resize(read);
    return ShellLinkLayoutFits(bytes);
}

// Entries the search never opens: hidden, system, volume label (0x8, which
// winnt.h leaves unnamed) and folders.
constexpr DWORD kSkippedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | 0x8 | FILE_ATTRIBUTE_DIRECTORY;

}  // namespace

bool CreateStartupShortcut(const std::wstring& exePath, const std::wstring& folder)
{
    const ComPtr<IShellLinkW> link = CreateShellLink();
    ComPtr<IPersistFile> file;
    ThrowIfFailed(link.As(&file), "QueryInterface(IPersistFile)");
    if (link->SetPath(exePath.c_str()) != S_OK) {
        return false;
    }
    const std::wstring workingDirectory(path_parts::FolderPart(exePath));
    if (link->SetWorkingDirectory(workingDirectory.c_str()) != S_OK) {
        return false;
    }
    const std::wstring linkPath
        = folder + L"\\" + path_parts::ChangeExtension(path_parts::FileNamePart(exePath), L".lnk");
    return file->Save(linkPath.c_str(), FALSE) == S_OK;
}

std::wstring GetShortcutTarget(const std::wstring& linkPath)
{
    const ComPtr<IShellLinkW> link = CreateShellLink();
    ComPtr<IPersistFile> file;
    // A path past the shell link's limit is read as no shortcut.
    if (linkPath.size() >= MAX_PATH || !LayoutFits(linkPath) || FAILED(link.As(&file))
        || FAILED(file->Load(linkPath.c_str(), STGM_READ))) {
        return {};
    }
    wchar_t target[MAX_PATH] = {};
    WIN32_FIND_DATAW found{};
    if (FAILED(link->GetPath(target, MAX_PATH, &found, SLGP_RAWPATH))) {
        return {};
    }
    return target;
}

std::wstring FindStartupShortcut(const std::wstring& exePath, const std::wstring& folder)
{
    const std::wstring_view wanted = path_parts::FileNamePart(exePath);
    std::wstring dir = folder;
    if (dir.empty() || dir.back() != L'\\') {
        dir += L'\\';
    }
    WIN32_FIND_DATAW entry{};
    const UniqueFindHandle search(FindFirstFileW((dir + L"*.*").c_str(), &entry));
    if (!search) {
        return {};
    }
    do {
        if ((entry.dwFileAttributes & kSkippedAttributes) != 0) {
            continue;
        }
        const std::wstring path = dir + AsciiLower(entry.cFileName);
        // The link is read, not resolved: a target that is gone still counts.
        if (SameFileName(path_parts::FileNamePart(GetShortcutTarget(path)), wanted)) {
            return path;
        }
    } while (FindNextFileW(search.get(), &entry));
    return {};
}

void DeleteStartupShortcut(const std::wstring& exePath, const std::wstring& folder)
{
    const std::wstring found = FindStartupShortcut(exePath, folder);
    if (!found.empty()) {
        // A failed deletion goes unnoticed: the new shortcut is written all the same.
        DeleteFileW(found.c_str());
    }
}

bool RegisterStartupShortcut(const std::wstring& exePath, const std::wstring& folder, DWORD majorVersion)
{
    if (majorVersion >= 6) {
        DeleteStartupShortcut(exePath, folder);
    }
    return CreateStartupShortcut(exePath, folder);
}

// Without the manifest's supportedOS entries this would report 6.2 on any
// later Windows; the gate only asks "6 or later", which holds either way.
DWORD PlatformMajorVersion()
{
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    CheckWin32(GetVersionExW(&version), "GetVersionExW");
    return version.dwMajorVersion;
}
