#include "Application.h"
#include "PanelHarness.h"
#include "TillaroForm.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <oleacc.h>
#include <sddl.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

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

constexpr DWORD kNameChange = 0x800C;        // EVENT_OBJECT_NAMECHANGE
constexpr DWORD kLiveRegionChange = 0x8019;  // EVENT_OBJECT_LIVEREGIONCHANGED

// The name and live-region changes of one window, in order, as a screen
// reader hears of them.
class LampEvents {
public:
    explicit LampEvents(HWND window)
        : hook_(SetWinEventHook(kNameChange, kLiveRegionChange, nullptr, &Heard, GetCurrentProcessId(), 0,
              WINEVENT_OUTOFCONTEXT))
    {
        window_ = window;
        heard_.clear();
    }
    LampEvents(const LampEvents&) = delete;
    LampEvents& operator=(const LampEvents&) = delete;
    ~LampEvents() { UnhookWinEvent(hook_); }

    const std::vector<DWORD>& Heard() const { return heard_; }

private:
    static void CALLBACK Heard(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD)
    {
        if (window == window_ && object == OBJID_CLIENT && child == CHILDID_SELF
            && (event == kNameChange || event == kLiveRegionChange)) {
            heard_.push_back(event);
        }
    }

    HWINEVENTHOOK hook_;
    static inline HWND window_ = nullptr;
    static inline std::vector<DWORD> heard_;
};

// Takes the place of the accessibility runtime's property service in this
// process and records what is asked of it. Wine's answers E_NOTIMPL, so the
// marks a screen reader would read cannot be read back here.
class AccPropRecorder : public IClassFactory, public IAccPropServices {
public:
    struct Call {
        const char* method;
        HWND window;
        DWORD object;
        DWORD child;
        GUID property;
        int count;      // properties cleared
        VARTYPE type;   // of the value set
        LONG value;
        bool windowAlive;
    };

