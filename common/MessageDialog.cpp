#include "MessageDialog.h"

#include "Application.h"
#include "TextCodec.h"
#include "Win32Error.h"

#include <windows.h>

namespace {

// No owner window, task-modal: centred on the screen, and the program's
// windows are disabled while the box is up.
void ShowBox(const std::wstring& text, UINT icon)
{
    MessageBoxW(nullptr, text.c_str(), App().Title().c_str(), MB_OK | MB_TASKMODAL | MB_SETFOREGROUND | icon);
}

}  // namespace

void ShowMessage(const std::wstring& text)
{
    ShowBox(text, 0);
}

std::wstring ErrorText(const std::exception& error)
{
    if (const auto* win32 = dynamic_cast<const Win32Error*>(&error)) {
        return win32->Message();
    }
    return FromAnsi(error.what());
}

void ShowErrorReport(const std::exception& error)
{
    std::wstring text = ErrorText(error);
    if (text.empty() || text.back() > L'.') {
        text += L'.';
    }
    ShowBox(text, MB_ICONERROR);
}

void ShowUnhandledError(const std::exception& error)
{
    MessageBoxW(nullptr, ErrorText(error).c_str(), L"Error", MB_OK | MB_TASKMODAL | MB_ICONERROR);
}
