/*
 * Gathers what a report's reader must know about the machine and writes it to the CheckReport as
 * labelled lines of text. ReportSystemFacts drives it all: it asks one helper per fact and passes
 * each answer on in a fixed order. The helpers read the registry, the kernel, the environment and
 * the process token, and turn a failed query into a plain answer such as "unknown" or an empty
 * string. No state outlives a call; the list of screens is a local string that the monitor
 * callback appends to.
 */
#include "SystemFacts.h"

#include "SpecialFolder.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <shellscalingapi.h>
#include <shlobj.h>

#include <cwctype>

namespace {

// Gives an empty string when the value is missing, is not a REG_SZ or does not fit the buffer, so
// that the caller can leave it out. The size goes in as bytes, not characters.
std::wstring RegistryText(const wchar_t* name)
{
    wchar_t value[256] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name, RRF_RT_REG_SZ,
            nullptr, value, &size)
        != ERROR_SUCCESS) {
        return {};
    }
    return value;
}

// GetVersionEx answers what the manifest allows; the kernel's own call tells
// the build.
std::wstring WindowsVersion()
{
    using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    // The call goes by this size to know which form of the structure it was handed, so it is set
    // first.
    info.dwOSVersionInfoSize = sizeof info;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto call = reinterpret_cast<RtlGetVersionCall>(
        reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr));
    // Zero is STATUS_SUCCESS. Without a version number the registry's names are not asked for
    // either.
    if (call == nullptr || call(&info) != 0) {
        return L"unknown";
    }
    std::wstring text = std::to_wstring(info.dwMajorVersion) + L"." + std::to_wstring(info.dwMinorVersion) + L"."
        + std::to_wstring(info.dwBuildNumber);
    // The revision is a separate registry value, added only when it can be read: 10.0 build 22631
    // with a UBR of 3007 gives "10.0.22631.3007", and then the names follow, each after a comma.
    DWORD revision = 0;
    DWORD size = sizeof revision;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"UBR", RRF_RT_REG_DWORD,
            nullptr, &revision, &size)
        == ERROR_SUCCESS) {
        text += L"." + std::to_wstring(revision);
    }
    // Windows 11 still calls itself "Windows 10" in ProductName; the build
    // (22000 and later) tells them apart.
    for (const wchar_t* name : {L"ProductName", L"DisplayVersion"}) {
        const std::wstring value = RegistryText(name);
        if (!value.empty()) {
            text += L", " + value;
        }
    }
    return text;
}

std::wstring LocaleName(bool user)
{
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const int length = user ? GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH)
                            : GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    // The length counts the closing null, so even an empty name gives 1; 0 means the call failed.
    return length > 0 ? name : L"unknown";
}

