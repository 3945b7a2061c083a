#pragma once

// Names both programs rely on; the panel finds, starts and stops the monitor by them.
namespace contract {

// No "Global\" or "Local\" prefix: one lock per Windows session.
inline constexpr wchar_t InstanceLockName[] = L"Vigilo";

// Title of the monitor's hidden application window and tip of its tray icon.
inline constexpr wchar_t MonitorTitle[] = L"プロセス起動終了監視";

inline constexpr wchar_t MonitorExeName[] = L"Vigilo.exe";

}  // namespace contract
