/*
 * Compares the panel's real windows with a table of design rectangles, scaled by the line height
 * of the panel's font over 12. ScreenDpi and TextHeightAt supply that height, Scaled applies it to
 * the design, PlacedBox measures a control as the system reports it, and ExpectLayout sets the two
 * side by side. One test measures a panel at the current resolution, another builds the form in
 * this process and sends it a new resolution. The last checks the window style, the initial choice
 * and the tab order.
 */
#include "Application.h"
#include "PanelHarness.h"
#include "TillaroForm.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The screen resolution this prefix was given (96 unless a test set another).
int ScreenDpi()
{
    // Stays in force when the registry value is missing, because RegGetValueW then leaves the
    // buffer alone; this is why its result is not looked at.
    DWORD dpi = 96;
    DWORD size = sizeof dpi;
    RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", RRF_RT_REG_DWORD, nullptr, &dpi, &size);
    return static_cast<int>(dpi);
}

// The height of a line of the panel's font at a resolution: what the panel
// scales its design by, against 12 pixels.
int TextHeightAt(int dpi)
{
    // A negative height asks for the character height without internal leading: 12 pixels at 96
    // dots per inch, MulDiv(12, 144, 96) = 18 at 144. The tmHeight returned below includes that
    // leading, so it can be larger.
    const HFONT font = CreateFontW(-MulDiv(12, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"ＭＳ Ｐゴシック");
    const HDC screen = GetDC(nullptr);
    const HGDIOBJ previous = SelectObject(screen, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    // The font has to leave the device context first, since DeleteObject fails on a font that is
    // still selected.
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    DeleteObject(font);
    return metrics.tmHeight;
}

struct Box {
    int left;
    int top;
    int width;
    int height;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box)
{
    return out << box.left << "," << box.top << " " << box.width << "x" << box.height;
}

// Edges scale, as the framework's form scaling moves them.
Box Scaled(const Box& design, int textHeight)
{
    const int left = MulDiv(design.left, textHeight, 12);
    const int top = MulDiv(design.top, textHeight, 12);
    // The size is the difference of two rounded edges, not a rounded size. At text height 16, a
    // top of 16 and a height of 25 give the edges 21 and 55, so 34, where 25 scaled alone would
    // give 33.
    return Box{left, top, MulDiv(design.left + design.width, textHeight, 12) - left,
        MulDiv(design.top + design.height, textHeight, 12) - top};
}

Box ClientBox(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    return Box{0, 0, client.right, client.bottom};
}

// A control's rectangle in its parent's client area.
Box PlacedBox(HWND control)
{
    RECT at;
    GetWindowRect(control, &at);
    // The RECT is passed as two points, so both corners move from screen to parent coordinates in
    // one call.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&at), 2);
    return Box{at.left, at.top, at.right - at.left, at.bottom - at.top};
}

struct DesignedControl {
    const wchar_t* caption;  // empty: the lamp
    const wchar_t* parent;   // null: the panel itself
    // Counted from the parent's client area, so the controls in the group box do not start from
    // the panel's corner.
    Box design;
};

// The panel as designed at 96 dots per inch with a 12-pixel text height.
const DesignedControl kDesign[] = {
    {L"", nullptr, {8, 8, 33, 33}},
    {L"起\u3000動", nullptr, {120, 16, 75, 25}},
    {L"停\u3000止", nullptr, {120, 56, 75, 25}},
    {L"スタートアップ登録", nullptr, {8, 88, 193, 89}},
    {L"パーソナル", L"スタートアップ登録", {16, 24, 89, 17}},
    {L"共通", L"スタートアップ登録", {120, 24, 49, 17}},
    {L"ショートカット登録", L"スタートアップ登録", {32, 56, 129, 25}},
};
constexpr Box kDesignClient{0, 0, 211, 188};

void ExpectLayout(HWND form, int textHeight)
{
    EXPECT_EQ(ClientBox(form), Scaled(kDesignClient, textHeight));
    for (const DesignedControl& control : kDesign) {
        SCOPED_TRACE(testing::Message() << "control " << testing::PrintToString(std::wstring(control.caption)));
        const HWND window = *control.caption != L'\0' ? ControlByCaption(form, control.caption) : LampOf(form);
        // A missing control ends this function, as the checks below need its handle; the calling
        // test carries on.
        ASSERT_NE(window, nullptr);
        const HWND expectedParent = control.parent == nullptr ? form : ControlByCaption(form, control.parent);
        EXPECT_EQ(GetParent(window), expectedParent);
        EXPECT_EQ(PlacedBox(window), Scaled(control.design, textHeight));
    }
}

class PanelLayout : public testing::Test {
protected:
    // Declared before a test body opens or measures a window, so that rectangles and pixels are
    // real ones and not scaled by the system.
    PanelLayout() { SetProcessDPIAware(); }
    PanelFolder folder_{L"layout"};
};

TEST_F(PanelLayout, IsTheDesignScaledByTextHeight)
{
    Panel panel(folder_);
    const int textHeight = TextHeightAt(ScreenDpi());
    SCOPED_TRACE(testing::Message() << "dpi " << ScreenDpi() << ", text height " << textHeight);
    ExpectLayout(panel.Window(), textHeight);
}

// The form in this process: the system passes WM_DPICHANGED's rectangle to
// the window's own process only.
TEST_F(PanelLayout, FollowsAChangeOfResolution)
{
    App().Initialize();
    TTillaroF form;
    form.Create();
    form.Show();
    // Differs from the current resolution in either case, so the message brings a real change.
    const int dpi = ScreenDpi() == 96 ? 144 : 96;
    RECT suggested{300, 200, 700, 600};
    // SendMessageW returns once the form has handled the message, so the layout can be checked at
    // once. The suggested 400 by 400 size is not compared, just the position; the expected size
    // comes from the text height.
    SendMessageW(form.Window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    ExpectLayout(form.Window(), TextHeightAt(dpi));
    RECT at;
    GetWindowRect(form.Window(), &at);
    EXPECT_EQ(at.left, 300);
    EXPECT_EQ(at.top, 200);

    // The lamp is drawn anew at its new size, outline included.
    UpdateWindow(form.Window());
    App().ProcessMessages();
    const HWND lamp = LampOf(form.Window());
    RECT client;
    GetClientRect(lamp, &client);
    // The right and bottom of a client rectangle lie just outside it, hence the 1 taken off for
    // the corner pixel.
    EXPECT_EQ(ScreenPixel(lamp, POINT{client.right - 1, client.bottom - 1}), kBlack);
    EXPECT_EQ(ScreenPixel(lamp, POINT{client.right / 2, client.bottom / 2}), kWhite);
}

TEST_F(PanelLayout, IsAFixedDialogWithItsCaptionsAndTabOrder)
{
    Panel panel(folder_);
    wchar_t caption[64] = {};
    GetWindowTextW(panel.Window(), caption, 64);
    EXPECT_STREQ(caption, L"プロセス監視用コントロール");
    const LONG style = GetWindowLongW(panel.Window(), GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

    // The application window carries the application title.
    EXPECT_NE(FindWindowW(nullptr, kPanelTitle), nullptr);

    const HWND personal = panel.ControlByCaption(L"パーソナル");
    const HWND common = panel.ControlByCaption(L"共通");
    EXPECT_EQ(SendMessageW(personal, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(common, BM_GETCHECK, 0, 0), BST_UNCHECKED);

    // 共通 is left out: from パーソナル, the checked button of the pair, the tab key has to go straight
    // on to the register button.
    const std::vector<HWND> tabOrder{panel.ControlByCaption(L"起\u3000動"), panel.ControlByCaption(L"停\u3000止"),
        personal, panel.ControlByCaption(L"ショートカット登録")};
    for (size_t i = 0; i < tabOrder.size(); ++i) {
        // The remainder closes the ring: after index 3 the next stop expected is index 0.
        EXPECT_EQ(GetNextDlgTabItem(panel.Window(), tabOrder[i], FALSE), tabOrder[(i + 1) % tabOrder.size()])
            << "after tab stop " << i;
    }
}

}  // namespace
