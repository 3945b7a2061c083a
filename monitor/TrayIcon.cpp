#include "TrayIcon.h"

#include "Application.h"
#include "Contract.h"
#include "Resource.h"
#include "UniqueHandle.h"

#include <commctrl.h>

#include <cwchar>

NOTIFYICONDATAW TrayIconData;

namespace {

UniqueIcon trayIcon;

}  // namespace

void AddTrayIcon()
{
    // The small size for the notification area's DPI, picked from the
    // executable's icon images rather than scaled.
    HICON icon = nullptr;
    LoadIconMetric(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAIN), LIM_SMALL, &icon);
    trayIcon.reset(icon);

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
    Shell_NotifyIconW(NIM_ADD, &TrayIconData);
}

void RestoreTrayIcon()
{
    Shell_NotifyIconW(NIM_ADD, &TrayIconData);
}

void RemoveTrayIcon()
{
    Shell_NotifyIconW(NIM_DELETE, &TrayIconData);
    trayIcon.reset();
    TrayIconData.hIcon = nullptr;
}
