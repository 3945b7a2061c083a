/*
 * Drives the panel with typed keys only and checks where the focus goes, what the keys press and
 * what happens after a message box closes. Keys go to whichever window is in the foreground, so
 * each test first brings the panel to the front and waits until it is active. The helpers name the
 * focused control by its caption, read from outside the panel's process, and poll because the
 * panel handles a key some time after it is typed.
 */
#include "LinkFile.h"
#include "PanelHarness.h"

#include "SpecialFolder.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;

constexpr wchar_t kStart[] = L"起\u3000動";
constexpr wchar_t kStop[] = L"停\u3000止";
constexpr wchar_t kPersonal[] = L"パーソナル";
constexpr wchar_t kCommon[] = L"共通";
constexpr wchar_t kRegister[] = L"ショートカット登録";

std::wstring CaptionOf(HWND window)
{
    wchar_t text[64] = {};
    GetWindowTextW(window, text, 64);
    return text;
}

// The caption of the panel's control that has the keyboard focus.
std::wstring FocusCaption(const Panel& panel)
{
    const HWND focus = panel.FocusedControl();
    // A focus outside the panel gives a text that matches no caption, so comparisons fail with a
    // readable message.
    return focus != nullptr && IsChild(panel.Window(), focus) ? CaptionOf(focus) : L"(no control of the panel)";
}

bool FocusIsOn(const Panel& panel, const std::wstring& caption)
{
    return WaitUntil([&] { return FocusCaption(panel) == caption; }, 5s);
}

// Types a key and gives the panel time to move the focus on.
std::wstring FocusAfterKey(const Panel& panel, WORD key, bool shift = false)
{
    // The old focus is taken before the key is typed, or a quick panel could move it unseen. If
    // the focus stays put, the wait runs out after five seconds and the old caption is returned.
    const HWND before = panel.FocusedControl();
    PressKey(key, shift);
    WaitUntil([&] { return panel.FocusedControl() != before; }, 5s);
    return FocusCaption(panel);
}

// The panel active in front, with the focus where it opens: on the start button.
void ExpectOpenedWithFocusOnStart(const Panel& panel)
{
    panel.Activate();
    EXPECT_TRUE(WaitUntil([&] { return panel.ActiveWindow() == panel.Window(); }, 5s));
    EXPECT_TRUE(FocusIsOn(panel, kStart)) << FocusCaption(panel);
}

// Tabs on until the control has the focus; false when it never comes.
bool TabTo(const Panel& panel, const std::wstring& caption)
{
    // Tab has four stops, so six steps are more than a full round; from the start button, the
    // register button is reached in three.
    for (int step = 0; step < 6 && FocusCaption(panel) != caption; ++step) {
        FocusAfterKey(panel, VK_TAB);
    }
    return FocusCaption(panel) == caption;
}

// The box's text, once it is closed with Enter, as a user would.
std::wstring CloseBoxWithEnter(const Panel& panel)
{
    const HWND box = panel.WaitForMessageBox();
    if (box == nullptr) {
        return L"(no message box)";
    }
    // Enter must not be typed before the box is in front, or it would go to another window. The
    // text is read before the key, while the box still exists.
    EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == box; }, 5s)) << "the box is in front";
    const std::wstring text = MessageBoxText(box);
    PressKey(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box); }, 5s));
    return text;
}

TEST(PanelKeyboard, OpensOnStartAndTabsThroughTheControlsInOrder)
{
    PanelFolder folder(L"tabs");
    const Panel panel(folder);
    ExpectOpenedWithFocusOnStart(panel);
    // The second radio button is missing from the list because the group is a single stop for Tab,
    // entered at its checked button.
    for (const wchar_t* next : {kStop, kPersonal, kRegister, kStart}) {
        EXPECT_EQ(FocusAfterKey(panel, VK_TAB), next);
    }
    for (const wchar_t* previous : {kRegister, kPersonal, kStop, kStart}) {
        EXPECT_EQ(FocusAfterKey(panel, VK_TAB, true), previous);
    }
}

