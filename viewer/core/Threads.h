#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

// The core's threads, locks and waits come from the program, as its files
// do: on Windows the system's own (an SRW lock, a condition variable,
// CreateThread), since the C++ library's threads bring winpthreads and
// std::system_error into a static program; natively the C++ library's.
namespace log_view {

using Deadline = std::chrono::steady_clock::time_point;

// Lower-case names, so that std::lock_guard takes it.
class Mutex {
public:
    virtual ~Mutex() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

class Condition {
public:
    virtual ~Condition() = default;
    // With `locked` held: lets it go, waits until woken or the deadline
    // passes (it may also return early), and takes it again.
    virtual void WaitUntil(Mutex& locked, Deadline deadline) = 0;
    virtual void NotifyAll() = 0;
};

class Threads {
public:
    virtual ~Threads() = default;
    virtual std::unique_ptr<Mutex> NewMutex() = 0;
    virtual std::unique_ptr<Condition> NewCondition() = 0;
    // Runs `body` on a new thread that nobody joins (the core waits for what
    // it needs through its own flags); throws when no thread can be made.
    virtual void Start(std::function<void()> body) = 0;
};

// std::unique_lock without its checks, whose errors bring std::system_error in.
class UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~UniqueLock()
    {
        if (owns_) {
            mutex_.unlock();
        }
    }
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock()
    {
        mutex_.lock();
        owns_ = true;
    }
    void unlock()
    {
        mutex_.unlock();
        owns_ = false;
    }
    Mutex& mutex() const { return mutex_; }

private:
    Mutex& mutex_;
    bool owns_ = true;
};

// Waits with `lock` held until `done` holds (true) or the deadline passes (false).
template <class Done>
bool WaitUntil(Condition& condition, UniqueLock& lock, Deadline deadline, Done done)
{
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        condition.WaitUntil(lock.mutex(), deadline);
    }
    return true;
}

}  // namespace log_view
