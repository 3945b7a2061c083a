#pragma once

#include <string>
#include <string_view>

// Text is UTF-16 inside the programs; these are the only crossings to byte
// encodings. A character the ANSI code page cannot hold becomes its default
// character ("?"), never a look-alike.
std::string ToAnsi(std::wstring_view text);
std::wstring FromAnsi(std::string_view text);

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
