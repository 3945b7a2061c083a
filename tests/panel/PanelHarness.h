#pragma once

#include "DesktopProbe.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A folder holding the panel and, beside it, what a test wants as the
// monitor: the real one (fed by the WMI stand-in in scripted mode), one
// whose window stays when asked to close, so that a stop takes as long as
// the panel waits (tests/panel/SlowMonitorMain.cpp), nothing, or a file
// that is no program.
class PanelFolder {
public:
    enum class Monitor { Real, SlowToGo, Missing, NotAProgram };

    explicit PanelFolder(const std::wstring& tag, Monitor monitor = Monitor::Real);
    PanelFolder(const PanelFolder&) = delete;
    PanelFolder& operator=(const PanelFolder&) = delete;
    ~PanelFolder();

    const std::wstring& Path() const { return folder_; }
    std::wstring ScriptPath() const { return scriptPath_; }
    std::wstring PanelPath() const { return folder_ + L"Tillaro.exe"; }
    std::wstring MonitorPath() const { return folder_ + L"Vigilo.exe"; }
    static std::wstring LogPath();
    std::string LogBytes() const;
    // Appends lines to the script the monitors' WMI stand-in follows.
    void Feed(const std::string& lines) const;

    // A copy of the sleeper test program under another name (a relative path
    // in the folder); PlaceLookAlike only puts it there and gives its path.
    std::wstring PlaceLookAlike(const std::wstring& relativePath);
    // The copy started, running for a minute.
    HANDLE StartLookAlike(const std::wstring& relativePath);
    // The monitor started directly, not through a panel.
    HANDLE StartMonitor();

private:
    HANDLE Launch(const std::wstring& exe, const std::wstring& arguments);

    std::wstring folder_;
    std::wstring scriptPath_;
    std::wstring recordPath_;
    std::vector<std::wstring> files_;
    std::vector<std::wstring> folders_;
    std::vector<UniqueKernelHandle> processes_;
};

// One running panel, driven as a user would: its window, its controls by
// caption, its message boxes and the lamp's pixels on the screen.
class Panel {
public:
    explicit Panel(const PanelFolder& folder);
    // A panel anywhere, started in its own folder or in another current directory.
    explicit Panel(const std::wstring& exePath, const std::wstring& currentDirectory = {});
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;
    ~Panel();

    HWND Window() const { return window_; }
    DWORD ProcessId() const { return processId_; }
    HANDLE Process() const { return process_.get(); }
    HWND ControlByCaption(const std::wstring& caption) const;
    HWND Lamp() const;

    // Moves the window, so that panels opened at the designed place do not cover each other.
    void MoveTo(int left, int top) const;

    // Presses a button as a click would.
    void Click(const std::wstring& caption) const;

    // The message box the panel shows, once it is up (null after the limit).
    HWND WaitForMessageBox(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    HWND MessageBox() const;

    struct BoxContents {
        std::wstring caption;
        std::wstring text;
        bool icon = false;
    };
    // Waits for the panel's message box, reads it and presses OK; empty when
    // none came within the limit.
    std::optional<BoxContents> AnswerMessageBox(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // The lamp's colour at its centre and at its top-left corner, read from the screen.
    COLORREF LampCentre() const;
    COLORREF LampCorner() const;
    bool WaitForLamp(COLORREF colour, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // The lamp's window text, what a screen reader reads.
    std::wstring LampText() const;

    // The panel's active window and the control with the keyboard focus, as
    // the system tells another process; null when it has none.
    HWND ActiveWindow() const;
    HWND FocusedControl() const;
    // Brings the panel to the front, as a click on its title would.
    void Activate() const;

private:
    UniqueKernelHandle process_;
    DWORD processId_ = 0;
    HWND window_ = nullptr;
};

// The caption of every message the panel shows.
constexpr wchar_t kPanelTitle[] = L"プロセス起動終了監視システムコントロール";

// A control of a form by its caption, and the lamp (the one image control).
HWND ControlByCaption(HWND form, const std::wstring& caption);
HWND LampOf(HWND form);

// A pixel of a window's client area as the screen shows it.
COLORREF ScreenPixel(HWND window, POINT at);

// True while some process holds the mutex "Vigilo". The probe opens, never
// creates, and leaves the lock free.
bool InstanceLockHeld();

// Types a key (with Shift held, if asked) into the foreground window.
void PressKey(WORD key, bool shift = false);

// The test process holds the mutex "Vigilo" while this lives, as a monitor
// would; no Vigilo.exe runs for it.
class HeldInstanceLock {
public:
    HeldInstanceLock();
    HeldInstanceLock(const HeldInstanceLock&) = delete;
    HeldInstanceLock& operator=(const HeldInstanceLock&) = delete;
    ~HeldInstanceLock();

private:
    UniqueKernelHandle mutex_;
};

// The processes whose executable is named Vigilo.exe (any case).
std::vector<DWORD> MonitorProcessIds();

// True once a monitor process owns the window titled with the monitor's title.
bool MonitorWindowUp();

// Terminates every Vigilo.exe process and waits for each to end.
void EndMonitors();

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
