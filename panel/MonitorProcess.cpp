#include "MonitorProcess.h"

#include "Application.h"
#include "Contract.h"
#include "PathParts.h"
#include "SameFileName.h"

#include <tlhelp32.h>

#include <string_view>
#include <vector>

namespace {

// The monitor's window normally goes at once on WM_CLOSE (its wait is the
// contract's), and termination takes effect in milliseconds; the limits only
// keep a stuck monitor (or a look-alike) from holding the panel.
constexpr DWORD kExitWaitMs = 5000;
constexpr DWORD kStartIdleWaitMs = 30000;

constexpr DWORD kMonitorAccess = SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION;

struct TitledWindows {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTitled(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<TitledWindows*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId) {
        return TRUE;
    }
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    if (std::wstring_view(title) == contract::MonitorTitle) {
        search->found.push_back(window);
    }
    return TRUE;
}

// The top-level windows of one process that carry the monitor's title.
std::vector<HWND> MonitorWindowsOf(DWORD processId)
{
    TitledWindows search{processId, {}};
    EnumWindows(&CollectTitled, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsMonitorExecutable(const wchar_t* exeFile)
{
    return SameFileName(path_parts::FileNamePart(exeFile), contract::MonitorExeName);
}

}  // namespace

DWORD SessionOfProcess(DWORD processId)
{
    DWORD session = 0;
    return ProcessIdToSessionId(processId, &session) ? session : MAXDWORD;
}

MonitorProcess FindMonitorProcessId(SessionLookup sessionOf)
{
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return {};
    }
    const DWORD ownSession = sessionOf(GetCurrentProcessId());
    MonitorProcess chosen;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (!IsMonitorExecutable(entry.szExeFile) || sessionOf(entry.th32ProcessID) != ownSession) {
            continue;
        }
        UniqueKernelHandle process(OpenProcess(kMonitorAccess, FALSE, entry.th32ProcessID));
        if (!process) {
            continue;
        }
        // Only the lock holder has the window; it wins over any other copy.
        const bool ownsWindow = !MonitorWindowsOf(entry.th32ProcessID).empty();
        chosen = MonitorProcess{entry.th32ProcessID, std::move(process)};
        if (ownsWindow) {
            break;
        }
    }
    return chosen;
}

void KillProcessById(const MonitorProcess& monitor)
{
    TerminateProcess(monitor.handle.get(), 0);
}

bool StartMonitor(const std::wstring& exePath)
{
    STARTUPINFOW startup{};
    GetStartupInfoW(&startup);
    PROCESS_INFORMATION created{};
    std::wstring commandLine = L"\"" + exePath + L"\"";
    // Named as the application too: no search of any folder takes place.
    if (!CreateProcessW(exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE,
            nullptr, nullptr, &startup, &created)) {
        return false;
    }
    const UniqueKernelHandle process(created.hProcess);
    const UniqueKernelHandle thread(created.hThread);
    WaitForInputIdle(process.get(), kStartIdleWaitMs);
    return true;
}

bool StopMonitorProcess(const MonitorProcess& monitor, void (*terminate)(const MonitorProcess&))
{
    for (const HWND window : MonitorWindowsOf(monitor.id)) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    App().WaitDispatching(monitor.handle.get(), static_cast<DWORD>(contract::kPanelCloseWait.count()),
        [&] { return MonitorWindowsOf(monitor.id).empty(); });
    terminate(monitor);
    return App().WaitDispatching(monitor.handle.get(), kExitWaitMs);
}
