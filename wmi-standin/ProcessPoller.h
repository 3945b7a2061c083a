#pragma once

#include "UniqueHandle.h"

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

class Subscription;

// Live mode: compares process snapshots every interval and feeds creation and
// deletion events to the subscription, as WMI's polling provider does for
// "WITHIN n". The snapshot taken on construction is the baseline.
class ProcessPoller {
public:
    ProcessPoller(Subscription& target, double intervalSeconds);
    ProcessPoller(const ProcessPoller&) = delete;
    ProcessPoller& operator=(const ProcessPoller&) = delete;
    ~ProcessPoller();

private:
    // A process id alone can be reused; with its creation time it cannot.
    using Key = std::pair<DWORD, ULONGLONG>;
    struct Known {
        std::wstring caption;
        std::optional<std::wstring> creationDate;
        std::optional<std::wstring> commandLine;
    };

    void Poll(bool baseline);
    void Run();

    Subscription& target_;
    DWORD intervalMs_;
    std::map<Key, Known> known_;
    UniqueKernelHandle stop_;
    std::thread thread_;
};
