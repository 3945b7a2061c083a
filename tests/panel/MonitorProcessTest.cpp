#include "MonitorProcess.h"
#include "PanelHarness.h"

#include <gtest/gtest.h>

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

    EXPECT_FALSE(StopMonitorProcess(found, &TerminateNothing));
    EXPECT_EQ(WaitForSingleObject(monitor, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    EXPECT_TRUE(StopMonitorProcess(found));
    EXPECT_EQ(WaitForSingleObject(monitor, 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST(MonitorProcess, NoneIsFoundWhenOnlyLookAlikesRun)
{
    PanelFolder folder(L"none");
    folder.StartLookAlike(L"MyVigilo.exe");
    folder.StartLookAlike(L"Vigilo.exe.old\\Vigilo.exe.bak");
    EXPECT_FALSE(FindMonitorProcessId());
}

}  // namespace
