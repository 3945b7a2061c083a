/*
 * Runs a form's window from creation to destruction. Show makes the window on demand through
 * CreateHandle, and its messages then arrive at Dispatch, which offers them to the virtual
 * HandleMessage and passes the unhandled ones to DefWindowProcW. window_ is set and cleared by
 * Dispatch, so it follows the real window's life. isMain_ decides whether the window's end also
 * ends the message loop.
 */
#include "Form.h"

#include "Application.h"
#include "MessageDialog.h"
#include "Win32Error.h"
#include "WindowClass.h"
#include "WindowObject.h"

namespace {

// Both programs' resource scripts give their main icon this number.
constexpr int kMainIconId = 1;

void RegisterFormClass(const wchar_t* className, WNDPROC procedure)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kMainIconId));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = className;
    RegisterWindowClassOnce(windowClass);
}

}  // namespace

Form::~Form()
{
    // The derived part is already gone here, and DestroyWindow sends messages before it returns,
    // so the release has to come first.
    if (window_ != nullptr) {
        window_object::Release(window_);
        DestroyWindow(window_);
    }
}

void Form::Create()
{
    try {
        FormCreate();
    } catch (const std::exception& error) {
        ShowErrorReport(error, BoxOwner());
        Show();
    }
}

void Form::Show()
{
    // The creation handler's error path may have shown it already.
    if (isMain_) {
        return;
    }
    CreateHandle();
    // Set before FormShow, so a Show called from that handler returns at once. It is not reset
    // when the window goes, so Show does not make a second one.
    isMain_ = true;
    App().SetMainWindow(window_);
    ShowWindow(window_, Spec().showCommand);
    FormShow();
}

void Form::CreateHandle()
{
    if (window_ != nullptr) {
        return;
    }
    const WindowSpec spec = Spec();
    RegisterFormClass(spec.className, &window_object::Procedure<Form, &Form::Dispatch, window_object::Owner::Creator>);
    // WM_NCCREATE arrives before this call returns, so window_ is already set when HandleCreated
    // builds on it.
    CheckWin32(CreateWindowExW(spec.exStyle, spec.className, spec.caption.c_str(), spec.style, spec.left, spec.top,
                   spec.width, spec.height, App().Window(), nullptr, GetModuleHandleW(nullptr), this),
        "CreateWindowExW");
    HandleCreated();
}

bool Form::CloseQuery()
{
    // Starts as consent: a form that does not override FormCloseQuery can be closed.
    bool canClose = true;
    FormCloseQuery(canClose);
    return canClose;
}

void Form::Close()
{
    // window_ is looked at after the query, because the handler may have destroyed the window
    // meanwhile.
    if (CloseQuery() && window_ != nullptr) {
        DestroyWindow(window_);
    }
}

void Form::ShowMessage(const std::wstring& text) const
{
    ::ShowMessage(text, BoxOwner());
}

HWND Form::BoxOwner() const noexcept
{
    return window_ != nullptr && IsWindowVisible(window_) && !IsIconic(window_) ? window_ : nullptr;
}

// The default processing would give the focus to the form itself, where no
// key does anything.
void Form::OnActivate(WORD state, bool minimized)
{
    if (state == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window_, focus)) {
            focus_ = focus;
        }
    } else if (!minimized) {
        RestoreFocus();
    }
}

void Form::RestoreFocus()
{
    // The remembered control may have been destroyed, hidden or disabled since; the first tab stop
    // then takes its place.
    const bool remembered = focus_ != nullptr && IsChild(window_, focus_) && IsWindowVisible(focus_)
        && IsWindowEnabled(focus_);
    const HWND target = remembered ? focus_ : GetNextDlgTabItem(window_, nullptr, FALSE);
    if (target != nullptr) {
        SetFocus(target);
    }
}

// The dialog keyboard asks for the next control this way (the arrow keys
// between push buttons of one group); only dialogs answer it by themselves.
void Form::OnNextControl(WPARAM target, bool targetIsWindow)
{
    // Without a window in wParam, zero means the next tab stop and anything else the previous one.
    const HWND next
        = targetIsWindow ? reinterpret_cast<HWND>(target) : GetNextDlgTabItem(window_, GetFocus(), target != 0);
    if (next != nullptr) {
        SetFocus(next);
    }
}

bool Form::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_CLOSE:
        // Counts as handled even when the query refuses; the default processing would destroy the
        // window regardless.
        Close();
        break;
    case WM_ACTIVATE:
        OnActivate(LOWORD(wParam), HIWORD(wParam) != 0);
        break;
    case WM_SETFOCUS:
        RestoreFocus();
        break;
    case WM_NEXTDLGCTL:
        OnNextControl(wParam, LOWORD(lParam) != 0);
        break;
    case WM_TIMER:
        OnTimer(wParam);
        break;
    default:
        return false;
    }
    result = 0;
    return true;
}

LRESULT Form::Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        window_ = window;
    }
    // Cleared before the handlers see this last message, so BoxOwner gives no owner; the default
    // processing below uses the window parameter for the same reason.
    if (message == WM_NCDESTROY) {
        window_ = nullptr;
        if (isMain_) {
            PostQuitMessage(0);
        }
    }
    // Errors stop here: nothing unwinds through the system's dispatch.
    try {
        LRESULT result = 0;
        if (HandleMessage(message, wParam, lParam, result)) {
            return result;
        }
    } catch (const std::exception& error) {
        ShowErrorReport(error, BoxOwner());
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
