#include "CheckReport.h"
#include "Checks.h"
#include "ComApartment.h"
#include "Contract.h"
#include "Desktop.h"
#include "LogPath.h"
#include "PanelWindow.h"
#include "ProgramVersion.h"
#include "StartupJournal.h"
#include "SystemFacts.h"
#include "TextCodec.h"
#include "UiAutomation.h"
#include "Win32Error.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace {

// The check's own text: on the process it starts and so in the log lines it
// causes, and in its temporary folder's name, so that a user tells them apart.
std::wstring UniqueMark()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t mark[64];
    std::swprintf(mark, 64, L"VigiloCheck-%04u%02u%02u-%02u%02u%02u-%lu", now.wYear, now.wMonth, now.wDay, now.wHour,
        now.wMinute, now.wSecond, GetCurrentProcessId());
    return mark;
}

// Every file the check makes goes in here; gone when the check ends.
class TempFolder {
public:
    explicit TempFolder(const std::wstring& name)
    {
        wchar_t temp[MAX_PATH + 1] = {};
        CheckWin32(GetTempPathW(MAX_PATH + 1, temp), "GetTempPathW");
        path_ = std::wstring(temp) + name;
        CheckWin32(CreateDirectoryW(path_.c_str(), nullptr), "CreateDirectoryW");
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path_), ignored);
    }

    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

class MonitorStoppedAtEnd {
public:
    MonitorStoppedAtEnd(const PanelWindow& panel, bool usersMonitor) : panel_(panel), usersMonitor_(usersMonitor) {}
    MonitorStoppedAtEnd(const MonitorStoppedAtEnd&) = delete;
    MonitorStoppedAtEnd& operator=(const MonitorStoppedAtEnd&) = delete;
    ~MonitorStoppedAtEnd()
    {
        // Only a panel without its buttons throws here, and the report has
        // said so already; a destructor must not throw. The job ends the
        // monitor in any case.
        try {
            if (!usersMonitor_ && MonitorLockHeld()) {
                StopMonitorThroughPanel(panel_);
            }
        } catch (const std::exception&) {
        }
    }

private:
    const PanelWindow& panel_;
    bool usersMonitor_;
};

// What Ctrl+C, Ctrl+Break or the console's close undo at once, on the
// handler's own thread, before the process ends: the programs the check
// started end, and the Startup folder goes back as it was. The system ends
// the process when the handler returns FALSE (for the close, the logoff and
// the shutdown, within a few seconds whatever it returns).
class InterruptionHandled {
public:
    explicit InterruptionHandled(const ProgramJob& job)
    {
        job_ = &job;
        CheckWin32(SetConsoleCtrlHandler(&OnControl, TRUE), "SetConsoleCtrlHandler");
    }
    InterruptionHandled(const InterruptionHandled&) = delete;
    InterruptionHandled& operator=(const InterruptionHandled&) = delete;
    ~InterruptionHandled() { SetConsoleCtrlHandler(&OnControl, FALSE); }

private:
    static BOOL WINAPI OnControl(DWORD)
    {
        job_->EndAll();
        const std::wstring failed = RestoreKeptStartupFolder();
        PrintLine(failed.empty() ? L"ended early: the programs the check started are ended and the Startup folder "
                                   L"is as it was"
                                 : L"ended early: could not put back in the Startup folder:" + failed
                    + L"; the next run of VigiloCheck tries again");
        return FALSE;
    }

