#pragma once

#include <string>
#include <string_view>

// Path parts as the shell's own routines see them: the folder part runs up to
// and including the last "\" or ":", the file-name part is the rest, and the
// extension starts at the last "." of the file-name part. Working on UTF-16
// means a Shift-JIS trail byte 5C can never pass for a separator.
namespace path_parts {

std::wstring_view FolderPart(std::wstring_view path);
std::wstring_view FileNamePart(std::wstring_view path);

// Replaces the extension, or appends the new one when there is none.
std::wstring ChangeExtension(std::wstring_view path, std::wstring_view extension);

}  // namespace path_parts
