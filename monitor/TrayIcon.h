#pragma once

#include <windows.h>

#include <shellapi.h>

// Callback message of the tray icon.
constexpr UINT WM_TRAYNOTIFY = WM_USER + 100;

// Filled once by AddTrayIcon and reused by RestoreTrayIcon and RemoveTrayIcon.
extern NOTIFYICONDATAW TrayIconData;

// Outcomes are not checked: a missing notification area must not stop the watch.

// Loads the icon, which then lives until RemoveTrayIcon, and adds it.
void AddTrayIcon();
// Adds the same icon again, after the shell restarted.
void RestoreTrayIcon();
// Removes the icon and destroys it.
void RemoveTrayIcon();
