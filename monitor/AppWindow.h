#pragma once

#include <windows.h>

// Told by the application window when the Windows session ends, and when
// the window is closed.
class SessionEndHandler {
public:
    // WM_ENDSESSION: `ending` is false when the logoff or shutdown was
    // cancelled. Runs inside whatever call was waiting when the message came,
    // so it may only record and request; the caller's loop does the rest.
    virtual void HandleEndSession(bool ending) noexcept = 0;

    // WM_CLOSE, the panel's stop: the process is terminated once the window
    // is gone, so whatever must be done before goes here (the lines that
    // wait, then the icon), within the panel's wait.
    virtual void HandleClose() noexcept = 0;

protected:
    ~SessionEndHandler() = default;
};

// Keeps the application window off the taskbar and out of the task switcher,
// gives it AppWindowProc, and hands it the one that hears of session end.
void PrepareAppWindow(SessionEndHandler& sessionEnd);

LRESULT CALLBACK AppWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
