#pragma once

#include <string>

// A Wine process as the host sees it. GetProcessTimes answers zero for other
// processes under Wine, so their CPU time comes from the host's /proc, which
// Wine shows under Z:\proc.
class HostProcess {
public:
    // The host process whose command line holds `exePath` (Wine puts the
    // program's Windows path there); throws when there is none.
    explicit HostProcess(const std::wstring& exePath);

    // CPU time of all its threads so far, from the scheduler's own account in
    // nanoseconds: /proc/PID/stat counts in 10 ms ticks.
    double CpuMilliseconds() const;

private:
    std::wstring folder_;  // Z:\proc\PID
};
