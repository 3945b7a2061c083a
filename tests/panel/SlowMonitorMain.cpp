// panel_slow_monitor: stands in for a monitor whose stop takes long, copied
// as Vigilo.exe beside a panel. It holds the monitor's lock and has a
// window with the monitor's title, which stays when asked to close (as a
// monitor's does while its stop waits for the log); it runs until it is
// terminated.
#include <windows.h>

namespace {

LRESULT CALLBACK StaysOnClose(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return message == WM_CLOSE ? 0 : DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    const HANDLE lock = CreateMutexW(nullptr, FALSE, L"Vigilo");
    if (lock == nullptr || WaitForSingleObject(lock, 0) == WAIT_TIMEOUT) {
        return 1;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = StaysOnClose;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"SlowMonitorWindow";
    if (RegisterClassExW(&windowClass) == 0
        || CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"プロセス起動終了監視", WS_OVERLAPPED, 0, 0, 100,
               100, nullptr, nullptr, instance, nullptr)
            == nullptr) {
        return 1;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    return 0;
}