    static inline const ProgramJob* job_ = nullptr;
};

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A journal left by a run that did not end normally (a kill, a crash, a
// power cut): its Startup folder goes back first. False while a journal is
// left, which a new one must not replace.
bool RestoreLeftStartupFolder(CheckReport& report)
{
    const std::wstring check = L"a Startup folder an earlier run left changed is put back as it was";
    const std::wstring path = StartupJournalPath();
    std::optional<StartupSnapshot> left;
    try {
        left = ReadStartupJournal();
    } catch (const Win32Error& error) {
        report.Fail(check, path + L" could not be read: " + CallFailed(error.Call(), error.Code()));
        return false;
    } catch (const std::runtime_error& error) {
        report.Fail(check, path + L" is not whole (" + FromUtf8(error.what())
                + L"): nothing was put back from it; it is left for you to look at");
        return false;
    }
    if (!left) {
        return true;
    }
    if (const std::wstring failed = RestoreStartupFolder(*left); !failed.empty()) {
        report.Fail(check, L"could not put back in " + left->folder + L":" + failed + L"; " + path
                + L" is kept for the next run");
        return false;
    }
    RemoveStartupJournal();
    std::wstring names;
    for (const auto& [name, bytes] : left->shortcuts) {
        names += L" " + name;
    }
    report.Pass(check, L"an earlier run ended before it put back " + left->folder + L"; done now from " + path
            + L" (" + std::to_wstring(left->shortcuts.size()) + L" shortcuts as they were:" + names + L"; "
            + left->madeName + L" of that run removed where it was still there)");
    return true;
}

// Why the running monitor is not the one beside the check; empty when it is.
std::wstring NotTheMonitorBeside(const std::wstring& monitorPath)
{
    const HWND window = MonitorWindow();
    if (window == nullptr) {
        return L"a monitor holds the lock but shows no window to this user (it may run as another user)";
    }
    const UniqueKernelHandle process = OpenWindowProcess(window);
    if (!process) {
        return L"the running monitor's process could not be opened ("
            + CallFailed("OpenProcess", LastErrorAsHResult()) + L")";
    }
    const std::optional<std::wstring> running = ProcessImagePath(process.get());
    if (!running) {
        return L"the running monitor's program could not be found ("
            + CallFailed("QueryFullProcessImageNameW", LastErrorAsHResult()) + L")";
    }
    if (!IsSameFile(*running, monitorPath)) {
        return L"the running monitor is " + *running + L", not the " + monitorPath + L" beside the check";
    }
    return {};
}

void RunChecks(CheckReport& report, const std::wstring& mark, const ProgramJob& job, bool startupFolderFree)
{
    const std::wstring folder = ProgramFolder();
    const std::wstring monitorPath = folder + contract::MonitorExeName;
    const std::wstring panelPath = folder + L"Tillaro.exe";
    const std::wstring floorPath = folder + L"idle_floor.exe";
    {
        const TempFolder temp(mark);
        CheckDownloadMarks(report, temp.Path(), {monitorPath, panelPath, folder + L"VigiloCheck.exe", floorPath});
    }
    if (!Exists(monitorPath) || !Exists(panelPath)) {
        report.Fail(std::wstring(contract::MonitorExeName) + L" and Tillaro.exe are beside VigiloCheck.exe",
            L"not found in " + folder + L"; unpack the whole zip into one folder");
        return;
    }

    const bool usersMonitor = MonitorLockHeld();
    const std::wstring notCredited = usersMonitor ? NotTheMonitorBeside(monitorPath) : std::wstring();
    report.Fact(L"monitor", !usersMonitor ? L"none was running: the check starts one and stops it again"
            : notCredited.empty()
            ? L"yours was running before the check: used for the log checks and left running"
            : L"yours was running before the check and is left running, but " + notCredited
                + L": nothing it does is credited to the programs beside the check");
    const UiAutomation uia;
    const PanelWindow panel(panelPath, job);
    // Whatever ends the checks, a monitor the check started does not outlive it.
    const MonitorStoppedAtEnd stoppedAtEnd(panel, usersMonitor);
    const HWND lamp = panel.Lamp();
    CheckLampName(report, uia, lamp, usersMonitor ? L"監視中" : L"停止中", L"before the check's start");
    CheckLampLiveSetting(report, uia, lamp);

    bool started = usersMonitor && notCredited.empty();
    if (!usersMonitor) {
        const std::wstring check = L"起\u3000動 starts the monitor beside the panel";
        panel.Press(kStartCaption);
        std::optional<std::wstring> box;
        if (WaitUntil(std::chrono::seconds(10),
                [&] { return MonitorWindow() != nullptr || (box = panel.AnswerMessageBox()).has_value(); })
            && !box) {
            report.Pass(check);
            started = true;
            CheckLampName(report, uia, lamp, L"監視中", L"once the monitor runs");
            // WMI reports only processes that start after the subscription,
            // which follows the window; a first connection to the service
            // takes a second or two on a system that has not used it lately.
            Sleep(3000);
        } else {
            report.Fail(check, box ? L"the panel said \"" + *box + L"\"" : L"no monitor window within 10 s");
        }
    }
    if (started) {
        CheckProcessLines(report, mark, LogPathFor(AppDataFolder(), monitorPath));
        CheckTrayIcon(report);
        const UniqueKernelHandle monitor(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE,
            WindowProcessId(MonitorWindow())));
        if (monitor) {
            MeasureIdleCost(report, monitor.get(), floorPath, job);
        } else {
            report.Figure(L"monitor_idle_vs_floor_ratio", L"not measured: the monitor's process could not be opened ("
                    + CallFailed("OpenProcess", LastErrorAsHResult()) + L")");
        }
    } else {
        report.NotChecked(L"the log and the tray icon", notCredited.empty() ? L"no monitor running" : notCredited);
    }
    if (usersMonitor) {
        report.NotChecked(L"停\u3000止 invoked through UI Automation ends the monitor",
            L"the monitor you started is left running; stop it with 停\u3000止 and run VigiloCheck again to check this");
    } else if (started) {
        CheckStopThroughUiAutomation(report, uia, panel);
        CheckLampName(report, uia, lamp, L"停止中", L"after the stop");
        // Where the stop could not be invoked, the monitor the check started
        // still runs: it goes before the shell is asked to start another.
        if (MonitorLockHeld()) {
            StopMonitorThroughPanel(panel);
        }
    }
    if (startupFolderFree) {
        CheckStartupShortcut(report, panel, monitorPath, usersMonitor, job);
    } else {
        report.NotChecked(L"ショートカット登録 (パーソナル) and the Startup folder",
            L"an earlier run's journal is left, and the folder is not changed again until it is put back");
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wstring(argv[1]) == kShellStartSwitch) {
        try {
            return static_cast<int>(ShellStartOnly(argv[2]));
        } catch (const Win32Error& error) {
            return static_cast<int>(error.Code());
        }
    }
    CheckReport report;
    const std::wstring mark = UniqueMark();
    PrintLine(L"VigiloCheck " + FromUtf8(PROGRAM_VERSION_TEXT) + L": checks Vigilo.exe and Tillaro.exe on this Windows");
    try {
        // No window of the check's on this thread, which is UI Automation's
        // client: a multithreaded apartment.
        const ComApartment apartment(COINIT_MULTITHREADED);
        report.Fact(L"VigiloCheck", FromUtf8(PROGRAM_VERSION_TEXT) + L" in " + ProgramFolder());
        report.Fact(L"mark of this run", mark);
        ReportSystemFacts(report);
        const bool startupFolderFree = RestoreLeftStartupFolder(report);
        const ProgramJob job;
        const InterruptionHandled interruption(job);
        RunChecks(report, mark, job, startupFolderFree);
    } catch (const Win32Error& error) {
        report.Fail(L"the check itself", FromUtf8(error.Call()) + L": " + error.Message());
    } catch (const std::exception& error) {
        report.Fail(L"the check itself", FromUtf8(error.what()));
    }
    PrintLine(report.Summary());
    try {
        report.Write(L"VigiloCheck-report.txt");
        PrintLine(L"report: VigiloCheck-report.txt in the current folder");
    } catch (const Win32Error& error) {
        PrintLine(L"FAIL  writing VigiloCheck-report.txt: " + error.Message());
        return 1;
    }
    return report.AnyFailed() ? 1 : 0;
}
