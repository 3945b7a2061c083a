#include "TillaroForm.h"

#include "Application.h"
#include "Contract.h"
#include "Gdi.h"
#include "ImageControl.h"
#include "InstanceProbe.h"
#include "MessageDialog.h"
#include "MonitorProcess.h"
#include "PathParts.h"
#include "SpecialFolder.h"
#include "StartupShortcut.h"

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
    PaintLamp(ProbeInstanceLock() ? kLampRunning : kLampStopped);
}

void TTillaroF::FormRescaled()
{
    if (lampColour_) {
        PaintLamp(*lampColour_);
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
        }
    }
}

void TTillaroF::PaintLamp(COLORREF colour)
{
    lampColour_ = colour;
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
        return;
    }
    PaintLamp(kLampRunning);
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
        return;
    }
    PaintLamp(kLampStopped);
}

void TTillaroF::Button3Click()
{
    const DWORD majorVersion = PlatformMajorVersion();
    const std::wstring exePath = MonitorExePath();
    const bool personal = SendMessageW(Control(RadioButton1), BM_GETCHECK, 0, 0) == BST_CHECKED;
    const std::wstring folder = GetSpecialFolder(personal ? CSIDL_STARTUP : CSIDL_COMMON_STARTUP, App().Handle());
    // Without a folder the shortcut would land in the current drive's root.
    if (folder.empty() || !RegisterStartupShortcut(exePath, folder, majorVersion)) {
        ShowMessage(L"ショートカットの作成に失敗しました");
    }
}