TEST(PanelKeyboard, ArrowsChooseInTheGroupAndSpaceAndEnterPressButtons)
{
    PanelFolder folder(L"keys");
    const Panel panel(folder);
    ExpectOpenedWithFocusOnStart(panel);

    ASSERT_TRUE(TabTo(panel, kPersonal));
    EXPECT_EQ(FocusAfterKey(panel, VK_RIGHT), kCommon);
    // The arrow must check the button as well as move the focus; further down, the other button
    // must also lose its check.
    EXPECT_EQ(SendMessageW(panel.ControlByCaption(kCommon), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(FocusAfterKey(panel, VK_LEFT), kPersonal);
    EXPECT_EQ(SendMessageW(panel.ControlByCaption(kPersonal), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(panel.ControlByCaption(kCommon), BM_GETCHECK, 0, 0), BST_UNCHECKED);

    // Space presses the focused button: a stop with no monitor is refused.
    EXPECT_EQ(FocusAfterKey(panel, VK_TAB, true), kStop);
    PressKey(VK_SPACE);
    EXPECT_EQ(CloseBoxWithEnter(panel), L"起動していません");

    // Enter presses the focused button too.
    EXPECT_TRUE(FocusIsOn(panel, kStop));
    EXPECT_EQ(FocusAfterKey(panel, VK_UP), kStart) << "the arrows move between the two buttons of one group";
    PressKey(VK_RETURN);
    EXPECT_TRUE(panel.WaitForLamp(kRed));
    EXPECT_TRUE(InstanceLockHeld());
    EXPECT_EQ(panel.MessageBox(), nullptr);
}

TEST(PanelKeyboard, TheFocusedControlComesBackWhenThePanelIsActivatedAgain)
{
    PanelFolder folder(L"refocus");
    const Panel panel(folder);
    ExpectOpenedWithFocusOnStart(panel);
    ASSERT_TRUE(TabTo(panel, kPersonal));

    const Panel other(folder);
    other.MoveTo(600, 127);
    other.Activate();
    // The active window belongs to the panel's own thread, so it becomes null once the other
    // panel, a separate process, is in front.
    ASSERT_TRUE(WaitUntil([&] { return panel.ActiveWindow() == nullptr; }, 5s));

    panel.Activate();
    EXPECT_TRUE(WaitUntil([&] { return panel.ActiveWindow() == panel.Window(); }, 5s));
    EXPECT_TRUE(FocusIsOn(panel, kPersonal)) << FocusCaption(panel);
    EXPECT_EQ(FocusAfterKey(panel, VK_TAB), kRegister);
}

// A folder where a file of that name cannot be written: the shortcut's save fails.
class FolderInTheWay {
public:
    // A folder already has the file's name, so no file can be created there; the destructor frees
    // the name again.
    explicit FolderInTheWay(std::wstring path) : path_(std::move(path)) { CreateDirectoryW(path_.c_str(), nullptr); }
    FolderInTheWay(const FolderInTheWay&) = delete;
    FolderInTheWay& operator=(const FolderInTheWay&) = delete;
    ~FolderInTheWay() { RemoveDirectoryW(path_.c_str()); }

private:
    std::wstring path_;
};

TEST(PanelKeyboard, AfterEachBoxThePanelIsActiveWithTheFocusWhereItWas)
{
    // Each case brings about one message box. A held lock makes a start refuse; for a stop, the
    // same lock without a Vigilo.exe process leaves nothing to end. The shared_ptr<void> that
    // arrange returns remembers how to destroy the real object, so one type covers every
    // arrangement, and null means none is needed.
    const struct {
        const wchar_t* tag;
        PanelFolder::Monitor monitor;
        std::function<std::shared_ptr<void>()> arrange;
        const wchar_t* button;
        const wchar_t* text;  // null: the error report, whose text is the system's
    } cases[] = {
        {L"already", PanelFolder::Monitor::Real, [] { return std::make_shared<HeldInstanceLock>(); }, kStart,
            L"既に起動済みです"},
        {L"notrunning", PanelFolder::Monitor::Real, [] { return nullptr; }, kStop, L"起動していません"},
        {L"notfound", PanelFolder::Monitor::Real, [] { return std::make_shared<HeldInstanceLock>(); }, kStop,
            L"停止できませんでした"},
        {L"nostart", PanelFolder::Monitor::Missing, [] { return nullptr; }, kStart, L"起動できませんでした"},
        {L"nosave", PanelFolder::Monitor::Real,
            [] { return std::make_shared<FolderInTheWay>(GetSpecialFolder(CSIDL_STARTUP) + L"\\Vigilo.lnk"); },
            kRegister, L"ショートカットの作成に失敗しました"},
        {L"nolink", PanelFolder::Monitor::Real, [] { return std::make_shared<ShellLinkUnavailable>(); }, kRegister,
            nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(c.tag)));
        PanelFolder folder(c.tag, c.monitor);
        // Made before the panel, so the panel meets the condition from its start. Destruction runs
        // in reverse: the panel closes first, then the arrangement is undone, then the folder is
        // cleared.
        const std::shared_ptr<void> arranged = c.arrange();
        const Panel panel(folder);
        ExpectOpenedWithFocusOnStart(panel);
        ASSERT_TRUE(TabTo(panel, c.button));

        PressKey(VK_SPACE);
        const std::wstring text = CloseBoxWithEnter(panel);
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text);
        } else {
            // The wording comes from the system and may differ, so only the error code inside the
            // text is looked for.
            EXPECT_NE(text.find(L"(0x80040154)"), std::wstring::npos) << "the error report";
        }
        EXPECT_TRUE(WaitUntil([&] { return panel.ActiveWindow() == panel.Window(); }, 5s));
        EXPECT_TRUE(FocusIsOn(panel, c.button)) << FocusCaption(panel);
        // A control can have the focus and still not react to keys, so one more Tab proves that
        // keyboard handling works after the box.
        const HWND before = panel.FocusedControl();
        PressKey(VK_TAB);
        EXPECT_TRUE(WaitUntil([&] { return panel.FocusedControl() != before; }, 5s)) << "Tab moves the focus on";
        EXPECT_TRUE(IsChild(panel.Window(), panel.FocusedControl()));
    }
}

}  // namespace
