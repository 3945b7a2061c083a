#include "TillaroForm.h"

#include "Application.h"
#include "Contract.h"
#include "Gdi.h"
#include "ImageControl.h"
#include "InstanceProbe.h"
#include "LiveRegion.h"
#include "MonitorProcess.h"
#include "PathParts.h"
#include "SpecialFolder.h"
#include "StartupShortcut.h"
#include "Win32Error.h"

#include <shlobj.h>

namespace {

enum ControlId : int { Image1 = 101, Button1, Button2, GroupBox1, RadioButton1, RadioButton2, Button3 };

struct PanelControl {
    ControlSpec control;
    void (TTillaroF::*onClick)();
};

// The panel as designed: 96 dots per inch, text height 12 pixels. The blank in
// the first two captions is the ideographic space U+3000.
const PanelControl kControls[] = {
    {{Image1, ControlKind::Image, 0, 8, 8, 33, 33, L"", 0, false}, nullptr},
    {{Button1, ControlKind::PushButton, 0, 120, 16, 75, 25, L"起\u3000動", WS_GROUP | WS_TABSTOP, false},
        &TTillaroF::Button1Click},
    {{Button2, ControlKind::PushButton, 0, 120, 56, 75, 25, L"停\u3000止", WS_TABSTOP, false},
        &TTillaroF::Button2Click},
    {{GroupBox1, ControlKind::GroupBox, 0, 8, 88, 193, 89, L"スタートアップ登録", WS_GROUP, false}, nullptr},
    {{RadioButton1, ControlKind::RadioButton, GroupBox1, 16, 24, 89, 17, L"パーソナル", WS_GROUP | WS_TABSTOP, true},
        nullptr},
    {{RadioButton2, ControlKind::RadioButton, GroupBox1, 120, 24, 49, 17, L"共通", 0, false}, nullptr},
    {{Button3, ControlKind::PushButton, GroupBox1, 32, 56, 129, 25, L"ショートカット登録", WS_GROUP | WS_TABSTOP, false},
        &TTillaroF::Button3Click},
};

constexpr FormDesign kDesign{L"ＭＳ Ｐゴシック", -12, SHIFTJIS_CHARSET, 211, 188};

constexpr COLORREF kLampRunning = RGB(255, 0, 0);
constexpr COLORREF kLampStopped = RGB(255, 255, 255);
constexpr wchar_t kLampRunningText[] = L"監視中";
constexpr wchar_t kLampStoppedText[] = L"停止中";

// The lamp follows monitors started or ended by any route within a second;
// a look is a few calls into the system, cheap enough twice a second.
constexpr UINT_PTR kLampTimer = 1;
constexpr UINT kLampLookEveryMs = 500;

std::vector<ControlSpec> ControlSpecs()
{
    std::vector<ControlSpec> controls;
    for (const PanelControl& row : kControls) {
        controls.push_back(row.control);
    }
    return controls;
}

std::wstring MonitorExePath()
{
    return std::wstring(path_parts::FolderPart(Application::ExePath())) + contract::MonitorExeName;
}

}  // namespace

TTillaroF::TTillaroF() : DesignedForm(kDesign, ControlSpecs())
{
}

Form::WindowSpec TTillaroF::Spec() const
{
    return WindowSpec{L"プロセス監視用コントロール", 188, 127, kDesign.clientWidth, kDesign.clientHeight,
        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | WS_EX_APPWINDOW,
        SW_SHOWNORMAL, L"TTillaroF"};
}

// The lamp shows the real state from the start, not an empty square.
void TTillaroF::FormCreate()
{
    CreateHandle();
    // The lamp never has the focus: a screen reader speaks its change only
    // as a live region's.
    image_control::MakePoliteLiveRegion(Control(Image1));
    RefreshLamp();
    CheckWin32(SetTimer(Window(), kLampTimer, kLampLookEveryMs, nullptr), "SetTimer");
}

void TTillaroF::FormRescaled()
{
    if (monitorRunning_) {
        PaintLamp(*monitorRunning_ ? kLampRunning : kLampStopped);
    }
}

void TTillaroF::OnCommand(WORD code, int id, HWND)
{
    if (code != BN_CLICKED) {
        return;
    }
    for (const PanelControl& row : kControls) {
        if (row.control.id == id && row.onClick != nullptr) {
            (this->*row.onClick)();
            // What the command did shows at once, not at the next tick.
            RefreshLamp();
        }
    }
}

void TTillaroF::OnTimer(UINT_PTR id)
{
    if (id == kLampTimer) {
        RefreshLamp();
    }
}

void TTillaroF::RefreshLamp()
{
    const bool running = ProbeInstanceLock();
    if (monitorRunning_ == running) {
        return;
    }
    monitorRunning_ = running;
    PaintLamp(running ? kLampRunning : kLampStopped);
    const HWND lamp = Control(Image1);
    const wchar_t* text = running ? kLampRunningText : kLampStoppedText;
    SetWindowTextW(lamp, text);
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, lamp, OBJID_CLIENT, CHILDID_SELF);
    NotifyWinEvent(kEventObjectLiveRegionChanged, lamp, OBJID_CLIENT, CHILDID_SELF);
    SetToolTip(lamp, text);
}

void TTillaroF::PaintLamp(COLORREF colour)
{
    image_control::Draw(Control(Image1), [colour](HDC dc, int width, int height) {
        const UniqueBrush brush(CreateSolidBrush(colour));
        const SelectedObject selectedBrush(dc, brush.get());
        const SelectedObject selectedPen(dc, GetStockObject(BLACK_PEN));
        Rectangle(dc, 0, 0, width, height);
    });
}

void TTillaroF::Button1Click()
{
    if (ProbeInstanceLock()) {
        ShowMessage(L"既に起動済みです");
        return;
    }
    if (!StartMonitor(MonitorExePath())) {
        ShowMessage(L"起動できませんでした");
    }
}

void TTillaroF::Button2Click()
{
    if (!ProbeInstanceLock()) {
        ShowMessage(L"起動していません");
        return;
    }
    const MonitorProcess monitor = FindMonitorProcessId();
    if (!monitor || !StopMonitorProcess(monitor)) {
        ShowMessage(L"停止できませんでした");
    }
}

void TTillaroF::Button3Click()
{
    const DWORD majorVersion = PlatformMajorVersion();
    const std::wstring exePath = MonitorExePath();
    const bool personal = SendMessageW(Control(RadioButton1), BM_GETCHECK, 0, 0) == BST_CHECKED;
    const std::wstring folder = GetSpecialFolder(personal ? CSIDL_STARTUP : CSIDL_COMMON_STARTUP, App().Window());
    // Without a folder the shortcut would land in the current drive's root.
    if (folder.empty() || !RegisterStartupShortcut(exePath, folder, majorVersion)) {
        ShowMessage(L"ショートカットの作成に失敗しました");
    }
}
