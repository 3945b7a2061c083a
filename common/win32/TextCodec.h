#pragma once

#include <string>
#include <string_view>

// Text is UTF-16 inside the programs; these are the only crossings to byte
// encodings.

// The log's encoding on every system, whatever its ANSI code page: code page
// 932, which every Windows has. A character it cannot hold becomes "?", never
// a look-alike.
std::string ToShiftJis(std::wstring_view text);
// The log's bytes read back, for a person; a byte that is no Shift-JIS
// becomes the system's replacement character.
std::wstring FromShiftJis(std::string_view bytes);

// Text the runtime or the system gives in the ANSI code page.
std::wstring FromAnsi(std::string_view text);

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
