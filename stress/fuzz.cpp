// Hostile log fields: events whose names and command lines are drawn from all
// of UTF-16, fed to the real monitor in blocks; every event must give exactly
// one line of Shift-JIS whose fields are the expected ones, and the monitor
// must keep running.
#include "LogExpectation.h"
#include "LogReader.h"
#include "MonitorHarness.h"
#include "Options.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLongest = 32767;

// One monitor and its log; a crashed one is replaced by a fresh one with a
// script of its own, so that the new one does not replay the old script.
struct Run {
    std::unique_ptr<MonitorHarness> harness;
    HANDLE process = nullptr;
    std::unique_ptr<LogReader> log;
    long expectedLines = 0;
};

Run StartRun(int number)
{
    Run run;
    run.harness = std::make_unique<MonitorHarness>(L"Fuzz" + std::to_wstring(number), MonitorHarness::CallRecord::Off);
    run.process = run.harness->StartAndWaitForWindow();
    run.log = std::make_unique<LogReader>(run.harness->LogPath());
    return run;
}

bool Crashed(const Run& run)
{
    return WaitForSingleObject(run.process, 0) == WAIT_OBJECT_0
        || MonitorHarness::MessageBoxOf(GetProcessId(run.process)) != nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    try {
        const Options options(argc, argv);
        const std::uint64_t seed = options.Number(L"seed", 4242);
        const std::uint64_t count = options.Number(L"events", 100000);
        const std::uint64_t block = options.Number(L"block", 500);
        std::printf("# fuzz seed: %llu\n", static_cast<unsigned long long>(seed));
        std::fflush(stdout);
        std::mt19937_64 random(seed);

        std::vector<Run> runs;
        std::vector<std::vector<FedEvent>> fed;
        runs.push_back(StartRun(0));
        fed.emplace_back();
        long crashes = 0;
        for (std::uint64_t first = 0; first < count; first += block) {
            Run& run = runs.back();
            std::string script;
            for (std::uint64_t i = first; i < std::min(count, first + block); ++i) {
                FedEvent event;
                event.start = random() % 2 == 0;
                event.name = HostileText(random, HostileLength(random, kLongest));
                event.commandLine = HostileText(random, HostileLength(random, kLongest));
                event.processId = static_cast<std::uint32_t>(1000 + i);
                script += ScriptLineOf(event);
                fed.back().push_back(std::move(event));
                ++run.expectedLines;
            }
            run.harness->Feed(script);
            // Waits while the log grows; a stall of half a minute ends the wait.
            long seen = run.log->Lines();
            auto lastGrowth = Clock::now();
            while (seen < run.expectedLines && Clock::now() - lastGrowth < 30s) {
                if (Crashed(run)) {
                    ++crashes;
                    std::printf("# fuzz: the monitor crashed in the block from event %llu (seed %llu)\n",
                        static_cast<unsigned long long>(first), static_cast<unsigned long long>(seed));
                    TerminateProcess(run.process, 1);
                    runs.push_back(StartRun(static_cast<int>(runs.size())));
                    fed.emplace_back();
                    break;
                }
                Sleep(20);
                const long now = run.log->Lines();
                if (now != seen) {
                    seen = now;
                    lastGrowth = Clock::now();
                }
            }
        }
        LogVerdict total;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            runs[i].log->Lines();
            const LogVerdict verdict = CheckLog(runs[i].log->Bytes(), fed[i]);
            total.matched += verdict.matched;
            total.lost += verdict.lost;
            if (total.malformed == 0 && verdict.malformed > 0) {
                total.firstMalformed = verdict.firstMalformed;
                total.expectedThere = verdict.expectedThere;
            }
            total.malformed += verdict.malformed;
        }
        std::printf("fuzz_lines_malformed: %ld lines\n", total.malformed);
        std::printf("fuzz_monitor_crashes: %ld crashes\n", crashes);
        std::printf("# fuzz: %ld lines as expected, %ld events without their line\n", total.matched, total.lost);
        if (total.malformed > 0) {
            std::printf("# fuzz: first malformed line: %s\n# fuzz: expected there: %s\n", total.firstMalformed.c_str(),
                total.expectedThere.c_str());
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stress_fuzz: %s\n", error.what());
        return 1;
    }
}
