#include "FakeNotificationArea.h"
#include "HostProcess.h"
#include "IdleFloor.h"
#include "Median.h"
#include "PanelHarness.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
// Wine's own notification area keeps a stop waiting for seconds: fewer rounds.
constexpr int kWineRounds = 3;
// Idle: windows in which the panel and the floor are measured at once; 25 s
// in all, since the host counts CPU time in 10 ms ticks.
constexpr int kIdleWindows = 5;
constexpr auto kIdleWindow = 5s;

// The panel left alone beside a running monitor, so that each look opens the
// lock, waits on it and closes it: the dearer of its two idle paths.
void MeasureIdle(const HostProcess& panel, const HostProcess& floor)
{
    std::this_thread::sleep_for(2s);
    std::vector<double> panelRates;
    std::vector<double> floorRates;
    for (int window = 0; window < kIdleWindows; ++window) {
        const double panelBefore = panel.CpuMilliseconds();
        const double floorBefore = floor.CpuMilliseconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kIdleWindow);
        const double panelCpu = panel.CpuMilliseconds() - panelBefore;
        const double floorCpu = floor.CpuMilliseconds() - floorBefore;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        panelRates.push_back(panelCpu / seconds);
        floorRates.push_back(floorCpu / seconds);
    }
    const double panelRate = Median(panelRates);
    const double floorRate = Median(floorRates);
    std::printf("panel_idle_cpu_ms_per_s: %.2f ms/s\n", panelRate);
    std::printf("panel_idle_floor_cpu_ms_per_s: %.2f ms/s\n", floorRate);
    std::printf("panel_idle_vs_floor_ratio: %.3f x\n", panelRate / floorRate);
}

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct StartStop {
    double startMs;
    double stopMs;
};

// Medians of `rounds` starts (click until the lamp is red and the monitor's
// window is up) and stops (click until the monitor's process is gone and
// the lamp is white); nothing when a monitor did not come or go.
std::optional<StartStop> MeasureStartStop(const Panel& panel, int rounds)
{
    std::vector<double> starts;
    std::vector<double> stops;
    for (int round = 0; round < rounds; ++round) {
        // Under Wine a program started within about two seconds of a
        // terminated one takes two seconds longer to make its first window;
        // Windows does not do that, so the rounds are kept apart.
        Sleep(3000);
        const auto clickStart = Clock::now();
        panel.Click(L"起\u3000動");
        if (!WaitUntil([&] { return panel.LampCentre() == kRed && MonitorWindowUp(); })) {
            std::fprintf(stderr, "the monitor did not start\n");
            return std::nullopt;
        }
        starts.push_back(Milliseconds(Clock::now() - clickStart));

        const auto clickStop = Clock::now();
        panel.Click(L"停\u3000止");
        if (!WaitUntil([&] { return panel.LampCentre() == kWhite && MonitorProcessIds().empty(); })) {
            std::fprintf(stderr, "the monitor did not stop\n");
            return std::nullopt;
        }
        stops.push_back(Milliseconds(Clock::now() - clickStop));
    }
    return StartStop{Median(starts), Median(stops)};
}

}  // namespace

// panel_start_ms and panel_stop_ms: medians of several rounds beside a
// notification area that answers at once, as Windows' shell does; the stop
// waits for the monitor to remove its icon. Then, for the record, the stop
// where Wine's own notification area answers: panel_stop_no_shell_ms with no
// desktop shell, and (run with --wine-desktop inside `explorer /desktop`)
// panel_stop_wine_desktop_ms beside the Wine desktop's taskbar. Last, the
// idle panel's CPU time beside the idle floor's.
int main(int argc, char** argv)
{
    PanelFolder folder(L"bench");
    Panel panel(folder);
    if (argc > 1 && std::strcmp(argv[1], "--wine-desktop") == 0) {
        const auto wineDesktop = MeasureStartStop(panel, kWineRounds);
        if (!wineDesktop) {
            return 1;
        }
        std::printf("panel_stop_wine_desktop_ms: %.0f ms\n", wineDesktop->stopMs);
        return 0;
    }

    std::optional<StartStop> answered;
    {
        const FakeNotificationArea notificationArea;
        answered = MeasureStartStop(panel, kRounds);
    }
    const auto noShell = answered ? MeasureStartStop(panel, kWineRounds) : std::nullopt;
    if (!noShell) {
        return 1;
    }
    std::printf("panel_start_ms: %.0f ms\n", answered->startMs);
    std::printf("panel_stop_ms: %.0f ms\n", answered->stopMs);
    std::printf("panel_stop_no_shell_ms: %.0f ms\n", noShell->stopMs);

    try {
        folder.StartMonitor();
        const IdleFloor floorProgram;
        MeasureIdle(HostProcess(folder.PanelPath()), HostProcess(floorProgram.ExePath()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