    AccPropRecorder()
    {
        // CLSID_AccPropServices
        constexpr CLSID kClass = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
        registered_ = CoRegisterClassObject(
            kClass, static_cast<IClassFactory*>(this), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    }
    AccPropRecorder(const AccPropRecorder&) = delete;
    AccPropRecorder& operator=(const AccPropRecorder&) = delete;
    ~AccPropRecorder() { CoRevokeClassObject(cookie_); }

    HRESULT Registered() const { return registered_; }
    const std::vector<Call>& Calls() const { return calls_; }

    // Lives on the test's stack: no counting.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        // IID_IAccPropServices
        constexpr IID kServices = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
        } else if (iid == kServices) {
            *object = static_cast<IAccPropServices*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        return outer != nullptr ? CLASS_E_NOAGGREGATION : QueryInterface(iid, object);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

    STDMETHODIMP SetHwndProp(HWND window, DWORD object, DWORD child, MSAAPROPID property, VARIANT value) override
    {
        calls_.push_back({"SetHwndProp", window, object, child, property, 1, value.vt, value.vt == VT_I4 ? value.lVal : 0,
            IsWindow(window) != FALSE});
        return S_OK;
    }
    STDMETHODIMP ClearHwndProps(HWND window, DWORD object, DWORD child, const MSAAPROPID* properties, int count) override
    {
        calls_.push_back({"ClearHwndProps", window, object, child, count > 0 ? properties[0] : GUID{}, count, VT_EMPTY, 0,
            IsWindow(window) != FALSE});
        return S_OK;
    }

    // Nothing else is asked for.
    STDMETHODIMP SetPropValue(const BYTE*, DWORD, MSAAPROPID, VARIANT) override { return Unexpected("SetPropValue"); }
    STDMETHODIMP SetPropServer(const BYTE*, DWORD, const MSAAPROPID*, int, IAccPropServer*, AnnoScope) override
    {
        return Unexpected("SetPropServer");
    }
    STDMETHODIMP ClearProps(const BYTE*, DWORD, const MSAAPROPID*, int) override { return Unexpected("ClearProps"); }
    STDMETHODIMP SetHwndPropStr(HWND, DWORD, DWORD, MSAAPROPID, LPCWSTR) override { return Unexpected("SetHwndPropStr"); }
    STDMETHODIMP SetHwndPropServer(HWND, DWORD, DWORD, const MSAAPROPID*, int, IAccPropServer*, AnnoScope) override
    {
        return Unexpected("SetHwndPropServer");
    }
    STDMETHODIMP ComposeHwndIdentityString(HWND, DWORD, DWORD, BYTE**, DWORD*) override
    {
        return Unexpected("ComposeHwndIdentityString");
    }
    STDMETHODIMP DecomposeHwndIdentityString(const BYTE*, DWORD, HWND*, DWORD*, DWORD*) override
    {
        return Unexpected("DecomposeHwndIdentityString");
    }
    STDMETHODIMP SetHmenuProp(HMENU, DWORD, MSAAPROPID, VARIANT) override { return Unexpected("SetHmenuProp"); }
    STDMETHODIMP SetHmenuPropStr(HMENU, DWORD, MSAAPROPID, LPCWSTR) override { return Unexpected("SetHmenuPropStr"); }
    STDMETHODIMP SetHmenuPropServer(HMENU, DWORD, const MSAAPROPID*, int, IAccPropServer*, AnnoScope) override
    {
        return Unexpected("SetHmenuPropServer");
    }
    STDMETHODIMP ClearHmenuProps(HMENU, DWORD, const MSAAPROPID*, int) override { return Unexpected("ClearHmenuProps"); }
    STDMETHODIMP ComposeHmenuIdentityString(HMENU, DWORD, BYTE**, DWORD*) override
    {
        return Unexpected("ComposeHmenuIdentityString");
    }
    STDMETHODIMP DecomposeHmenuIdentityString(const BYTE*, DWORD, HMENU*, DWORD*) override
    {
        return Unexpected("DecomposeHmenuIdentityString");
    }

private:
    HRESULT Unexpected(const char* method)
    {
        calls_.push_back({method, nullptr, 0, 0, GUID{}, 0, VT_EMPTY, 0, false});
        return E_NOTIMPL;
    }

    HRESULT registered_;
    DWORD cookie_ = 0;
    std::vector<Call> calls_;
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

// The form in this process: the tooltip's text, the events a screen reader
// gets and the marks it reads are seen only from inside.
TEST(PanelLamp, SaysItsStateInTextTooltipAndAsAPoliteLiveRegion)
{
    PanelFolder folder(L"reader");
    if (App().Window() == nullptr) {
        App().Initialize();
    }
    // A form of another test that closed here left its quit request, which
    // would keep the dispatch from ever reaching the timer.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    const AccPropRecorder properties;
    ASSERT_EQ(properties.Registered(), S_OK);
    auto form = std::make_unique<TTillaroF>();
    form->Create();
    form->Show();
    const HWND lamp = LampOf(form->Window());

    // LiveSetting_Property_GUID, Polite: a change is spoken once the reader
    // has finished what it is saying, although the lamp never has the focus.
    constexpr GUID kLiveSetting = {0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
    ASSERT_EQ(properties.Calls().size(), 1u);
    const AccPropRecorder::Call& set = properties.Calls()[0];
    EXPECT_STREQ(set.method, "SetHwndProp");
    EXPECT_EQ(set.window, lamp);
    EXPECT_EQ(set.object, static_cast<DWORD>(OBJID_CLIENT));
    EXPECT_EQ(set.child, static_cast<DWORD>(CHILDID_SELF));
    EXPECT_TRUE(set.property == kLiveSetting);
    EXPECT_EQ(set.type, VT_I4);
    EXPECT_EQ(set.value, 1);

    const auto text = [&] {
        wchar_t buffer[64] = {};
        GetWindowTextW(lamp, buffer, 64);
        return std::wstring(buffer);
    };
    EXPECT_EQ(text(), L"停止中");
    EXPECT_EQ(ToolTipText(form->Window(), lamp), L"停止中");

    const LampEvents events(lamp);
    // Looks that find the same state paint and announce nothing.
    PumpUntil([] { return false; }, 2s);
    EXPECT_TRUE(events.Heard().empty());

    // Each change: the new name, then the live region's change that makes a
    // screen reader speak it.
    const HANDLE monitor = folder.StartMonitor();
    EXPECT_TRUE(PumpUntil([&] { return text() == L"監視中"; }));
    EXPECT_EQ(ToolTipText(form->Window(), lamp), L"監視中");
    EXPECT_TRUE(PumpUntil([&] { return events.Heard().size() >= 2; }));
    EXPECT_EQ(events.Heard(), (std::vector<DWORD>{kNameChange, kLiveRegionChange}));

    TerminateProcess(monitor, 0);
    EXPECT_TRUE(PumpUntil([&] { return text() == L"停止中"; }));
    EXPECT_EQ(ToolTipText(form->Window(), lamp), L"停止中");
    EXPECT_TRUE(PumpUntil([&] { return events.Heard().size() >= 4; }));
    EXPECT_EQ(events.Heard(), (std::vector<DWORD>{kNameChange, kLiveRegionChange, kNameChange, kLiveRegionChange}));

    // The mark is taken away before the lamp's window goes, whose handle the
    // system gives to the next window.
    form.reset();
    ASSERT_EQ(properties.Calls().size(), 2u);
    const AccPropRecorder::Call& cleared = properties.Calls()[1];
    EXPECT_STREQ(cleared.method, "ClearHwndProps");
    EXPECT_EQ(cleared.window, lamp);
    EXPECT_TRUE(cleared.windowAlive);
    EXPECT_EQ(cleared.object, static_cast<DWORD>(OBJID_CLIENT));
    EXPECT_EQ(cleared.child, static_cast<DWORD>(CHILDID_SELF));
    EXPECT_EQ(cleared.count, 1);
    EXPECT_TRUE(cleared.property == kLiveSetting);
}

}  // namespace
