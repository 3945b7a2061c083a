#pragma once

#include <string>
#include <string_view>

// The log of an executable (the monitor's own, and the one the viewer opens by
// itself): in the given application-data folder, named like
// the executable file with ".log" for its extension. Only the file name of the
// executable counts, never its folder.
std::wstring LogPathFor(std::wstring_view appDataFolder, std::wstring_view exePath);
