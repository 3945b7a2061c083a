/*
 * Splits a path at one computed index, so that folder part and file-name part always join up to
 * the whole path again.
 */
#include "PathParts.h"

namespace path_parts {

namespace {

size_t FileNameStart(std::wstring_view path)
{
    const size_t separator = path.find_last_of(L"\\:");
    return separator == std::wstring_view::npos ? 0 : separator + 1;
}

}  // namespace

std::wstring_view FolderPart(std::wstring_view path)
{
    return path.substr(0, FileNameStart(path));
}

std::wstring_view FileNamePart(std::wstring_view path)
{
    return path.substr(FileNameStart(path));
}

std::wstring ChangeExtension(std::wstring_view path, std::wstring_view extension)
{
    const size_t nameStart = FileNameStart(path);
    const size_t dot = path.find_last_of(L'.');
    // A dot inside the folder is no extension: in "a.b\c" the dot is at 1 and the name starts at
    // 4, so the new extension is appended.
    const size_t stemEnd = dot == std::wstring_view::npos || dot < nameStart ? path.size() : dot;
    std::wstring result(path.substr(0, stemEnd));
    result += extension;
    return result;
}

}  // namespace path_parts
