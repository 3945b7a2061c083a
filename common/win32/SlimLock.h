#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>

// The system's slim lock, for std::lock_guard, with its condition variables.
// std::mutex and std::condition_variable bring std::system_error and its
// texts along (std::unique_lock alone about 10 KB), in a program that must
// stay within 200 KB.
class SlimLock {
public:
    SlimLock() = default;
    SlimLock(const SlimLock&) = delete;
    SlimLock& operator=(const SlimLock&) = delete;

    void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
    void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }

    // Waits, unlocked, until woken or `milliseconds` have passed; the caller
    // holds the lock, and holds it again on return.
    void Wait(CONDITION_VARIABLE& condition, DWORD milliseconds = INFINITE) noexcept
    {
        SleepConditionVariableSRW(&condition, &lock_, milliseconds, 0);
    }

    // The same until `deadline`; the largest time point waits without end.
    void WaitUntil(CONDITION_VARIABLE& condition, std::chrono::steady_clock::time_point deadline) noexcept
    {
        DWORD milliseconds = INFINITE;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            milliseconds = left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
        }
        Wait(condition, milliseconds);
    }

    // Lets the held lock go for a scope: a call that may take long.
    class Unlocked {
    public:
        explicit Unlocked(SlimLock& lock) noexcept : lock_(lock) { lock_.unlock(); }
        ~Unlocked() { lock_.lock(); }
        Unlocked(const Unlocked&) = delete;
        Unlocked& operator=(const Unlocked&) = delete;

    private:
        SlimLock& lock_;
    };

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};
