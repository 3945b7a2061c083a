// Faults of the log's place: monitors fed events at a steady pace while their
// disk fills and is freed again (a small disk of its own as drive T:), while
// their application-data folder goes away and comes back (a share offline),
// and stopped by the panel or by the end of the session while another
// program holds the log. Every event must have its line, whole and in order,
// and every session end its two stop lines; the window must keep answering,
// and a failing log must cost the monitor little.
#include "DesktopProbe.h"
#include "FakeNotificationArea.h"
#include "FileText.h"
#include "HostProcess.h"
#include "IdleFloor.h"
#include "LogExpectation.h"
#include "LogFaults.h"
#include "LogReader.h"
#include "MonitorHarness.h"
#include "Options.h"
#include "UniqueHandle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char16_t* const kNames[] = {u"notepad.exe", u"cmd.exe", u"表計算.exe", u"svchost.exe"};

// The window's answers are measured while the log fails, not while a stop
// closes it.
double longestUnanswered = 0;

struct Verdict {
    long lost = 0;
    long malformed = 0;
};

class Feeder {
public:
    Feeder(MonitorHarness& harness, std::mt19937_64& random, std::uint32_t firstId)
        : harness_(harness), random_(random), nextId_(firstId)
    {
    }

    // One to three events, as processes start and end now and then.
    void FeedSome()
    {
        std::string script;
        for (auto count = 1 + random_() % 3; count > 0; --count) {
            FedEvent event;
            event.start = random_() % 2 == 0;
            event.name = kNames[random_() % std::size(kNames)];
            event.commandLine = u"C:\\Tools\\" + event.name + u" /x";
            event.processId = nextId_++;
            expected.push_back(event);
            script += ScriptLineOf(event);
        }
        harness_.Feed(script);
    }

    // Feeds a few events every 50 ms for `duration`.
    void FeedFor(std::chrono::milliseconds duration)
    {
        const auto end = Clock::now() + duration;
        while (Clock::now() < end) {
            FeedSome();
            std::this_thread::sleep_for(50ms);
        }
    }

    void ExpectStopLines()
    {
        for (const int stop : {2, 1}) {
            FedEvent line;
            line.stopLine = stop;
            expected.push_back(line);
        }
    }

    std::vector<FedEvent> expected;

private:
    MonitorHarness& harness_;
    std::mt19937_64& random_;
    std::uint32_t nextId_;
};

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::size_t Deliveries(const MonitorHarness& harness)
{
    return Occurrences(harness.Record(), "\nNext\t10\t1\t1\t");
}

std::size_t EventCount(const std::vector<FedEvent>& expected)
{
    return static_cast<std::size_t>(
        std::count_if(expected.begin(), expected.end(), [](const FedEvent& e) { return e.stopLine == 0; }));
}

// Waits until the log holds as many lines as expected, or stops growing.
Verdict Check(const MonitorHarness& harness, const std::vector<FedEvent>& expected, const char* part)
{
    LogReader log(harness.LogPath());
    long seen = -1;
    auto lastGrowth = Clock::now();
    while (log.Lines() < static_cast<long>(expected.size()) && Clock::now() - lastGrowth < 20s) {
        if (log.Lines() != seen) {
            seen = log.Lines();
            lastGrowth = Clock::now();
        }
        std::this_thread::sleep_for(100ms);
    }
    log.Lines();
    const LogVerdict verdict = CheckLog(log.Bytes(), expected);
    std::printf("# faults %s: %zu lines expected, %ld matched\n", part, expected.size(), verdict.matched);
    if (verdict.malformed > 0) {
        std::printf("# faults %s: first malformed line: %s\n# faults %s: expected there: %s\n", part,
            verdict.firstMalformed.c_str(), part, verdict.expectedThere.c_str());
    }
    return {verdict.lost, verdict.malformed};
}

