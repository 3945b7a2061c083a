#pragma once

#include "ComApartment.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

// The program's application object: COM on the main thread, the hidden
// top-level application window that carries the title, and message dispatch.
class Application {
public:
    Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Joins a single-threaded apartment and creates the application window.
    void Initialize();

    const std::wstring& Title() const noexcept { return title_; }
    void SetTitle(const std::wstring& title);

    // Null before Initialize and after the window was destroyed.
    HWND Window() const noexcept;

    // The main form's window, whose controls the keyboard moves between
    // (Tab, arrows, Enter, Space) while messages are dispatched.
    void SetMainWindow(HWND window) noexcept { mainWindow_ = window; }

    // Keys that are the main form's commands wherever its focus is: each
    // comes to the main form as WM_COMMAND before the control sees it.
    void SetAccelerators(UniqueAcceleratorTable table) noexcept { accelerators_ = std::move(table); }

    // Full path of the running executable.
    static std::wstring ExePath();

    // Removes and dispatches every waiting message and returns at once.
    void ProcessMessages();

    // Dispatches messages until WM_QUIT; returns its exit code.
    int Run();

    // Waits until the object is signalled, the condition holds or the time
    // is up, dispatching messages meanwhile; false when the time ran out. A
    // change the condition looks at may wake nobody (a window of another
    // process going away), so it is looked at every 10 ms.
    bool WaitDispatching(HANDLE object, DWORD limitMs, const std::function<bool()>& condition = {});

private:
    void Dispatch(MSG& message);

    // Left at the runtime's orderly exit, after everything that used COM.
    std::optional<ComApartment> apartment_;
    HWND window_ = nullptr;
    HWND mainWindow_ = nullptr;
    UniqueAcceleratorTable accelerators_;
    std::wstring title_;
};

// The one application object of the process.
Application& App();
