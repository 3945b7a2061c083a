#pragma once

#include <windows.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Stands in for the shell's notification area, which the test prefixes do not
// have: a top-level window of the shell's tray class, on a thread of its own,
// that receives what Shell_NotifyIcon sends to it from any process.
class FakeNotificationArea {
public:
    struct Call {
        DWORD message;  // NIM_ADD, NIM_DELETE, ...
        HWND window;
        UINT id;
        UINT flags;
        UINT callbackMessage;
        std::wstring tip;
        UINT iconWidth;
        UINT iconHeight;
        bool accepted;  // what Shell_NotifyIcon returned to the caller
    };

    // Refuses the first `refusedAdds` NIM_ADD calls, as a notification area
    // that is not ready yet does at logon.
    explicit FakeNotificationArea(int refusedAdds = 0);
    FakeNotificationArea(const FakeNotificationArea&) = delete;
    FakeNotificationArea& operator=(const FakeNotificationArea&) = delete;
    ~FakeNotificationArea();

    std::vector<Call> Calls() const;
    // Refuses the next `count` NIM_ADD calls.
    void RefuseAdds(int count);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Run(std::promise<HWND>& ready);
    bool Receive(const COPYDATASTRUCT& data);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    int refusedAdds_;
    HWND window_ = nullptr;
    std::thread thread_;
};
