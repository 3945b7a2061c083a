// Faults of the log's place: monitors fed events at a steady pace while their
// disk fills and is freed again (a small disk of its own as drive T:), while
// their application-data folder goes away and comes back (a share offline),
// stopped by the panel or by the end of the session while another program
// holds the log, ended from outside at any step of a batch, and while the
// share that holds the log stops answering its writes (tests/hung-share.py
// as drive S:, which scripts/stress mounts). Every event must have its line,
// whole, in order and once, and every session end its two stop lines; the
// window must keep answering, and a failing log must cost the monitor
// little. Each fault is checked to have happened: one that did not is said,
// and counted, so that "0 lost" never stands for a fault that was never
// there.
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
#include <cstring>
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
    long duplicated = 0;
};

// Faults set up that did not happen (a disk that did not fill, a folder
// that did not go, a log that was not held, a share that did not hang).
long faultsMissed = 0;

void Missed(const char* part, int round, const char* what)
{
    std::printf("# faults %s: round %d: %s\n", part, round, what);
    std::fflush(stdout);
    ++faultsMissed;
}

// Lines the log holds more than once: each event's line and each stop line
// carries its own time or process id, so one written twice is the same bytes.
long DuplicatedLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(log.substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    long duplicated = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        duplicated += lines[i] == lines[i - 1] ? 1 : 0;
    }
    return duplicated;
}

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
    const long duplicated = DuplicatedLines(log.Bytes());
    std::printf("# faults %s: %zu lines expected, %ld matched, %ld twice\n", part, expected.size(), verdict.matched,
        duplicated);
    if (verdict.malformed > 0) {
        std::printf("# faults %s: first malformed line: %s\n# faults %s: expected there: %s\n", part,
            verdict.firstMalformed.c_str(), part, verdict.expectedThere.c_str());
    }
    return {verdict.lost, verdict.malformed, duplicated};
}

