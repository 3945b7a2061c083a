#include "TrayThread.h"

#include "LogPace.h"
#include "SlimLock.h"

#include <mutex>
#include <new>
#include <utility>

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

namespace {

constexpr ULONGLONG kRetryIntervalMs = 2000;
constexpr ULONGLONG kRetryPeriodMs = 120000;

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

// Without a thread the monitor shows no icon for now, as when the shell
// refuses it: the watch matters more, and the retries try again. Returns the
// thread started, or none.
UniqueKernelHandle StartThread(const std::shared_ptr<TrayCalls>& calls)
{
    std::unique_ptr<std::shared_ptr<TrayCalls>> share(new (std::nothrow) std::shared_ptr<TrayCalls>(calls));
    UniqueKernelHandle thread(share ? CreateThread(nullptr, 0, &RunTrayCalls, share.get(), 0, nullptr)
                                    : nullptr);
    if (!thread) {
        std::lock_guard lock(calls->mutex);
        calls->running = false;
        if (std::exchange(calls->addAsked, false)) {
            calls->refused = true;
            calls->answerTick = GetTickCount64();
        }
        return thread;
    }
    share.release();
    return thread;
}

}  // namespace

void TrayThread::Start(const NOTIFYICONDATAW& record, UniqueIcon icon)
{
    calls_ = std::make_shared<TrayCalls>();
    calls_->record = record;
    calls_->icon = std::move(icon);
}

void TrayThread::AskAdd()
{
    if (!calls_) {
        return;
    }
    retryEndTick_ = GetTickCount64() + kRetryPeriodMs;
    Ask(&TrayCalls::addAsked);
}

void TrayThread::RetryIfDue()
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

void TrayThread::Stop()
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

void TrayThread::Ask(bool TrayCalls::*call)
{
    bool start = false;
    {
        std::lock_guard lock(calls_->mutex);
        (*calls_).*call = true;
        start = !std::exchange(calls_->running, true);
    }
    if (start) {
        thread_ = StartThread(calls_);
    }
}
