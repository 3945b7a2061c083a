#pragma once

#include <string_view>

// True for the local root\CIMV2 namespace as WMI accepts it: "root\cimv2",
// optionally after the local server "\\.\" (or "//./"), any letter case,
// either slash between the parts.
bool IsLocalCimv2Namespace(std::wstring_view path);
