/*
 * Shows messages and exceptions in modal boxes. Messages and error reports share ShowBox and the
 * application's title; ShowUnhandledError does without App().
 */
#include "MessageDialog.h"

#include "Application.h"
#include "TextCodec.h"
#include "Win32Error.h"

#include <windows.h>

namespace {

void ShowBox(const std::wstring& text, UINT icon, HWND owner)
{
    // With no owner to disable, MB_TASKMODAL blocks the thread's top-level windows instead.
    const UINT modality = owner != nullptr ? MB_APPLMODAL : MB_TASKMODAL;
    MessageBoxW(owner, text.c_str(), App().Title().c_str(), MB_OK | modality | MB_SETFOREGROUND | icon);
}

}  // namespace

void ShowMessage(const std::wstring& text, HWND owner)
{
    ShowBox(text, 0, owner);
}

std::wstring ErrorText(const std::exception& error)
{
    if (const auto* win32 = dynamic_cast<const Win32Error*>(&error)) {
        return win32->Message();
    }
    return FromAnsi(error.what());
}

void ShowErrorReport(const std::exception& error, HWND owner)
{
    std::wstring text = ErrorText(error);
    // Compares character codes: "Access denied" gets a full stop, "Done." and "Stop!" do not, and
    // an empty text becomes ".".
    if (text.empty() || text.back() > L'.') {
        text += L'.';
    }
    ShowBox(text, MB_ICONERROR, owner);
}

void ShowUnhandledError(const std::exception& error)
{
    MessageBoxW(nullptr, ErrorText(error).c_str(), L"Error", MB_OK | MB_TASKMODAL | MB_ICONERROR);
}
