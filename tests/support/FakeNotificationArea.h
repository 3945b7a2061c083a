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
    };

    FakeNotificationArea();
    FakeNotificationArea(const FakeNotificationArea&) = delete;
    FakeNotificationArea& operator=(const FakeNotificationArea&) = delete;
    ~FakeNotificationArea();

    std::vector<Call> Calls() const;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Run(std::promise<HWND>& ready);
    void Receive(const COPYDATASTRUCT& data);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    HWND window_ = nullptr;
    std::thread thread_;
};
