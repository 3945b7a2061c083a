#include "TrayIcon.h"

#include "Application.h"
#include "Contract.h"
#include "Resource.h"
#include "UniqueHandle.h"

#include <cwchar>

NOTIFYICONDATAW TrayIconData;

namespace {

constexpr ULONGLONG kRetryIntervalMs = 2000;
constexpr ULONGLONG kRetryPeriodMs = 120000;

UniqueIcon trayIcon;

// From the first add to the removal; never shown again after that.
bool wanted = false;
// Set while a refused add is being tried again.
bool retrying = false;
ULONGLONG nextRetryTick = 0;
ULONGLONG retryEndTick = 0;

// The shell answers an add within a time-out of its own; an add that timed
// out may have been carried out all the same, and every later add would then
// fail as a duplicate. Only an icon that is there can be modified.
bool AddNow()
{
    return Shell_NotifyIconW(NIM_ADD, &TrayIconData) != FALSE
        || Shell_NotifyIconW(NIM_MODIFY, &TrayIconData) != FALSE;
}

// An add that the notification area refuses starts a new retry period.
void AddOrRetry()
{
    const ULONGLONG now = GetTickCount64();
    retrying = !AddNow();
    nextRetryTick = now + kRetryIntervalMs;
    retryEndTick = now + kRetryPeriodMs;
}

}  // namespace

void AddTrayIcon()
{
    // The small size for the system's DPI. The icon holds an image of each
    // size the notification area asks for up to 200 %, so none is scaled;
    // the common controls' loader would do no better and costs the monitor
    // its own copy of that library for the whole session.
    trayIcon.reset(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAIN), IMAGE_ICON,
        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR)));

    TrayIconData = NOTIFYICONDATAW{};
    // The first layout: identifier, callback, icon and tip are all we use.
    TrayIconData.cbSize = NOTIFYICONDATAW_V1_SIZE;
    TrayIconData.hWnd = App().Handle();
    TrayIconData.uID = 1;
    TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    TrayIconData.uCallbackMessage = WM_TRAYNOTIFY;
    TrayIconData.hIcon = trayIcon.get();
    constexpr size_t kTipLength = sizeof TrayIconData.szTip / sizeof TrayIconData.szTip[0];
    std::wcsncpy(TrayIconData.szTip, contract::MonitorTitle, kTipLength - 1);
    wanted = true;
    AddOrRetry();
}

void RestoreTrayIcon()
{
    if (wanted) {
        AddOrRetry();
    }
}

void RetryTrayIcon()
{
    const ULONGLONG now = GetTickCount64();
    if (!retrying || now < nextRetryTick) {
        return;
    }
    nextRetryTick = now + kRetryIntervalMs;
    retrying = now < retryEndTick && !AddNow();
}

void RemoveTrayIcon()
{
    retrying = false;
    if (!wanted) {
        return;
    }
    wanted = false;
    Shell_NotifyIconW(NIM_DELETE, &TrayIconData);
    trayIcon.reset();
    TrayIconData.hIcon = nullptr;
}
