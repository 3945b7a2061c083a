#include "PanelHarness.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr wchar_t kStart[] = L"起\u3000動";
constexpr wchar_t kStop[] = L"停\u3000止";
// The text of the panel's message, once its caption is checked and OK pressed.
std::wstring AnswerMessage(const Panel& panel)
{
    const auto box = panel.AnswerMessageBox();
    if (!box) {
        return L"(no message box)";
    }
    EXPECT_EQ(box->caption, kPanelTitle);
    return box->text;
}

bool Running(HANDLE process)
{
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

TEST(Panel, LampShowsWhetherAMonitorRunsWhenThePanelOpens)
{
    PanelFolder folder(L"lamp");
    {
        Panel panel(folder);
        EXPECT_TRUE(panel.WaitForLamp(kWhite));
        EXPECT_EQ(panel.LampCorner(), kBlack);
        EXPECT_FALSE(InstanceLockHeld()) << "the probe must leave the lock free";
    }
    folder.StartMonitor();
    ASSERT_TRUE(WaitUntil([] { return InstanceLockHeld(); }));
    Panel panel(folder);
    EXPECT_TRUE(panel.WaitForLamp(kRed));
    EXPECT_EQ(panel.LampCorner(), kBlack);
    EXPECT_TRUE(InstanceLockHeld()) << "the probe must not take the monitor's lock";

    // The lamp is a picture the control keeps, not something drawn once.
    RedrawWindow(panel.Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(300);
    EXPECT_EQ(panel.LampCentre(), kRed);
    EXPECT_EQ(panel.LampCorner(), kBlack);
}

TEST(Panel, StartsAndStopsTheMonitor)
{
    PanelFolder folder(L"cycle");
    Panel panel(folder);
    ASSERT_TRUE(panel.WaitForLamp(kWhite));

    panel.Click(kStart);
    ASSERT_TRUE(panel.WaitForLamp(kRed));
    EXPECT_EQ(panel.LampCorner(), kBlack);
    EXPECT_EQ(MonitorProcessIds().size(), 1u);
    EXPECT_TRUE(InstanceLockHeld());
    EXPECT_EQ(panel.MessageBox(), nullptr);

    panel.Click(kStart);
    EXPECT_EQ(AnswerMessage(panel), L"既に起動済みです");
    EXPECT_EQ(panel.LampCentre(), kRed);
    EXPECT_EQ(MonitorProcessIds().size(), 1u);

    panel.Click(kStop);
    ASSERT_TRUE(panel.WaitForLamp(kWhite));
    EXPECT_TRUE(WaitUntil([] { return MonitorProcessIds().empty(); }));
    EXPECT_FALSE(InstanceLockHeld());
    EXPECT_EQ(panel.MessageBox(), nullptr);
    // Ended by termination: no stop record.
    EXPECT_EQ(folder.LogBytes().find("\x92\xE2\x8E\x7E"), std::string::npos);

    panel.Click(kStop);
    EXPECT_EQ(AnswerMessage(panel), L"起動していません");
    EXPECT_EQ(panel.LampCentre(), kWhite);

    // A start after the refused stop brings up a monitor that stays.
    panel.Click(kStart);
    ASSERT_TRUE(panel.WaitForLamp(kRed));
    Sleep(500);
    EXPECT_EQ(MonitorProcessIds().size(), 1u);
    EXPECT_TRUE(InstanceLockHeld());
}

TEST(Panel, TwoPanelsShareTheMonitor)
{
    PanelFolder folder(L"two");
    Panel first(folder);
    Panel second(folder);
    second.MoveTo(600, 127);
    first.Click(kStart);
    ASSERT_TRUE(first.WaitForLamp(kRed));

    second.Click(kStop);
    ASSERT_TRUE(second.WaitForLamp(kWhite));
    EXPECT_TRUE(WaitUntil([] { return MonitorProcessIds().empty(); }));
    // The other panel's lamp changes only with its own commands.
    EXPECT_EQ(first.LampCentre(), kRed);

    first.Click(kStart);
    ASSERT_TRUE(WaitUntil([] { return InstanceLockHeld(); }));
    EXPECT_EQ(first.MessageBox(), nullptr);
    EXPECT_EQ(second.MessageBox(), nullptr);
}

// A window of the test process with the monitor's title that ignores WM_CLOSE
// and remembers whether one came.
class ForeignWindow {
public:
    ForeignWindow()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"ForeignTitleWindow";
        RegisterClassW(&windowClass);
        window_ = CreateWindowExW(0, L"ForeignTitleWindow", L"プロセス起動終了監視", WS_POPUP, 0, 0, 10, 10, nullptr,
            nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~ForeignWindow() { DestroyWindow(window_); }

    // Dispatches what arrived; true when a WM_CLOSE was among it.
    bool ReceivedClose()
    {
        MSG message;
        while (PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        return closeSeen_;
    }
    HWND Handle() const { return window_; }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_CLOSE) {
            closeSeen_ = true;
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND window_;
    static inline bool closeSeen_ = false;
};

TEST(Panel, StopEndsOnlyTheMonitor)
{
    PanelFolder folder(L"alike");
    const HANDLE namedLike = folder.StartLookAlike(L"MyVigilo.exe");
    const HANDLE inFolderNamedLike = folder.StartLookAlike(L"VIGILO.EXE.old\\Other.exe");
    Panel panel(folder);
    panel.Click(kStart);
    ASSERT_TRUE(panel.WaitForLamp(kRed));
    // Made after the monitor's window, so that it comes first in a search by title.
    ForeignWindow foreign;

    panel.Click(kStop);
    ASSERT_TRUE(panel.WaitForLamp(kWhite));
    EXPECT_TRUE(WaitUntil([] { return MonitorProcessIds().empty(); }));
    EXPECT_TRUE(Running(namedLike));
    EXPECT_TRUE(Running(inFolderNamedLike));
    EXPECT_TRUE(IsWindow(foreign.Handle()));
    EXPECT_FALSE(foreign.ReceivedClose()) << "the close request is for the monitor's own window only";
}

TEST(Panel, AMonitorThatCannotBeStartedIsReported)
{
    const struct {
        const wchar_t* tag;
        PanelFolder::Monitor monitor;
    } cases[] = {
        {L"missing", PanelFolder::Monitor::Missing},
        {L"note", PanelFolder::Monitor::NotAProgram},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.monitor == PanelFolder::Monitor::Missing ? "missing" : "not a program"));
        PanelFolder folder(c.tag, c.monitor);
        Panel panel(folder);
        ASSERT_TRUE(panel.WaitForLamp(kWhite));
        panel.Click(kStart);
        EXPECT_EQ(AnswerMessage(panel), L"起動できませんでした");
        EXPECT_EQ(panel.LampCentre(), kWhite);
        EXPECT_FALSE(InstanceLockHeld());
    }
}

}  // namespace
