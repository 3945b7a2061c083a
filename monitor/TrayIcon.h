#pragma once

#include <windows.h>

#include <shellapi.h>

// Callback message of the tray icon.
constexpr UINT WM_TRAYNOTIFY = WM_USER + 100;

// Filled once by AddTrayIcon; every call to the notification area carries
// these values.
extern NOTIFYICONDATAW TrayIconData;

// A missing notification area must not stop the watch. At logon it may not
// be ready yet: an add it refuses is tried again by RetryTrayIcon. A busy
// shell answers each call only after seconds, so the calls are made on a
// thread of their own, one at a time in the order asked; these functions only
// ask, except RemoveTrayIcon, which waits a bounded time for the removal. That
// thread runs only while asked calls wait for their answers: it ends when
// they are answered, and the next call asked starts another.

// Loads the icon, which then lives until RemoveTrayIcon, and has it added.
void AddTrayIcon();
// Has the same icon added again, after the shell restarted.
void RestoreTrayIcon();
// Called on every pass of the watch: after a refused add, has it added again
// every 2 seconds until one succeeds, for about 2 minutes or until
// RemoveTrayIcon. An add counts as refused only when the icon is not there
// either.
void RetryTrayIcon();
// Has the icon removed after any call still waiting in the shell, and waits
// for that no longer than a stop can afford; nothing adds the icon after
// that. The icon is destroyed once the tray's thread is done with it.
void RemoveTrayIcon();
