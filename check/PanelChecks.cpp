#include "Checks.h"

#include "ComApartment.h"
#include "Contract.h"
#include "Desktop.h"
#include "LiveRegion.h"

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// A window of the check's own, on a thread of its own with a message loop,
// marked as a polite live region as the panel marks its lamp: where UI
// Automation reads this mark back, it can read the lamp's too, and a lamp
// without it is the panel's fault.
class MarkedProbeWindow {
public:
    MarkedProbeWindow()
    {
        std::promise<HWND> created;
        auto window = created.get_future();
        thread_ = std::thread([this, &created] {
            const ComApartment apartment;
            const HWND own = CreateWindowExW(0, L"STATIC", L"VigiloCheck", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                nullptr, nullptr);
            threadId_ = GetCurrentThreadId();
            {
                const PoliteLiveRegion region(own);
                marked_ = region.Marked();
                created.set_value(own);
                MSG message;
                while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                    DispatchMessageW(&message);
                }
            }
            DestroyWindow(own);
        });
        window_ = window.get();
    }
    MarkedProbeWindow(const MarkedProbeWindow&) = delete;
    MarkedProbeWindow& operator=(const MarkedProbeWindow&) = delete;
    ~MarkedProbeWindow()
    {
        PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }

    HWND Window() const { return window_; }
    bool Marked() const { return marked_; }

private:
    std::thread thread_;
    std::atomic<DWORD> threadId_ = 0;
    HWND window_ = nullptr;
    bool marked_ = false;
};

}  // namespace

void CheckTrayIcon(CheckReport& report, HWND monitor)
{
    const Check check{L"tray", L"the monitor's icon is in the notification area (Shell_NotifyIconGetRect, id 1)"};
    // The shell's notification area lives in its taskbar window; a session
    // without one (a shell other than Explorer, a service's desktop) shows no
    // icons at all, which says nothing of the monitor.
    if (FindWindowW(L"Shell_TrayWnd", nullptr) == nullptr) {
        report.NotChecked(check, L"this session has no notification area (no taskbar window Shell_TrayWnd): "
                                 L"no shell shows notification icons here");
        return;
    }
    NOTIFYICONIDENTIFIER icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = monitor;
    icon.uID = 1;
    RECT place{};
    HRESULT hr = E_FAIL;
    // At a logon the shell may take a moment: a bounded wait, not one look.
    WaitUntil(std::chrono::seconds(5), [&] {
        hr = Shell_NotifyIconGetRect(&icon, &place);
        return hr != E_FAIL;
    });
    if (hr == E_NOTIMPL) {
        report.NotChecked(check, L"this system's shell does not tell where notification icons are (" + CallFailed(
            "Shell_NotifyIconGetRect", hr) + L")");
    } else if (SUCCEEDED(hr)) {
        report.Pass(check, L"at " + std::to_wstring(place.left) + L"," + std::to_wstring(place.top) + L", "
                + std::to_wstring(place.right - place.left) + L"x" + std::to_wstring(place.bottom - place.top));
    } else {
        report.Fail(check, CallFailed("Shell_NotifyIconGetRect", hr)
                + L"; the shell knows no such icon (an icon hidden in the overflow area is still found)");
    }
}

void CheckLampName(CheckReport& report, const UiAutomation& uia, HWND lamp, const std::wstring& want,
    const std::wstring& when)
{
    const Check check{L"lamp", L"the lamp reads \"" + want + L"\" through UI Automation " + when};
    std::wstring error;
    std::optional<std::wstring> name;
    // The panel looks at the lock every 500 ms.
    WaitUntil(std::chrono::seconds(2), [&] {
        name = uia.Name(lamp, error);
        return !name || *name == want;
    });
    if (!name) {
        report.NotChecked(check, error);
    } else if (*name == want) {
        report.Pass(check);
    } else {
        report.Fail(check, L"it reads \"" + *name + L"\"");
    }
}

