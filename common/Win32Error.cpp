/*
 * Carries a failed call's HRESULT and name as an exception, and words the code for a person on
 * request.
 */
#include "Win32Error.h"

#include <cwchar>

Win32Error::Win32Error(HRESULT code, const char* call)
    : std::runtime_error(call), code_(code), call_(call)
{
}

std::wstring Win32Error::Message() const
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own memory, hence the cast and the
    // LocalFree.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code_), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer != nullptr) {
        text.assign(buffer, length);
        LocalFree(buffer);
        // System texts end in a line break, which would split the code from its text.
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
            text.pop_back();
        }
    }
    wchar_t hex[16];
    std::swprintf(hex, sizeof hex / sizeof hex[0], L"0x%08lX", static_cast<unsigned long>(code_));
    return text.empty() ? std::wstring(hex) : text + L" (" + hex + L")";
}

HRESULT LastErrorAsHResult() noexcept
{
    const DWORD error = GetLastError();
    // A failed call may leave no error code; E_FAIL keeps the result a failure. Error 5 becomes
    // 0x80070005.
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

void ThrowLastError(const char* call)
{
    throw Win32Error(LastErrorAsHResult(), call);
}
