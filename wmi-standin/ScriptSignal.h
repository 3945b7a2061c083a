#pragma once

#include <string>
#include <string_view>

// Name of the auto-reset event that a feeder sets after it appends to a
// script, so that a Next waiting in the stand-in reads the script at once
// instead of at the end of its time-out. Made from the script's path exactly
// as WMI_STANDIN_SCRIPT gives it; object names may hold no backslash.
std::wstring ScriptSignalName(std::wstring_view scriptPath);
