#pragma once

#include <windows.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Stands in for the shell's notification area, which the test prefixes do not
// have: a top-level window of the shell's tray class, on a thread of its own,
// that receives what Shell_NotifyIcon sends to it from any process. It keeps
// the icons as the shell does: an add of an icon that is there fails as a
// duplicate, a modify or delete of one that is not there fails.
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
        ULONGLONG tick;  // GetTickCount64 when it came, before any delay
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
    // Carries out the next `count` NIM_ADD calls but answers them with a
    // failure, as its caller sees an add whose answer came after its time-out.
    void TimeOutAdds(int count);
    // Answers every call only after `delay` and then carries it out, as a
    // shell that is busy at logon does (Windows' Shell_NotifyIcon waits about
    // 4 s for it).
    void AnswerAfter(std::chrono::milliseconds delay);
    // Calls that came, also those not answered yet.
    size_t Received() const;
    // Forgets every icon, as a shell that restarted has (before it sends
    // TaskbarCreated).
    void Restart();
    // Whether the icon of that window and identifier is in the area now.
    bool Shows(HWND window, UINT id) const;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Run(std::promise<HWND>& ready);
    bool Receive(const COPYDATASTRUCT& data);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::set<std::pair<HWND, UINT>> icons_;
    int refusedAdds_;
    int timedOutAdds_ = 0;
    std::chrono::milliseconds answerDelay_{0};
    size_t received_ = 0;
    HWND window_ = nullptr;
    std::thread thread_;
};
