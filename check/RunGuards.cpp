/*
 * Two guards around a run of the check: a named mutex that one run per user can own, and a hidden
 * window on its own thread that calls back when the session ends. Neither needs the other. The
 * callback runs on the window's thread while the main thread may be at work, so what it touches
 * must be ready for two threads.
 */
#include "RunGuards.h"

#include "Win32Error.h"
#include "WindowClass.h"

#include <sddl.h>

#include <future>
#include <memory>
#include <string>

namespace {

std::wstring UserSid()
{
    HANDLE token = nullptr;
    CheckWin32(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token), "OpenProcessToken");
    const UniqueKernelHandle owned(token);
    DWORD size = 0;
    // Asked with no buffer, this call fails by design and only fills in `size`; the second call is
    // the one that is checked.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    const auto buffer = std::make_unique<BYTE[]>(size);
    CheckWin32(GetTokenInformation(token, TokenUser, buffer.get(), size, &size), "GetTokenInformation");
    wchar_t* text = nullptr;
    CheckWin32(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text),
        "ConvertSidToStringSidW");
    const UniqueLocalMem freed(text);
    return text;
}

constexpr wchar_t kWindowClass[] = L"VigiloCheckSessionEnd";

}  // namespace

OneRunPerUser::OneRunPerUser()
    : mutex_(CreateMutexW(nullptr, FALSE, (L"Global\\VigiloCheck-" + UserSid()).c_str()))
{
    if (!mutex_) {
        ThrowLastError("CreateMutexW");
    }
    // An abandoned mutex is a run that was killed: its journal is this
    // run's to put back.
    const DWORD waited = WaitForSingleObject(mutex_.get(), 0);
    owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

OneRunPerUser::~OneRunPerUser()
{
    // Windows lets only the thread that took a mutex release it, so the object has to be destroyed
    // on the thread that made it.
    if (owned_) {
        ReleaseMutex(mutex_.get());
    }
}

SessionEndWatch::SessionEndWatch(std::function<void()> onEnd) : onEnd_(std::move(onEnd))
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterWindowClassOnce(windowClass);
    std::promise<DWORD> created;
    auto threadId = created.get_future();
    // `created` is a local taken by reference: the constructor waits for its result below, so it
    // is still there when the thread sets it.
    thread_ = std::thread([this, &created] {
        // Top-level (not message-only): only those are asked at the session's end.
        const HWND window = CreateWindowExW(0, kWindowClass, L"VigiloCheck", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
            GetModuleHandleW(nullptr), this);
        if (window == nullptr) {
            created.set_exception(std::make_exception_ptr(Win32Error(LastErrorAsHResult(), "CreateWindowExW")));
            return;
        }
        // Set only after the window exists, and with it the thread's message queue, which the
        // destructor's PostThreadMessageW needs.
        created.set_value(GetCurrentThreadId());
        MSG message;
        // WM_QUIT gives 0 and an error gives -1; both leave the loop, so that the window is
        // destroyed on the thread that made it, as Windows requires.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
        DestroyWindow(window);
    });
    try {
        threadId_ = threadId.get();
    } catch (const Win32Error&) {
        // The thread has returned or is about to, but destroying a std::thread that was not joined
        // would end the whole program.
        thread_.join();
        throw;
    }
}

SessionEndWatch::~SessionEndWatch()
{
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
}

LRESULT CALLBACK SessionEndWatch::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The object's pointer comes with the window's creation and is kept in the window. Messages
    // that arrive before this one find null there, which does no harm as only WM_ENDSESSION uses
    // it.
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(window, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    }
    const auto* watch = reinterpret_cast<const SessionEndWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_QUERYENDSESSION:
        // Agrees and does nothing yet: another program may still refuse, and WM_ENDSESSION then
        // comes with wParam FALSE and onEnd_ is not called.
        return TRUE;
    case WM_ENDSESSION:
        watch->OnEndSession(wParam != FALSE);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void SessionEndWatch::OnEndSession(bool ending) const
{
    // Exceptions stop here, where the system calls us; the session ends
    // either way.
    try {
        if (ending) {
            onEnd_();
        }
    } catch (const std::exception&) {
    }
}
