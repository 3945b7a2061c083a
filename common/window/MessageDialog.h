#pragma once

#include <windows.h>

#include <exception>
#include <string>

// The boxes below are modal. With an owner window the box disables it while
// up and gives the activation back to it when it closes, so the keyboard
// goes on where it was; without one (a program with no visible window) the
// box is task-modal and nothing is activated after it.

// The programs' own messages: the text, no icon, one OK button, the
// application title as caption, centred on the screen; waits for the user.
void ShowMessage(const std::wstring& text, HWND owner = nullptr);

// The text an error shows to a person.
std::wstring ErrorText(const std::exception& error);

// Errors that escape a window-message or creation handler: the error's text
// (with a full stop added unless it already ends in one or a lower character),
// an error icon, one OK button, the application title as caption.
void ShowErrorReport(const std::exception& error, HWND owner = nullptr);

// An error that leaves the program's entry: reported in a box of its own.
void ShowUnhandledError(const std::exception& error);
