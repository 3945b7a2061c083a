/*
 * Runs the program's message handling around a hidden application window. Initialize joins the COM
 * apartment and creates that window; Run then pumps messages until WM_QUIT, while ProcessMessages
 * and WaitDispatching pump them inside longer work. All three send messages through Dispatch, so
 * shortcuts and dialog keys work the same in each.
 */
#include "Application.h"

#include "Win32Error.h"
#include "WindowClass.h"

#include <algorithm>

namespace {

constexpr wchar_t kWindowClass[] = L"VigiloApplicationWindow";

}  // namespace

void Application::Initialize()
{
    apartment_.emplace();

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterWindowClassOnce(windowClass);

    // Hidden and of no size, centred: it owns the program's presence on the
    // desktop (title, taskbar, session messages) without ever being seen.
    window_ = CheckWin32(CreateWindowExW(0, kWindowClass, title_.c_str(),
                             WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                             GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                             nullptr, nullptr, windowClass.hInstance, nullptr),
        "CreateWindowExW");
}

void Application::SetTitle(const std::wstring& title)
{
    title_ = title;
    // Before Initialize there is no window yet; the stored title is used when it is created.
    if (Window() != nullptr) {
        SetWindowTextW(window_, title_.c_str());
    }
}

HWND Application::Window() const noexcept
{
    // DefWindowProcW destroys the window on WM_CLOSE, which leaves a stale handle in window_.
    return window_ != nullptr && IsWindow(window_) ? window_ : nullptr;
}

std::wstring Application::ExePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        CheckWin32(length, "GetModuleFileNameW");
        // A path that doesn't fit is cut off and the returned length equals the buffer size, so
        // only a smaller one proves it whole. The buffer grows from 260 to 520 and so on.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void Application::ProcessMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Leave it for Run: a quit request ends the message loop, not a dispatch.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        Dispatch(message);
    }
}

int Application::Run()
{
    MSG message;
    BOOL result;
    while ((result = GetMessageW(&message, nullptr, 0, 0)) != 0) {
        // GetMessageW returns -1 on an error, which a plain test for nonzero would treat as a
        // message.
        if (result == -1) {
            ThrowLastError("GetMessageW");
        }
        Dispatch(message);
    }
    return static_cast<int>(message.wParam);
}

// Returns true once the object is signalled or the condition holds, false when the time is up.
// Both are looked at before the clock, so a limit of 0 still tests them once. Handlers run during
// the wait and may re-enter the caller's code.
bool Application::WaitDispatching(HANDLE object, DWORD limitMs, const std::function<bool()>& condition)
{
    // Nothing signals a change of the condition, so it is polled; without one the wait lasts until
    // the object, a message or the limit.
    constexpr DWORD kLookEveryMs = 10;
    const ULONGLONG end = GetTickCount64() + limitMs;
    for (;;) {
        if (WaitForSingleObject(object, 0) == WAIT_OBJECT_0 || (condition && condition())) {
            return true;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= end) {
            return false;
        }
        // Here now is below end, so the difference is between 1 and limitMs and fits a DWORD.
        const DWORD slice = static_cast<DWORD>(end - now);
        MsgWaitForMultipleObjects(1, &object, FALSE, condition ? std::min(slice, kLookEveryMs) : slice, QS_ALLINPUT);
        // The queue has to be emptied each round, since the wait wakes only for input that arrived
        // after the last look at it.
        ProcessMessages();
    }
}

void Application::Dispatch(MSG& message)
{
    const bool mainWindowUp = mainWindow_ != nullptr && IsWindow(mainWindow_);
    // Accelerators come first, because IsDialogMessageW would otherwise take keys such as Tab or
    // Enter for dialog navigation. Either call returning true has already handled the message, and
    // dispatching it again would process it twice.
    if (mainWindowUp && accelerators_ && TranslateAcceleratorW(mainWindow_, accelerators_.get(), &message)) {
        return;
    }
    if (mainWindowUp && IsDialogMessageW(mainWindow_, &message)) {
        return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

Application& App()
{
    // Created on the first call; every caller shares this one object.
    static Application application;
    return application;
}
