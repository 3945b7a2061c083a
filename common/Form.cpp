/*
 * Builds a Win32 window, with controls if a design was given, and routes its messages to the
 * form's handlers. Show creates the handle on first use: the class is registered, the window made,
 * and a design given by SetDesign becomes child windows that LayOut scales to the window's
 * resolution. SetDesign therefore has to come before the handle exists. WindowProc finds the
 * object through the window's user data, and Dispatch offers each message to HandleMessage before
 * the system's default. window_ is non-null only between WM_NCCREATE and WM_NCDESTROY, and other
 * methods rely on that.
 */
#include "Form.h"

#include "Application.h"
#include "ImageControl.h"
#include "MessageDialog.h"
#include "Win32Error.h"

#include <commctrl.h>

#include <utility>

namespace {

// Both programs' resource scripts give their main icon this number.
constexpr int kMainIconId = 1;

// The designed resolution and text height of a stored description.
constexpr int kDesignDpi = 96;
constexpr int kDesignTextHeight = 12;

void RegisterFormClass(const wchar_t* className, WNDPROC procedure)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // Registering a name twice fails, so a name already registered by this module is kept, along
    // with the procedure it was first given.
    if (GetClassInfoExW(instance, className, &existing)) {
        return;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kMainIconId));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = className;
    CheckWin32(RegisterClassExW(&windowClass), "RegisterClassExW");
}

// GetDpiForWindow exists from Windows 10 1607 on; older systems have one
// resolution for the whole screen.
UINT WindowDpi(HWND window)
{
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    // Looked up at run time because a direct import would stop the program from loading where the
    // function is absent. The static keeps the answer for later calls.
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow != nullptr) {
        if (const UINT dpi = getDpiForWindow(window); dpi != 0) {
            return dpi;
        }
    }
    const WindowDc screen(nullptr);
    return static_cast<UINT>(GetDeviceCaps(screen.get(), LOGPIXELSY));
}

// Measures the font the system really chose, which may differ from the one asked for. `selected`
// is declared after `screen`, so it is destroyed while the device context still exists.
int TextHeight(HFONT font)
{
    const WindowDc screen(nullptr);
    const SelectedObject selected(screen.get(), font);
    TEXTMETRICW metrics{};
    CheckWin32(GetTextMetricsW(screen.get(), &metrics), "GetTextMetricsW");
    return metrics.tmHeight;
}

struct ControlClass {
    const wchar_t* name;
    DWORD style;
    DWORD exStyle;
};

ControlClass ClassOf(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Image:
        return {image_control::kClassName, 0, 0};
    case ControlKind::PushButton:
        return {WC_BUTTONW, BS_PUSHBUTTON, 0};
    case ControlKind::GroupBox:
        // Its children take part in the dialog keyboard (Tab, arrows).
        return {WC_BUTTONW, BS_GROUPBOX, WS_EX_CONTROLPARENT};
    case ControlKind::RadioButton:
        return {WC_BUTTONW, BS_AUTORADIOBUTTON, 0};
    }
    // Reached only by a value outside the four kinds above.
    return {WC_BUTTONW, 0, 0};
}

