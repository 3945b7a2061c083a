#pragma once

#include <windows.h>

// Registers a window class of this program unless it already is: forms and
// controls register theirs when their first window is made.
void RegisterWindowClassOnce(const WNDCLASSEXW& windowClass);
