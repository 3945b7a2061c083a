#pragma once

#include <string>
#include <string_view>

// Scripts and records are UTF-8; WMI values are UTF-16.
std::wstring FromUtf8(std::string_view text);
std::string ToUtf8(std::wstring_view text);
