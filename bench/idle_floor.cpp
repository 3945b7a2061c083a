// The floor of the monitor's idle cost: what its design does a hundred times
// a second while nothing happens (wait 10 ms for messages, then dispatch what
// came) and nothing else. One hidden window, as the monitor has, so that the
// thread has a message queue and a display connection alike. Runs until
// monitor_bench terminates it.
#include "Win32Error.h"

#include <windows.h>

namespace {

constexpr DWORD kWaitMilliseconds = 10;

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    try {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = L"IdleFloorWindow";
        CheckWin32(RegisterClassExW(&windowClass), "RegisterClassExW");
        CheckWin32(CreateWindowExW(0, windowClass.lpszClassName, L"idle floor", WS_OVERLAPPED, 0, 0, 100, 100,
                       nullptr, nullptr, instance, nullptr),
            "CreateWindowExW");
        for (;;) {
            if (MsgWaitForMultipleObjectsEx(0, nullptr, kWaitMilliseconds, QS_ALLINPUT, 0) == WAIT_FAILED) {
                ThrowLastError("MsgWaitForMultipleObjectsEx");
            }
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    } catch (const Win32Error&) {
        return 1;
    }
}
