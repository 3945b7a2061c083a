#include "CheckReport.h"
#include "Checks.h"
#include "ComApartment.h"
#include "Contract.h"
#include "Desktop.h"
#include "LogPath.h"
#include "PanelWindow.h"
#include "ProgramVersion.h"
#include "RunGuards.h"
#include "StartupJournal.h"
#include "SystemFacts.h"
#include "TextCodec.h"
#include "UiAutomation.h"
#include "Win32Error.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// The check's own text: on the process it starts and so in the log lines it
// causes, so that a user tells them apart from their own.
std::wstring UniqueMark()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t mark[64];
    std::swprintf(mark, 64, L"VigiloCheck-%04u%02u%02u-%02u%02u%02u-%lu", now.wYear, now.wMonth, now.wDay, now.wHour,
        now.wMinute, now.wSecond, GetCurrentProcessId());
    return mark;
}

// However the checks end, a monitor the check started does not outlive them
// (the job would end it only with the check's process).
class OwnMonitorEndedAtEnd {
public:
    OwnMonitorEndedAtEnd(const ProgramJob& job, const std::wstring& monitorPath) : job_(job), monitorPath_(monitorPath)
    {
    }
    OwnMonitorEndedAtEnd(const OwnMonitorEndedAtEnd&) = delete;
    OwnMonitorEndedAtEnd& operator=(const OwnMonitorEndedAtEnd&) = delete;
    ~OwnMonitorEndedAtEnd() { EndOwnMonitor(job_, monitorPath_); }

private:
    const ProgramJob& job_;
    const std::wstring& monitorPath_;
};

// How long an early end waits for the programs of the job to be gone before
// it puts the folder back: the console's close leaves about 5 s in all.
constexpr auto kEndWait = std::chrono::seconds(3);

// What the early ends (Ctrl+C, Ctrl+Break, the console's close, the session's
// end) do on their own threads while the check runs on: the programs the
// check started end (and are waited for: a panel caught mid-save could still
// write its shortcut), then the Startup folder goes back as it was.
void EndEarly(const ProgramJob& job)
{
    const bool ended = job.EndAll(kEndWait);
    const std::wstring failed = RestoreKeptStartupFolder();
    std::wstring line = ended ? L"ended early: the programs the check started are ended"
                              : L"ended early: the programs the check started were ended but some still ran after 3 s";
    line += failed.empty() ? L" and the Startup folder is as it was"
                           : L"; could not put back in the Startup folder:" + failed
            + L"; the next run of VigiloCheck tries again";
    PrintLine(line);
}

