#include "TrayIcon.h"

#include "Application.h"
#include "Contract.h"
#include "Resource.h"

#include <cwchar>

NOTIFYICONDATAW TrayIconData;

void AddTrayIcon()
{
    TrayIconData = NOTIFYICONDATAW{};
    // The first layout: identifier, callback, icon and tip are all we use.
    TrayIconData.cbSize = NOTIFYICONDATAW_V1_SIZE;
    TrayIconData.hWnd = App().Handle();
    TrayIconData.uID = 1;
    TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    TrayIconData.uCallbackMessage = WM_TRAYNOTIFY;
    TrayIconData.hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAIN),
        IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    constexpr size_t kTipLength = sizeof TrayIconData.szTip / sizeof TrayIconData.szTip[0];
    std::wcsncpy(TrayIconData.szTip, contract::MonitorTitle, kTipLength - 1);
    Shell_NotifyIconW(NIM_ADD, &TrayIconData);
}

void RemoveTrayIcon()
{
    Shell_NotifyIconW(NIM_DELETE, &TrayIconData);
}
