#include "Median.h"
#include "PanelHarness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;

bool MonitorWindowUp()
{
    const HWND window = FindWindowW(nullptr, L"プロセス起動終了監視");
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    const std::vector<DWORD> monitors = MonitorProcessIds();
    return window != nullptr && std::find(monitors.begin(), monitors.end(), owner) != monitors.end();
}

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

// panel_start_ms: click on the start button until the lamp is red and the
// monitor's window is up; panel_stop_ms: click on stop until the monitor's
// process is gone and the lamp is white. Medians of several rounds.
int main()
{
    PanelFolder folder(L"bench");
    Panel panel(folder);
    std::vector<double> starts;
    std::vector<double> stops;
    for (int round = 0; round < kRounds; ++round) {
        // Under Wine a program started within about two seconds of a
        // terminated one takes two seconds longer to make its first window;
        // Windows does not do that, so the rounds are kept apart.
        Sleep(3000);
        const auto clickStart = Clock::now();
        panel.Click(L"起\u3000動");
        if (!WaitUntil([&] { return panel.LampCentre() == kRed && MonitorWindowUp(); })) {
            std::fprintf(stderr, "the monitor did not start\n");
            return 1;
        }
        starts.push_back(Milliseconds(Clock::now() - clickStart));

        const auto clickStop = Clock::now();
        panel.Click(L"停\u3000止");
        if (!WaitUntil([&] { return panel.LampCentre() == kWhite && MonitorProcessIds().empty(); })) {
            std::fprintf(stderr, "the monitor did not stop\n");
            return 1;
        }
        stops.push_back(Milliseconds(Clock::now() - clickStop));
    }
    std::printf("panel_start_ms: %.0f ms\n", Median(starts));
    std::printf("panel_stop_ms: %.0f ms\n", Median(stops));
    return 0;
}