// Ctrl+C, Ctrl+Break or the console's close. The system ends the process
// when the handler returns FALSE (for the close within about 5 s whatever it
// returns).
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
        try {
            EndEarly(*job_);
        } catch (const std::exception&) {
        }
        return FALSE;
    }

    static inline const ProgramJob* job_ = nullptr;
};

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A journal left by a run that did not end normally (a kill, a crash, a
// power cut): its Startup folder goes back first, as far as it is still as
// that run left it. False while a journal is left, which a new one must not
// replace.
bool RestoreLeftStartupFolder(CheckReport& report)
{
    const Check check{L"startup-left", L"a Startup folder an earlier run left changed is put back as it was"};
    const std::wstring path = StartupJournalPath();
    std::optional<StartupSnapshot> left;
    try {
        left = ReadStartupJournal();
    } catch (const Win32Error& error) {
        report.Fail(check, path + L" could not be read: " + CallFailed(error.Call(), error.Code()));
        return false;
    } catch (const std::exception& error) {
        report.Fail(check, path + L" is not whole (" + FromUtf8(error.what())
                + L"): nothing was put back from it; it is left for you to look at");
        return false;
    }
    if (!left) {
        return true;
    }
    const StartupRestore restored = RestoreStartupFolder(*left);
    if (!restored.failed.empty()) {
        report.Fail(check, L"could not put back in " + left->folder + L":" + restored.failed + L"; " + path
                + L" is kept for the next run");
        return false;
    }
    try {
        RemoveStartupJournal();
    } catch (const Win32Error& error) {
        report.Fail(check, left->folder + L" is put back, but " + path + L" could not be removed ("
                + CallFailed(error.Call(), error.Code()) + L")");
        return false;
    }
    report.Pass(check, L"an earlier run ended before it put back " + left->folder + L"; done now from " + path
            + L" (what that run changed and nobody changed since)"
            + (restored.changedByOthers.empty() ? L""
                                                : L"; changed since that run and left as you left them:"
                    + restored.changedByOthers));
    return true;
}

void RunChecks(CheckReport& report, const std::wstring& mark, const ProgramJob& job, bool startupFolderFree)
{
    const std::wstring folder = ProgramFolder();
    const std::wstring monitorPath = folder + contract::MonitorExeName;
    const std::wstring panelPath = folder + L"Tillaro.exe";
    const std::wstring floorPath = folder + L"idle_floor.exe";
    CheckDownloadMarks(report, {monitorPath, panelPath, folder + L"VigiloCheck.exe", floorPath});
    if (!Exists(monitorPath) || !Exists(panelPath)) {
        report.Fail({L"programs", std::wstring(contract::MonitorExeName) + L" and Tillaro.exe are beside VigiloCheck.exe"},
            L"not found in " + folder + L"; unpack the whole zip into one folder");
        return;
    }

    // Only a monitor the check starts is credited with anything or stopped:
    // one in the check's job, running the Vigilo.exe beside the check.
    const std::wstring usersMonitor = OtherMonitor(job, monitorPath);
    report.Fact(L"monitor", usersMonitor.empty() ? L"none was running: the check starts one and stops it again"
                                                 : L"one was running before the check and is left running (" + usersMonitor
                + L"): nothing it does is credited to the programs beside the check");
    const UiAutomation uia;
    const PanelWindow panel(panelPath, job);
    const OwnMonitorEndedAtEnd endedAtEnd(job, monitorPath);
    const HWND lamp = panel.Lamp();
    CheckLampName(report, uia, lamp, usersMonitor.empty() ? L"停止中" : L"監視中", L"before the check's start");
    CheckLampLiveSetting(report, uia, lamp);

    const std::wstring stopAndRunAgain = L"; stop it with 停\u3000止 and run VigiloCheck again to check this";
    std::wstring notStarted = usersMonitor;
    HWND monitor = nullptr;
    if (usersMonitor.empty()) {
        const Check check{L"panel-start", L"起\u3000動 starts the monitor beside the panel"};
        panel.Press(kStartCaption);
        std::optional<std::wstring> box;
        WaitUntil(std::chrono::seconds(10), [&] {
            monitor = OwnMonitorWindow(job, monitorPath);
            return monitor != nullptr || (box = panel.AnswerMessageBox()).has_value();
        });
        notStarted = OtherMonitor(job, monitorPath);
        if (monitor != nullptr && !box) {
            report.Pass(check);
            CheckLampName(report, uia, lamp, L"監視中", L"once the monitor runs");
            // WMI reports only processes that start after the subscription,
            // which follows the window; a first connection to the service
            // takes a second or two on a system that has not used it lately.
            Sleep(3000);
        } else if (!notStarted.empty()) {
            // Started meanwhile by someone else, it holds the lock, and the
            // panel rightly starts no second one.
            monitor = nullptr;
            report.NotChecked(check, notStarted + stopAndRunAgain);
        } else {
            monitor = nullptr;
            notStarted = L"the check's monitor did not start";
            report.Fail(check, box ? L"the panel said \"" + *box + L"\"" : L"no monitor window within 10 s");
        }
    }
    if (monitor != nullptr) {
        CheckProcessLines(report, mark, LogPathFor(AppDataFolder(), monitorPath), job);
        CheckTrayIcon(report, monitor);
        const UniqueKernelHandle process(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, WindowProcessId(monitor)));
        if (process) {
            MeasureIdleCost(report, process.get(), floorPath, job);
        } else {
            report.Figure(L"monitor_idle_vs_floor_ratio", L"not measured: the monitor's process could not be opened ("
                    + CallFailed("OpenProcess", LastErrorAsHResult()) + L")");
        }
        CheckStopThroughUiAutomation(report, uia, panel, monitor);
        CheckLampName(report, uia, lamp, L"停止中", L"after the stop");
        // Where the stop could not be invoked, the monitor the check started
        // still runs: it goes before the shell is asked to start another.
        EndOwnMonitor(job, monitorPath);
    } else {
        const std::wstring why = notStarted + (usersMonitor.empty() ? L"" : stopAndRunAgain);
        for (const Check& check : {
                 Check{L"wmi-start", L"WMI delivers a process start: a 起動 line with its PID and command line within 5 s"},
                 Check{L"wmi-end", L"WMI delivers a process end: a 終了 line with its PID and command line within 5 s"},
                 Check{L"log-bytes", L"the log's lines are Shift-JIS whatever the ANSI code page"},
                 Check{L"log-earlier", L"the log's earlier lines are untouched"},
                 Check{L"tray", L"the monitor's icon is in the notification area (Shell_NotifyIconGetRect, id 1)"},
                 Check{L"uia-stop", L"停\u3000止 invoked through UI Automation ends the monitor"}}) {
            report.NotChecked(check, why);
        }
    }
    if (startupFolderFree) {
        CheckStartupShortcut(report, panel, monitorPath, job);
    } else {
        report.NotChecked({L"shortcut", L"ショートカット登録 (パーソナル) and the Startup folder"},
            L"an earlier run's journal is left, and the folder is not changed again until it is put back");
    }
}

