// The monitor under Wine against the scripted WMI stand-in, each figure beside
// the floor it is judged against, measured in the same run: an idle monitor
// beside a bare program that only waits and dispatches as its design must,
// and beside one that also holds all else its design holds (CPU and working
// set); a burst of events beside the log writer alone, a
// bare open-write-close loop and the design's own loop over the same
// stand-in; and what the burst leaves behind in the process. The log's own
// figure is one line per append, the cost of a line that comes alone.
#include "ComApartment.h"
#include "HostProcess.h"
#include "FileText.h"
#include "IdleFloor.h"
#include "LogFile.h"
#include "LogLine.h"
#include "LogReader.h"
#include "Median.h"
#include "MonitorHarness.h"
#include "ProcessCounts.h"
#include "ScriptFeed.h"
#include "TextCodec.h"

#include <windows.h>

#include <wbemcli.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The machine is shared (other builds and tests run on its two cores), so
// each figure is the median of several short measurements taken side by side
// with its floor: a spike of load spoils one of them, not the figure.
// Idle: windows in which both programs are measured at once.
constexpr int kIdleWindows = 5;
constexpr auto kIdleWindow = 5s;
// Burst: rounds in which the writer alone, the bare loop and the monitor
// each write one block of lines, taking turns at going first.
constexpr int kBurst = 10000;
constexpr int kRounds = 20;
constexpr int kBlockLines = kBurst / kRounds;

const std::wstring kName = L"notepad.exe";
const std::wstring kCommandLine = L"C:\\Windows\\system32\\notepad.exe C:\\表\\memo.txt";

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

std::string BurstLine(int count, const char* captionStem, int firstId)
{
    return "burst\t" + std::to_string(count) + "\t__InstanceCreationEvent\t" + captionStem
        + "{i}.exe\t20240131090002.000000+540\t" + captionStem + "{i}.exe --n {i}\t" + std::to_string(firstId) + "\n";
}

void BareAppend(const std::wstring& path, const std::string& line)
{
    const UniqueFileHandle file(
        CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        ThrowLastError("CreateFileW");
    }
    DWORD written = 0;
    CheckWin32(WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr), "WriteFile");
}

// The floor of the monitor's design for a burst, in this process: per event
// exactly what the design prescribes and nothing of the monitor's own. It
// takes the event from the same stand-in enumerator with the same 10 ms
// Next, dispatches messages once, and appends a fixed line with an
// open-write-close of its own. Its thread owns a hidden top-level window, as
// the design gives the monitor's thread one: under Wine every dispatch of such
// a thread also polls the X connection, which costs the monitor as much.
class DesignFloor {
public:
    DesignFloor(std::wstring scriptPath, std::wstring logPath, std::string line)
        : scriptPath_(std::move(scriptPath)), logPath_(std::move(logPath)), line_(std::move(line)),
          window_(CheckWin32(CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr),
              "CreateWindowExW")),
          events_(SubscribeToScript(scriptPath_))
    {
    }
    DesignFloor(const DesignFloor&) = delete;
    DesignFloor& operator=(const DesignFloor&) = delete;
    ~DesignFloor()
    {
        DestroyWindow(window_);
        DeleteFileW(scriptPath_.c_str());
    }

    // Lines a second over one burst of `count` events.
    double Burst(const std::string& burstLine, int count)
    {
        const auto start = Clock::now();
        FeedScript(scriptPath_, burstLine);
        for (int written = 0; written < count;) {
            Microsoft::WRL::ComPtr<IWbemClassObject> event;
            ULONG returned = 0;
            ThrowIfFailed(events_->Next(10, 1, &event, &returned), "IEnumWbemClassObject::Next");
            if (returned == 1) {
                BareAppend(logPath_, line_);
                ++written;
            }
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        return count / Seconds(Clock::now() - start);
    }

private:
    std::wstring scriptPath_;
    std::wstring logPath_;
    std::string line_;
    HWND window_;
    Microsoft::WRL::ComPtr<IEnumWbemClassObject> events_;
};

