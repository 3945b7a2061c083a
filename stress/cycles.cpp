// Panel cycles: the real panel starts and stops the real monitor through its
// buttons, again and again. While each monitor runs it is fed one start and
// one end event. Counted: monitors left running, fed events not logged, a
// lamp that does not match the lock after a command, and what the panel
// keeps of handles (in all and by kind) and memory from the fiftieth cycle to
// the last. A notification area that answers at once stands in for the
// shell's, as Windows' does; Wine's own takes seconds to remove an icon.
#include "FakeNotificationArea.h"
#include "Options.h"
#include "PanelHarness.h"
#include "ProcessCounts.h"
#include "Win32Error.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr wchar_t kStart[] = L"起\u3000動";
constexpr wchar_t kStop[] = L"停\u3000止";
constexpr int kDriftFrom = 50;

// The panel has finished its command when it answers messages again.
bool PanelAnswers(const Panel& panel)
{
    return Answers(panel.Window(), 100ms);
}

// The lamp may take up to about a second to show the lock's state.
bool LampMatchesLock(const Panel& panel)
{
    return WaitUntil([&] { return panel.LampCentre() == (InstanceLockHeld() ? kRed : kWhite); }, 1000ms);
}

// A new monitor's stand-in follows its script from the start: emptied
// before each start, it replays nothing of the cycles before.
void EmptyScript(const std::wstring& path)
{
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        ThrowLastError("CreateFileW");
    }
}

std::string EventLine(bool start, std::uint32_t id)
{
    return std::string("event\t") + (start ? "__InstanceCreationEvent" : "__InstanceDeletionEvent") + "\tcycle"
        + std::to_string(id) + ".exe\t20240131090002.000000+540\tcycle.exe --id " + std::to_string(id) + "\t"
        + std::to_string(id) + "\n";
}

using HandleKinds = std::map<std::wstring, long>;

long Total(const HandleKinds& kinds)
{
    long total = 0;
    for (const auto& [kind, count] : kinds) {
        total += count;
    }
    return total;
}

long CountOf(const HandleKinds& kinds, const std::wstring& kind)
{
    const auto found = kinds.find(kind);
    return found != kinds.end() ? found->second : 0;
}

// Events apart: Wine's WaitForInputIdle leaves one in its caller per start.
void PrintHandleDrift(const HandleKinds& from, const HandleKinds& to, int starts)
{
    const long events = CountOf(to, L"Event") - CountOf(from, L"Event");
    std::printf("panel_event_handle_drift: %ld handles\n", events);
    std::printf("panel_other_handle_drift: %ld handles\n", Total(to) - Total(from) - events);
    std::printf("# cycles: %d starts since the first count; handles by kind, first count -> last:", starts);
    HandleKinds both = from;
    both.insert(to.begin(), to.end());
    for (const auto& [kind, count] : both) {
        std::printf(" %ls %ld->%ld", kind.c_str(), CountOf(from, kind), CountOf(to, kind));
    }
    std::printf("\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    try {
        const Options options(argc, argv);
        const std::uint64_t seed = options.Number(L"seed", 1234);
        const int cycles = static_cast<int>(options.Number(L"cycles", 500));
        const std::uint64_t firstId = options.Number(L"first-id", 100000);
        std::printf("# cycles seed: %llu\n", static_cast<unsigned long long>(seed));
        std::fflush(stdout);
        std::mt19937_64 random(seed);

        const FakeNotificationArea notificationArea;
        PanelFolder folder(L"cycles");
        Panel panel(folder);
        long orphans = 0;
        long lost = 0;
        long lampWrong = 0;
        long handlesFrom = 0;
        HandleKinds kindsFrom;
        long residentFrom = 0;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            if (cycle == kDriftFrom) {
                handlesFrom = HandleCount(panel.ProcessId());
                kindsFrom = HandleCountsByKind(panel.ProcessId());
                residentFrom = ResidentKilobytes(panel.Process());
            }
            EmptyScript(folder.ScriptPath());
            panel.Click(kStart);
            if (!WaitUntil([&] { return MonitorWindowUp() && PanelAnswers(panel); }, 30s)) {
                std::printf("# cycles: cycle %d: no monitor came up (seed %llu)\n", cycle,
                    static_cast<unsigned long long>(seed));
            }
            if (panel.MessageBox() != nullptr) {
                panel.AnswerMessageBox();
                std::printf("# cycles: cycle %d: the start showed a box\n", cycle);
            }
            lampWrong += !LampMatchesLock(panel);

            const bool monitorRuns = !MonitorProcessIds().empty();
            const std::uint32_t id = static_cast<std::uint32_t>(firstId + 2 * cycle);
            if (monitorRuns) {
                folder.Feed(EventLine(true, id) + EventLine(false, id + 1));
                const std::string startId = "," + std::to_string(id) + ",";
                const std::string endId = "," + std::to_string(id + 1) + ",";
                WaitUntil([&] {
                    const std::string log = folder.LogBytes();
                    return log.find(startId) != std::string::npos && log.find(endId) != std::string::npos;
                }, 10s);
                const std::string log = folder.LogBytes();
                lost += (log.find(startId) == std::string::npos) + (log.find(endId) == std::string::npos);
            }
            // A moment of varying length before the stop, as a user's.
            Sleep(static_cast<DWORD>(random() % 300));

            panel.Click(kStop);
            WaitUntil([&] { return MonitorProcessIds().empty() && PanelAnswers(panel); }, 30s);
            if (panel.MessageBox() != nullptr) {
                panel.AnswerMessageBox();
                std::printf("# cycles: cycle %d: the stop showed a box\n", cycle);
            }
            lampWrong += !LampMatchesLock(panel);
            if (!WaitUntil([] { return MonitorProcessIds().empty(); }, 5s)) {
                orphans += static_cast<long>(MonitorProcessIds().size());
                std::printf("# cycles: cycle %d: a monitor outlived the stop (seed %llu)\n", cycle,
                    static_cast<unsigned long long>(seed));
                EndMonitors();
            }
        }
        Sleep(1000);
        std::printf("cycles_orphan_monitors: %ld monitors\n", orphans);
        std::printf("cycles_lines_lost: %ld lines\n", lost);
        std::printf("cycles_lamp_wrong: %ld commands\n", lampWrong);
        if (cycles > kDriftFrom) {
            std::printf("panel_handle_drift: %ld handles\n", HandleCount(panel.ProcessId()) - handlesFrom);
            PrintHandleDrift(kindsFrom, HandleCountsByKind(panel.ProcessId()), cycles - kDriftFrom);
            std::printf("panel_rss_drift_kb: %ld kB\n", ResidentKilobytes(panel.Process()) - residentFrom);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stress_cycles: %s\n", error.what());
        return 1;
    }
}
