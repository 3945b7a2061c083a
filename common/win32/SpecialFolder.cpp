/*
 * Gets the folder's item ID list from the shell, turns it into a path, and frees the list on every
 * way out.
 */
#include "SpecialFolder.h"

#include "UniqueHandle.h"

#include <shlobj.h>

std::wstring GetSpecialFolder(int csidl, HWND owner)
{
    PIDLIST_ABSOLUTE list = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(owner, csidl, &list))) {
        return {};
    }
    const UniqueCoTaskMem owned(list);
    wchar_t path[MAX_PATH + 1] = {};
    if (!SHGetPathFromIDListW(list, path)) {
        return {};
    }
    return path;
}
