/*
 * Gives each test its own copy of the monitor, runs it and reads back what it wrote. The
 * constructor clears files of the same name, so that lines of an earlier run are not counted.
 * Start sets the script and record paths in this process's environment for the child to inherit;
 * the readers go to the files afresh at each call.
 */
#include "MonitorHarness.h"

#include "Contract.h"
#include "FileText.h"
#include "ScriptFeed.h"
#include "SpecialFolder.h"
#include "Win32Error.h"

#include <shlobj.h>


MonitorHarness::MonitorHarness(const std::wstring& exeName, CallRecord record) : record_(record)
{
    folder_ = TempPathFor(L"monitor-" + exeName) + L"\\";
    CreateDirectoryW(folder_.c_str(), nullptr);
    exePath_ = folder_ + exeName + L".exe";
    CheckWin32(CopyFileW(WinePathOf(MONITOR_EXE_UNIX_PATH).c_str(), exePath_.c_str(), FALSE), "CopyFileW");
    logPath_ = GetSpecialFolder(CSIDL_APPDATA) + L"\\" + exeName + L".log";
    journalPath_ = GetSpecialFolder(CSIDL_LOCAL_APPDATA) + L"\\" + exeName + L".log.journal";
    pendingPath_ = GetSpecialFolder(CSIDL_LOCAL_APPDATA) + L"\\" + exeName + L".log.pending";
    // DeleteFileW refuses a read-only file, and a test may have left the log so.
    SetFileAttributesW(logPath_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(logPath_.c_str());
    DeleteFileW(JournalPath().c_str());
    DeleteFileW(PendingPath().c_str());
    DeleteFileW(BesidePendingPath().c_str());
    scriptPath_ = folder_ + L"script.txt";
    recordPath_ = folder_ + L"record.txt";
    DeleteFileW(scriptPath_.c_str());
    AppendFileText(scriptPath_, "");
    DeleteFileW(recordPath_.c_str());
}

MonitorHarness::~MonitorHarness()
{
    // TerminateProcess does not wait for the end, so each process gets up to 5 s before its files
    // go: the image of a running program cannot be deleted.
    for (const UniqueKernelHandle& process : processes_) {
        TerminateProcess(process.get(), 0);
        WaitForSingleObject(process.get(), 5000);
    }
    SetFileAttributesW(logPath_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(logPath_.c_str());
    DeleteFileW(JournalPath().c_str());
    DeleteFileW(PendingPath().c_str());
    DeleteFileW(BesidePendingPath().c_str());
    DeleteFileW(exePath_.c_str());
    DeleteFileW(scriptPath_.c_str());
    DeleteFileW(recordPath_.c_str());
    RemoveDirectoryW(folder_.c_str());
}

std::string MonitorHarness::JournalLines() const
{
    return LinesPastTheLastMark(ReadFileText(journalPath_));
}

HANDLE MonitorHarness::Start()
{
    SetEnvironmentVariableW(L"WMI_STANDIN_SCRIPT", scriptPath_.c_str());
    // A null value removes the variable, so a path set by an earlier harness in this process is
    // not passed on.
    SetEnvironmentVariableW(L"WMI_STANDIN_RECORD", record_ == CallRecord::Kept ? recordPath_.c_str() : nullptr);
    processes_.push_back(StartProgram(L"\"" + exePath_ + L"\"", folder_));
    // The harness keeps ownership: callers must not close the handle.
    return processes_.back().get();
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

HANDLE MonitorHarness::StartAndWaitForWatch()
{
    const HANDLE process = StartAndWaitForWindow();
    // Needs CallRecord::Kept, since the subscription is seen only in the record.
    if (!WaitUntil([&] { return Record().find("ExecNotificationQuery\t") != std::string::npos; })) {
        throw std::runtime_error("the monitor did not subscribe");
    }
    return process;
}

void MonitorHarness::ClearScript()
{
    DeleteFileW(scriptPath_.c_str());
    AppendFileText(scriptPath_, "");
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
    // Only lines ended by CR LF count: "a\r\nb\r\nc" gives a and b as start goes 0, 3, 6, and the
    // unfinished c is left out.
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(bytes.substr(start, end - start));
    }
    return lines;
}

std::string MonitorHarness::Record() const
{
    return ReadFileText(recordPath_);
}

bool MonitorHarness::StopAsThePanelDoes(HANDLE process)
{
    const HWND window = AppWindowOf(GetProcessId(process));
    const bool closed = window != nullptr && PostMessageW(window, WM_CLOSE, 0, 0)
        && WaitUntil([&] { return !IsWindow(window); }, std::chrono::seconds(5));
    // Runs whether or not the window went; the result was settled before, so the kill cannot pass
    // for a close.
    TerminateProcess(process, 0);
    WaitForExit(process, std::chrono::seconds(10));
    return closed;
}

HWND MonitorHarness::AppWindowOf(DWORD processId)
{
    return FindTopLevelWindow(processId, L"VigiloApplicationWindow", contract::MonitorTitle);
}

HWND MonitorHarness::MessageBoxOf(DWORD processId)
{
    // #32770 is the system's dialog class; the title is the application window's too, so the class
    // tells them apart.
    return FindTopLevelWindow(processId, L"#32770", contract::MonitorTitle);
}

