/*
 * Starts a program from the running executable's own folder, waits up to 20 s for it to become
 * idle, and ends it on destruction.
 */
#include "IdleFloor.h"

#include "Application.h"
#include "DesktopProbe.h"
#include "PathParts.h"

IdleFloor::IdleFloor(const wchar_t* exeName, const wchar_t* closeClass)
    : exePath_(std::wstring(path_parts::FolderPart(Application::ExePath())) + exeName),
      closeClass_(closeClass),
      process_(StartProgram(L"\"" + exePath_ + L"\""))
{
    WaitForInputIdle(process_.get(), 20000);
}

IdleFloor::~IdleFloor()
{
    if (closeClass_ != nullptr) {
        if (const HWND window = FindTopLevelWindow(GetProcessId(process_.get()), closeClass_)) {
            PostMessageW(window, WM_CLOSE, 0, 0);
            WaitForSingleObject(process_.get(), 5000);
        }
    }
    TerminateProcess(process_.get(), 0);
    // TerminateProcess returns before the process is gone, hence this wait.
    WaitForSingleObject(process_.get(), 5000);
}
