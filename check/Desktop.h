#pragma once

#include "SlimLock.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <windows.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// What the check needs of processes and windows: every wait is bounded.

// Polls `done` every few milliseconds until it holds or `limit` has passed;
// dispatches this thread's messages meanwhile.
bool WaitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done);

// The folder of this program, with a trailing backslash: the two programs
// are expected beside it, as the zip has them.
std::wstring ProgramFolder();

// True while some process holds the mutex "Vigilo", also one that this user
// may not open (an elevated monitor): the panel's own probe, which opens,
// never creates, and leaves the lock as it was.
bool MonitorLockHeld();

// The monitor's hidden application window, found by its title; null when none.
HWND MonitorWindow();

// The process that owns a window, opened to wait on and to terminate.
UniqueKernelHandle OpenWindowProcess(HWND window, DWORD* processId = nullptr);

// The programs the check starts, ended by the system when the check ends
// however it ends: the job's one handle is the check's, and the job kills
// what is in it when that handle closes. What a program in the job starts
// (the panel's monitor) is in it too; a monitor the user started never is.
class ProgramJob {
public:
    ProgramJob();
    ProgramJob(const ProgramJob&) = delete;
    ProgramJob& operator=(const ProgramJob&) = delete;

    HANDLE Handle() const { return job_.get(); }
    void Add(HANDLE process) const;
    // True when `process` is in this job (a monitor the check started, or one
    // a program of the check's started).
    bool Holds(HANDLE process) const;
    // Ends every program in the job and waits, at most `limit`, until none
    // runs: the termination itself is asynchronous, and a program caught
    // mid-write may still write until it has ended. False when some still ran
    // at the deadline.
    bool EndAll(std::chrono::milliseconds limit) const;

private:
    // How many processes of the job run now; nullopt when the system would
    // not tell (JOBOBJECT_BASIC_ACCOUNTING_INFORMATION's ActiveProcesses).
    std::optional<DWORD> Running() const;

    UniqueKernelHandle job_;
};

// The id of the process that owns a window; 0 for none.
DWORD WindowProcessId(HWND window);

// The program file a process runs; nullopt when the system would not tell.
std::optional<std::wstring> ProcessImagePath(HANDLE process);

// True when both paths name the same file (the same volume and file index),
// whatever way each spells it (a drive letter or a share's name, a short or
// a long name).
bool IsSameFile(const std::wstring& one, const std::wstring& other);

// A process made suspended and put in the job before its first instruction:
// nothing it does, nor anything it starts, can run outside the job. Its
// thread runs once Resume is called.
struct SuspendedProcess {
    UniqueKernelHandle process;
    UniqueKernelHandle thread;
    DWORD processId = 0;

    void Resume() const;
};
// `commandLine` whole; `flags` beside CREATE_SUSPENDED; `folder` null for the
// check's own current folder. Throws Win32Error.
SuspendedProcess StartSuspended(const std::wstring& path, std::wstring commandLine, const ProgramJob& job,
    DWORD flags, const wchar_t* folder);

// A program started as Explorer would (its own folder as current directory),
// in the job before it runs its first instruction; `arguments` after its
// quoted path on the command line.
UniqueKernelHandle StartProgram(const std::wstring& path, const ProgramJob& job, DWORD* processId = nullptr,
    const std::wstring& arguments = {});

// The window of a monitor the check started: titled as the monitor's, its
// process in `job` and running the very file `monitorPath` (however either
// path is spelt). Null when no such monitor runs. Only this monitor is
// credited with what a monitor does and only this one is stopped.
HWND OwnMonitorWindow(const ProgramJob& job, const std::wstring& monitorPath);

// Ends the check's own monitor, if one runs, as the panel would (its window
// asked to close, then its process ended), without the panel: the panel's
// stop would end whichever monitor runs. Waits at most 10 s; false when it
// still runs.
bool EndOwnMonitor(const ProgramJob& job, const std::wstring& monitorPath);

// The window of a monitor that is not the check's own; null when none shows one.
HWND OtherMonitorWindow(const ProgramJob& job, const std::wstring& monitorPath);

// Why a monitor that runs now is not the check's own: its program's path
// and that it was not started by the check, or that it shows no window
// (another user's); empty when no monitor but the check's own holds the lock.
std::wstring OtherMonitor(const ProgramJob& job, const std::wstring& monitorPath);

// The first visible top-level window of a process with the given class.
HWND FindProcessWindow(DWORD processId, const wchar_t* className);

// A child window by its exact caption (the panel's buttons) or class.
HWND FindChildByCaption(HWND parent, const std::wstring& caption);
HWND FindChildByClass(HWND parent, const std::wstring& className);

// Runs `work` on a thread of its own and waits for it at most `limit`: a call
// that may block (a read from a share that stopped answering, the shell's
// start) cannot hold the check beyond its deadline. nullopt when it has not
// returned by then; it then runs on, on its own, until it returns or the
// process ends, and its result is dropped. An exception of `work` is thrown
// here.
template <typename T>
std::optional<T> WithinLimit(std::chrono::milliseconds limit, std::function<T()> work);

// The text of a window.
std::wstring WindowText(HWND window);

template <typename T>
std::optional<T> WithinLimit(std::chrono::milliseconds limit, std::function<T()> work)
{
    // Shared with the thread, which may outlive this call.
    struct Shared {
        SlimLock lock;
        CONDITION_VARIABLE done = CONDITION_VARIABLE_INIT;
        std::function<T()> work;
        std::optional<T> result;
        std::exception_ptr error;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    shared->work = std::move(work);
    auto* owned = new std::shared_ptr<Shared>(shared);
    const auto run = [](void* data) -> DWORD {
        const std::unique_ptr<std::shared_ptr<Shared>> mine(static_cast<std::shared_ptr<Shared>*>(data));
        Shared& state = **mine;
        std::optional<T> result;
        std::exception_ptr error;
        try {
            result = state.work();
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard held(state.lock);
        state.result = std::move(result);
        state.error = error;
        state.finished = true;
        WakeAllConditionVariable(&state.done);
        return 0;
    };
    const UniqueKernelHandle thread(CreateThread(nullptr, 0, run, owned, 0, nullptr));
    if (!thread) {
        delete owned;
        ThrowLastError("CreateThread");
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::lock_guard held(shared->lock);
    while (!shared->finished && std::chrono::steady_clock::now() < deadline) {
        shared->lock.WaitUntil(shared->done, deadline);
    }
    if (!shared->finished) {
        return std::nullopt;
    }
    if (shared->error) {
        std::rethrow_exception(shared->error);
    }
    return std::move(shared->result);
}
