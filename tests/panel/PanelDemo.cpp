#include "PanelHarness.h"

#include <cstdio>

// panel_demo PANEL: what a user does with the panel, for a machine without a
// display: start the monitor, run a short program, stop the monitor.
int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: panel_demo PATH\\Tillaro.exe\n");
        return 2;
    }
    try {
        Panel panel(argv[1]);
        panel.Click(L"起\u3000動");
        if (!panel.WaitForLamp(kRed)) {
            std::fprintf(stderr, "the monitor did not start\n");
            return 1;
        }
        std::printf("panel: monitor started (lamp red); running ping for two seconds\n");
        std::fflush(stdout);
        const UniqueKernelHandle ping = StartProgram(L"cmd.exe /c ping -n 3 127.0.0.1 >nul");
        WaitForSingleObject(ping.get(), 20000);
        // The event source looks at the process list once a second.
        Sleep(3000);
        panel.Click(L"停\u3000止");
        if (!panel.WaitForLamp(kWhite)) {
            std::fprintf(stderr, "the monitor did not stop\n");
            return 1;
        }
        std::printf("panel: monitor stopped (lamp white)\n");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "panel_demo: %s\n", error.what());
        return 1;
    }
}
