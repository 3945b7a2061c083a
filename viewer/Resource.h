#pragma once

// The window class's icon (Form loads resource 1).
#define IDI_MAIN 1