// The disk fills up by another program's file while events arrive, stays
// full for a while and is freed, five times over.
Verdict DiskFull(std::mt19937_64& random, const std::wstring& drive)
{
    const std::wstring folder = drive + L"\\AppData";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    Verdict verdict;
    {
        const AppDataRedirect redirect(folder);
        DiskFiller filler(drive);
        MonitorHarness harness(L"FaultsDisk");
        const HANDLE process = harness.StartAndWaitForWatch();
        AnswerSampler sampler(MonitorHarness::AppWindowOf(GetProcessId(process)));
        Feeder feeder(harness, random, 100000);
        for (int round = 0; round < 5; ++round) {
            feeder.FeedFor(std::chrono::milliseconds(1000 + random() % 2000));
            filler.Fill();
            feeder.FeedFor(std::chrono::milliseconds(1000 + random() % 3000));
            filler.Free();
        }
        WaitUntil([&] { return Deliveries(harness) >= EventCount(feeder.expected); }, 60s);
        verdict = Check(harness, feeder.expected, "disk full");
        sampler.Stop();
        longestUnanswered = std::max(longestUnanswered, sampler.LongestMilliseconds());
    }
    std::filesystem::remove_all(folder);
    return verdict;
}

// The folder goes away and comes back while events arrive, five times; then
// it stays away for 25 s with lines waiting, and the monitor's CPU time is
// measured beside the idle floor's over the same time (and over 25 s with
// the folder there, for comparison).
Verdict FolderGone(std::mt19937_64& random, double& cpuRatio)
{
    const std::wstring folder = TempPathFor(L"faults-roaming");
    const std::wstring away = folder + L".away";
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(away);
    std::filesystem::create_directory(folder);
    Verdict verdict;
    {
        const AppDataRedirect redirect(folder);
        MonitorHarness harness(L"FaultsFolder");
        const HANDLE process = harness.StartAndWaitForWatch();
        AnswerSampler sampler(MonitorHarness::AppWindowOf(GetProcessId(process)));
        Feeder feeder(harness, random, 200000);
        for (int round = 0; round < 5; ++round) {
            feeder.FeedFor(std::chrono::milliseconds(1000 + random() % 2000));
            MoveFileW(folder.c_str(), away.c_str());
            feeder.FeedFor(std::chrono::milliseconds(1000 + random() % 3000));
            MoveFileW(away.c_str(), folder.c_str());
        }

        const HostProcess monitor(harness.ExePath());
        const IdleFloor floorProgram;
        const HostProcess floor(floorProgram.ExePath());
        // Both measured over the same windows; the median of the windows'
        // quotients, so that a burst of load on the shared machine spoils one
        // window, not the figure.
        const auto cpuOverFloor = [&] {
            std::vector<double> ratios;
            for (int window = 0; window < 5; ++window) {
                const double monitorBefore = monitor.CpuMilliseconds();
                const double floorBefore = floor.CpuMilliseconds();
                std::this_thread::sleep_for(5s);
                ratios.push_back((monitor.CpuMilliseconds() - monitorBefore) / (floor.CpuMilliseconds() - floorBefore));
            }
            std::sort(ratios.begin(), ratios.end());
            return ratios[ratios.size() / 2];
        };
        const double idleRatio = cpuOverFloor();
        MoveFileW(folder.c_str(), away.c_str());
        feeder.FeedSome();
        WaitUntil([&] { return Deliveries(harness) >= EventCount(feeder.expected); }, 60s);
        std::this_thread::sleep_for(1s);
        cpuRatio = cpuOverFloor();
        MoveFileW(away.c_str(), folder.c_str());
        std::printf("# faults folder gone: monitor CPU over the idle floor's %.2f x while it waits, %.2f x while idle "
                    "with the folder there\n", cpuRatio, idleRatio);

        WaitUntil([&] { return Deliveries(harness) >= EventCount(feeder.expected); }, 60s);
        verdict = Check(harness, feeder.expected, "folder gone");
        sampler.Stop();
        longestUnanswered = std::max(longestUnanswered, sampler.LongestMilliseconds());
    }
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(away);
    return verdict;
}

