#include "Checks.h"

#include "Desktop.h"
#include "UiAutomation.h"
#include "Win32Error.h"

#include <psapi.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kMeasured = std::chrono::seconds(10);

// Kernel and user time so far, in milliseconds; nullopt when the system
// would not tell.
std::optional<double> CpuMilliseconds(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return std::nullopt;
    }
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

std::optional<double> WorkingSetKilobytes(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) {
        return std::nullopt;
    }
    return static_cast<double>(counters.WorkingSetSize) / 1024.0;
}

std::wstring Number(double value)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%.2f", value);
    return text;
}

}  // namespace

void MeasureIdleCost(CheckReport& report, HANDLE monitor, const std::wstring& floorPath, const ProgramJob& job)
{
    UniqueKernelHandle floor;
    try {
        floor = StartProgram(floorPath, job);
    } catch (const Win32Error& error) {
        report.Figure(L"monitor_idle_vs_floor_ratio", L"not measured: " + floorPath + L" did not start ("
                + CallFailed(error.Call(), error.Code()) + L")");
        return;
    }
    WaitForInputIdle(floor.get(), 5000);
    // Both over the same seconds, so that the machine's load falls on both alike.
    WaitUntil(kSettle, [] { return false; });
    const auto monitorBefore = CpuMilliseconds(monitor);
    const auto floorBefore = CpuMilliseconds(floor.get());
    const auto ownBefore = CpuMilliseconds(GetCurrentProcess());
    const auto start = std::chrono::steady_clock::now();
    WaitUntil(kMeasured, [] { return false; });
    const auto monitorAfter = CpuMilliseconds(monitor);
    const auto floorAfter = CpuMilliseconds(floor.get());
    const auto ownAfter = CpuMilliseconds(GetCurrentProcess());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto monitorSet = WorkingSetKilobytes(monitor);
    const auto floorSet = WorkingSetKilobytes(floor.get());
    TerminateProcess(floor.get(), 0);

    if (!monitorBefore || !monitorAfter || !floorBefore || !floorAfter) {
        report.Figure(L"monitor_idle_vs_floor_ratio", L"not measured: " + CallFailed("GetProcessTimes", LastErrorAsHResult()));
    } else if (monitorBefore == ownBefore && monitorAfter == ownAfter && floorAfter == ownAfter) {
        // Two other processes cannot have spent this process's time to the
        // tick: the system answers with the caller's own (Wine does).
        report.Figure(L"monitor_idle_vs_floor_ratio", L"not measured: this system answers GetProcessTimes for another "
                                                      L"process with the caller's own times");
    } else {
        const double monitorRate = (*monitorAfter - *monitorBefore) / seconds;
        const double floorRate = (*floorAfter - *floorBefore) / seconds;
        report.Figure(L"monitor_idle_cpu_ms_per_s", Number(monitorRate) + L" ms/s");
        report.Figure(L"idle_floor_cpu_ms_per_s", Number(floorRate) + L" ms/s");
        // The system counts in its clock's ticks (about 15.6 ms): a floor of
        // no tick at all is no measure to divide by.
        report.Figure(L"monitor_idle_vs_floor_ratio",
            *floorAfter > *floorBefore ? Number(monitorRate / floorRate) + L" x"
                                       : L"not measured: this system counted no CPU time of the floor program in "
                    + Number(seconds) + L" s");
    }
    if (!monitorSet || !floorSet) {
        report.Figure(L"monitor_working_set_vs_floor_ratio",
            L"not measured: " + CallFailed("GetProcessMemoryInfo", LastErrorAsHResult()));
        return;
    }
    report.Figure(L"monitor_working_set_kb", std::to_wstring(static_cast<long>(*monitorSet)) + L" kB");
    report.Figure(L"idle_floor_working_set_kb", std::to_wstring(static_cast<long>(*floorSet)) + L" kB");
    report.Figure(L"monitor_working_set_vs_floor_ratio", Number(*monitorSet / *floorSet) + L" x");
}
