#include "Checks.h"

#include "Desktop.h"
#include "PathParts.h"
#include "UiAutomation.h"
#include "Win32Error.h"

#include <psapi.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kMeasured = std::chrono::seconds(10);
// The design floor asked to close takes its tray icon away first; a floor
// still there after this is terminated (its icon then stays until the mouse
// passes over it).
constexpr DWORD kCloseWaitMilliseconds = 5000;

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

// One floor program, in the check's job while it is measured, and its
// figures' names.
class FloorProgram {
public:
    // `name` is the program's file name without ".exe" and the figures'
    // prefix; `ratioSuffix` ends the names of the monitor's ratios to it;
    // `windowClass`, when given, names the window whose WM_CLOSE ends it.
    FloorProgram(const std::wstring& folder, const wchar_t* name, const wchar_t* ratioSuffix,
        const wchar_t* windowClass, const ProgramJob& job)
        : name_(name), ratioSuffix_(ratioSuffix), windowClass_(windowClass)
    {
        const std::wstring path = folder + name_ + L".exe";
        try {
            process_ = StartProgram(path, job);
            WaitForInputIdle(process_.get(), 5000);
        } catch (const Win32Error& error) {
            notStarted_ = L"not measured: " + path + L" did not start (" + CallFailed(error.Call(), error.Code()) + L")";
        }
    }
    FloorProgram(const FloorProgram&) = delete;
    FloorProgram& operator=(const FloorProgram&) = delete;
    ~FloorProgram() { End(); }

    HANDLE Process() const { return process_.get(); }
    const std::wstring& NotStarted() const { return notStarted_; }
    // Why its figures mean nothing, when it ended by itself before it was
    // ended (its WMI connection refused, say); empty while it runs.
    std::wstring EndedEarly() const
    {
        DWORD code = STILL_ACTIVE;
        if (!GetExitCodeProcess(process_.get(), &code) || code == STILL_ACTIVE) {
            return {};
        }
        return L"not measured: " + name_ + L".exe ended by itself with exit code " + std::to_wstring(code);
    }
    std::wstring Figure(const wchar_t* what) const { return name_ + what; }
    std::wstring Ratio(const wchar_t* what) const { return std::wstring(what) + ratioSuffix_; }

    void End() noexcept
    {
        if (!process_) {
            return;
        }
        if (windowClass_ != nullptr) {
            for (HWND window = FindWindowExW(nullptr, nullptr, windowClass_, nullptr); window != nullptr;
                 window = FindWindowExW(nullptr, window, windowClass_, nullptr)) {
                if (WindowProcessId(window) == GetProcessId(process_.get())) {
                    PostMessageW(window, WM_CLOSE, 0, 0);
                    WaitForSingleObject(process_.get(), kCloseWaitMilliseconds);
                    break;
                }
            }
        }
        TerminateProcess(process_.get(), 0);
        process_.reset();
    }

private:
    std::wstring name_;
    const wchar_t* ratioSuffix_;
    const wchar_t* windowClass_;
    UniqueKernelHandle process_;
    std::wstring notStarted_;
};

// One process's CPU time over the measured seconds.
struct CpuSpan {
    explicit CpuSpan(HANDLE process) : process(process), before(CpuMilliseconds(process)) {}
    void End() { after = CpuMilliseconds(process); }
    bool Known() const { return before && after; }
    double Milliseconds() const { return *after - *before; }

    HANDLE process;
    std::optional<double> before;
    std::optional<double> after;
};

}  // namespace

void MeasureIdleCost(CheckReport& report, HANDLE monitor, const std::wstring& floorPath, const ProgramJob& job)
{
    // Both floors are shipped side by side in the check's zip.
    const std::wstring folder(path_parts::FolderPart(floorPath));
    FloorProgram floors[] = {
        {folder, L"idle_floor", L"floor_ratio", nullptr, job},
        {folder, L"design_floor", L"design_floor_ratio", L"DesignFloorWindow", job},
    };
    for (const FloorProgram& floor : floors) {
        if (!floor.NotStarted().empty()) {
            report.Figure(floor.Ratio(L"monitor_idle_vs_"), floor.NotStarted());
        }
    }
    // All over the same seconds, so that the machine's load falls on all alike.
    WaitUntil(kSettle, [] { return false; });
    CpuSpan monitorCpu(monitor);
    CpuSpan ownCpu(GetCurrentProcess());
    CpuSpan floorCpu[] = {CpuSpan(floors[0].Process()), CpuSpan(floors[1].Process())};
    const auto start = std::chrono::steady_clock::now();
    WaitUntil(kMeasured, [] { return false; });
    for (CpuSpan* span : {&monitorCpu, &ownCpu, &floorCpu[0], &floorCpu[1]}) {
        span->End();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto monitorSet = WorkingSetKilobytes(monitor);
    const std::optional<double> floorSet[2] = {WorkingSetKilobytes(floors[0].Process()),
        WorkingSetKilobytes(floors[1].Process())};
    const std::wstring endedEarly[2] = {floors[0].EndedEarly(), floors[1].EndedEarly()};
    for (FloorProgram& floor : floors) {
        floor.End();
    }

    // Two other processes cannot have spent this process's time to the tick:
    // the system answers with the caller's own (Wine does).
    const bool ownTimes = monitorCpu.Known() && ownCpu.Known() && *monitorCpu.before == *ownCpu.before
        && *monitorCpu.after == *ownCpu.after;
    if (monitorCpu.Known() && !ownTimes) {
        report.Figure(L"monitor_idle_cpu_ms_per_s", Number(monitorCpu.Milliseconds() / seconds) + L" ms/s");
    }
    for (int i = 0; i < 2; ++i) {
        const FloorProgram& floor = floors[i];
        if (!floor.NotStarted().empty()) {
            continue;
        }
        const std::wstring ratio = floor.Ratio(L"monitor_idle_vs_");
        if (!endedEarly[i].empty()) {
            report.Figure(ratio, endedEarly[i]);
        } else if (!monitorCpu.Known() || !floorCpu[i].Known()) {
            report.Figure(ratio, L"not measured: " + CallFailed("GetProcessTimes", LastErrorAsHResult()));
        } else if (ownTimes) {
            report.Figure(ratio, L"not measured: this system answers GetProcessTimes for another process with the "
                                 L"caller's own times");
        } else {
            const double floorRate = floorCpu[i].Milliseconds() / seconds;
            report.Figure(floor.Figure(L"_cpu_ms_per_s"), Number(floorRate) + L" ms/s");
            // The system counts in its clock's ticks (about 15.6 ms): a floor
            // of no tick at all is no measure to divide by.
            report.Figure(ratio, floorCpu[i].Milliseconds() > 0
                    ? Number(monitorCpu.Milliseconds() / seconds / floorRate) + L" x"
                    : L"not measured: this system counted no CPU time of the floor program in " + Number(seconds)
                        + L" s");
        }
    }

    if (monitorSet) {
        report.Figure(L"monitor_working_set_kb", std::to_wstring(static_cast<long>(*monitorSet)) + L" kB");
    }
    for (int i = 0; i < 2; ++i) {
        const FloorProgram& floor = floors[i];
        if (!floor.NotStarted().empty()) {
            continue;
        }
        const std::wstring ratio = floor.Ratio(L"monitor_working_set_vs_");
        if (!endedEarly[i].empty()) {
            report.Figure(ratio, endedEarly[i]);
            continue;
        }
        if (!monitorSet || !floorSet[i]) {
            report.Figure(ratio, L"not measured: " + CallFailed("GetProcessMemoryInfo", LastErrorAsHResult()));
            continue;
        }
        report.Figure(floor.Figure(L"_working_set_kb"), std::to_wstring(static_cast<long>(*floorSet[i])) + L" kB");
        report.Figure(ratio, Number(*monitorSet / *floorSet[i]) + L" x");
    }
}
