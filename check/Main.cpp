#include "CheckReport.h"
#include "Checks.h"
#include "ComApartment.h"
#include "Desktop.h"
#include "PanelWindow.h"
#include "ProgramVersion.h"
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
        // said so already; a destructor must not throw.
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

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RunChecks(CheckReport& report, const std::wstring& mark)
{
    const TempFolder temp(mark);
    const std::wstring folder = ProgramFolder();
    const std::wstring monitorPath = folder + L"Vigilo.exe";
    const std::wstring panelPath = folder + L"Tillaro.exe";
    CheckDownloadMarks(report, temp.Path(), {monitorPath, panelPath, folder + L"VigiloCheck.exe"});
    if (!Exists(monitorPath) || !Exists(panelPath)) {
        report.Fail(L"Vigilo.exe and Tillaro.exe are beside VigiloCheck.exe", L"not found in " + folder
                + L"; unpack the whole zip into one folder");
        return;
    }

    const bool usersMonitor = MonitorLockHeld();
    report.Fact(L"monitor", usersMonitor ? L"yours was running before the check: used for the log checks and left running"
                                         : L"none was running: the check starts one and stops it again");
    const UiAutomation uia;
    const PanelWindow panel(panelPath);
    // Whatever ends the checks, a monitor the check started does not outlive it.
    const MonitorStoppedAtEnd stoppedAtEnd(panel, usersMonitor);
    const HWND lamp = panel.Lamp();
    CheckLampName(report, uia, lamp, usersMonitor ? L"監視中" : L"停止中", L"before the check's start");
    CheckLampLiveSetting(report, uia, lamp);

    bool started = usersMonitor;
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
        CheckProcessLines(report, mark);
        CheckTrayIcon(report);
    } else {
        report.NotChecked(L"the log and the tray icon", L"no monitor running");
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
    CheckStartupShortcut(report, panel, monitorPath, usersMonitor);
}

}  // namespace

int wmain()
{
    CheckReport report;
    const std::wstring mark = UniqueMark();
    PrintLine(L"VigiloCheck " + FromUtf8(PROGRAM_VERSION_TEXT) + L": checks Vigilo.exe and Tillaro.exe on this Windows");
    try {
        const ComApartment apartment;
        report.Fact(L"VigiloCheck", FromUtf8(PROGRAM_VERSION_TEXT) + L" in " + ProgramFolder());
        report.Fact(L"mark of this run", mark);
        ReportSystemFacts(report);
        RunChecks(report, mark);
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
