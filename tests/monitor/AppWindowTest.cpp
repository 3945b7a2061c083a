#include "AppWindow.h"
#include "Application.h"
#include "DesktopProbe.h"
#include "FakeNotificationArea.h"
#include "ProcessThreads.h"
#include "TrayIcon.h"

#include <gtest/gtest.h>

#include <vector>

// The application window and the tray icon in this test's own process, which
// links the monitor's resources, so that the icon's life can be watched.

namespace {

using namespace std::chrono_literals;

class RecordedSessionEnd : public SessionEndHandler {
public:
    void HandleEndSession(bool ending) noexcept override { notices.push_back(ending); }
    void HandleClose() noexcept override { windowAtClose.push_back(IsWindow(App().Window()) != FALSE); }
    std::vector<bool> notices;
    std::vector<bool> windowAtClose;
};

class AppWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        App().Initialize();
        PrepareAppWindow(sessionEnd);
    }

    static RecordedSessionEnd sessionEnd;
};

RecordedSessionEnd AppWindowTest::sessionEnd;

bool IconExists(HICON icon)
{
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) {
        return false;
    }
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return true;
}

TEST_F(AppWindowTest, IconIsLoadedOnceAtTheSmallSizeAndDestroyedAtTheEnd)
{
    FakeNotificationArea tray;
    AddTrayIcon();
    const HICON icon = TrayIconData.hIcon;
    ASSERT_TRUE(IconExists(icon));
    // The calls come from the tray's own thread.
    ASSERT_TRUE(WaitUntil([&] { return tray.Shows(App().Window(), 1); }));

    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    for (int restart = 0; restart < 3; ++restart) {
        tray.Restart();
        SendMessageW(App().Window(), taskbarCreated, 0, 0);
        ASSERT_TRUE(WaitUntil([&] { return tray.Shows(App().Window(), 1); })) << restart;
    }
    EXPECT_EQ(TrayIconData.hIcon, icon) << "the same icon for every re-add";
    ASSERT_TRUE(IconExists(icon));
    ASSERT_EQ(tray.Calls().size(), 4u);
    for (const auto& call : tray.Calls()) {
        EXPECT_EQ(call.message, static_cast<DWORD>(NIM_ADD));
        EXPECT_EQ(call.iconWidth, static_cast<UINT>(GetSystemMetrics(SM_CXSMICON)));
        EXPECT_EQ(call.iconHeight, static_cast<UINT>(GetSystemMetrics(SM_CYSMICON)));
    }

    RemoveTrayIcon();
    EXPECT_FALSE(IconExists(icon)) << "destroyed with the tray icon";
    ASSERT_EQ(tray.Calls().size(), 5u);
    EXPECT_EQ(tray.Calls().back().message, static_cast<DWORD>(NIM_DELETE));
}

// Threads of this process that have not ended.
size_t LivingThreads()
{
    return ThreadsOf(GetCurrentProcessId()).size();
}

// The tray's thread runs while a call waits for the shell's answer and ends
// once it is answered; the next call asked starts another.
TEST_F(AppWindowTest, TraysThreadLivesOnlyWhileTheShellHasACallToAnswer)
{
    FakeNotificationArea tray;
    tray.AnswerAfter(3s);
    const size_t idle = LivingThreads();
    AddTrayIcon();
    EXPECT_EQ(LivingThreads(), idle + 1) << "the add waits for the shell's answer";
    ASSERT_TRUE(WaitUntil([&] { return tray.Shows(App().Window(), 1); }));
    EXPECT_TRUE(WaitUntil([&] { return LivingThreads() == idle; })) << "ended once the add was answered";

    tray.Restart();
    SendMessageW(App().Window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_EQ(LivingThreads(), idle + 1) << "the re-add starts one again";
    ASSERT_TRUE(WaitUntil([&] { return tray.Shows(App().Window(), 1); }));
    EXPECT_TRUE(WaitUntil([&] { return LivingThreads() == idle; }));

    tray.AnswerAfter(0ms);
    RemoveTrayIcon();
    EXPECT_FALSE(tray.Shows(App().Window(), 1));
    EXPECT_EQ(LivingThreads(), idle) << "the removal's thread was waited for";
}

TEST_F(AppWindowTest, OnlyTheEndOfTheSessionReachesTheForm)
{
    sessionEnd.notices.clear();
    // The query only consents: a logoff may still be cancelled.
    EXPECT_EQ(SendMessageW(App().Window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_TRUE(sessionEnd.notices.empty());
    SendMessageW(App().Window(), WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    SendMessageW(App().Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(sessionEnd.notices, (std::vector<bool>{false, true}));
}

// Last: the window goes. The panel terminates the monitor once it has gone,
// so the form hears of the close while the window is still there.
TEST_F(AppWindowTest, CloseReachesTheFormBeforeTheWindowGoes)
{
    const HWND window = App().Window();
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(sessionEnd.windowAtClose, (std::vector<bool>{true}));
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace
