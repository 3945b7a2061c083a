#pragma once

#include "CheckReport.h"
#include "PanelWindow.h"
#include "UiAutomation.h"

#include <windows.h>

#include <string>
#include <vector>

// One function per check or per small group; each reports its own lines and
// waits a bounded time.

// The mark of the web (Zone.Identifier) on the shipped programs. Probes in
// `tempFolder` whether the system shows such marks at all.
void CheckDownloadMarks(CheckReport& report, const std::wstring& tempFolder, const std::vector<std::wstring>& files);

// A process the check starts, its command line holding `mark`, gives a start
// and an end line in the log of the running monitor; the lines already in the
// log stay as they were.
void CheckProcessLines(CheckReport& report, const std::wstring& mark);

// The running monitor's icon (its window, id 1) is in the notification area.
void CheckTrayIcon(CheckReport& report);

// The lamp as a screen reader reads it: its name, and its LiveSetting where
// the system can carry and read one.
void CheckLampName(CheckReport& report, const UiAutomation& uia, HWND lamp, const std::wstring& want,
    const std::wstring& when);
void CheckLampLiveSetting(CheckReport& report, const UiAutomation& uia, HWND lamp);

// 停　止 invoked through UI Automation ends the monitor the check started;
// the time until its window is gone is a figure.
void CheckStopThroughUiAutomation(CheckReport& report, const UiAutomation& uia, const PanelWindow& panel);

// ショートカット登録 with パーソナル, the shortcut resolved and started through
// the shell; the user's Startup folder put back as it was. With the user's
// monitor running, the start through the shell is not checked.
void CheckStartupShortcut(CheckReport& report, const PanelWindow& panel, const std::wstring& monitorPath,
    bool usersMonitorRunning);
