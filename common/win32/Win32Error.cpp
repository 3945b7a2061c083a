/*
 * Carries a failed call's code from the place of failure to the place where it is shown. The
 * throwing helpers turn the thread's last error into an HRESULT; Message looks up a text only when
 * asked, first in the system table, then in WMI's module, and falls back to the name of the call.
 */
#include "Win32Error.h"

#include "NumberText.h"
#include "UniqueHandle.h"

#include <cstring>

// Only the pointer to the name is kept for Call and Message, so pass a string literal or something
// that lives as long.
Win32Error::Win32Error(HRESULT code, const char* call)
    : std::runtime_error(call), code_(code), call_(call)
{
}

namespace {

std::wstring FormatCode(DWORD source, HMODULE module, HRESULT code)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer.
    // IGNORE_INSERTS is needed because no arguments are given for placeholders such as %1.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
        module, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer != nullptr) {
        text.assign(buffer, length);
        LocalFree(buffer);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
            text.pop_back();
        }
    }
    return text;
}

// WMI keeps the texts of its codes in a module of its own, not in the system table.
std::wstring WmiText(HRESULT code)
{
    const UniqueModule module(LoadLibraryExW(L"wmiutils.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE));
    return module ? FormatCode(FORMAT_MESSAGE_FROM_HMODULE, module.get(), code) : std::wstring();
}

}  // namespace

std::wstring Win32Error::Message() const
{
    std::wstring text = FormatCode(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code_);
    // The meaning of FACILITY_ITF codes depends on the interface that returned them, hence the
    // second lookup.
    if (text.empty() && HRESULT_FACILITY(code_) == FACILITY_ITF) {
        text = WmiText(code_);
    }
    // The cast keeps a negative HRESULT from being sign-extended to sixteen digits: 0x80041003
    // stays at eight.
    const std::wstring hex = L"0x" + number_text::Hex(static_cast<unsigned long>(code_), 8);
    if (text.empty()) {
        // Name the failed call, so that the code can be looked up.
        text.assign(call_, call_ + std::strlen(call_));
    }
    return text + L" (" + hex + L")";
}

DWORD LastErrorOr(DWORD fallback) noexcept
{
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? fallback : error;
}

HRESULT LastErrorAsHResult() noexcept
{
    // Zero passes through here on purpose, to be caught below: HRESULT_FROM_WIN32(0) would be
    // S_OK. Error 5 becomes 0x80070005.
    const DWORD error = LastErrorOr(ERROR_SUCCESS);
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

void ThrowLastError(const char* call)
{
    throw Win32Error(LastErrorAsHResult(), call);
}
