/*
 * Starts the viewer: initializes the application, builds the form from the paths on the command
 * line, shows it and runs the message loop, whose result becomes the exit code. A std::exception
 * that gets this far is shown to the user and ends the program with code 1.
 */
#include "Application.h"
#include "MessageDialog.h"
#include "UniqueHandle.h"
#include "ViewerForm.h"
#include "Win32Error.h"

#include <windows.h>
#include <shellapi.h>

namespace {

struct LocalMemoryPolicy {
    using Value = wchar_t**;
    static wchar_t** Invalid() noexcept { return nullptr; }
    static void Close(wchar_t** memory) noexcept { LocalFree(memory); }
};

// The files and folders named on the command line, as the shell splits it.
std::vector<std::wstring> ArgumentPaths()
{
    int count = 0;
    const UniqueHandle<LocalMemoryPolicy> arguments(
        CheckWin32(CommandLineToArgvW(GetCommandLineW(), &count), "CommandLineToArgvW"));
    std::vector<std::wstring> paths;
    // Index 0 is the program itself, not a path to open.
    for (int i = 1; i < count; ++i) {
        paths.emplace_back(arguments.get()[i]);
    }
    return paths;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    try {
        App().Initialize();
        App().SetTitle(L"プロセス起動終了ログビューアー");
        ViewerForm form(ArgumentPaths());
        form.Create();
        form.Show();
        return App().Run();
    } catch (const std::exception& error) {
        ShowUnhandledError(error);
        return 1;
    }
}
