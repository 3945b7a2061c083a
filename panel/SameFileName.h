#pragma once

#include <windows.h>

#include <string_view>

// Two file names as the file system compares them: ordinal, ignoring case.
inline bool SameFileName(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE)
        == CSTR_EQUAL;
}
