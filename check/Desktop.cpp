#include "Desktop.h"

#include "Application.h"
#include "Contract.h"
#include "InstanceProbe.h"
#include "Win32Error.h"

#include <thread>

bool WaitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        MSG message;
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
    DWORD size = 32768;
    if (!QueryFullProcessImageNameW(process, 0, path, &size)) {
        return std::nullopt;
    }
    return std::wstring(path, size);
}

namespace {

std::optional<BY_HANDLE_FILE_INFORMATION> FileIdentity(const std::wstring& path)
{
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

void ProgramJob::EndAll() const
{
    TerminateJobObject(job_.get(), ERROR_CANCELLED);
}

UniqueKernelHandle StartProgram(const std::wstring& path, const ProgramJob& job, DWORD* processId,
    const std::wstring& arguments)
{
    std::wstring commandLine = L"\"" + path + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    const std::wstring folder = path.substr(0, path.rfind(L'\\') + 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    CheckWin32(CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                   folder.c_str(), &startup, &process),
        "CreateProcessW");
    UniqueKernelHandle owned(process.hProcess);
    const UniqueKernelHandle thread(process.hThread);
    try {
        job.Add(owned.get());
    } catch (const Win32Error&) {
        TerminateProcess(owned.get(), ERROR_CANCELLED);
        throw;
    }
    ResumeThread(thread.get());
    if (processId != nullptr) {
        *processId = process.dwProcessId;
    }
    return owned;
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
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}
