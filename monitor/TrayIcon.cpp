#include "TrayIcon.h"

#include "Application.h"
#include "Contract.h"
#include "MonitorSession.h"
#include "Resource.h"
#include "UniqueHandle.h"

#include <cwchar>
#include <utility>

NOTIFYICONDATAW TrayIconData;

void AddTrayIcon()
{
    // The small size for the system's DPI. The icon holds an image of each
    // size the notification area asks for up to 200 %, so none is scaled;
    // the common controls' loader would do no better and costs the monitor
    // its own copy of that library for the whole session.
    UniqueIcon icon(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAIN), IMAGE_ICON,
        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR)));

    TrayIconData = NOTIFYICONDATAW{};
    // The first layout: identifier, callback, icon and tip are all we use.
    TrayIconData.cbSize = NOTIFYICONDATAW_V1_SIZE;
    TrayIconData.hWnd = App().Window();
    TrayIconData.uID = 1;
    TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    TrayIconData.uCallbackMessage = WM_TRAYNOTIFY;
    TrayIconData.hIcon = icon.get();
    constexpr size_t kTipLength = sizeof TrayIconData.szTip / sizeof TrayIconData.szTip[0];
    std::wcsncpy(TrayIconData.szTip, contract::MonitorTitle, kTipLength - 1);
    MonitorSession::Current().Tray().Start(TrayIconData, std::move(icon));
    MonitorSession::Current().Tray().AskAdd();
}

void RestoreTrayIcon()
{
    MonitorSession::Current().Tray().AskAdd();
}

void RetryTrayIcon()
{
    MonitorSession::Current().Tray().RetryIfDue();
}

void RemoveTrayIcon()
{
    MonitorSession::Current().Tray().Stop();
    TrayIconData.hIcon = nullptr;
}
