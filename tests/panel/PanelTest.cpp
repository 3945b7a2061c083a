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

// A stop can take seconds, each of its waits up to its bound: meanwhile the
// panel goes on dispatching its messages, so that it repaints and answers.
// Its WM_NULL is sampled while the monitor's window stays, each sample
// bounded at a second; then the stop ends the monitor all the same.
TEST(Panel, AnswersWhileAStopWaitsForTheMonitorToGo)
{
    PanelFolder folder(L"slowstop", PanelFolder::Monitor::SlowToGo);
    const HANDLE monitor = folder.StartMonitor();
    ASSERT_TRUE(WaitUntil([] { return MonitorWindowUp(); }));
    const Panel panel(folder);
    ASSERT_TRUE(panel.WaitForLamp(kRed));

    panel.Click(kStop);
    int unanswered = 0;
    for (int sample = 0; sample < 15; ++sample) {
        Sleep(100);
        unanswered += Answers(panel.Window(), 1s) ? 0 : 1;
    }
    EXPECT_EQ(unanswered, 0) << "samples of WM_NULL the panel did not answer within 1 s during the stop";
    EXPECT_TRUE(Running(monitor)) << "the samples were not taken while the stop waited";

    EXPECT_EQ(WaitForExit(monitor), 0u);
    EXPECT_TRUE(panel.WaitForLamp(kWhite));
    EXPECT_EQ(panel.MessageBox(), nullptr);
}

TEST(Panel, TwoPanelsShareTheMonitor)
{
    PanelFolder folder(L"two");
    Panel first(folder);
    Panel second(folder);
    second.MoveTo(600, 127);
    first.Click(kStart);
    ASSERT_TRUE(first.WaitForLamp(kRed));

    // Each lamp tells the truth, whichever panel gave the command.
    EXPECT_TRUE(second.WaitForLamp(kRed));
    EXPECT_EQ(second.LampText(), L"監視中");

    second.Click(kStop);
    ASSERT_TRUE(second.WaitForLamp(kWhite));
    EXPECT_TRUE(WaitUntil([] { return MonitorProcessIds().empty(); }));
    EXPECT_TRUE(first.WaitForLamp(kWhite));
    EXPECT_EQ(first.LampText(), L"停止中");

    first.Click(kStart);
    ASSERT_TRUE(WaitUntil([] { return InstanceLockHeld(); }));
    EXPECT_TRUE(second.WaitForLamp(kRed));
    EXPECT_EQ(first.MessageBox(), nullptr);
    EXPECT_EQ(second.MessageBox(), nullptr);
}

TEST(Panel, LampsFollowAMonitorStartedAndEndedFromOutside)
{
    PanelFolder folder(L"outside");
    const Panel first(folder);
    const Panel second(folder);
    second.MoveTo(600, 127);
    const Panel* panels[] = {&first, &second};
    for (const Panel* panel : panels) {
        ASSERT_TRUE(panel->WaitForLamp(kWhite));
        EXPECT_EQ(panel->LampText(), L"停止中");
    }

    const HANDLE monitor = folder.StartMonitor();
    for (const Panel* panel : panels) {
        EXPECT_TRUE(panel->WaitForLamp(kRed));
        EXPECT_EQ(panel->LampText(), L"監視中");
    }

    TerminateProcess(monitor, 0);
    for (const Panel* panel : panels) {
        EXPECT_TRUE(panel->WaitForLamp(kWhite));
        EXPECT_EQ(panel->LampText(), L"停止中");
    }
    EXPECT_EQ(first.MessageBox(), nullptr);
    EXPECT_EQ(second.MessageBox(), nullptr);
}

// The lock held by this test process, with no monitor process to be found.
TEST(Panel, AStopThatFindsNoMonitorProcessIsReported)
{
    PanelFolder folder(L"nomonitor");
    const HeldInstanceLock lock;
    const Panel panel(folder);
    ASSERT_TRUE(panel.WaitForLamp(kRed));

    panel.Click(kStop);
    EXPECT_EQ(AnswerMessage(panel), L"停止できませんでした");
    EXPECT_EQ(panel.LampCentre(), kRed);
}

// The monitor beside the panel starts, not a Vigilo.exe in the current directory.
TEST(Panel, StartsTheMonitorFromItsOwnFolderWhateverTheCurrentDirectory)
{
    PanelFolder folder(L"elsewhere");
    const std::wstring decoy = folder.PlaceLookAlike(L"current\\Vigilo.exe");
    const Panel panel(folder.PanelPath(), folder.Path() + L"current\\");
    ASSERT_TRUE(panel.WaitForLamp(kWhite));

    panel.Click(kStart);
    EXPECT_TRUE(panel.WaitForLamp(kRed));
    EXPECT_EQ(panel.MessageBox(), nullptr);
    std::vector<std::wstring> started;
    for (const DWORD id : MonitorProcessIds()) {
        const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
        wchar_t path[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        QueryFullProcessImageNameW(process.get(), 0, path, &size);
        started.push_back(path);
    }
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(_wcsicmp(started[0].c_str(), decoy.c_str()), 0) << "the program in the current directory started";
    EXPECT_EQ(_wcsicmp(started[0].c_str(), folder.MonitorPath().c_str()), 0) << testing::PrintToString(started[0]);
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
    HWND Window() const { return window_; }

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
    EXPECT_TRUE(IsWindow(foreign.Window()));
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
