#include "DesignedForm.h"

#include "ImageControl.h"
#include "Win32Error.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

namespace {

// The designed resolution and text height of a stored description.
constexpr int kDesignDpi = 96;
constexpr int kDesignTextHeight = 12;

// GetDpiForWindow exists from Windows 10 1607 on; older systems have one
// resolution for the whole screen.
UINT WindowDpi(HWND window)
{
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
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

ControlClass ClassOf(const ControlSpec& spec)
{
    switch (spec.kind) {
    case ControlKind::Image:
        return {image_control::kClassName, 0, 0};
    case ControlKind::PushButton:
        // Told when it gains or loses the focus, so that the focused one is the default (Enter).
        return {WC_BUTTONW, BS_PUSHBUTTON | BS_NOTIFY, 0};
    case ControlKind::GroupBox:
        // Its children take part in the dialog keyboard (Tab, arrows).
        return {WC_BUTTONW, BS_GROUPBOX, WS_EX_CONTROLPARENT};
    case ControlKind::RadioButton:
        return {WC_BUTTONW, BS_AUTORADIOBUTTON, 0};
    case ControlKind::CheckBox:
        return {WC_BUTTONW, BS_AUTOCHECKBOX, 0};
    case ControlKind::Label:
        return {WC_STATICW, SS_LEFT, 0};
    case ControlKind::Edit:
        return {WC_EDITW, ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case ControlKind::DateTime:
        return {DATETIMEPICK_CLASSW, 0, 0};
    case ControlKind::ListView:
        return {WC_LISTVIEWW, LVS_REPORT, WS_EX_CLIENTEDGE};
    case ControlKind::StatusBar:
        // Placed by the form like any other control, not by itself.
        return {STATUSCLASSNAMEW, CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 0};
    case ControlKind::Custom:
        return {spec.className, 0, 0};
    }
    return {WC_BUTTONW, 0, 0};
}

// A group box is a button, and a button drops the notifications of its own
// children: pass them on to the form.
LRESULT CALLBACK ForwardCommands(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message == WM_COMMAND) {
        return SendMessageW(GetParent(window), message, wParam, lParam);
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

DesignedForm::DesignedForm(const FormDesign& design, std::vector<ControlSpec> controls) : design_(design)
{
    for (const ControlSpec& spec : controls) {
        children_.push_back(Child{spec, nullptr});
    }
}

const DesignedForm::Child* DesignedForm::ChildOf(int id) const noexcept
{
    for (const Child& child : children_) {
        if (child.spec.id == id) {
            return &child;
        }
    }
    return nullptr;
}

HWND DesignedForm::Control(int id) const noexcept
{
    const Child* child = ChildOf(id);
    return child != nullptr ? child->window : nullptr;
}

void DesignedForm::HandleCreated()
{
    CreateControls();
    LayOut(WindowDpi(Window()));
}

void DesignedForm::CreateControls()
{
    INITCOMMONCONTROLSEX classes{};
    classes.dwSize = sizeof classes;
    classes.dwICC = ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES | ICC_DATE_CLASSES;
    InitCommonControlsEx(&classes);
    image_control::Register();

    // Creation order is tab order: the rows list each parent's controls in it.
    for (Child& child : children_) {
        const ControlClass controlClass = ClassOf(child.spec);
        const HWND parent = child.spec.parent == 0 ? Window() : Control(child.spec.parent);
        child.window = CheckWin32(CreateWindowExW(controlClass.exStyle, controlClass.name, child.spec.caption,
                                      WS_CHILD | WS_VISIBLE | controlClass.style | child.spec.style, child.spec.left,
                                      child.spec.top, child.spec.width, child.spec.height, parent,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(child.spec.id)),
                                      GetModuleHandleW(nullptr), nullptr),
            "CreateWindowExW");
        if (child.spec.kind == ControlKind::GroupBox) {
            CheckWin32(SetWindowSubclass(child.window, &ForwardCommands, 0, 0), "SetWindowSubclass");
        }
        if (child.spec.checked) {
            SendMessageW(child.window, BM_SETCHECK, BST_CHECKED, 0);
        }
    }
}

bool DesignedForm::IsPushButton(int id) const noexcept
{
    const Child* child = ChildOf(id);
    return child != nullptr && child->spec.kind == ControlKind::PushButton;
}

// As in a dialog, the push button with the focus is the default one: it is
// drawn as such, and the dialog keyboard clicks it on Enter.
void DesignedForm::OnButtonFocus(HWND button, bool gained)
{
    SendMessageW(button, BM_SETSTYLE, gained ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void DesignedForm::SetToolTip(HWND control, const std::wstring& text)
{
    if (toolTip_ == nullptr) {
        // Owned by the form, so destroyed with it.
        toolTip_ = CheckWin32(CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Window(), nullptr,
                                  GetModuleHandleW(nullptr), nullptr),
            "CreateWindowExW(tooltips)");
    }
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The tooltip watches the control's mouse messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = Window();
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = const_cast<wchar_t*>(text.c_str());
    // The tooltip control knows its tools: ask it rather than keep a list.
    TTTOOLINFOW known = tool;
    known.lpszText = nullptr;
    if (SendMessageW(toolTip_, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&known))) {
        SendMessageW(toolTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
        return;
    }
    if (!SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool))) {
        ThrowLastError("TTM_ADDTOOLW");
    }
}

void DesignedForm::LayOut(UINT dpi)
{
    UniqueFont font(CheckWin32(CreateFontW(MulDiv(design_.fontHeight, static_cast<int>(dpi), kDesignDpi), 0, 0, 0,
                                   FW_NORMAL, FALSE, FALSE, FALSE, design_.charset, OUT_DEFAULT_PRECIS,
                                   CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, design_.fontFace),
        "CreateFontW"));
    textHeight_ = TextHeight(font.get());
    for (const Child& child : children_) {
        SendMessageW(child.window, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    }
    // The controls hold the new font now; the old one may go.
    font_ = std::move(font);
    const ScaledRect client
        = ScaleDesignRect(0, 0, design_.clientWidth, design_.clientHeight, textHeight_, kDesignTextHeight);
    SetClientSize(client.width, client.height);
    PlaceControls();
    FormRescaled();
}

int DesignedForm::Scaled(int designPixels) const noexcept
{
    return MulDiv(designPixels, textHeight_, kDesignTextHeight);
}

HFONT DesignedForm::Font() const noexcept
{
    return font_.get();
}

// Each control at its scaled place, its anchored edges moved by what the
// form's client area has more (or less) than the scaled design's.
void DesignedForm::PlaceControls()
{
    if (textHeight_ == 0) {
        return;
    }
    RECT client;
    GetClientRect(Window(), &client);
    const int extraWidth = client.right - Scaled(design_.clientWidth);
    const int extraHeight = client.bottom - Scaled(design_.clientHeight);
    for (const Child& child : children_) {
        const ScaledRect at = ScaleDesignRect(
            child.spec.left, child.spec.top, child.spec.width, child.spec.height, textHeight_, kDesignTextHeight);
        const unsigned anchor = child.spec.anchor;
        const int left = at.left + ((anchor & kAnchorLeft) != 0 ? extraWidth : 0);
        const int top = at.top + ((anchor & kAnchorTop) != 0 ? extraHeight : 0);
        const int right = at.left + at.width + ((anchor & kAnchorRight) != 0 ? extraWidth : 0);
        const int bottom = at.top + at.height + ((anchor & kAnchorBottom) != 0 ? extraHeight : 0);
        SetWindowPos(child.window, nullptr, left, top, std::max(right - left, 0), std::max(bottom - top, 0),
            SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void DesignedForm::SetClientSize(int width, int height)
{
    // The frame is measured, not computed: its size depends on the system,
    // its theme and the window's resolution.
    RECT outer;
    RECT client;
    GetWindowRect(Window(), &outer);
    GetClientRect(Window(), &client);
    const int frameWidth = (outer.right - outer.left) - client.right;
    const int frameHeight = (outer.bottom - outer.top) - client.bottom;
    SetWindowPos(Window(), nullptr, 0, 0, width + frameWidth, height + frameHeight,
        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DesignedForm::OnDpiChanged(UINT dpi, const RECT& suggested)
{
    SetWindowPos(Window(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
        suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    LayOut(dpi);
}

bool DesignedForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_COMMAND:
        if (lParam == 0) {
            break;
        }
        if ((HIWORD(wParam) == BN_SETFOCUS || HIWORD(wParam) == BN_KILLFOCUS) && IsPushButton(LOWORD(wParam))) {
            OnButtonFocus(reinterpret_cast<HWND>(lParam), HIWORD(wParam) == BN_SETFOCUS);
        } else {
            OnCommand(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam));
        }
        result = 0;
        return true;
    case WM_DPICHANGED:
        OnDpiChanged(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        result = 0;
        return true;
    case WM_SIZE:
        PlaceControls();
        break;
    default:
        break;
    }
    return Form::HandleMessage(message, wParam, lParam, result);
}
