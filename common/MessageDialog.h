#pragma once

#include <exception>
#include <string>

// The programs' own messages: the text, no icon, one OK button, the
// application title as caption, centred on the screen; waits for the user.
void ShowMessage(const std::wstring& text);

// The text an error shows to a person.
std::wstring ErrorText(const std::exception& error);

// Errors that escape a window-message or creation handler: the error's text
// (with a full stop added unless it already ends in one or a lower character),
// an error icon, one OK button, the application title as caption.
void ShowErrorReport(const std::exception& error);

// An error that leaves the program's entry: reported in a box of its own.
void ShowUnhandledError(const std::exception& error);
