#include "AppWindow.h"

#include "Application.h"
#include "TrayIcon.h"

namespace {

// Sent to every top-level window when the desktop shell (re)starts; the
// notification area then has forgotten our icon.
UINT TaskbarCreatedMessage()
{
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

SessionEndHandler* SessionEndOf(HWND window)
{
    return reinterpret_cast<SessionEndHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace

void PrepareAppWindow(SessionEndHandler& sessionEnd)
{
    const HWND window = App().Window();
    // The shell runs without elevation: an elevated monitor would not hear
    // of its restart unless the message is let through. Without it only the
    // icon's return after a restart is lost, so the outcome is not checked.
    ChangeWindowMessageFilterEx(window, TaskbarCreatedMessage(), MSGFLT_ALLOW, nullptr);
    SetWindowLongPtrW(window, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&sessionEnd));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AppWindowProc));
}

// WM_CLOSE goes to the default processing, which destroys this window and
// writes no stop line: the panel's stop command relies on that. It then
// terminates the process, so the lines and the icon go first (the handler
// keeps their order), or the icon would stay in the notification area.
// WM_QUERYENDSESSION consents: a logoff may yet be
// cancelled, so nothing is written before WM_ENDSESSION says it happens.
LRESULT CALLBACK AppWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TRAYNOTIFY:
        return 0;
    case WM_CLOSE:
        SessionEndOf(window)->HandleClose();
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_ENDSESSION:
        SessionEndOf(window)->HandleEndSession(wParam != FALSE);
        return 0;
    default:
        if (message == TaskbarCreatedMessage()) {
            RestoreTrayIcon();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