void CheckLampLiveSetting(CheckReport& report, const UiAutomation& uia, HWND lamp)
{
    const Check check{L"live-region", L"the lamp is a polite live region (UI Automation's LiveSetting)"};
    if (!uia.Unavailable().empty()) {
        report.NotChecked(check, uia.Unavailable());
        return;
    }
    const MarkedProbeWindow probe;
    if (!probe.Marked()) {
        report.NotChecked(check, L"this system's accessibility runtime keeps no LiveSetting on a window "
                                 L"(IAccPropServices::SetHwndProp refused it for the check's own window too)");
        return;
    }
    std::wstring error;
    const std::optional<LiveSetting> own = uia.Live(probe.Window(), error);
    if (!own || *own != LiveSetting::Polite) {
        report.NotChecked(check, L"this system's UI Automation does not read back a LiveSetting the check set on its own "
                                 L"window (" + (own ? L"it read " + std::to_wstring(static_cast<int>(*own)) : error)
                + L")");
        return;
    }
    const std::optional<LiveSetting> live = uia.Live(lamp, error);
    if (!live) {
        report.Fail(check, error);
    } else if (*live == LiveSetting::Polite) {
        report.Pass(check, L"Polite");
    } else {
        report.Fail(check, L"LiveSetting is " + std::to_wstring(static_cast<int>(*live)) + L", not Polite (1)");
    }
}

void CheckStopThroughUiAutomation(CheckReport& report, const UiAutomation& uia, const PanelWindow& panel, HWND monitor)
{
    const Check check{L"uia-stop", L"停\u3000止 invoked through UI Automation ends the monitor"};
    DWORD monitorId = 0;
    const UniqueKernelHandle monitorProcess = OpenWindowProcess(monitor, &monitorId);
    if (!uia.Unavailable().empty()) {
        report.NotChecked(check, uia.Unavailable());
        return;
    }
    const HWND button = panel.Button(kStopCaption);
    // The invoke returns when the system has delivered it, which may be after
    // the panel's whole stop: it runs on a thread of its own while this one
    // watches the window. The time counts from the invoke itself, not from
    // the making of that thread's client.
    std::atomic<std::chrono::steady_clock::rep> invokedAtCount{0};
    std::wstring invokeError;
    auto invoked = std::async(std::launch::async, [button, &invokeError, &invokedAtCount] {
        const ComApartment apartment(COINIT_MULTITHREADED);
        const UiAutomation own;
        return own.Invoke(button, invokeError, [&invokedAtCount] {
            invokedAtCount = std::chrono::steady_clock::now().time_since_epoch().count();
        });
    });
    std::optional<HRESULT> result;
    const auto settled = [&] {
        if (!result && invoked.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            result = invoked.get();
        }
    };
    std::chrono::steady_clock::duration took{};
    const bool gone = WaitUntil(std::chrono::seconds(10), [&] {
        const auto invokedAt
            = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(invokedAtCount.load()));
        took = invokedAtCount.load() != 0 ? std::chrono::steady_clock::now() - invokedAt : took;
        settled();
        return !IsWindow(monitor) || (result && FAILED(*result));
    });
    // UI Automation ends a call that gets no answer by its own time-outs.
    if (!result) {
        result = invoked.get();
    }
    if (FAILED(*result)) {
        report.NotChecked(check, invokeError);
        return;
    }
    if (const auto box = panel.AnswerMessageBox()) {
        report.Fail(check, L"the panel said \"" + *box + L"\"");
        return;
    }
    const bool ended = monitorProcess && WaitForSingleObject(monitorProcess.get(), static_cast<DWORD>(contract::kPanelCloseWait.count())) == WAIT_OBJECT_0;
    if (!gone || !ended) {
        report.Fail(check, gone ? L"its window went but its process still runs after 5 s"
                                 : L"its window is still there after 10 s");
        return;
    }
    report.Pass(check, L"window gone " + std::to_wstring(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())
            + L" ms after the invoke (goal ≤ 300 ms; a figure, not a pass mark)");
}
