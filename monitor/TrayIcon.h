#pragma once

#include <windows.h>

#include <shellapi.h>

// Callback message of the tray icon.
constexpr UINT WM_TRAYNOTIFY = WM_USER + 100;

// Filled once by AddTrayIcon and reused by RestoreTrayIcon and RemoveTrayIcon.
extern NOTIFYICONDATAW TrayIconData;

// A missing notification area must not stop the watch. At logon it may not
// be ready yet: an add it refuses is tried again by RetryTrayIcon.

// Loads the icon, which then lives until RemoveTrayIcon, and adds it.
void AddTrayIcon();
// Adds the same icon again, after the shell restarted.
void RestoreTrayIcon();
// Called on every pass of the watch: after a refused add, adds again every
// 2 seconds until one succeeds, for about 2 minutes or until RemoveTrayIcon.
// An add counts as refused only when the icon is not there either.
void RetryTrayIcon();
// Removes the icon and destroys it; the icon is not added again after that.
void RemoveTrayIcon();
