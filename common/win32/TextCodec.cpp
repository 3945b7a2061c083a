/*
 * Converts between UTF-16 and byte encodings through one helper for each direction; the public
 * functions only choose code page and flags. Each helper calls the system twice, first to measure
 * and then to fill, and a failure throws Win32Error.
 */
#include "TextCodec.h"

#include "Win32Error.h"

#include <windows.h>

namespace {

std::string Narrow(UINT codePage, DWORD flags, std::wstring_view text)
{
    // The system call returns 0 for a length of zero, which CheckWin32 would take for a failure.
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // With an explicit length the size counts no terminating null, so it is exactly the size of
    // the result.
    const int size = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
    CheckWin32(size, "WideCharToMultiByte");
    std::string bytes(static_cast<size_t>(size), '\0');
    CheckWin32(WideCharToMultiByte(codePage, flags, text.data(), length, bytes.data(), size, nullptr, nullptr),
        "WideCharToMultiByte");
    return bytes;
}

std::wstring Widen(UINT codePage, std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // Without MB_ERR_INVALID_CHARS, invalid bytes are replaced instead of making the call fail.
    const int size = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    CheckWin32(size, "MultiByteToWideChar");
    std::wstring wide(static_cast<size_t>(size), L'\0');
    CheckWin32(MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), size), "MultiByteToWideChar");
    return wide;
}

constexpr UINT kShiftJis = 932;

}  // namespace

std::string ToShiftJis(std::wstring_view text)
{
    return Narrow(kShiftJis, WC_NO_BEST_FIT_CHARS, text);
}

std::wstring FromShiftJis(std::string_view bytes)
{
    return Widen(kShiftJis, bytes);
}

std::wstring FromAnsi(std::string_view text)
{
    return Widen(CP_ACP, text);
}

std::string ToUtf8(std::wstring_view text)
{
    return Narrow(CP_UTF8, 0, text);
}

std::wstring FromUtf8(std::string_view text)
{
    return Widen(CP_UTF8, text);
}