// Whether a file of one byte still fits on the drive: a disk that filled
// refuses it.
bool DiskTakesAByte(const std::wstring& drive)
{
    const std::wstring probe = drive + L"\\probe.bin";
    bool took = false;
    {
        const UniqueFileHandle file(
            CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        took = file && WriteFile(file.get(), "x", 1, &written, nullptr) && written == 1 && FlushFileBuffers(file.get());
    }
    DeleteFileW(probe.c_str());
    return took;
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
            if (DiskTakesAByte(drive)) {
                Missed("disk full", round, "the disk did not fill");
            }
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
            if (!MoveFileW(folder.c_str(), away.c_str())) {
                Missed("folder gone", round, "the folder could not be moved away");
            }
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
        if (!MoveFileW(folder.c_str(), away.c_str())) {
            Missed("folder gone", 5, "the folder could not be moved away for the CPU figure");
        }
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

// Monitors started one after another on the same log: each is fed only what
// comes after its start, and counts as started once it has subscribed.
class MonitorSeries {
public:
    explicit MonitorSeries(MonitorHarness& harness) : harness_(harness) {}

    HANDLE Start()
    {
        harness_.ClearScript();
        const HANDLE process = harness_.StartAndWaitForWindow();
        ++subscriptions_;
        WaitUntil([&] { return Occurrences(harness_.Record(), "ExecNotificationQuery\t") >= subscriptions_; }, 60s);
        return process;
    }

private:
    MonitorHarness& harness_;
    std::size_t subscriptions_ = 0;
};

// A last monitor started after the faults writes what they left; then the
// log is checked, and that monitor ended.
Verdict CheckAfterALastMonitor(MonitorSeries& monitors, const MonitorHarness& harness,
    const std::vector<FedEvent>& expected, const char* part)
{
    const HANDLE last = monitors.Start();
    const Verdict verdict = Check(harness, expected, part);
    TerminateProcess(last, 0);
    WaitForExit(last, 10s);
    return verdict;
}

// Stops a monitor by the end of the session (which expects its two stop
// lines) or by the panel's stop, and says so when the stop did not happen.
void StopMonitor(HANDLE process, bool sessionEnd, Feeder& feeder, const char* part, int round)
{
    if (sessionEnd) {
        const UniqueKernelHandle ending = StartProgram(L"wineboot.exe --end-session");
        if (WaitForExit(process, 30s) == STILL_ACTIVE) {
            Missed(part, round, "the session end did not end the monitor");
        }
        WaitForExit(ending.get(), 60s);
        feeder.ExpectStopLines();
        return;
    }
    // A notification area that answers at once, as Windows' shell does.
    // Only here: Wine ends every process with a window that a session end
    // reached, this one's too.
    const FakeNotificationArea tray;
    if (!MonitorHarness::StopAsThePanelDoes(process)) {
        Missed(part, round, "the panel's stop found no window to close");
    }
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
    MonitorSeries monitors(harness);
    for (int round = 0; round < 10; ++round) {
        const HANDLE process = monitors.Start();
        feeder.FeedFor(std::chrono::milliseconds(300 + random() % 700));
        UniqueFileHandle holder;
        if (!WaitUntil([&] {
                holder.reset(CreateFileW(harness.LogPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr));
                return static_cast<bool>(holder);
            })) {
            Missed("stops", round, "the log could not be held");
        }
        feeder.FeedFor(std::chrono::milliseconds(300 + random() % 700));
        WaitUntil([&] { return Deliveries(harness) >= EventCount(feeder.expected); }, 60s);

        const bool sessionEnd = round % 2 == 1;
        const auto heldFor =
            random() % 2 == 0 ? std::chrono::milliseconds(100 + random() % 700) : std::chrono::milliseconds(2500 + random() % 2000);
        std::thread release([&] {
            std::this_thread::sleep_for(heldFor);
            holder.reset();
        });
        StopMonitor(process, sessionEnd, feeder, "stops", round);
        release.join();
    }
    // The last monitor writes what the last stop left.
    return CheckAfterALastMonitor(monitors, harness, feeder.expected, "stops");
}

// Monitors ended from outside (Task Manager: TerminateProcess, no WM_CLOSE)
// one after another, each a random moment after a burst's last line reached
// the journal: before the writer's append, in it, after it but before its
// mark, in the journal's cut-back. Every other round another program holds
// the log meanwhile and lets go after the kill. The next monitor, and the
// last one before the check, must have written every line once.
Verdict Killed(std::mt19937_64& random)
{
    MonitorHarness harness(L"FaultsKilled");
    Feeder feeder(harness, random, 500000);
    MonitorSeries monitors(harness);
    const auto kept = [&](std::uint32_t processId) {
        const std::string id = "," + std::to_string(processId) + ",";
        return ReadFileText(harness.JournalPath()).find(id) != std::string::npos
            || ReadFileText(harness.LogPath()).find(id) != std::string::npos;
    };
    for (int round = 0; round < 12; ++round) {
        const HANDLE process = monitors.Start();
        UniqueFileHandle holder;
        if (round % 2 == 1 && !WaitUntil([&] {
                holder.reset(CreateFileW(harness.LogPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr));
                return static_cast<bool>(holder);
            })) {
            Missed("killed", round, "the log could not be held");
        }
        for (int burst = 0; burst < 20; ++burst) {
            feeder.FeedSome();
        }
        // Only lines that exist can be kept: the kill waits for the last.
        if (!WaitUntil([&] { return kept(feeder.expected.back().processId); }, 60s)) {
            Missed("killed", round, "the last event never became a line");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
        TerminateProcess(process, 9);
        if (WaitForExit(process, 10s) != 9) {
            Missed("killed", round, "the monitor did not end");
        }
        holder.reset();
    }
    return CheckAfterALastMonitor(monitors, harness, feeder.expected, "killed");
}

// The share that holds the log stops answering writes for a few seconds
// while events arrive, four times; then four monitors in turn are stopped
// while it hangs, by the panel or by the end of the session, and two more
// while it holds a write that lands after the monitor ended. The next
// monitor, once the share answers, must write every line once.
Verdict HungShareFaults(std::mt19937_64& random, const std::wstring& controlPath, double& longestHung)
{
    const auto setShare = [&](const char* text) {
        const UniqueFileHandle file(CreateFileW(controlPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        WriteFile(file.get(), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    };
    const std::wstring folder = L"S:\\AppData";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    Verdict verdict;
    {
        const AppDataRedirect redirect(folder);
        MonitorHarness harness(L"FaultsHung");
        Feeder feeder(harness, random, 400000);
        MonitorSeries monitors(harness);
        const auto logSize = [&] { return ReadFileText(harness.LogPath()).size(); };
        const auto allWritten = [&] {
            WaitUntil([&] { return Deliveries(harness) >= EventCount(feeder.expected); }, 60s);
            WaitUntil([&] {
                return LogReader(harness.LogPath()).Lines() >= static_cast<long>(feeder.expected.size());
            }, 20s);
        };
        {
            const HANDLE process = monitors.Start();
            AnswerSampler sampler(MonitorHarness::AppWindowOf(GetProcessId(process)), 10ms);
            for (int round = 0; round < 4; ++round) {
                feeder.FeedFor(std::chrono::milliseconds(500 + random() % 1000));
                allWritten();
                setShare("hang");
                const std::size_t before = logSize();
                feeder.FeedFor(std::chrono::milliseconds(2000 + random() % 2000));
                WaitUntil([&] { return Deliveries(harness) >= EventCount(feeder.expected); }, 60s);
                if (logSize() != before) {
                    Missed("hung share", round, "the log grew while its share hung");
                }
                setShare("");
            }
            WaitUntil([&] { return Deliveries(harness) >= EventCount(feeder.expected); }, 60s);
            sampler.Stop();
            longestHung = sampler.LongestMilliseconds();
            const FakeNotificationArea tray;
            MonitorHarness::StopAsThePanelDoes(process);
        }
        for (int round = 0; round < 4; ++round) {
            const HANDLE process = monitors.Start();
            feeder.FeedFor(std::chrono::milliseconds(300 + random() % 500));
            allWritten();
            setShare("hang");
            feeder.FeedFor(std::chrono::milliseconds(300 + random() % 500));
            WaitUntil([&] { return Deliveries(harness) >= EventCount(feeder.expected); }, 60s);
            StopMonitor(process, round % 2 == 1, feeder, "hung share", round);
            setShare("");
        }
        // The share's client holds a write and flushes it once the server is
        // back, after the monitor ended: its lines are in the journal too,
        // past its last mark, and the next monitor must not write them again.
        for (int round = 0; round < 2; ++round) {
            const HANDLE process = monitors.Start();
            feeder.FeedFor(std::chrono::milliseconds(300 + random() % 500));
            allWritten();
            setShare("hold");
            const std::size_t before = logSize();
            feeder.FeedFor(std::chrono::milliseconds(300 + random() % 500));
            WaitUntil([&] { return Deliveries(harness) >= EventCount(feeder.expected); }, 60s);
            StopMonitor(process, false, feeder, "late write", round);
            WaitForExit(process, 10s);
            setShare("");
            if (!WaitUntil([&] { return logSize() > before; }, 10s)) {
                Missed("late write", round, "no stuck write landed after the monitor ended");
            }
        }
        verdict = CheckAfterALastMonitor(monitors, harness, feeder.expected, "hung share");
    }
    std::filesystem::remove_all(folder);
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
        const Verdict killed = Killed(random);
        wchar_t control[MAX_PATH] = {};
        GetEnvironmentVariableW(L"VIGILO_HUNG_SHARE_CONTROL", control, MAX_PATH);
        double longestHung = 0;
        Verdict hung;
        if (control[0] != L'\0') {
            hung = HungShareFaults(random, control, longestHung);
        } else {
            Missed("hung share", 0, "no share that hangs: run through scripts/stress");
        }

        std::printf("faults_disk_full_lines_lost: %ld lines\n", disk.lost);
        std::printf("faults_folder_gone_lines_lost: %ld lines\n", folder.lost);
        std::printf("faults_stop_lines_lost: %ld lines\n", stops.lost);
        std::printf("faults_lines_malformed: %ld lines\n",
            disk.malformed + folder.malformed + stops.malformed + killed.malformed + hung.malformed);
        std::printf("faults_lines_duplicated: %ld lines\n",
            disk.duplicated + folder.duplicated + stops.duplicated + killed.duplicated + hung.duplicated);
        std::printf("faults_hung_share_lines_lost: %ld lines\n", hung.lost);
        std::printf("faults_killed_lines_lost: %ld lines\n", killed.lost);
        std::printf("faults_hung_share_longest_unanswered_ms: %.0f ms\n", longestHung);
        std::printf("faults_not_happened: %ld faults\n", faultsMissed);
        std::printf("faults_longest_unanswered_ms: %.0f ms\n", longestUnanswered);
        std::printf("faults_failing_cpu_vs_idle_floor_ratio: %.2f x\n", cpuRatio);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stress_faults: %s\n", error.what());
        return 1;
    }
}