// The switches: --require CHECK[,CHECK...] (ids of kCheckIds); nullopt
// with a word on the console when they are not understood.
std::optional<std::vector<std::wstring>> RequiredChecks(int argc, wchar_t** argv)
{
    if (argc == 1) {
        return std::vector<std::wstring>();
    }
    if (argc != 3 || std::wstring(argv[1]) != L"--require") {
        PrintLine(L"usage: VigiloCheck.exe [--require CHECK[,CHECK...]]");
        return std::nullopt;
    }
    std::vector<std::wstring> ids;
    const std::wstring list = argv[2];
    for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(L',', at), list.size());
        const std::wstring id = list.substr(at, comma - at);
        if (std::find(std::begin(kCheckIds), std::end(kCheckIds), id) == std::end(kCheckIds)) {
            std::wstring known;
            for (const wchar_t* each : kCheckIds) {
                known += L" " + std::wstring(each);
            }
            PrintLine(L"--require: no check is called \"" + id + L"\"; the checks are:" + known);
            return std::nullopt;
        }
        ids.push_back(id);
        at = comma + 1;
    }
    return ids;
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
    // 2 for a run that checked nothing and changed nothing; 1 for a FAIL.
    const std::optional<std::vector<std::wstring>> required = RequiredChecks(argc, argv);
    if (!required) {
        return 2;
    }
    PrintLine(L"VigiloCheck " + FromUtf8(PROGRAM_VERSION_TEXT) + L": checks Vigilo.exe and Tillaro.exe on this Windows");
    std::optional<OneRunPerUser> run;
    try {
        run.emplace();
    } catch (const Win32Error& error) {
        PrintLine(L"FAIL  one run per user: " + FromUtf8(error.Call()) + L": " + error.Message());
        return 2;
    }
    if (!run->Owned()) {
        PrintLine(L"another run of VigiloCheck for this user is under way: this one checks nothing and changes "
                  L"nothing (no report); let that one end, then run it again");
        return 2;
    }
    CheckReport report;
    report.Require(*required);
    const std::wstring mark = UniqueMark();
    try {
        // No window of the check's on this thread, which is UI Automation's
        // client: a multithreaded apartment.
        const ComApartment apartment(COINIT_MULTITHREADED);
        report.Fact(L"VigiloCheck", FromUtf8(PROGRAM_VERSION_TEXT) + L" in " + ProgramFolder());
        report.Fact(L"mark of this run", mark);
        ReportSystemFacts(report);
        const ProgramJob job;
        const InterruptionHandled interruption(job);
        const SessionEndWatch sessionEnd([&job] {
            EndEarly(job);
            // The session ends this process in any case; no report is due,
            // as after Ctrl+C.
            TerminateProcess(GetCurrentProcess(), ERROR_CANCELLED);
        });
        const bool startupFolderFree = RestoreLeftStartupFolder(report);
        RunChecks(report, mark, job, startupFolderFree);
    } catch (const Win32Error& error) {
        report.Fail({L"check", L"the check itself"}, FromUtf8(error.Call()) + L": " + error.Message());
    } catch (const std::exception& error) {
        report.Fail({L"check", L"the check itself"}, FromUtf8(error.what()));
    }
    report.FailUnansweredRequired();
    PrintLine(report.Summary());
    // Beside the check, whatever the current folder: check.cmd need not
    // enter a network folder (and leave a drive letter behind) to find it.
    const std::wstring reportPath = ProgramFolder() + L"VigiloCheck-report.txt";
    try {
        report.Write(reportPath);
        PrintLine(L"report: " + reportPath);
    } catch (const Win32Error& error) {
        PrintLine(L"FAIL  writing VigiloCheck-report.txt: " + error.Message());
        return 1;
    }
    return report.AnyFailed() ? 1 : 0;
}
