/*
 * Looks the class up by its module and name first, and registers it only when that lookup fails.
 */
#include "WindowClass.h"

#include "Win32Error.h"

void RegisterWindowClassOnce(const WNDCLASSEXW& windowClass)
{
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(windowClass.hInstance, windowClass.lpszClassName, &existing)) {
        return;
    }
    CheckWin32(RegisterClassExW(&windowClass), "RegisterClassExW");
}
