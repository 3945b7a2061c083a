#pragma once

#include "UniqueHandle.h"

#include <memory>
#include <thread>

class Session;

// Scripted mode: reads the script on a thread of its own each time a feeder
// sets the script's event, and so queues its events outside the caller's
// thread, as WMI's service makes events outside its clients. Stops on
// destruction.
class ScriptWatcher {
public:
    explicit ScriptWatcher(std::shared_ptr<Session> session);
    ScriptWatcher(const ScriptWatcher&) = delete;
    ScriptWatcher& operator=(const ScriptWatcher&) = delete;
    ~ScriptWatcher();

private:
    void Run();

    std::shared_ptr<Session> session_;
    UniqueKernelHandle stop_;
    std::thread thread_;
};