// Monitors stopped one after another while the log is held with lines
// waiting: half by the panel's stop (WM_CLOSE, then termination once the
// window is gone), half by the end of the session. The holder lets go a
// moment into the stop or only after it; either way the next monitor, or
// the last one before the check, must have written every line.
Verdict Stops(std::mt19937_64& random)
{
    MonitorHarness harness(L"FaultsStop");
    Feeder feeder(harness, random, 300000);
    std::size_t subscriptions = 0;
    const auto startMonitor = [&] {
        harness.ClearScript();
        const HANDLE process = harness.StartAndWaitForWindow();
        ++subscriptions;
        WaitUntil([&] { return Occurrences(harness.Record(), "ExecNotificationQuery\t") >= subscriptions; }, 60s);
        return process;
    };
    for (int round = 0; round < 10; ++round) {
        const HANDLE process = startMonitor();
        feeder.FeedFor(std::chrono::milliseconds(300 + random() % 700));
        UniqueFileHandle holder;
        WaitUntil([&] {
            holder.reset(CreateFileW(harness.LogPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                FILE_ATTRIBUTE_NORMAL, nullptr));
            return static_cast<bool>(holder);
        });
        feeder.FeedFor(std::chrono::milliseconds(300 + random() % 700));
        WaitUntil([&] { return Deliveries(harness) >= EventCount(feeder.expected); }, 60s);

        const bool sessionEnd = round % 2 == 1;
        const auto heldFor =
            random() % 2 == 0 ? std::chrono::milliseconds(100 + random() % 700) : std::chrono::milliseconds(2500 + random() % 2000);
        std::thread release([&] {
            std::this_thread::sleep_for(heldFor);
            holder.reset();
        });
        if (sessionEnd) {
            const UniqueKernelHandle ending = StartProgram(L"wineboot.exe --end-session");
            WaitForExit(process, 30s);
            WaitForExit(ending.get(), 60s);
            feeder.ExpectStopLines();
        } else {
            // A notification area that answers at once, as Windows' shell
            // does. Only here: Wine ends every process with a window that a
            // session end reached, this one's too.
            const FakeNotificationArea tray;
            MonitorHarness::StopAsThePanelDoes(process);
        }
        release.join();
    }
    // The last monitor writes what the last stop left; its own stop finds nothing waiting.
    const HANDLE last = startMonitor();
    const Verdict verdict = Check(harness, feeder.expected, "stops");
    TerminateProcess(last, 0);
    WaitForExit(last, 10s);
    return verdict;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    try {
        const Options options(argc, argv);
        const std::uint64_t seed = options.Number(L"seed", 1818);
        std::printf("# faults seed: %llu\n", static_cast<unsigned long long>(seed));
        std::fflush(stdout);
        std::mt19937_64 random(seed);
        // scripts/stress mounts the small disk as drive T: of this lane's prefix.
        const Verdict disk = DiskFull(random, L"T:");
        double cpuRatio = 0;
        const Verdict folder = FolderGone(random, cpuRatio);
        const Verdict stops = Stops(random);

        std::printf("faults_disk_full_lines_lost: %ld lines\n", disk.lost);
        std::printf("faults_folder_gone_lines_lost: %ld lines\n", folder.lost);
        std::printf("faults_stop_lines_lost: %ld lines\n", stops.lost);
        std::printf("faults_lines_malformed: %ld lines\n", disk.malformed + folder.malformed + stops.malformed);
        std::printf("faults_longest_unanswered_ms: %.0f ms\n", longestUnanswered);
        std::printf("faults_failing_cpu_vs_idle_floor_ratio: %.2f x\n", cpuRatio);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stress_faults: %s\n", error.what());
        return 1;
    }
}
