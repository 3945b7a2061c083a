/*
 * Starts programs inside a job that kills them when its handle closes, finds windows by title,
 * class or caption, and tells the check's own monitor from another one. A program is created
 * suspended, added to the job and only then resumed, so its children fall under the job too. Job
 * membership together with file identity decides whether a monitor is the check's own, and both
 * the stopping of a monitor and the reporting of a foreign one rest on that test. The window
 * searches pass a small struct through the enumeration's LPARAM and read the result from it
 * afterwards.
 */
#include "Desktop.h"

#include "Application.h"
#include "Contract.h"
#include "InstanceProbe.h"
#include "UiAutomation.h"
#include "Win32Error.h"

#include <thread>
#include <vector>

bool WaitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the deadline, so `done` is asked at least once even with a limit of zero,
        // and once more after the last sleep.
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        MSG message;
        // PeekMessageW also delivers messages sent from other threads, so a caller waiting on a
        // window of this thread is not held up by the polling.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::wstring ProgramFolder()
{
    const std::wstring path = Application::ExePath();
    return path.substr(0, path.rfind(L'\\') + 1);
}

bool MonitorLockHeld()
{
    return ProbeInstanceLock();
}

HWND MonitorWindow()
{
    return FindWindowW(nullptr, contract::MonitorTitle);
}

UniqueKernelHandle OpenWindowProcess(HWND window, DWORD* processId)
{
    const DWORD id = WindowProcessId(window);
    if (processId != nullptr) {
        *processId = id;
    }
    // A window that is already gone leaves the id at 0, which OpenProcess refuses; the caller then
    // gets an empty handle and must test it.
    return UniqueKernelHandle(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
}

DWORD WindowProcessId(HWND window)
{
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    return id;
}

std::optional<std::wstring> ProcessImagePath(HANDLE process)
{
    wchar_t path[32768];
    // Goes in as the buffer's capacity and comes back as the path's length without the terminator.
    DWORD size = 32768;
    if (!QueryFullProcessImageNameW(process, 0, path, &size)) {
        return std::nullopt;
    }
    return std::wstring(path, size);
}

namespace {

std::optional<BY_HANDLE_FILE_INFORMATION> FileIdentity(const std::wstring& path)
{
    // Asking for attributes only, and sharing everything, lets this open work on a program file
    // that is running.
    const UniqueFileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) {
        return std::nullopt;
    }
    return info;
}

}  // namespace

bool IsSameFile(const std::wstring& one, const std::wstring& other)
{
    const auto first = FileIdentity(one);
    const auto second = FileIdentity(other);
    // A path that cannot be opened matches nothing, not even itself, so a monitor whose file
    // cannot be identified is not taken for the check's own.
    return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber
        && first->nFileIndexHigh == second->nFileIndexHigh && first->nFileIndexLow == second->nFileIndexLow;
}

ProgramJob::ProgramJob() : job_(CreateJobObjectW(nullptr, nullptr))
{
    if (!job_) {
        ThrowLastError("CreateJobObjectW");
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    CheckWin32(SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits),
        "SetInformationJobObject");
}

void ProgramJob::Add(HANDLE process) const
{
    CheckWin32(AssignProcessToJobObject(job_.get(), process), "AssignProcessToJobObject");
}

bool ProgramJob::Holds(HANDLE process) const
{
    BOOL inJob = FALSE;
    // A failed query counts as not in the job, which keeps an unknown process from being ended as
    // the check's own.
    return IsProcessInJob(process, job_.get(), &inJob) && inJob;
}

std::optional<DWORD> ProgramJob::Running() const
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
            nullptr)) {
        return std::nullopt;
    }
    return accounting.ActiveProcesses;
}

bool ProgramJob::EndAll(std::chrono::milliseconds limit) const
{
    TerminateJobObject(job_.get(), ERROR_CANCELLED);
    // An unknown count is taken as 1, still running, so a failed query cannot pass for an empty
    // job.
    return WaitUntil(limit, [this] { return Running().value_or(1) == 0; });
}