// A group box is a button, and a button drops the notifications of its own
// children: pass them on to the form.
LRESULT CALLBACK ForwardCommands(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message == WM_COMMAND) {
        // With nested group boxes each one passes the message to its own parent, so it climbs
        // until it reaches the form.
        return SendMessageW(GetParent(window), message, wParam, lParam);
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

Form::~Form()
{
    if (window_ != nullptr) {
        // Cleared first, so that the messages DestroyWindow sends go to DefWindowProcW and not to
        // an object being destroyed. A main form destroyed this way posts no quit message.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

void Form::Create()
{
    try {
        FormCreate();
    } catch (const std::exception& error) {
        // A form whose FormCreate fails is still shown, after the report. An error thrown by Show
        // itself leaves Create, since this handler does not cover it.
        ShowErrorReport(error);
        Show();
    }
}

void Form::Show()
{
    CreateHandle();
    // From here on, the end of this window ends the message loop.
    isMain_ = true;
    App().SetMainWindow(window_);
    ShowWindow(window_, Spec().showCommand);
    FormShow();
}

// Gives null for an unknown id and also for a control not created yet. CreateControls uses it to
// find parents while the list is still being filled.
HWND Form::Control(int id) const noexcept
{
    for (const Child& child : children_) {
        if (child.spec.id == id) {
            return child.window;
        }
    }
    return nullptr;
}

void Form::SetDesign(const FormDesign& design, std::vector<ControlSpec> controls)
{
    designed_ = true;
    design_ = design;
    children_.clear();
    for (const ControlSpec& spec : controls) {
        children_.push_back(Child{spec, nullptr});
    }
}

void Form::CreateHandle()
{
    if (window_ != nullptr) {
        return;
    }
    const WindowSpec spec = Spec();
    RegisterFormClass(spec.className, &Form::WindowProc);
    // The return value is only checked: WindowProc has already stored the handle in window_, from
    // the `this` passed as the last argument.
    CheckWin32(CreateWindowExW(spec.exStyle, spec.className, spec.caption.c_str(), spec.style, spec.left, spec.top,
                   spec.width, spec.height, App().Handle(), nullptr, GetModuleHandleW(nullptr), this),
        "CreateWindowExW");
    if (designed_) {
        CreateControls();
        LayOut(WindowDpi(window_));
    }
}

void Form::CreateControls()
{
    INITCOMMONCONTROLSEX classes{};
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&classes);
    image_control::Register();

    // Creation order is tab order: the rows list each parent's controls in it.
    for (Child& child : children_) {
        const ControlClass controlClass = ClassOf(child.spec.kind);
        // Parent 0 is the form itself. Any other parent must stand earlier in the list, or its
        // handle is still null and the child cannot be created.
        const HWND parent = child.spec.parent == 0 ? window_ : Control(child.spec.parent);
        // The rectangle is still in design units here; LayOut replaces it. WM_COMMAND carries the
        // id in 16 bits, so ids must fit in them.
        child.window = CheckWin32(CreateWindowExW(controlClass.exStyle, controlClass.name, child.spec.caption,
                                      WS_CHILD | WS_VISIBLE | controlClass.style | child.spec.style, child.spec.left,
                                      child.spec.top, child.spec.width, child.spec.height, parent,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(child.spec.id)),
                                      GetModuleHandleW(nullptr), nullptr),
            "CreateWindowExW");
        // Done before the next row, so forwarding works by the time the box gets its first child.
        if (child.spec.kind == ControlKind::GroupBox) {
            CheckWin32(SetWindowSubclass(child.window, &ForwardCommands, 0, 0), "SetWindowSubclass");
        }
        if (child.spec.checked) {
            SendMessageW(child.window, BM_SETCHECK, BST_CHECKED, 0);
        }
    }
}

void Form::LayOut(UINT dpi)
{
    // The height scales with the resolution: a design height of -12 at 144 dpi gives -12 * 144 /
    // 96 = -18.
    UniqueFont font(CheckWin32(CreateFontW(MulDiv(design_.fontHeight, static_cast<int>(dpi), kDesignDpi), 0, 0, 0,
                                   FW_NORMAL, FALSE, FALSE, FALSE, design_.charset, OUT_DEFAULT_PRECIS,
                                   CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, design_.fontFace),
        "CreateFontW"));
    // Positions scale by measured text, not by dpi: a font 18 pixels high gives a ratio of 18 to
    // 12.
    const int textHeight = TextHeight(font.get());
    for (const Child& child : children_) {
        const ScaledRect at = ScaleDesignRect(
            child.spec.left, child.spec.top, child.spec.width, child.spec.height, textHeight, kDesignTextHeight);
        // Z-order must stay as created, because it is also the tab order.
        SetWindowPos(child.window, nullptr, at.left, at.top, at.width, at.height, SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(child.window, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    }
    // The controls hold the new font now; the old one may go.
    font_ = std::move(font);
    const ScaledRect client
        = ScaleDesignRect(0, 0, design_.clientWidth, design_.clientHeight, textHeight, kDesignTextHeight);
    SetClientSize(client.width, client.height);
    // Also runs during creation, before FormShow, as CreateHandle calls LayOut.
    FormRescaled();
}

void Form::SetClientSize(int width, int height)
{
    // The frame is measured, not computed: its size depends on the system,
    // its theme and the window's resolution.
    RECT outer;
    RECT client;
    GetWindowRect(window_, &outer);
    GetClientRect(window_, &client);
    // A client rectangle starts at 0,0, so right and bottom are its size. An outer width of 416
    // around a client width of 400 gives a frame of 16.
    const int frameWidth = (outer.right - outer.left) - client.right;
    const int frameHeight = (outer.bottom - outer.top) - client.bottom;
    SetWindowPos(window_, nullptr, 0, 0, width + frameWidth, height + frameHeight,
        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::OnDpiChanged(UINT dpi, const RECT& suggested)
{
    // The suggested position puts the window on its new monitor. For a designed form LayOut then
    // sets the size again from the new font, without moving it.
    SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
        suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (designed_) {
        LayOut(dpi);
    }
}

bool Form::CloseQuery()
{
    // Closing is allowed unless FormCloseQuery sets this to false.
    bool canClose = true;
    FormCloseQuery(canClose);
    return canClose;
}

void Form::Close()
{
    // window_ is tested after the query, since a handler may have destroyed the window meanwhile.
    if (CloseQuery() && window_ != nullptr) {
        DestroyWindow(window_);
    }
}

// True means `result` is the reply; false leaves the message to DefWindowProcW.
bool Form::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_CLOSE:
        Close();
        result = 0;
        return true;
    case WM_QUERYENDSESSION:
        // Only asks: the window stays, and FALSE objects to the end of the session.
        result = CloseQuery() ? TRUE : FALSE;
        return true;
    case WM_COMMAND:
        // Zero means a menu or accelerator, not a control.
        if (lParam == 0) {
            return false;
        }
        OnCommand(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam));
        result = 0;
        return true;
    case WM_DPICHANGED:
        OnDpiChanged(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        result = 0;
        return true;
    default:
        return false;
    }
}

LRESULT Form::Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCDESTROY) {
        // This is the last message a window gets. The default call below uses the `window`
        // parameter because window_ is already null.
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
        ShowErrorReport(error);
        // For WM_QUERYENDSESSION this 0 reads as FALSE, so a failing query refuses.
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK Form::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        form->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    // Null for messages that arrive before WM_NCCREATE and after the destructor has cleared it.
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return form != nullptr ? form->Dispatch(window, message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}
