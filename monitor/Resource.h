#pragma once

// Shared by Vigilo.rc and the code that loads the icon (window class and tray).
#define IDI_MAIN 1
