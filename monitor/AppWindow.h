#pragma once

#include <windows.h>

// Keeps the application window off the taskbar and out of the task switcher,
// and gives it AppWindowProc.
void PrepareAppWindow();

LRESULT CALLBACK AppWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
