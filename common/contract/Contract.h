#pragma once

#include <chrono>

// Names both programs rely on; the panel finds, starts and stops the monitor by them.
namespace contract {

// No "Global\" or "Local\" prefix: one lock per Windows session.
inline constexpr wchar_t InstanceLockName[] = L"Vigilo";

// Title of the monitor's hidden application window and tip of its tray icon.
inline constexpr wchar_t MonitorTitle[] = L"プロセス起動終了監視";

inline constexpr wchar_t MonitorExeName[] = L"Vigilo.exe";

// How long the panel's stop waits for the monitor's window to go after its
// WM_CLOSE, before it terminates the monitor all the same: the monitor's
// stop keeps within it.
inline constexpr std::chrono::milliseconds kPanelCloseWait{5000};

}  // namespace contract
