#include "TrayIcon.h"

#include "Application.h"
#include "Contract.h"
#include "LogPace.h"
#include "Resource.h"
#include "SlimLock.h"
#include "UniqueHandle.h"

#include <cwchar>
#include <memory>
#include <mutex>

NOTIFYICONDATAW TrayIconData;

namespace {

constexpr ULONGLONG kRetryIntervalMs = 2000;
constexpr ULONGLONG kRetryPeriodMs = 120000;

// Shared by the window's thread, which asks, and the tray's thread, which
// makes the calls. A thread that a stop stopped waiting for keeps its share,
// and with it the icon, until its last call returns.
struct TrayCalls {
    // A copy of TrayIconData, read only by the tray's thread.
    NOTIFYICONDATAW record{};
    UniqueIcon icon;

    SlimLock mutex;
    CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
    bool addAsked = false;
    bool removeAsked = false;
    // The last add was refused; it may be asked again from answerTick on.
    bool refused = false;
    ULONGLONG answerTick = 0;
};

// The shell answers an add within a time-out of its own; an add that timed
// out may have been carried out all the same, and every later add would then
// fail as a duplicate. Only an icon that is there can be modified.
bool AddNow(NOTIFYICONDATAW& record)
{
    return Shell_NotifyIconW(NIM_ADD, &record) != FALSE || Shell_NotifyIconW(NIM_MODIFY, &record) != FALSE;
}

// One call at a time, in the order asked: a removal goes to the shell only
// after an add that still waits there, so the icon cannot come back after it.
// A removal ends the thread, whatever else was asked.
DWORD WINAPI RunTrayCalls(void* parameter)
{
    const std::unique_ptr<std::shared_ptr<TrayCalls>> share(static_cast<std::shared_ptr<TrayCalls>*>(parameter));
    TrayCalls& calls = **share;
    for (;;) {
        bool removing = false;
        {
            std::lock_guard lock(calls.mutex);
            while (!calls.addAsked && !calls.removeAsked) {
                calls.mutex.Wait(calls.wake);
            }
            removing = calls.removeAsked;
            calls.addAsked = false;
            calls.refused = false;
        }
        if (removing) {
            Shell_NotifyIconW(NIM_DELETE, &calls.record);
            return 0;
        }
        const bool added = AddNow(calls.record);
        std::lock_guard lock(calls.mutex);
        calls.refused = !added;
        calls.answerTick = GetTickCount64();
    }
}

// The window's side: the tray's thread from the first add to the removal.
class TrayThread {
public:
    TrayThread() = default;
    TrayThread(const TrayThread&) = delete;
    TrayThread& operator=(const TrayThread&) = delete;
    // Every way the process ends in order passes RemoveTrayIcon; this is for
    // one that does not.
    ~TrayThread() { Stop(); }

    // Without a thread of its own the monitor shows no icon: the watch matters more.
    bool Start(const NOTIFYICONDATAW& record, UniqueIcon icon)
    {
        auto calls = std::make_shared<TrayCalls>();
        calls->record = record;
        calls->icon = std::move(icon);
        auto share = std::make_unique<std::shared_ptr<TrayCalls>>(calls);
        thread_.reset(CreateThread(nullptr, 0, &RunTrayCalls, share.get(), 0, nullptr));
        if (!thread_) {
            return false;
        }
        share.release();
        calls_ = std::move(calls);
        return true;
    }

    // An add asked while another waits in the shell follows it: after a shell
    // restart the icon must reach the new one.
    void AskAdd()
    {
        if (!calls_) {
            return;
        }
        retryEndTick_ = GetTickCount64() + kRetryPeriodMs;
        std::lock_guard lock(calls_->mutex);
        calls_->addAsked = true;
        WakeConditionVariable(&calls_->wake);
    }

    void RetryIfDue()
    {
        if (!calls_) {
            return;
        }
        const ULONGLONG now = GetTickCount64();
        std::lock_guard lock(calls_->mutex);
        if (!calls_->refused || now < calls_->answerTick + kRetryIntervalMs) {
            return;
        }
        calls_->refused = false;
        if (now < retryEndTick_) {
            calls_->addAsked = true;
            WakeConditionVariable(&calls_->wake);
        }
    }

    // A thread still waiting in the shell after the bound is left to end by
    // itself after its removal, or with the process, which it does not hold.
    void Stop()
    {
        if (!calls_) {
            return;
        }
        {
            std::lock_guard lock(calls_->mutex);
            calls_->removeAsked = true;
            WakeConditionVariable(&calls_->wake);
        }
        // Its share of the panel's 5 s wait is in the stops' budgets.
        WaitForSingleObject(thread_.get(), static_cast<DWORD>(kLogPace.trayRemoval.count()));
        thread_.reset();
        calls_.reset();
    }

private:
    std::shared_ptr<TrayCalls> calls_;
    UniqueKernelHandle thread_;
    ULONGLONG retryEndTick_ = 0;
};

TrayThread tray;

}  // namespace

void AddTrayIcon()
{
    // The small size for the system's DPI. The icon holds an image of each
    // size the notification area asks for up to 200 %, so none is scaled;
    // the common controls' loader would do no better and costs the monitor
    // its own copy of that library for the whole session.
    UniqueIcon icon(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAIN), IMAGE_ICON,
        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR)));

    TrayIconData = NOTIFYICONDATAW{};
    // The first layout: identifier, callback, icon and tip are all we use.
    TrayIconData.cbSize = NOTIFYICONDATAW_V1_SIZE;
    TrayIconData.hWnd = App().Window();
    TrayIconData.uID = 1;
    TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    TrayIconData.uCallbackMessage = WM_TRAYNOTIFY;
    TrayIconData.hIcon = icon.get();
    constexpr size_t kTipLength = sizeof TrayIconData.szTip / sizeof TrayIconData.szTip[0];
    std::wcsncpy(TrayIconData.szTip, contract::MonitorTitle, kTipLength - 1);
    if (!tray.Start(TrayIconData, std::move(icon))) {
        TrayIconData.hIcon = nullptr;
        return;
    }
    tray.AskAdd();
}

void RestoreTrayIcon()
{
    tray.AskAdd();
}

void RetryTrayIcon()
{
    tray.RetryIfDue();
}

void RemoveTrayIcon()
{
    tray.Stop();
    TrayIconData.hIcon = nullptr;
}