ULONGLONG FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    CheckWin32(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data), "GetFileAttributesExW");
    return (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// The monitor and both floors over the same windows, so that the machine's
// load falls on all three alike.
void MeasureIdle(const HostProcess& monitor, const HostProcess& floor, const HostProcess& designFloor)
{
    std::this_thread::sleep_for(2s);
    std::vector<double> monitorRates;
    std::vector<double> floorRates;
    std::vector<double> designFloorRates;
    for (int window = 0; window < kIdleWindows; ++window) {
        const double monitorBefore = monitor.CpuMilliseconds();
        const double floorBefore = floor.CpuMilliseconds();
        const double designFloorBefore = designFloor.CpuMilliseconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(kIdleWindow);
        const double monitorCpu = monitor.CpuMilliseconds() - monitorBefore;
        const double floorCpu = floor.CpuMilliseconds() - floorBefore;
        const double designFloorCpu = designFloor.CpuMilliseconds() - designFloorBefore;
        const double seconds = Seconds(Clock::now() - start);
        monitorRates.push_back(monitorCpu / seconds);
        floorRates.push_back(floorCpu / seconds);
        designFloorRates.push_back(designFloorCpu / seconds);
    }
    const double floorRate = Median(floorRates);
    const double designFloorRate = Median(designFloorRates);
    const double monitorRate = Median(monitorRates);
    std::printf("idle_floor_cpu_ms_per_s: %.2f ms/s\n", floorRate);
    std::printf("design_floor_cpu_ms_per_s: %.2f ms/s\n", designFloorRate);
    std::printf("monitor_idle_cpu_ms_per_s: %.2f ms/s\n", monitorRate);
    std::printf("monitor_idle_vs_floor_ratio: %.2f x\n", monitorRate / floorRate);
    std::printf("monitor_idle_vs_design_floor_ratio: %.2f x\n", monitorRate / designFloorRate);
}

}  // namespace

