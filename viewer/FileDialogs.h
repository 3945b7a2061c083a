#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// The system's file dialogs (IFileDialog), owned by the viewer's window. Each
// returns nothing when the user cancels; other failures throw Win32Error.
namespace file_dialogs {

// 開く: one or several files (*.log first).
std::vector<std::wstring> OpenLogs(HWND owner);
// A folder whose logs are read as one view.
std::optional<std::wstring> OpenFolder(HWND owner);
// Where to write the CSV.
std::optional<std::wstring> SaveCsv(HWND owner);

}  // namespace file_dialogs
