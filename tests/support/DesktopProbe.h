#pragma once

#include "UniqueHandle.h"

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

// What the Wine tests look at from outside the programs they drive.

// A file of the build by its Unix path, as Wine shows it on drive Z:.
std::wstring WinePathOf(const wchar_t* unixPath);

// Starts a program from a command line (the program quoted where its path
// has blanks) in a folder (empty: this process's); raises when it cannot.
UniqueKernelHandle StartProgram(const std::wstring& commandLine, const std::wstring& folder = {});

// Polls until the condition holds or the generous limit passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Exit code of a process once it has ended, or STILL_ACTIVE after the limit.
DWORD WaitForExit(HANDLE process, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A top-level window of the process with that class and, when one is given, that title.
HWND FindTopLevelWindow(DWORD processId, const wchar_t* className, const wchar_t* title = nullptr);

// The text of a message box (kept in its static control 0xFFFF).
std::wstring MessageBoxText(HWND box);

// Whether the window's thread takes a sent WM_NULL within the limit: it is
// dispatching messages, not stuck in a command or a loop.
bool Answers(HWND window, std::chrono::milliseconds limit);
