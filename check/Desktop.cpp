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
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    if (processId != nullptr) {
        *processId = id;
    }
    return UniqueKernelHandle(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
}

UniqueKernelHandle StartProgram(const std::wstring& path, DWORD* processId)
{
    std::wstring commandLine = L"\"" + path + L"\"";
    const std::wstring folder = path.substr(0, path.rfind(L'\\') + 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    CheckWin32(CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                   &startup, &process),
        "CreateProcessW");
    CloseHandle(process.hThread);
    if (processId != nullptr) {
        *processId = process.dwProcessId;
    }
    return UniqueKernelHandle(process.hProcess);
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