void SuspendedProcess::Resume() const
{
    // ResumeThread returns the previous suspend count, 1 for a thread just created suspended; only
    // the largest DWORD means failure.
    CheckWin32(ResumeThread(thread.get()) != static_cast<DWORD>(-1), "ResumeThread");
}

SuspendedProcess StartSuspended(const std::wstring& path, std::wstring commandLine, const ProgramJob& job,
    DWORD flags, const wchar_t* folder)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, hence the by-value copy. No handles are
    // inherited: a child holding the job's handle would keep the job open after the check ends.
    CheckWin32(CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | flags,
                   nullptr, folder, &startup, &started),
        "CreateProcessW");
    SuspendedProcess made{UniqueKernelHandle(started.hProcess), UniqueKernelHandle(started.hThread),
        started.dwProcessId};
    try {
        job.Add(made.process.get());
    } catch (const Win32Error&) {
        // Outside the job nothing would end this suspended process with the check, so it is ended
        // here before the error goes on.
        TerminateProcess(made.process.get(), ERROR_CANCELLED);
        throw;
    }
    return made;
}

UniqueKernelHandle StartProgram(const std::wstring& path, const ProgramJob& job, DWORD* processId,
    const std::wstring& arguments)
{
    const std::wstring folder = path.substr(0, path.rfind(L'\\') + 1);
    // Path C:\x y\a.exe with arguments -q becomes "C:\x y\a.exe" -q; the quotes keep a path with
    // spaces in one piece.
    SuspendedProcess started = StartSuspended(path,
        L"\"" + path + L"\"" + (arguments.empty() ? L"" : L" " + arguments), job, 0, folder.c_str());
    started.Resume();
    if (processId != nullptr) {
        *processId = started.processId;
    }
    // Only the process handle is handed on; the thread's handle closes here, which does not stop
    // the thread.
    return std::move(started.process);
}

