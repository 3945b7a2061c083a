#include "Application.h"
#include "PanelHarness.h"
#include "TillaroForm.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <sddl.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Takes the lock for a few milliseconds again and again on a thread of its
// own, as looks at it would that came back to back, until it is destroyed.
class LockTaker {
public:
    LockTaker() : thread_([this] { Run(); }) {}
    LockTaker(const LockTaker&) = delete;
    LockTaker& operator=(const LockTaker&) = delete;
    ~LockTaker()
    {
        stop_ = true;
        thread_.join();
    }

    int Takes() const { return takes_; }

private:
    void Run()
    {
        while (!stop_) {
            const UniqueKernelHandle mutex(CreateMutexW(nullptr, FALSE, L"Vigilo"));
            const DWORD result = WaitForSingleObject(mutex.get(), 0);
            if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
                ++takes_;
                Sleep(5);
                ReleaseMutex(mutex.get());
            } else {
                Sleep(1);
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> takes_{0};
    std::thread thread_;
};

TEST(PanelLamp, LooksAtTheLockTurnNoMonitorAway)
{
    PanelFolder folder(L"taker");
    const LockTaker taker;
    ASSERT_TRUE(WaitUntil([&] { return taker.Takes() > 10; }));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const HANDLE monitor = folder.StartMonitor();
        const DWORD id = GetProcessId(monitor);
        const auto up = [&] {
            const HWND window = FindWindowW(nullptr, L"プロセス起動終了監視");
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            return window != nullptr && owner == id;
        };
        WaitUntil([&] { return up() || WaitForSingleObject(monitor, 0) == WAIT_OBJECT_0; });
        EXPECT_TRUE(up()) << "the monitor came up";
        EXPECT_EQ(WaitForSingleObject(monitor, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "and runs";
        TerminateProcess(monitor, 0);
        WaitForSingleObject(monitor, 5000);
    }
}

TEST(PanelLamp, AFreeLockStaysFreeAndALockThatMayNotBeOpenedIsHeld)
{
    const struct {
        const char* what;
        const wchar_t* security;  // of the lock this test makes
        bool owned;
        COLORREF lamp;
    } cases[] = {
        // A look waits on the lock and releases it; it asks for no more, and
        // never for all access, as creating the mutex does.
        {"free, all access but deletion and security granted", L"D:(D;;0xD0000;;;WD)(A;;GA;;;WD)", false, kWhite},
        // What a normal process meets when an elevated monitor holds the lock.
        {"held, denied to everyone, as an elevated monitor's", L"D:(D;;GA;;;WD)", true, kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PSECURITY_DESCRIPTOR security = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.security, SDDL_REVISION_1, &security, nullptr));
        SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
        const UniqueKernelHandle lock(CreateMutexW(&attributes, c.owned ? TRUE : FALSE, L"Vigilo"));
        LocalFree(security);
        ASSERT_TRUE(lock);
        PanelFolder folder(L"security");
        const Panel panel(folder);
        EXPECT_TRUE(panel.WaitForLamp(c.lamp));
        // A few looks more.
        Sleep(1500);
        EXPECT_EQ(panel.LampCentre(), c.lamp);
        if (!c.owned) {
            EXPECT_EQ(WaitForSingleObject(lock.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0))
                << "the panel's looks left the lock taken";
        }
        ReleaseMutex(lock.get());
    }
}

// Name changes of one window, as a screen reader hears of them.
class NameChanges {
public:
    explicit NameChanges(HWND window) : hook_(SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                                             &Heard, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT))
    {
        window_ = window;
        count_ = 0;
    }
    NameChanges(const NameChanges&) = delete;
    NameChanges& operator=(const NameChanges&) = delete;
    ~NameChanges() { UnhookWinEvent(hook_); }

    int Count() const { return count_; }

private:
    static void CALLBACK Heard(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD, DWORD)
    {
        if (window == window_ && object == OBJID_CLIENT && child == CHILDID_SELF) {
            ++count_;
        }
    }

    HWINEVENTHOOK hook_;
    static inline HWND window_ = nullptr;
    static inline int count_ = 0;
};

// The tooltip's text for a control, read in the form's own process.
std::wstring ToolTipText(HWND form, HWND control)
{
    HWND toolTip = nullptr;
    do {
        toolTip = FindWindowExW(nullptr, toolTip, TOOLTIPS_CLASSW, nullptr);
    } while (toolTip != nullptr && GetWindow(toolTip, GW_OWNER) != form);
    if (toolTip == nullptr) {
        return L"(no tooltip of the form)";
    }
    wchar_t text[64] = {};
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = form;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = text;
    SendMessageW(toolTip, TTM_GETTEXTW, 64, reinterpret_cast<LPARAM>(&tool));
    return text;
}

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s)
{
    return WaitUntil(
        [&] {
            App().ProcessMessages();
            return condition();
        },
        limit);
}

// The form in this process: the tooltip's text and the events a screen reader
// gets are seen only from inside.
TEST(PanelLamp, SaysItsStateInTextTooltipAndOneEventPerChange)
{
    PanelFolder folder(L"reader");
    if (App().Handle() == nullptr) {
        App().Initialize();
    }
    // A form of another test that closed here left its quit request, which
    // would keep the dispatch from ever reaching the timer.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    TTillaroF form;
    form.Create();
    form.Show();
    const HWND lamp = LampOf(form.Handle());
    const auto text = [&] {
        wchar_t buffer[64] = {};
        GetWindowTextW(lamp, buffer, 64);
        return std::wstring(buffer);
    };
    EXPECT_EQ(text(), L"停止中");
    EXPECT_EQ(ToolTipText(form.Handle(), lamp), L"停止中");

    const NameChanges changes(lamp);
    // Looks that find the same state paint and announce nothing.
    PumpUntil([] { return false; }, 2s);
    EXPECT_EQ(changes.Count(), 0);

    const HANDLE monitor = folder.StartMonitor();
    EXPECT_TRUE(PumpUntil([&] { return text() == L"監視中"; }));
    EXPECT_EQ(ToolTipText(form.Handle(), lamp), L"監視中");
    EXPECT_TRUE(PumpUntil([&] { return changes.Count() == 1; }));

    TerminateProcess(monitor, 0);
    EXPECT_TRUE(PumpUntil([&] { return text() == L"停止中"; }));
    EXPECT_EQ(ToolTipText(form.Handle(), lamp), L"停止中");
    EXPECT_TRUE(PumpUntil([&] { return changes.Count() == 2; }));
}

}  // namespace
