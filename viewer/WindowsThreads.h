#pragma once

#include "Threads.h"

// The core's threads and locks on Windows: the system's slim lock and
// condition variable, and CreateThread; not the C++ library's, which bring
// winpthreads and std::system_error into a program that must stay small.
class WindowsThreads : public log_view::Threads {
public:
    std::unique_ptr<log_view::Mutex> NewMutex() override;
    std::unique_ptr<log_view::Condition> NewCondition() override;
    void Start(std::function<void()> body) override;
};
