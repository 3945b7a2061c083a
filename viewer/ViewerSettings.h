#pragma once

#include <string>
#include <vector>

// What the viewer keeps between runs: the names to hide. A small UTF-8 file
// in the user's application-data folder (VigiloView.ini), never beside the
// program, which may sit in a folder the user cannot write to:
//   [HiddenNames]
//   conhost.exe
namespace viewer_settings {

// The settings file's path for this user.
std::wstring SettingsPath();

// The names kept in the file; none when it is missing or unreadable.
std::vector<std::wstring> LoadHiddenNames(const std::wstring& path);

// Writes the file whole or leaves the old one; throws Win32Error.
void SaveHiddenNames(const std::wstring& path, const std::vector<std::wstring>& names);

// The file's text and back, apart from the file.
std::string FormatHiddenNames(const std::vector<std::wstring>& names);
std::vector<std::wstring> ParseHiddenNames(const std::string& text);

// The lines of a text, without their blanks at either end, empty ones left
// out: the names as the box and the file hold them.
std::vector<std::wstring> Lines(std::wstring_view text);

}  // namespace viewer_settings
