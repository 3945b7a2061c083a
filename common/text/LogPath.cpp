/*
 * Adds the separating backslash itself, so the folder should come without a trailing one.
 */
#include "LogPath.h"

#include "PathParts.h"

std::wstring LogPathFor(std::wstring_view appDataFolder, std::wstring_view exePath)
{
    std::wstring path(appDataFolder);
    path += L'\\';
    path += path_parts::ChangeExtension(path_parts::FileNamePart(exePath), L".log");
    return path;
}
