#include "AppWindow.h"

#include "Application.h"
#include "TrayIcon.h"
#include "VigiloForm.h"

namespace {

// Sent to every top-level window when the desktop shell (re)starts; the
// notification area then has forgotten our icon.
UINT TaskbarCreatedMessage()
{
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

}  // namespace

void PrepareAppWindow()
{
    const HWND window = App().Handle();
    TaskbarCreatedMessage();
    SetWindowLongPtrW(window, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AppWindowProc));
}

// WM_CLOSE goes to the default processing, which destroys this window at
// once and writes nothing: the panel's stop command relies on that.
LRESULT CALLBACK AppWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TRAYNOTIFY:
        return 0;
    case WM_QUERYENDSESSION:
        return VigiloF != nullptr ? VigiloF->HandleQueryEndSession() : TRUE;
    case WM_ENDSESSION:
        if (VigiloF != nullptr) {
            VigiloF->HandleEndSession(wParam != FALSE);
        }
        return 0;
    default:
        if (message == TaskbarCreatedMessage()) {
            AddTrayIcon();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
