#pragma once

#include <string>

// Appends lines to a WMI stand-in script (creating it when needed) and then
// wakes the stand-in, which reads its script only when so woken or at the end
// of a Next's time-out. `path` is spelt as WMI_STANDIN_SCRIPT gives it.
void FeedScript(const std::wstring& path, const std::string& lines);
