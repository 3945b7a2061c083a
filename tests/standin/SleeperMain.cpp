#include <windows.h>

#include <cwchar>

// standin_sleeper MILLISECONDS [MARKER...]: a process the live-mode tests can
// start, recognise by its command line, and watch end.
int wmain(int argc, wchar_t** argv)
{
    Sleep(argc > 1 ? static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)) : 0);
    return 0;
}