// Called by EnumDisplayMonitors once per screen, with the address of the caller's string in
// `data`. Adds one entry such as "\\.\DISPLAY1 2560x1440 144 dpi (150 %) primary".
BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, RECT*, LPARAM data)
{
    auto& lines = *reinterpret_cast<std::wstring*>(data);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    std::wstring line = info.szDevice;
    // Screen coordinates are relative to the primary screen and can be negative: a screen from
    // -1920 to 0 is still 1920 wide, so the size is taken as a difference.
    line += L" " + std::to_wstring(info.rcMonitor.right - info.rcMonitor.left) + L"x"
        + std::to_wstring(info.rcMonitor.bottom - info.rcMonitor.top);
    // GetDpiForMonitor is Windows 8.1's: looked up, so that the check still
    // starts where it is missing.
    using GetDpiForMonitorCall = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
    const UniqueModule shcore(LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    const auto call = reinterpret_cast<GetDpiForMonitorCall>(
        reinterpret_cast<void*>(shcore ? GetProcAddress(shcore.get(), "GetDpiForMonitor") : nullptr));
    UINT dpiX = 0;
    UINT dpiY = 0;
    if (call != nullptr && SUCCEEDED(call(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY))) {
        // 96 dpi is 100 %, so 120 gives 125 and 144 gives 150. Multiplying before the whole-number
        // division keeps the percentage; the other way round, 120 / 96 would be cut to 1.
        line += L" " + std::to_wstring(dpiX) + L" dpi (" + std::to_wstring(dpiX * 100 / 96) + L" %)";
    } else {
        line += L" dpi unknown";
    }
    if (info.dwFlags & MONITORINFOF_PRIMARY) {
        line += L" primary";
    }
    lines += (lines.empty() ? L"" : L"; ") + line;
    // TRUE asks for the next screen; FALSE would end the list here.
    return TRUE;
}

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

std::wstring Environment(const wchar_t* name)
{
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    // When the buffer is too small the call returns the size it needs, not a length, and the value
    // is not usable. Such a value counts as unset, the same as a missing one.
    return length > 0 && length < MAX_PATH * 2 ? value : L"";
}

// Compares without regard to case and only at a whole folder name: "C:\Users\a\OneDrive - Firm"
// starts with "C:\Users\a\OneDrive" but is not under it, as a blank follows and not a backslash.
// An empty folder, from an unset variable, has to be ruled out because every path starts with the
// empty string.
bool IsUnder(const std::wstring& path, const std::wstring& folder)
{
    const std::wstring lowerPath = Lower(path);
    const std::wstring lowerFolder = Lower(folder);
    return !folder.empty() && lowerPath.starts_with(lowerFolder)
        && (lowerPath.size() == lowerFolder.size() || lowerPath[lowerFolder.size()] == L'\\');
}

std::wstring AppDataPlace(const std::wstring& folder)
{
    if (folder.empty()) {
        return L"not found";
    }
    std::wstring text = folder;
    const std::wstring usual = Environment(L"USERPROFILE") + L"\\AppData\\Roaming";
    text += Lower(folder) == Lower(usual) ? L"; not redirected" : L"; redirected (usual place " + usual + L")";
    // A path that starts with two backslashes is a network share and has no drive letter to ask
    // about. For any other, the first two characters and a backslash make the root that
    // GetDriveTypeW expects: "H:\Data" gives "H:\".
    const bool network = folder.starts_with(L"\\\\")
        || GetDriveTypeW((folder.substr(0, 2) + L"\\").c_str()) == DRIVE_REMOTE;
    text += network ? L"; on a network drive" : L"; on a local drive";
    bool synced = false;
    for (const wchar_t* name : {L"OneDrive", L"OneDriveConsumer", L"OneDriveCommercial"}) {
        // Once one of the variables matches, the later ones are not looked up.
        synced = synced || IsUnder(folder, Environment(name));
    }
    text += synced ? L"; in a OneDrive folder (synced)" : L"; not in a OneDrive folder";
    return text;
}

bool Elevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    const UniqueKernelHandle owned(token);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
}

// User Account Control is off when the policy's EnableLUA is 0: every
// administrator then runs elevated, as on a hosted CI runner.
bool UacOff()
{
    // Starts as 1 so that only a 0 really read from the policy counts as off; a missing or
    // unreadable value leaves the answer at false.
    DWORD enabled = 1;
    DWORD size = sizeof enabled;
    return RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
               L"EnableLUA", RRF_RT_REG_DWORD, nullptr, &enabled, &size)
        == ERROR_SUCCESS
        && enabled == 0;
}

}  // namespace

std::wstring AppDataFolder()
{
    return GetSpecialFolder(CSIDL_APPDATA);
}

void ReportSystemFacts(CheckReport& report)
{
    report.Fact(L"Windows", WindowsVersion());
    report.Fact(L"ANSI code page", std::to_wstring(GetACP()));
    report.Fact(L"OEM code page", std::to_wstring(GetOEMCP()));
    report.Fact(L"user locale", LocaleName(true));
    report.Fact(L"system locale", LocaleName(false));
    std::wstring screens;
    // The callback runs on this thread before the call returns, so handing it the address of a
    // local string is sound.
    EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<LPARAM>(&screens));
    report.Fact(L"screens", screens.empty() ? L"none found" : screens);
    report.Fact(L"AppData", AppDataPlace(AppDataFolder()));
    const bool elevated = Elevated();
    // The policy is looked up only for an elevated process, since it matters only for how to read
    // a "yes".
    report.Fact(L"run as administrator", !elevated ? L"no"
            : UacOff()
            ? L"yes, with User Account Control off (as on a hosted CI runner): what follows is not a user's view; "
              L"a user's Windows runs both programs unelevated"
            : L"yes (run it as a normal user for a user's view)");
}
