#include "WindowsThreads.h"

#include "SlimLock.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <windows.h>

#include <exception>

namespace {

class WindowsMutex : public log_view::Mutex {
public:
    void lock() override { lock_.lock(); }
    void unlock() override { lock_.unlock(); }
    SlimLock& Lock() noexcept { return lock_; }

private:
    SlimLock lock_;
};

class WindowsCondition : public log_view::Condition {
public:
    // The core's mutexes are all made by NewMutex below.
    void WaitUntil(log_view::Mutex& locked, log_view::Deadline deadline) override
    {
        static_cast<WindowsMutex&>(locked).Lock().WaitUntil(condition_, deadline);
    }
    void NotifyAll() override { WakeAllConditionVariable(&condition_); }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

// The body runs once and is deleted by its thread; an error that escaped the
// core's own handling ends the program, as an uncaught one on a thread does.
DWORD WINAPI RunBody(void* parameter)
{
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    try {
        (*body)();
    } catch (...) {
        std::terminate();
    }
    return 0;
}

}  // namespace

std::unique_ptr<log_view::Mutex> WindowsThreads::NewMutex()
{
    return std::make_unique<WindowsMutex>();
}

std::unique_ptr<log_view::Condition> WindowsThreads::NewCondition()
{
    return std::make_unique<WindowsCondition>();
}

void WindowsThreads::Start(std::function<void()> body)
{
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    const UniqueKernelHandle thread(CreateThread(nullptr, 0, &RunBody, owned.get(), 0, nullptr));
    if (!thread) {
        ThrowLastError("CreateThread");
    }
    // The thread owns the body now; nobody joins it.
    owned.release();
}
