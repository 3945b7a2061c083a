#pragma once

#include <windows.h>

#include <shellapi.h>

// Callback message of the tray icon.
constexpr UINT WM_TRAYNOTIFY = WM_USER + 100;

// Filled once by AddTrayIcon and reused by RemoveTrayIcon.
extern NOTIFYICONDATAW TrayIconData;

// Outcomes are not checked: a missing notification area must not stop the watch.
void AddTrayIcon();
void RemoveTrayIcon();