int main()
{
    try {
        const ComApartment apartment;
        MonitorHarness harness(L"Bench", MonitorHarness::CallRecord::Off);
        const HANDLE process = harness.StartAndWaitForWindow();
        const DWORD id = GetProcessId(process);
        const HostProcess monitor(harness.ExePath());
        const std::wstring stem = TempPathFor(L"vigilo-bench");
        // The design's floor follows a script of its own that stays empty, in
        // the stand-in's scripted mode as the monitor does: nothing polls.
        const std::wstring designScript = stem + L"-design-floor-script.txt";
        {
            const IdleFloor floorProgram;
            AppendFileText(designScript, "");
            SetEnvironmentVariableW(L"WMI_STANDIN_SCRIPT", designScript.c_str());
            const IdleFloor designFloor(L"design_floor.exe", L"DesignFloorWindow");
            MeasureIdle(monitor, HostProcess(floorProgram.ExePath()), HostProcess(designFloor.ExePath()));
            const long floorSet = ResidentKilobytes(floorProgram.Process());
            const long designFloorSet = ResidentKilobytes(designFloor.Process());
            const long monitorSet = ResidentKilobytes(process);
            std::printf("idle_floor_working_set_kb: %ld kB\n", floorSet);
            std::printf("design_floor_working_set_kb: %ld kB\n", designFloorSet);
            std::printf("monitor_working_set_kb: %ld kB\n", monitorSet);
            std::printf("monitor_working_set_vs_floor_ratio: %.2f x\n", static_cast<double>(monitorSet) / floorSet);
            std::printf("monitor_working_set_vs_design_floor_ratio: %.2f x\n",
                static_cast<double>(monitorSet) / designFloorSet);
        }
        DeleteFileW(designScript.c_str());

        // A first event makes the log and warms up its path, so that the figures below are the burst's own.
        harness.Feed("event\t__InstanceCreationEvent\twarm.exe\t20240131090002.000000+540\twarm.exe\t1\n");
        LogReader log(harness.LogPath());
        if (log.WaitForLines(1, 20s) != 1) {
            throw std::runtime_error("the monitor logged no first event");
        }
        const long handlesBefore = HandleCount(id);
        const long residentBefore = ResidentKilobytes(process);

        // The bare loop writes the writer's own bytes; the timestamp's length never changes.
        const std::wstring barePath = stem + L"-bare.log";
        LogFile writerLog(stem + L"-writer.log");
        const std::string line =
            ToShiftJis(FormatProcessLine(kStartPrefix, LogTime{2024, 1, 31, 9, 0, 2}, {4312, kName, kCommandLine}));

        DesignFloor designFloor(stem + L"-floor-script.txt", stem + L"-floor.log", line);
        std::vector<double> writerRates;
        std::vector<double> bareRates;
        std::vector<double> floorRates;
        std::vector<double> monitorRates;
        double monitorCpu = 0;
        long logged = 1;
        for (int round = 0; round < kRounds; ++round) {
            // Each writer in turn goes first, so that none gains from its place.
            for (int turn = 0; turn < 4; ++turn) {
                switch ((round + turn) % 4) {
                case 0: {
                    const auto start = Clock::now();
                    for (int i = 0; i < kBlockLines; ++i) {
                        if (!writerLog.Append(line).Written()) {
                            throw std::runtime_error("the log refused a line");
                        }
                    }
                    writerRates.push_back(kBlockLines / Seconds(Clock::now() - start));
                    break;
                }
                case 1: {
                    const auto start = Clock::now();
                    for (int i = 0; i < kBlockLines; ++i) {
                        BareAppend(barePath, line);
                    }
                    bareRates.push_back(kBlockLines / Seconds(Clock::now() - start));
                    break;
                }
                case 2: {
                    const double cpuBefore = monitor.CpuMilliseconds();
                    const auto start = Clock::now();
                    harness.Feed(BurstLine(kBlockLines, "p", 1000 + round * kBlockLines));
                    const long before = logged;
                    logged = log.WaitForLines(logged + kBlockLines, 60s);
                    monitorRates.push_back((logged - before) / Seconds(Clock::now() - start));
                    monitorCpu += monitor.CpuMilliseconds() - cpuBefore;
                    break;
                }
                case 3:
                    floorRates.push_back(
                        designFloor.Burst(BurstLine(kBlockLines, "f", 1000 + round * kBlockLines), kBlockLines));
                    break;
                }
            }
        }
        const bool sameBytes =
            FileSize(writerLog.Path()) == FileSize(barePath) && FileSize(barePath) == ULONGLONG{kBurst} * line.size();
        DeleteFileW(writerLog.Path().c_str());
        DeleteFileW(barePath.c_str());
        DeleteFileW((stem + L"-floor.log").c_str());
        if (!sameBytes) {
            throw std::runtime_error("the writer's and the bare loop's logs differ in size");
        }
        const long burstLines = logged - 1;
        const double writerRate = Median(writerRates);
        const double bareRate = Median(bareRates);
        const double monitorRate = Median(monitorRates);
        std::printf("log_lines_per_s: %.0f lines/s\n", writerRate);
        std::printf("bare_lines_per_s: %.0f lines/s\n", bareRate);
        std::printf("log_vs_bare_ratio: %.3f x\n", bareRate / writerRate);
        std::printf("monitor_burst_lines_per_s: %.0f lines/s\n", monitorRate);
        std::printf("monitor_burst_vs_bare_ratio: %.3f x\n", monitorRate / bareRate);
        const double floorRate = Median(floorRates);
        std::printf("design_floor_lines_per_s: %.0f lines/s\n", floorRate);
        std::printf("monitor_burst_vs_design_floor_ratio: %.3f x\n", monitorRate / floorRate);
        std::printf("monitor_cpu_ms_per_1000_events: %.1f ms\n", monitorCpu * 1000 / burstLines);
        std::printf("monitor_burst_lost: %ld events\n", kBurst - burstLines);

        std::this_thread::sleep_for(1s);
        std::printf("monitor_handle_drift: %ld handles\n", HandleCount(id) - handlesBefore);
        const long residentAfter = ResidentKilobytes(process);
        std::printf("monitor_rss_kb_drift: %ld kB\n", residentAfter - residentBefore);

        // A second burst fed like the first tells a leak (grows again) from
        // the heap keeping its high-water mark (stays put).
        for (int round = 0; round < kRounds; ++round) {
            harness.Feed(BurstLine(kBlockLines, "q", 1000 + round * kBlockLines));
            logged = log.WaitForLines(logged + kBlockLines, 60s);
        }
        std::this_thread::sleep_for(1s);
        std::printf("monitor_rss_kb_drift_second_burst: %ld kB\n", ResidentKilobytes(process) - residentAfter);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "monitor_bench: %s\n", error.what());
        return 1;
    }
}
