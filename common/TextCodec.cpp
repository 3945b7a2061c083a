/*
 * Converts between UTF-16 and the system's ANSI code page in two calls, one to learn the size and
 * one to fill a string of that size.
 */
#include "TextCodec.h"

#include "Win32Error.h"

#include <windows.h>

std::string ToAnsi(std::wstring_view text)
{
    // The system call rejects a length of zero, which would look like a failure.
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
    CheckWin32(size, "WideCharToMultiByte");
    std::string bytes(static_cast<size_t>(size), '\0');
    CheckWin32(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, bytes.data(), size, nullptr, nullptr),
        "WideCharToMultiByte");
    return bytes;
}

std::wstring FromAnsi(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // With an explicit length, no terminating null is needed or counted.
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    CheckWin32(size, "MultiByteToWideChar");
    std::wstring wide(static_cast<size_t>(size), L'\0');
    CheckWin32(MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), size), "MultiByteToWideChar");
    return wide;
}
