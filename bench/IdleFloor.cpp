#include "IdleFloor.h"

#include "Application.h"
#include "DesktopProbe.h"
#include "PathParts.h"

IdleFloor::IdleFloor()
    : exePath_(std::wstring(path_parts::FolderPart(Application::ExePath())) + L"idle_floor.exe"),
      process_(StartProgram(L"\"" + exePath_ + L"\""))
{
    WaitForInputIdle(process_.get(), 20000);
}

IdleFloor::~IdleFloor()
{
    TerminateProcess(process_.get(), 0);
    WaitForSingleObject(process_.get(), 5000);
}
