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
#include <new>
#include <utility>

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
    bool addAsked = false;
    bool removeAsked = false;
    // A thread answers what is asked and ends when nothing is; the window's
    // thread starts the next one.
    bool running = false;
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
// A removal is the last call, whatever else was asked.
DWORD WINAPI RunTrayCalls(void* parameter)
{
    const std::unique_ptr<std::shared_ptr<TrayCalls>> share(static_cast<std::shared_ptr<TrayCalls>*>(parameter));
    TrayCalls& calls = **share;
    for (;;) {
        bool removing = false;
        {
            std::lock_guard lock(calls.mutex);
            if (!calls.addAsked && !calls.removeAsked) {
                calls.running = false;
                return 0;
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

// The window's side: asks for the calls, and starts a tray's thread when none
// runs, from the first add to the removal.
class TrayThread {
public:
    TrayThread() = default;
    TrayThread(const TrayThread&) = delete;
    TrayThread& operator=(const TrayThread&) = delete;
    // Every way the process ends in order passes RemoveTrayIcon; this is for
    // one that does not.
    ~TrayThread() { Stop(); }

    void Start(const NOTIFYICONDATAW& record, UniqueIcon icon)
    {
        calls_ = std::make_shared<TrayCalls>();
        calls_->record = record;
        calls_->icon = std::move(icon);
    }

    // An add asked while another waits in the shell follows it: after a shell
    // restart the icon must reach the new one.
    void AskAdd()
    {
        if (!calls_) {
            return;
        }
        retryEndTick_ = GetTickCount64() + kRetryPeriodMs;
        Ask(&TrayCalls::addAsked);
    }

    void RetryIfDue()
    {
        if (!calls_) {
            return;
        }
        const ULONGLONG now = GetTickCount64();
        {
            std::lock_guard lock(calls_->mutex);
            if (!calls_->refused || now < calls_->answerTick + kRetryIntervalMs) {
                return;
            }
            calls_->refused = false;
        }
        if (now < retryEndTick_) {
            Ask(&TrayCalls::addAsked);
        }
    }

    // A thread still waiting in the shell after the bound is left to end by
    // itself after its removal, or with the process, which it does not hold.
    void Stop()
    {
        if (!calls_) {
            return;
        }
        Ask(&TrayCalls::removeAsked);
        if (thread_) {
            // Its share of the panel's 5 s wait is in the stops' budgets.
            WaitForSingleObject(thread_.get(), static_cast<DWORD>(kLogPace.trayRemoval.count()));
        }
        thread_.reset();
        calls_.reset();
    }

private:
    // The running thread makes the call before it ends, or a new one does.
    void Ask(bool TrayCalls::*call)
    {
        bool start = false;
        {
            std::lock_guard lock(calls_->mutex);
            (*calls_).*call = true;
            start = !std::exchange(calls_->running, true);
        }
        if (start) {
            StartThread();
        }
    }

    // Without a thread the monitor shows no icon for now, as when the shell
    // refuses it: the watch matters more, and the retries try again.
    void StartThread()
    {
        std::unique_ptr<std::shared_ptr<TrayCalls>> share(new (std::nothrow) std::shared_ptr<TrayCalls>(calls_));
        UniqueKernelHandle thread(share ? CreateThread(nullptr, 0, &RunTrayCalls, share.get(), 0, nullptr)
                                        : nullptr);
        if (!thread) {
            std::lock_guard lock(calls_->mutex);
            calls_->running = false;
            if (std::exchange(calls_->addAsked, false)) {
                calls_->refused = true;
                calls_->answerTick = GetTickCount64();
            }
            thread_.reset();
            return;
        }
        share.release();
        thread_ = std::move(thread);
    }

    std::shared_ptr<TrayCalls> calls_;
    // The last thread started; closing it leaves an earlier one to end alone.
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
    tray.Start(TrayIconData, std::move(icon));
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
