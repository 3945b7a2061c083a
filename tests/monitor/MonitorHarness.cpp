#include "MonitorHarness.h"

#include "Contract.h"
#include "FileText.h"
#include "ScriptFeed.h"
#include "SpecialFolder.h"
#include "Win32Error.h"

#include <shlobj.h>

#include <sstream>
#include <thread>

namespace {

std::wstring MonitorBuildPath()
{
    // The build gives a Unix path; Wine shows the Unix root as drive Z:.
    std::wstring path = L"Z:" MONITOR_EXE_UNIX_PATH;
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path;
}

struct FindWindowOf {
    DWORD processId;
    const wchar_t* className;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<FindWindowOf*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    const bool classMatches = search->className == nullptr || std::wstring(className) == search->className;
    if (owner == search->processId && classMatches && std::wstring(title) == contract::MonitorTitle) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindTopLevel(DWORD processId, const wchar_t* className)
{
    FindWindowOf search{processId, className, nullptr};
    EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

DWORD WaitForExit(HANDLE process, std::chrono::milliseconds limit)
{
    WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process, &code);
    return code;
}

MonitorHarness::MonitorHarness(const std::wstring& exeName, CallRecord record) : record_(record)
{
    wchar_t temp[MAX_PATH + 1] = {};
    CheckWin32(GetTempPathW(MAX_PATH + 1, temp), "GetTempPathW");
    folder_ = std::wstring(temp) + L"monitor-" + exeName + L"-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(folder_.c_str(), nullptr);
    exePath_ = folder_ + exeName + L".exe";
    CheckWin32(CopyFileW(MonitorBuildPath().c_str(), exePath_.c_str(), FALSE), "CopyFileW");
    logPath_ = GetSpecialFolder(CSIDL_APPDATA) + L"\\" + exeName + L".log";
    SetFileAttributesW(logPath_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(logPath_.c_str());
    scriptPath_ = folder_ + L"script.txt";
    recordPath_ = folder_ + L"record.txt";
    DeleteFileW(scriptPath_.c_str());
    AppendFileText(scriptPath_, "");
    DeleteFileW(recordPath_.c_str());
}

MonitorHarness::~MonitorHarness()
{
    for (const UniqueKernelHandle& process : processes_) {
        TerminateProcess(process.get(), 0);
        WaitForSingleObject(process.get(), 5000);
    }
    SetFileAttributesW(logPath_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(logPath_.c_str());
    DeleteFileW(exePath_.c_str());
    DeleteFileW(scriptPath_.c_str());
    DeleteFileW(recordPath_.c_str());
    RemoveDirectoryW(folder_.c_str());
}

HANDLE MonitorHarness::Start()
{
    SetEnvironmentVariableW(L"WMI_STANDIN_SCRIPT", scriptPath_.c_str());
    SetEnvironmentVariableW(L"WMI_STANDIN_RECORD", record_ == CallRecord::Kept ? recordPath_.c_str() : nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring commandLine = L"\"" + exePath_ + L"\"";
    CheckWin32(CreateProcessW(exePath_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                   folder_.c_str(), &startup, &info),
        "CreateProcessW");
    CloseHandle(info.hThread);
    processes_.emplace_back(info.hProcess);
    return info.hProcess;
}

HANDLE MonitorHarness::StartAndWaitForWindow()
{
    const HANDLE process = Start();
    const DWORD id = GetProcessId(process);
    if (!WaitUntil([&] { return AppWindowOf(id) != nullptr; })) {
        throw std::runtime_error("the monitor showed no application window");
    }
    return process;
}

void MonitorHarness::Feed(const std::string& lines)
{
    FeedScript(scriptPath_, lines);
}

std::string MonitorHarness::LogBytes() const
{
    return ReadFileText(logPath_);
}

std::vector<std::string> MonitorHarness::LogLines() const
{
    std::vector<std::string> lines;
    const std::string bytes = LogBytes();
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(bytes.substr(start, end - start));
    }
    return lines;
}

std::string MonitorHarness::Record() const
{
    return ReadFileText(recordPath_);
}

HWND MonitorHarness::AppWindowOf(DWORD processId)
{
    return FindTopLevel(processId, L"VigiloApplicationWindow");
}

HWND MonitorHarness::MessageBoxOf(DWORD processId)
{
    return FindTopLevel(processId, L"#32770");
}

std::wstring MonitorHarness::MessageBoxText(HWND box)
{
    // A message box keeps its text in the static control 0xFFFF.
    wchar_t text[512] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 512);
    return text;
}
