/*
 * Converts between UTF-8 and UTF-16 through the Win32 API, in two calls each way: one measures the
 * result, the next fills a string of that size.
 */
#include "Utf8.h"

#include "Win32Error.h"

std::wstring FromUtf8(std::string_view text)
{
    // The API fails on a zero length, so empty text must return before the measuring call.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    std::wstring wide(CheckWin32(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0), "MultiByteToWideChar"), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

std::string ToUtf8(std::wstring_view text)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // With an explicit length the count includes no terminator: one unit U+00E9 measures as 2
    // bytes.
    std::string narrow(CheckWin32(WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr), "WideCharToMultiByte"), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr);
    return narrow;
}
