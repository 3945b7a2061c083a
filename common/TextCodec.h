#pragma once

#include <string>
#include <string_view>

// Text is UTF-16 inside the programs; these are the only crossings to the ANSI
// code page. A character the code page cannot hold becomes its default
// character ("?"), never a look-alike.
std::string ToAnsi(std::wstring_view text);
std::wstring FromAnsi(std::string_view text);
