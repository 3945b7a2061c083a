#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

// A failed Win32 or COM call: the HRESULT and the name of the call. The text
// for a person is made where it is shown (Message).
class Win32Error : public std::runtime_error {
public:
    Win32Error(HRESULT code, const char* call);

    HRESULT Code() const noexcept { return code_; }
    const char* Call() const noexcept { return call_; }

    // The system's own text for the code; codes the system table lacks (WMI's
    // 0x8004xxxx among them) show as their hexadecimal value.
    virtual std::wstring Message() const;

private:
    HRESULT code_;
    const char* call_;
};

// GetLastError after a failed call; a zero code becomes `fallback`, so that a
// failure never reads as success.
DWORD LastErrorOr(DWORD fallback) noexcept;

// GetLastError as an HRESULT; a zero code becomes E_FAIL so that a failure
// never reads as success.
HRESULT LastErrorAsHResult() noexcept;

[[noreturn]] void ThrowLastError(const char* call);

inline void ThrowIfFailed(HRESULT hr, const char* call)
{
    if (FAILED(hr)) {
        throw Win32Error(hr, call);
    }
}

// For calls that report failure as FALSE, null or zero and set the last error.
template <typename T>
T CheckWin32(T result, const char* call)
{
    if (!result) {
        ThrowLastError(call);
    }
    return result;
}
