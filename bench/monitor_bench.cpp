// The monitor under Wine against the scripted WMI stand-in: what an idle
// monitor costs, how fast a burst of events reaches the log, and what the
// burst leaves behind in the process.
#include "MonitorHarness.h"
#include "TextCodec.h"

#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kBurst = 10000;

// GetProcessTimes answers zero for other processes under Wine, so the CPU time
// comes from the host's own account of the process (Z: is the host's root).
// The process is found by its executable's path in its command line.
double CpuMilliseconds(const std::string& exePath)
{
    WIN32_FIND_DATAW entry;
    const UniqueFindHandle find(FindFirstFileW(L"Z:\\proc\\*", &entry));
    if (!find) {
        return -1;
    }
    do {
        const std::wstring dir = std::wstring(L"Z:\\proc\\") + entry.cFileName;
        if (entry.cFileName[0] < L'0' || entry.cFileName[0] > L'9'
            || ReadFileText(dir + L"\\cmdline").find(exePath) == std::string::npos) {
            continue;
        }
        const std::string stat = ReadFileText(dir + L"\\stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) {
                user = std::stoull(field);
            } else if (i == 15) {
                system = std::stoull(field);
            }
        }
        return static_cast<double>(user + system) * 1000.0 / 100.0;  // USER_HZ ticks
    } while (FindNextFileW(find.get(), &entry));
    return -1;
}

// GetProcessHandleCount answers 0 under Wine; the system's handle table does not.
long HandleCount(DWORD processId)
{
    struct Entry {
        USHORT processId;
        USHORT creatorBackTraceIndex;
        UCHAR objectTypeIndex;
        UCHAR attributes;
        USHORT handleValue;
        PVOID object;
        ULONG grantedAccess;
    };
    struct Table {
        ULONG count;
        Entry entries[1];
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    constexpr ULONG kSystemHandleInformation = 16;
    std::vector<char> buffer(1 << 20);
    ULONG needed = 0;
    while (query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed) != 0) {
        buffer.resize(buffer.size() * 2);
        if (buffer.size() > (256u << 20)) {
            return -1;
        }
    }
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    long count = 0;
    for (ULONG i = 0; i < table->count; ++i) {
        count += table->entries[i].processId == static_cast<USHORT>(processId);
    }
    return count;
}

long ResidentKilobytes(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(process, &counters, sizeof counters) ? static_cast<long>(counters.WorkingSetSize / 1024) : -1;
}

}  // namespace

int main()
{
    MonitorHarness harness(L"Bench");
    const HANDLE process = harness.StartAndWaitForWindow();
    const DWORD id = GetProcessId(process);

    std::this_thread::sleep_for(2s);
    const double cpuBefore = CpuMilliseconds(ToUtf8(harness.ExePath()));
    const auto idleStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const double idleSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();
    std::printf("monitor_idle_cpu_ms_per_s: %.2f ms/s\n", (CpuMilliseconds(ToUtf8(harness.ExePath())) - cpuBefore) / idleSeconds);

    // A first event warms up the log path so that the figures below are the burst's own.
    harness.Feed("event\t__InstanceCreationEvent\twarm.exe\t20240131090002.000000+540\twarm.exe\t1\n");
    WaitUntil([&] { return harness.LogLines().size() == 1; });
    const long handlesBefore = HandleCount(id);
    const long residentBefore = ResidentKilobytes(process);

    const auto burstStart = std::chrono::steady_clock::now();
    harness.Feed("burst\t" + std::to_string(kBurst)
        + "\t__InstanceCreationEvent\tp{i}.exe\t20240131090002.000000+540\tp{i}.exe --n {i}\t1000\n");
    WaitUntil([&] { return harness.LogLines().size() >= kBurst + 1; }, 300s);
    const double burstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - burstStart).count();
    std::this_thread::sleep_for(1s);
    const long lines = static_cast<long>(harness.LogLines().size()) - 1;

    std::printf("monitor_burst_lines_per_s: %.0f lines/s\n", lines / burstSeconds);
    std::printf("monitor_burst_lost: %ld events\n", kBurst - lines);
    std::printf("monitor_handle_drift: %ld handles\n", HandleCount(id) - handlesBefore);
    const long residentAfter = ResidentKilobytes(process);
    std::printf("monitor_rss_kb_drift: %ld kB\n", residentAfter - residentBefore);

    // A second burst of the same size tells a leak (grows again) from the
    // heap keeping its high-water mark (stays put).
    harness.Feed("burst\t" + std::to_string(kBurst)
        + "\t__InstanceCreationEvent\tq{i}.exe\t20240131090002.000000+540\tq{i}.exe --n {i}\t1000\n");
    WaitUntil([&] { return harness.LogLines().size() >= 2 * kBurst + 1; }, 300s);
    std::this_thread::sleep_for(1s);
    std::printf("monitor_rss_kb_drift_second_burst: %ld kB\n", ResidentKilobytes(process) - residentAfter);
    return 0;
}
