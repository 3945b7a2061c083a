/*
 * Implements the viewer core's thread interface with std::mutex, std::condition_variable and
 * detached std::thread.
 */
#pragma once

#include "Threads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

// The C++ library's threads for the viewer core's tests and its native
// bench; the program gives the system's own.
class StdThreads : public log_view::Threads {
public:
    std::unique_ptr<log_view::Mutex> NewMutex() override { return std::make_unique<StdMutex>(); }
    std::unique_ptr<log_view::Condition> NewCondition() override { return std::make_unique<StdCondition>(); }
    // Nobody can join the thread, so whatever the body uses must live until it returns.
    void Start(std::function<void()> body) override { std::thread(std::move(body)).detach(); }

private:
    struct StdMutex : log_view::Mutex {
        void lock() override { mutex.lock(); }
        void unlock() override { mutex.unlock(); }
        std::mutex mutex;
    };
    struct StdCondition : log_view::Condition {
        void WaitUntil(log_view::Mutex& locked, log_view::Deadline deadline) override
        {
            // The caller already holds the mutex, so the lock adopts it, and release() leaves it
            // locked for the caller where the destructor would unlock it. The cast is unchecked:
            // the mutex must come from NewMutex.
            std::unique_lock lock(static_cast<StdMutex&>(locked).mutex, std::adopt_lock);
            condition.wait_until(lock, deadline);
            lock.release();
        }
        void NotifyAll() override { condition.notify_all(); }
        std::condition_variable condition;
    };
};
