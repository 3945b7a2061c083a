#pragma once

// The main icon's number; the form's window class loads it by this number.
#define IDI_MAIN 1
