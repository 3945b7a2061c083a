#pragma once

#include "UniqueHandle.h"

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

// What the check needs of processes and windows: every wait is bounded.

// Polls `done` every few milliseconds until it holds or `limit` has passed;
// dispatches this thread's messages meanwhile.
bool WaitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done);

// The folder of this program, with a trailing backslash: the two programs
// are expected beside it, as the zip has them.
std::wstring ProgramFolder();

// True while some process holds the mutex "Vigilo", also one that this user
// may not open (an elevated monitor): the panel's own probe, which opens,
// never creates, and leaves the lock as it was.
bool MonitorLockHeld();

// The monitor's hidden application window, found by its title; null when none.
HWND MonitorWindow();

// The process that owns a window, opened to wait on and to terminate.
UniqueKernelHandle OpenWindowProcess(HWND window, DWORD* processId = nullptr);

// A program started as Explorer would: its own folder as current directory.
UniqueKernelHandle StartProgram(const std::wstring& path, DWORD* processId = nullptr);

// The first visible top-level window of a process with the given class.
HWND FindProcessWindow(DWORD processId, const wchar_t* className);

// A child window by its exact caption (the panel's buttons) or class.
HWND FindChildByCaption(HWND parent, const std::wstring& caption);
HWND FindChildByClass(HWND parent, const std::wstring& className);

// The text of a window.
std::wstring WindowText(HWND window);