namespace {

struct TitledSearch {
    std::vector<HWND> found;
};

BOOL CALLBACK MatchMonitorTitle(HWND window, LPARAM data)
{
    if (WindowText(window) == contract::MonitorTitle) {
        reinterpret_cast<TitledSearch*>(data)->found.push_back(window);
    }
    // Goes on after a match, because the first window with this title may belong to someone else's
    // monitor.
    return TRUE;
}

// Every top-level window with the monitor's title, hidden ones too: a
// monitor the user started may show the same title as the check's own.
std::vector<HWND> MonitorWindows()
{
    TitledSearch search;
    EnumWindows(&MatchMonitorTitle, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

namespace {

// Whether a monitor's window is the check's own: its process in the job and
// running the very file beside the check.
bool IsOwnMonitor(HWND window, const ProgramJob& job, const std::wstring& monitorPath)
{
    // IsProcessInJob asks for PROCESS_QUERY_INFORMATION under Wine; a
    // process of the check's job grants it.
    const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, WindowProcessId(window)));
    if (!process || !job.Holds(process.get())) {
        return false;
    }
    const std::optional<std::wstring> image = ProcessImagePath(process.get());
    return image && IsSameFile(*image, monitorPath);
}

}  // namespace

HWND OwnMonitorWindow(const ProgramJob& job, const std::wstring& monitorPath)
{
    for (const HWND window : MonitorWindows()) {
        if (IsOwnMonitor(window, job, monitorPath)) {
            return window;
        }
    }
    return nullptr;
}

HWND OtherMonitorWindow(const ProgramJob& job, const std::wstring& monitorPath)
{
    for (const HWND window : MonitorWindows()) {
        // Also true for a window whose process could not be opened or whose program could not be
        // read: what cannot be shown to be the check's own counts as another's.
        if (!IsOwnMonitor(window, job, monitorPath)) {
            return window;
        }
    }
    return nullptr;
}

bool EndOwnMonitor(const ProgramJob& job, const std::wstring& monitorPath)
{
    const HWND window = OwnMonitorWindow(job, monitorPath);
    if (window == nullptr) {
        return true;
    }
    // Opened before the close request: once the window is gone its process can no longer be looked
    // up from it.
    const UniqueKernelHandle process = OpenWindowProcess(window);
    if (!process) {
        return false;
    }
    // As the panel's stop: the window closes itself on the request, and the
    // process, which writes nothing more after it, is then ended.
    PostMessageW(window, WM_CLOSE, 0, 0);
    // The result does not matter, since the process is ended either way. These 5 s and the 5 s
    // below make up the limit of 10 s.
    WaitUntil(std::chrono::seconds(5), [window] { return !IsWindow(window); });
    TerminateProcess(process.get(), 0);
    return WaitForSingleObject(process.get(), 5000) == WAIT_OBJECT_0;
}

std::wstring OtherMonitor(const ProgramJob& job, const std::wstring& monitorPath)
{
    const HWND window = OtherMonitorWindow(job, monitorPath);
    if (window == nullptr) {
        // The lock alone proves nothing, as the check's own monitor may be the one holding it;
        // only a held lock without an own window points to another.
        return MonitorLockHeld() && OwnMonitorWindow(job, monitorPath) == nullptr
            ? L"a monitor holds the lock but shows no window to this user (it may run as another user)"
            : L"";
    }
    const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, WindowProcessId(window)));
    const std::optional<std::wstring> image = process ? ProcessImagePath(process.get()) : std::nullopt;
    if (!image) {
        // Reads the thread's last error, so a Win32 call added between the failed one and this
        // line could change the reported cause.
        return L"a monitor the check did not start runs (its program could not be found: "
            + CallFailed(process ? "QueryFullProcessImageNameW" : "OpenProcess", LastErrorAsHResult()) + L")";
    }
    return L"a monitor the check did not start runs: " + *image
        + (IsSameFile(*image, monitorPath) ? L"" : L", not the " + monitorPath + L" beside the check");
}

namespace {

struct WindowSearch {
    DWORD processId;
    const wchar_t* className;
    HWND found;
};

BOOL CALLBACK MatchTopLevel(HWND window, LPARAM data)
{
    auto& search = *reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (owner == search.processId && IsWindowVisible(window) && std::wstring(name) == search.className) {
        search.found = window;
        // FALSE ends the enumeration at the first match and makes EnumWindows itself return FALSE,
        // so callers look at `found` and not at its return value.
        return FALSE;
    }
    return TRUE;
}

struct ChildSearch {
    const std::wstring* caption;
    const std::wstring* className;
    HWND found;
};

BOOL CALLBACK MatchChild(HWND window, LPARAM data)
{
    auto& search = *reinterpret_cast<ChildSearch*>(data);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    // A null field is no criterion; each finder sets just one of the two. Both comparisons are
    // exact, including upper and lower case.
    if ((search.caption != nullptr && WindowText(window) == *search.caption)
        || (search.className != nullptr && name == *search.className)) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND FindProcessWindow(DWORD processId, const wchar_t* className)
{
    WindowSearch search{processId, className, nullptr};
    EnumWindows(&MatchTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindChildByCaption(HWND parent, const std::wstring& caption)
{
    // Holds pointers to the caller's string, which is enough because the enumeration finishes
    // before this function returns. It visits nested children as well as direct ones.
    ChildSearch search{&caption, nullptr, nullptr};
    EnumChildWindows(parent, &MatchChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindChildByClass(HWND parent, const std::wstring& className)
{
    ChildSearch search{nullptr, &className, nullptr};
    EnumChildWindows(parent, &MatchChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring WindowText(HWND window)
{
    // Zeroed, so a failed call gives an empty string; a text longer than 255 characters is cut.
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}
