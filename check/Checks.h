#pragma once

#include "CheckReport.h"
#include "PanelWindow.h"
#include "UiAutomation.h"

#include <windows.h>

#include <string>
#include <vector>

// One function per check or per small group; each reports its own lines and
// waits a bounded time.

// The mark of the web (Zone.Identifier) on the shipped programs, which are
// expected on one volume; asks that volume whether it keeps named streams
// and the system whether it lists them.
void CheckDownloadMarks(CheckReport& report, const std::vector<std::wstring>& files);

// A process the check starts, its command line holding `mark`, gives a start
// and an end line in the running monitor's log at `logPath`; the lines
// already in the log stay as they were. The process runs in `job`.
void CheckProcessLines(CheckReport& report, const std::wstring& mark, const std::wstring& logPath, const ProgramJob& job);

// The icon of the monitor whose window is `monitor` (id 1) is in the
// notification area. No notification area at all is not checked.
void CheckTrayIcon(CheckReport& report, HWND monitor);

// The lamp as a screen reader reads it: its name, and its LiveSetting where
// the system can carry and read one.
void CheckLampName(CheckReport& report, const UiAutomation& uia, HWND lamp, const std::wstring& want,
    const std::wstring& when);
void CheckLampLiveSetting(CheckReport& report, const UiAutomation& uia, HWND lamp);

// 停　止 invoked through UI Automation ends the monitor the check started,
// whose window is `monitor`; the time until that window is gone is a figure.
void CheckStopThroughUiAutomation(CheckReport& report, const UiAutomation& uia, const PanelWindow& panel, HWND monitor);

// ショートカット登録 with パーソナル, the shortcut resolved and started through
// the shell (the started monitor put in `job`); the user's Startup folder
// journalled before and put back as it was. A folder that cannot be read
// whole is not changed. With a monitor running that the check did not
// start, the start through the shell is not checked.
void CheckStartupShortcut(CheckReport& report, const PanelWindow& panel, const std::wstring& monitorPath,
    const ProgramJob& job);

// What a copy of the check started with kShellStartSwitch and a shortcut's
// path does, and all it does: the shell's start of that shortcut; its
// HRESULT is the copy's exit code.
inline constexpr wchar_t kShellStartSwitch[] = L"--shell-start";
HRESULT ShellStartOnly(const std::wstring& shortcut);

// The running monitor's CPU time and working set while idle for about 10 s,
// beside the floor program shipped with the check (started in `job`),
// measured over the same seconds: figures, not pass marks.
void MeasureIdleCost(CheckReport& report, HANDLE monitor, const std::wstring& floorPath, const ProgramJob& job);
