// The floor of the monitor's idle cost with all that its design holds and
// nothing of the monitor's own: one thread in a single-threaded COM
// apartment, a hidden top-level window, an icon in the notification area, a
// WMI connection with the monitor's subscription (the same namespace, query
// and flags), and the design's loop: wait up to 10 ms for an event, then
// dispatch what messages came. An event that comes is taken and dropped.
// Runs until its window is closed, which takes the icon away, or until it
// is terminated.
#include "ComApartment.h"
#include "ComValues.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <windows.h>

#include <shellapi.h>
#include <wbemcli.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

constexpr LONG kWaitMilliseconds = 10;
constexpr UINT kIconId = 1;
constexpr UINT kIconMessage = WM_APP + 1;

// WM_CLOSE ends the loop instead of destroying the window, so that the icon
// is removed while its window is still there.
LRESULT CALLBACK FloorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class NotificationIcon {
public:
    explicit NotificationIcon(HWND window)
    {
        data_.cbSize = sizeof data_;
        data_.hWnd = window;
        data_.uID = kIconId;
        data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data_.uCallbackMessage = kIconMessage;
        data_.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        lstrcpynW(data_.szTip, L"design floor", ARRAYSIZE(data_.szTip));
        // As the design's add, whose outcome is not tested: a session whose
        // shell has no notification area still has its floor.
        Shell_NotifyIconW(NIM_ADD, &data_);
    }
    NotificationIcon(const NotificationIcon&) = delete;
    NotificationIcon& operator=(const NotificationIcon&) = delete;
    ~NotificationIcon() { Shell_NotifyIconW(NIM_DELETE, &data_); }

private:
    NOTIFYICONDATAW data_{};
};

void SetImpersonation(IUnknown* proxy)
{
    ThrowIfFailed(CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
        "CoSetProxyBlanket");
}

// The monitor's subscription, made as the monitor makes it.
ComPtr<IEnumWbemClassObject> Subscribe(IWbemLocator* locator, ComPtr<IWbemServices>& services)
{
    const UniqueBstr resource(L"\\\\.\\root\\CIMV2");
    ThrowIfFailed(locator->ConnectServer(resource.get(), nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT,
                      nullptr, nullptr, &services),
        "IWbemLocator::ConnectServer");
    SetImpersonation(services.Get());
    const UniqueBstr language(L"WQL");
    const UniqueBstr query(L"SELECT * FROM __InstanceOperationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'");
    ComPtr<IEnumWbemClassObject> events;
    ThrowIfFailed(services->ExecNotificationQuery(language.get(), query.get(),
                      WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr, &events),
        "IWbemServices::ExecNotificationQuery");
    SetImpersonation(events.Get());
    return events;
}

// False once the window was closed.
bool DispatchMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            return false;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    try {
        const ComApartment apartment;
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = FloorWindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = L"DesignFloorWindow";
        CheckWin32(RegisterClassExW(&windowClass), "RegisterClassExW");
        const UniqueWindow window(CheckWin32(CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName,
                                                 L"design floor", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                                 instance, nullptr),
            "CreateWindowExW"));
        const NotificationIcon icon(window.get());
        ComPtr<IWbemLocator> locator;
        ThrowIfFailed(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                          IID_PPV_ARGS(&locator)),
            "CoCreateInstance(WbemLocator)");
        ComPtr<IWbemServices> services;
        const ComPtr<IEnumWbemClassObject> events = Subscribe(locator.Get(), services);
        do {
            ComPtr<IWbemClassObject> event;
            ULONG returned = 0;
            const HRESULT hr = events->Next(kWaitMilliseconds, 1, &event, &returned);
            // A failing source would turn the wait into a spin: no floor then.
            ThrowIfFailed(hr, "IEnumWbemClassObject::Next");
            if (hr == WBEM_S_FALSE && returned == 0) {
                return 1;
            }
        } while (DispatchMessages());
        return 0;
    } catch (const Win32Error&) {
        return 1;
    }
}
