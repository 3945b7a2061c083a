#pragma once

#include "UniqueHandle.h"

#include <windows.h>

#include <shellapi.h>

#include <memory>

struct TrayCalls;

// The window's side: asks for the calls, and starts a tray's thread when none
// runs, from the first add to the removal.
class TrayThread {
public:
    TrayThread() = default;
    TrayThread(const TrayThread&) = delete;
    TrayThread& operator=(const TrayThread&) = delete;
    // Every way the process ends in order stops the thread; this is for one
    // that does not.
    ~TrayThread() { Stop(); }

    void Start(const NOTIFYICONDATAW& record, UniqueIcon icon);
    // An add asked while another waits in the shell follows it: after a shell
    // restart the icon must reach the new one.
    void AskAdd();
    void RetryIfDue();
    // A thread still waiting in the shell after the bound is left to end by
    // itself after its removal, or with the process, which it does not hold.
    void Stop();

private:
    // The running thread makes the call before it ends, or a new one does.
    void Ask(bool TrayCalls::*call);

    std::shared_ptr<TrayCalls> calls_;
    // The last thread started; closing it leaves an earlier one to end alone.
    UniqueKernelHandle thread_;
    ULONGLONG retryEndTick_ = 0;
};
