/*
 * Plays the shell's tray on a thread of its own: a window takes WM_COPYDATA records, decides each
 * answer from the icon set and the failure counters, and logs the call. The constructor returns
 * once the window's creation has been tried. From then on the test's thread and the window's
 * thread share the counters, icons and log, with one mutex guarding them. The destructor closes
 * the window by a message and joins the thread.
 */
#include "FakeNotificationArea.h"


#include <shellapi.h>

#include <cstddef>

namespace {

constexpr wchar_t kTrayClass[] = L"Shell_TrayWnd";

// The record as Wine 8's shell32 sends it (WM_COPYDATA, dwData = the NIM_
// code): its own layout, the same for 32 and 64 bits, with the icon as
// bitmap bits after it. Windows' shell uses another; these tests run under Wine.
struct WineNotifyData {
    // A window handle cut to 32 bits; Receive widens it with its sign to get the HWND back.
    LONG window;
    UINT id;
    UINT flags;
    UINT callbackMessage;
    WCHAR tip[128];
    DWORD state;
    DWORD stateMask;
    WCHAR info[256];
    UINT timeoutOrVersion;
    WCHAR infoTitle[64];
    DWORD infoFlags;
    GUID guidItem;
    UINT iconWidth;
    UINT iconHeight;
    UINT iconPlanes;
    UINT iconBitsPerPixel;
};
// The four 4-byte fields before the tip make 16. The whole is 16 + 256 + 8 + 512 + 4 + 128 + 4 +
// 16 + 16 = 960, so a padding byte or a changed field stops the build.
static_assert(offsetof(WineNotifyData, tip) == 16);
static_assert(sizeof(WineNotifyData) == 960);

}  // namespace

FakeNotificationArea::FakeNotificationArea(int refusedAdds) : refusedAdds_(refusedAdds)
{
    std::promise<HWND> ready;
    std::future<HWND> window = ready.get_future();
    thread_ = std::thread([this, &ready] { Run(ready); });
    // Blocks until Run has set the promise, which is a local of this constructor and reaches the
    // thread by reference.
    window_ = window.get();
}

FakeNotificationArea::~FakeNotificationArea()
{
    // Posted because only the thread that made a window can destroy it. The default handling of
    // WM_CLOSE destroys it, WM_DESTROY then posts the quit message, and Run's loop ends. With no
    // window Run has already returned and only the join is left.
    if (window_ != nullptr) {
        PostMessageW(window_, WM_CLOSE, 0, 0);
    }
    thread_.join();
}

std::vector<FakeNotificationArea::Call> FakeNotificationArea::Calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeNotificationArea::RefuseAdds(int count)
{
    std::lock_guard lock(mutex_);
    refusedAdds_ = count;
}

void FakeNotificationArea::TimeOutAdds(int count)
{
    std::lock_guard lock(mutex_);
    timedOutAdds_ = count;
}

void FakeNotificationArea::AnswerAfter(std::chrono::milliseconds delay)
{
    std::lock_guard lock(mutex_);
    answerDelay_ = delay;
}

size_t FakeNotificationArea::Received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void FakeNotificationArea::Restart()
{
    std::lock_guard lock(mutex_);
    // The call log and the counters stay. A modify of an earlier icon now fails, and a new add of
    // it succeeds.
    icons_.clear();
}

bool FakeNotificationArea::Shows(HWND window, UINT id) const
{
    std::lock_guard lock(mutex_);
    return icons_.count({window, id}) != 0;
}

void FakeNotificationArea::Run(std::promise<HWND>& ready)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &FakeNotificationArea::WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kTrayClass;
    RegisterClassExW(&windowClass);  // already there from an earlier fake of this process
    const HWND window = CreateWindowExW(0, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
        windowClass.hInstance, this);
    // Set even when the window is null, or the constructor would wait without end.
    ready.set_value(window);
    if (window == nullptr) {
        return;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
}

LRESULT CALLBACK FakeNotificationArea::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The creation parameter is the object. Messages that come before WM_NCCREATE find a null
    // pointer here and go to the default handling, which does not need it.
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(window, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    }
    auto* self = reinterpret_cast<FakeNotificationArea*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_COPYDATA:
        return self->Receive(*reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool FakeNotificationArea::Receive(const COPYDATASTRUCT& data)
{
    // Accepted unless a case below says otherwise, so codes other than add, modify and delete,
    // such as NIM_SETVERSION, succeed.
    Call call{static_cast<DWORD>(data.dwData), nullptr, 0, 0, 0, L"", 0, 0, true, GetTickCount64()};
    // A record that is too short is still logged and answered, with a null window and id 0.
    if (data.cbData >= sizeof(WineNotifyData)) {
        const auto* record = static_cast<const WineNotifyData*>(data.lpData);
        call.window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(record->window));
        call.id = record->id;
        call.flags = record->flags;
        call.callbackMessage = record->callbackMessage;
        call.tip.assign(record->tip, wcsnlen(record->tip, 128));
        call.iconWidth = record->iconWidth;
        call.iconHeight = record->iconHeight;
    }
    // The lock is let go before the sleep, so that a test can see the call in Received, or change
    // the settings, while its answer is pending.
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex_);
        ++received_;
        delay = answerDelay_;
    }
    Sleep(static_cast<DWORD>(delay.count()));
    // The icons and counters are looked at only after the delay, so a Restart or RefuseAdds made
    // meanwhile already counts for this call.
    std::lock_guard lock(mutex_);
    const std::pair<HWND, UINT> icon{call.window, call.id};
    const bool shown = icons_.count(icon) != 0;
    switch (call.message) {
    case NIM_ADD:
        // Refusal comes before the duplicate check. With a count of 2 the first two adds fail and
        // leave the icons alone, and the third is judged normally.
        if (refusedAdds_ > 0) {
            --refusedAdds_;
            call.accepted = false;
        } else if (shown) {
            call.accepted = false;
        } else {
            // Inserted before the time-out is played, so a caller that repeats the add fails as a
            // duplicate, while its modify succeeds.
            icons_.insert(icon);
            if (timedOutAdds_ > 0) {
                --timedOutAdds_;
                call.accepted = false;
            }
        }
        break;
    case NIM_MODIFY:
        call.accepted = shown;
        break;
    case NIM_DELETE:
        call.accepted = icons_.erase(icon) != 0;
        break;
    default:
        break;
    }
    calls_.push_back(call);
    return call.accepted;
}
