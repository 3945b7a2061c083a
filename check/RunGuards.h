#pragma once

#include "UniqueHandle.h"

#include <windows.h>

#include <functional>
#include <thread>

// One run of the check per user at a time: runs of one user share the
// journal and the Startup folder. A named mutex whose name holds the user's
// SID, in the global namespace, so that a second session of the same user
// (which shares those folders) sees it too. Held until the process ends.
class OneRunPerUser {
public:
    // Throws Win32Error when the mutex can be neither made nor opened.
    OneRunPerUser();
    OneRunPerUser(const OneRunPerUser&) = delete;
    OneRunPerUser& operator=(const OneRunPerUser&) = delete;
    ~OneRunPerUser();

    // False when another run holds it: this run must change nothing.
    bool Owned() const { return owned_; }

private:
    UniqueKernelHandle mutex_;
    bool owned_ = false;
};

// A hidden top-level window, on a thread of its own, that the system asks
// before the session ends: a console program gets no control event at a
// sign-out or a shutdown (CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT reach
// services only) and would simply be ended. `onEnd` runs inside
// WM_ENDSESSION, before the session may end.
class SessionEndWatch {
public:
    explicit SessionEndWatch(std::function<void()> onEnd);
    SessionEndWatch(const SessionEndWatch&) = delete;
    SessionEndWatch& operator=(const SessionEndWatch&) = delete;
    ~SessionEndWatch();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnEndSession(bool ending) const;

    std::function<void()> onEnd_;
    std::thread thread_;
    DWORD threadId_ = 0;
};
