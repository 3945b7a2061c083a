/*
 * Checks which process is taken for the monitor when look-alikes run beside it, and how that
 * process is stopped. The tests start real programs through a PanelFolder, wait until the mutex is
 * held, and compare what the lookup returns with the processes they started. The folder's
 * destructor ends them, so that one test's monitor does not hold the lock in the next.
 */
#include "MonitorProcess.h"
#include "PanelHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

void TerminateNothing(const MonitorProcess&)
{
}

TEST(MonitorProcess, TheLockHolderWinsOverAnotherCopyWithTheSameName)
{
    PanelFolder folder(L"copies");
    const HANDLE monitor = folder.StartMonitor();
    ASSERT_TRUE(WaitUntil([] { return InstanceLockHeld(); }));
    // Later in snapshot order, a plain program whose file is named like the monitor.
    const HANDLE copy = folder.StartLookAlike(L"copy\\vigilo.EXE");

    const MonitorProcess found = FindMonitorProcessId();
    ASSERT_TRUE(found);
    EXPECT_EQ(found.id, GetProcessId(monitor));
    EXPECT_NE(found.id, GetProcessId(copy));
}

TEST(MonitorProcess, AMonitorThatWillNotEndIsReportedWithinTheBound)
{
    PanelFolder folder(L"stuck");
    const HANDLE monitor = folder.StartMonitor();
    ASSERT_TRUE(WaitUntil([] { return InstanceLockHeld(); }));
    const MonitorProcess found = FindMonitorProcessId();
    ASSERT_TRUE(found);

    // The callback ends nothing, so the monitor outlives this call; the zero wait below confirms
    // it before the second call, made without a callback, has to end it.
    EXPECT_FALSE(StopMonitorProcess(found, &TerminateNothing));
    EXPECT_EQ(WaitForSingleObject(monitor, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    EXPECT_TRUE(StopMonitorProcess(found));
    EXPECT_EQ(WaitForSingleObject(monitor, 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

// Wine has one Windows session: the lookup says where the monitor runs instead.
DWORD MonitorInAnotherSession(DWORD processId)
{
    const std::vector<DWORD> monitors = MonitorProcessIds();
    const bool isMonitor = std::find(monitors.begin(), monitors.end(), processId) != monitors.end();
    // Adding 1 puts only the processes named Vigilo.exe into a different session; any other id
    // keeps its real session number.
    return SessionOfProcess(processId) + (isMonitor ? 1 : 0);
}

TEST(MonitorProcess, AMonitorOfAnotherSessionIsNeverChosen)
{
    PanelFolder folder(L"session");
    const HANDLE monitor = folder.StartMonitor();
    ASSERT_TRUE(WaitUntil([] { return InstanceLockHeld(); }));
    ASSERT_EQ(FindMonitorProcessId().id, GetProcessId(monitor)) << "found in this session";
    EXPECT_FALSE(FindMonitorProcessId(&MonitorInAnotherSession));
}

TEST(MonitorProcess, NoneIsFoundWhenOnlyLookAlikesRun)
{
    PanelFolder folder(L"none");
    folder.StartLookAlike(L"MyVigilo.exe");
    folder.StartLookAlike(L"Vigilo.exe.old\\Vigilo.exe.bak");
    EXPECT_FALSE(FindMonitorProcessId());
}

}  // namespace
