#include "MonitorHarness.h"

#include "Contract.h"
#include "FakeNotificationArea.h"
#include "LogFaults.h"
#include "ProcessThreads.h"
#include "TextCodec.h"

#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr char kDate[] = "20240131090002.000000+540";

constexpr char kNull[] = "\\N";

// A script field: backslashes are the script's escape character, and TAB,
// CR and LF would break its line.
std::string Field(const std::string& value)
{
    if (value == kNull) {
        return value;
    }
    std::string escaped;
    for (char c : value) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        case '\n': escaped += "\\n"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string EventLine(const std::string& eventClass, const std::string& name, const std::string& date,
    const std::string& commandLine, const std::string& id)
{
    return "event\t" + eventClass + "\t" + Field(name) + "\t" + Field(date) + "\t" + Field(commandLine) + "\t"
        + Field(id) + "\n";
}

std::string StartEvent(const std::string& name, const std::string& id, const std::string& commandLine = "x")
{
    return EventLine("__InstanceCreationEvent", name, kDate, commandLine, id);
}

// `count` starts of p{i}.exe (or another stem), ids from `firstId`.
std::string Burst(size_t count, const std::string& stem = "p", size_t firstId = 100)
{
    return "burst\t" + std::to_string(count) + "\t__InstanceCreationEvent\t" + stem + "{i}.exe\t" + kDate + "\t"
        + stem + "{i}.exe\t" + std::to_string(firstId) + "\n";
}

// The line of event i of such a burst, without its timestamp.
std::string BurstLine(size_t i, const std::string& stem = "p", size_t firstId = 100)
{
    const std::string name = stem + std::to_string(i) + ".exe";
    return "\x8B\x4E\x93\xAE," + name + "," + std::to_string(firstId + i) + "," + name;
}

std::string Sjis(const std::wstring& text)
{
    const int size = WideCharToMultiByte(932, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(932, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// The line without its first field after the prefix, which must be a
// timestamp of the yyyymmdd_hhnnss shape.
std::string WithoutTimestamp(const std::string& line)
{
    static const std::regex timestamp(",[0-9]{8}_[0-9]{6}");
    std::smatch match;
    if (!std::regex_search(line, match, timestamp)) {
        return "no timestamp in: " + line;
    }
    return match.prefix().str() + match.suffix().str();
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Events the stand-in handed to the monitor, one per Next.
size_t Deliveries(const MonitorHarness& harness)
{
    return Count(harness.Record(), "\nNext\t10\t1\t1\t0x00000000\n");
}

// Holds the log as a backup tool or an editor may: open, sharing nothing.
UniqueFileHandle HoldLog(const MonitorHarness& harness)
{
    UniqueFileHandle file(CreateFileW(
        harness.LogPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(file) << "CreateFileW failed with " << GetLastError();
    return file;
}

std::vector<FakeNotificationArea::Call> CallsOf(const FakeNotificationArea& tray, DWORD message)
{
    std::vector<FakeNotificationArea::Call> calls;
    for (const auto& call : tray.Calls()) {
        if (call.message == message) {
            calls.push_back(call);
        }
    }
    return calls;
}

size_t NotifyCalls(const FakeNotificationArea& tray, DWORD message)
{
    return CallsOf(tray, message).size();
}

void ClickOk(HWND box)
{
    PostMessageW(box, WM_COMMAND, IDOK, 0);
}

// The next event is logged, and it is the only line: nothing wrote a stop
// line, and the monitor runs on.
void ExpectTheWatchGoesOnWithoutStopLines(MonitorHarness& harness, HANDLE process, const std::string& id)
{
    harness.Feed(StartEvent("after.exe", id));
    ASSERT_TRUE(WaitUntil([&] { return !harness.LogLines().empty(); }));
    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), 1u) << "no stop line";
    EXPECT_EQ(WithoutTimestamp(lines[0]), "\x8B\x4E\x93\xAE,after.exe," + id + ",x");
    EXPECT_EQ(WaitForExit(process, 300ms), static_cast<DWORD>(STILL_ACTIVE));
}

// What the system sends at a logoff; the answer, or -1 when there was none.
LRESULT SendSessionMessage(HWND window, UINT message, WPARAM wParam)
{
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, message, wParam, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &answer)) {
        return -1;
    }
    return static_cast<LRESULT>(answer);
}

TEST(Monitor, SecondStartEndsAtOnceWithoutWindow)
{
    MonitorHarness harness(L"Twice");
    harness.StartAndWaitForWindow();
    const HANDLE second = harness.Start();
    EXPECT_EQ(WaitForExit(second), 0u);
    EXPECT_EQ(MonitorHarness::AppWindowOf(GetProcessId(second)), nullptr);
}

TEST(Monitor, ApplicationWindowIsAHiddenToolWindowWithTheTitle)
{
    MonitorHarness harness(L"Window");
    const HANDLE process = harness.StartAndWaitForWindow();
    const HWND window = FindWindowW(nullptr, contract::MonitorTitle);
    ASSERT_EQ(window, MonitorHarness::AppWindowOf(GetProcessId(process)));
    // The system adds the window-edge style to any window with a caption.
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE, WS_EX_TOOLWINDOW);
    EXPECT_FALSE(IsWindowVisible(window));
}

TEST(Monitor, StartAndEndEventsGiveExactLines)
{
    MonitorHarness harness(L"Lines");
    harness.StartAndWaitForWindow();
    harness.Feed(StartEvent("notepad.exe", "4312", "C:\\Windows\\notepad.exe C:\\メモ.txt")
        + EventLine("__InstanceDeletionEvent", "a,b.exe", kDate, "b.exe -x, -y", "77")
        + StartEvent("a\rb\nc\0d\x7F.exe"s, "78", "x\r\ny\0z\x7F\tw"s));
    ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() == 3; }));
    const auto lines = harness.LogLines();
    ASSERT_EQ(harness.LogBytes().size(), lines[0].size() + lines[1].size() + lines[2].size() + 6) << "three lines";
    EXPECT_EQ(WithoutTimestamp(lines[0]), Sjis(L"起動,notepad.exe,4312,C:\\Windows\\notepad.exe C:\\メモ.txt"));
    EXPECT_EQ(WithoutTimestamp(lines[1]), Sjis(L"終了,a,b.exe,77,b.exe -x, -y"));
    // CR, LF, NUL and DEL would split the event or put a zero byte into the text; TAB stays.
    EXPECT_EQ(WithoutTimestamp(lines[2]), "\x8B\x4E\x93\xAE,a?b?c?d?.exe,78,x??y?z?\tw");
    EXPECT_EQ(harness.LogBytes().substr(0, 5), "\x8B\x4E\x93\xAE\x2C");
}

TEST(Monitor, EventsThatCannotBeReadGiveNoLine)
{
    MonitorHarness harness(L"Dropped");
    harness.StartAndWaitForWindow();
    harness.Feed(EventLine("__InstanceCreationEvent", "\\N", kDate, "x", "1")  // null name
        + EventLine("__InstanceCreationEvent", "a.exe", "\\N", "x", "2")         // null date
        + EventLine("__InstanceCreationEvent", "a.exe", kDate, "\\N", "3")       // null command line
        + EventLine("__InstanceCreationEvent", "a.exe", kDate, "x", "\\N")       // null id
        + EventLine("__InstanceModificationEvent", "a.exe", kDate, "x", "5")     // another class
        + EventLine("__instancecreationevent", "a.exe", kDate, "x", "6")         // class in other case
        + EventLine("__INSTANCEDELETIONEVENT", "a.exe", kDate, "x", "7")
        + EventLine("__InstanceCreationEvent", "a.exe", "20241301000000.000000+540", "x", "8")  // month 13
        + EventLine("__InstanceCreationEvent", "a.exe", "2024013109000.000000+540", "x", "9")   // short
        + EventLine("__InstanceCreationEvent", "a.exe", "00010101000000.000000+000", "x", "10")  // no local time
        + StartEvent("marker.exe", "11"));
    // Events are handled in order: once the marker is there, all before it were read.
    ASSERT_TRUE(WaitUntil([&] { return !harness.LogLines().empty(); }));
    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(WithoutTimestamp(lines[0]), "\x8B\x4E\x93\xAE,marker.exe,11,x");
}

TEST(Monitor, BurstOfAThousandGivesAThousandLinesInOrder)
{
    MonitorHarness harness(L"Burst");
    harness.StartAndWaitForWindow();
    harness.Feed(Burst(1000));
    ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() >= 1000; }, 60s));
    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), 1000u);
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(WithoutTimestamp(lines[i]), BurstLine(i));
    }
}

// The panel's stop: WM_CLOSE, then termination, which would leave the icon behind.
TEST(Monitor, CloseOfTheApplicationWindowTakesTheIconAndWritesNothingAndTheWatchGoesOn)
{
    // Refuses every add, so the monitor keeps trying until the close.
    FakeNotificationArea tray(1000);
    MonitorHarness harness(L"Closed");
    const HANDLE process = harness.StartAndWaitForWindow();
    const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
    ASSERT_TRUE(WaitUntil([&] { return NotifyCalls(tray, NIM_ADD) == 2; })) << "a refused add is tried again";
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(window); }));
    const auto calls = tray.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().message, static_cast<DWORD>(NIM_DELETE)) << "removed before the window went";
    EXPECT_EQ(calls.back().window, window);
    EXPECT_EQ(calls.back().id, 1u);
    ExpectTheWatchGoesOnWithoutStopLines(harness, process, "5");
    Sleep(2500);
    EXPECT_EQ(tray.Calls().size(), calls.size()) << "no add after the close";
}

TEST(Monitor, SessionEndWritesBothStopLinesAndEndsWithoutBox)
{
    MonitorHarness harness(L"Session");
    const HANDLE process = harness.StartAndWaitForWindow();
    harness.Feed(StartEvent("before.exe", "1"));
    ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() == 1; }));

    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const UniqueKernelHandle sessionEnd = StartProgram(std::wstring(system) + L"\\wineboot.exe --end-session");
    WaitForSingleObject(sessionEnd.get(), 30000);

    // A farewell box would keep the process waiting for a click.
    EXPECT_EQ(WaitForExit(process), 0u);
    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(WithoutTimestamp(lines[1]), "\x92\xE2\x8E\x7E\x32");
    EXPECT_EQ(WithoutTimestamp(lines[2]), "\x92\xE2\x8E\x7E\x31");
}

TEST(Monitor, RefusedConnectionShowsTheErrorThenTheFarewell)
{
    MonitorHarness harness(L"Refused");
    harness.Feed("fail\tconnect\t0x8004100E\n");
    const HANDLE process = harness.Start();
    const DWORD id = GetProcessId(process);

    HWND box = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (box = MonitorHarness::MessageBoxOf(id)) != nullptr; }));
    EXPECT_NE(MessageBoxText(box).find(L"8004100E"), std::wstring::npos)
        << ToUtf8(MessageBoxText(box));
    ClickOk(box);

    HWND farewell = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        farewell = MonitorHarness::MessageBoxOf(id);
        return farewell != nullptr && farewell != box && MessageBoxText(farewell) == L"終わりです";
    }));
    // The lock is already free while the farewell waits: a new monitor starts.
    const HANDLE next = harness.Start();
    EXPECT_TRUE(WaitUntil([&] { return MonitorHarness::AppWindowOf(GetProcessId(next)) != nullptr; }));
    TerminateProcess(next, 0);

    ClickOk(farewell);
    EXPECT_EQ(WaitForExit(process), 0u);
    EXPECT_EQ(GetFileAttributesW(harness.LogPath().c_str()), INVALID_FILE_ATTRIBUTES) << "no log file";
}

TEST(Monitor, LockOfAKilledMonitorIsTakenByTheNext)
{
    MonitorHarness harness(L"Killed");
    const HANDLE first = harness.StartAndWaitForWindow();
    TerminateProcess(first, 9);
    WaitForSingleObject(first, 10000);
    const HANDLE second = harness.StartAndWaitForWindow();
    EXPECT_EQ(WaitForExit(second, 500ms), static_cast<DWORD>(STILL_ACTIVE));
}

TEST(Monitor, FailingEventSourceIsSubscribedAgain)
{
    MonitorHarness harness(L"Resubscribe");
    harness.Feed("fail\tnext\t0x80041033\t3\n");
    harness.StartAndWaitForWindow();
    // Three failures, three new subscriptions; events queued for a failed one are lost.
    ASSERT_TRUE(WaitUntil([&] { return Count(harness.Record(), "ExecNotificationQuery\t") >= 4; }, 30s))
        << harness.Record();
    harness.Feed(StartEvent("again.exe", "9"));
    ASSERT_TRUE(WaitUntil([&] { return !harness.LogLines().empty(); }, 30s)) << harness.Record();
    EXPECT_EQ(WithoutTimestamp(harness.LogLines()[0]), "\x8B\x4E\x93\xAE,again.exe,9,x");
}

TEST(Monitor, CancelledSessionEndWritesNothingAndTheWatchGoesOn)
{
    MonitorHarness harness(L"Cancelled");
    const HANDLE process = harness.StartAndWaitForWatch();
    const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
    EXPECT_EQ(SendSessionMessage(window, WM_QUERYENDSESSION, 0), TRUE);
    EXPECT_EQ(harness.LogBytes(), "") << "the logoff may yet be cancelled";
    EXPECT_EQ(SendSessionMessage(window, WM_ENDSESSION, FALSE), 0);

    ExpectTheWatchGoesOnWithoutStopLines(harness, process, "6");
}

TEST(Monitor, CompletedSessionEndWritesTheStopLinesBeforeItAnswersThenStops)
{
    MonitorHarness harness(L"Ended");
    const HANDLE process = harness.StartAndWaitForWatch();
    const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
    EXPECT_EQ(SendSessionMessage(window, WM_QUERYENDSESSION, 0), TRUE);
    // Answered, not cut short by an exit inside the handler: the shutdown
    // waits for the loop. The lines are on disk before the answer, since the
    // system may end the process right after it.
    EXPECT_EQ(SendSessionMessage(window, WM_ENDSESSION, TRUE), 0);
    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(WithoutTimestamp(lines[0]), "\x92\xE2\x8E\x7E\x32");
    EXPECT_EQ(WithoutTimestamp(lines[1]), "\x92\xE2\x8E\x7E\x31");
    // A farewell box would keep the process waiting for a click.
    EXPECT_EQ(WaitForExit(process), 0u);
}

// The names are a contract with the panel and with monitors already
// installed: spelled out here, never taken from the program's constants.
TEST(Monitor, ContractNamesAsOthersFindThem)
{
    MonitorHarness harness(L"Contract");
    const HANDLE process = harness.StartAndWaitForWindow();
    const HWND appWindow = MonitorHarness::AppWindowOf(GetProcessId(process));
    struct Case {
        const char* what;
        std::function<bool()> found;
    } cases[] = {
        {"the instance lock \"Vigilo\", held by the monitor", [] {
             const UniqueKernelHandle lock(OpenMutexW(SYNCHRONIZE, FALSE, L"Vigilo"));
             return lock && WaitForSingleObject(lock.get(), 0) == WAIT_TIMEOUT;
         }},
        {"the application window by its title", [&] {
             return FindWindowW(nullptr, L"プロセス起動終了監視") == appWindow;
         }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.found()) << c.what;
    }
}

TEST(Monitor, TrayIconCallsCarryTheContractValuesAndComeBackAfterAShellRestart)
{
    FakeNotificationArea tray;
    MonitorHarness harness(L"Tray");
    const HANDLE process = harness.StartAndWaitForWindow();
    const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
    ASSERT_TRUE(WaitUntil([&] { return tray.Calls().size() == 1; }));
    tray.Restart();
    SendSessionMessage(window, RegisterWindowMessageW(L"TaskbarCreated"), 0);
    ASSERT_TRUE(WaitUntil([&] { return tray.Calls().size() == 2; })) << "added again after the restart";
    SendSessionMessage(window, WM_ENDSESSION, TRUE);
    EXPECT_EQ(WaitForExit(process), 0u);

    const auto calls = tray.Calls();
    ASSERT_EQ(calls.size(), 3u);
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        EXPECT_EQ(call.message, i < 2 ? 0u : 2u) << "NIM_ADD twice, then NIM_DELETE";
        EXPECT_EQ(call.window, window);
        EXPECT_EQ(call.id, 1u);
        if (i < 2) {
            EXPECT_EQ(call.flags, 7u) << "message, icon and tip";
            EXPECT_EQ(call.callbackMessage, 1124u);
            EXPECT_EQ(call.tip, L"プロセス起動終了監視");
        }
    }
}

// At logon the notification area may not take the icon yet.
TEST(Monitor, RefusedTrayIconIsAddedAgainUntilItIsTaken)
{
    FakeNotificationArea tray(1);
    MonitorHarness harness(L"TrayRetry");
    const HANDLE process = harness.StartAndWaitForWindow();
    const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
    ASSERT_TRUE(WaitUntil([&] { return NotifyCalls(tray, NIM_ADD) == 2; }, 10s)) << "the first add, refused, again";
    tray.RefuseAdds(1);
    tray.Restart();
    SendSessionMessage(window, RegisterWindowMessageW(L"TaskbarCreated"), 0);
    ASSERT_TRUE(WaitUntil([&] { return NotifyCalls(tray, NIM_ADD) == 4; }, 10s)) << "the re-add, refused, again";
    Sleep(2500);
    const auto adds = CallsOf(tray, NIM_ADD);
    ASSERT_EQ(adds.size(), 4u) << "no add once one was taken";
    const bool accepted[] = {false, true, false, true};
    for (size_t i = 0; i < adds.size(); ++i) {
        EXPECT_EQ(adds[i].accepted, accepted[i]) << i;
        EXPECT_EQ(adds[i].window, window);
        EXPECT_EQ(adds[i].id, 1u);
        EXPECT_EQ(adds[i].tip, L"プロセス起動終了監視");
    }
    EXPECT_TRUE(tray.Shows(window, 1));
}

// A slow logon: the notification area is not ready for several seconds and
// refuses the first three adds. The icon must appear all the same.
TEST(Monitor, TrayIconAppearsAfterASlowLogon)
{
    FakeNotificationArea tray(3);
    MonitorHarness harness(L"SlowLogon");
    const HANDLE process = harness.StartAndWaitForWindow();
    const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
    ASSERT_TRUE(WaitUntil([&] { return tray.Shows(window, 1); }, 30s))
        << NotifyCalls(tray, NIM_ADD) << " adds, the icon never appeared";
    const auto adds = CallsOf(tray, NIM_ADD);
    ASSERT_EQ(adds.size(), 4u);
    for (size_t i = 0; i < adds.size(); ++i) {
        EXPECT_EQ(adds[i].accepted, i == 3) << i;
        // Tried again after a pause (2 s), not on every pass of the watch.
        EXPECT_TRUE(i == 0 || adds[i].tick - adds[i - 1].tick >= 1000) << i;
    }
}

// The shell carried out the add but answered after the caller's time-out, so
// the monitor saw a failure. The icon is there: adding it again would fail
// as a duplicate for the whole retry period, blocking the watch each time.
TEST(Monitor, TrayIconThatCameDespiteAFailedAddIsNotAddedAgain)
{
    FakeNotificationArea tray;
    tray.TimeOutAdds(1);
    MonitorHarness harness(L"TrayLate");
    const HANDLE process = harness.StartAndWaitForWindow();
    const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
    ASSERT_TRUE(WaitUntil([&] { return tray.Calls().size() >= 2; }));
    // More than two retry intervals.
    Sleep(4500);
    const auto calls = tray.Calls();
    ASSERT_EQ(calls.size(), 2u) << "asked once whether the icon is there, and no add after that";
    EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_FALSE(calls[0].accepted);
    EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_TRUE(calls[1].accepted);
    for (const auto& call : calls) {
        EXPECT_EQ(call.window, window);
        EXPECT_EQ(call.id, 1u);
        EXPECT_EQ(call.tip, L"プロセス起動終了監視");
    }
    EXPECT_TRUE(tray.Shows(window, 1));
}

// A shell that is busy at logon answers each call only after about 4 s, the
// time Windows' Shell_NotifyIcon waits for it.
constexpr auto kBusyShell = 4s;

// A monitor that watches beside such a shell.
struct MonitorBesideABusyShell {
    MonitorBesideABusyShell(const std::wstring& name, int refusedAdds) : tray(refusedAdds), harness(name)
    {
        tray.AnswerAfter(kBusyShell);
        process = harness.StartAndWaitForWatch();
        window = MonitorHarness::AppWindowOf(GetProcessId(process));
    }

    FakeNotificationArea tray;
    MonitorHarness harness;
    HANDLE process = nullptr;
    HWND window = nullptr;
};

// The window answers at once while the calls wait in the shell: the panel's
// lamp, the session's end and the panel's stop all wait for it.
TEST(MonitorSlowShell, WindowAnswersWhileTheAddsWaitAndTheIconComesInTheEnd)
{
    MonitorBesideABusyShell monitor(L"SlowShell", 1);
    auto& [tray, harness, process, window] = monitor;
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    AnswerSampler sampler(window, 20ms);
    // The refused add and its modify, then the retry, which waits in the
    // shell when the shell restarts.
    ASSERT_TRUE(WaitUntil([&] { return tray.Received() == 3; }, 30s)) << tray.Received() << " calls";
    EXPECT_EQ(SendSessionMessage(window, taskbarCreated, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return tray.Shows(window, 1); }, 10s)) << "the retry is taken";
    // The restarted shell has forgotten what the old one took; the re-add
    // asked while the retry waited comes after it.
    tray.Restart();
    ASSERT_TRUE(WaitUntil([&] { return tray.Shows(window, 1); }, 10s)) << "added again after the restart";
    sampler.Stop();
    // A call to this shell on the window's thread would hold it 4 s; the
    // limit leaves room for scheduling under Wine on a busy machine, which
    // has taken up to about 110 ms now and then with no such call.
    EXPECT_LT(sampler.LongestMilliseconds(), 250.0);
    const auto calls = tray.Calls();
    const struct {
        DWORD message;
        bool accepted;
    } expected[] = {{NIM_ADD, false}, {NIM_MODIFY, false}, {NIM_ADD, true}, {NIM_ADD, true}};
    ASSERT_EQ(calls.size(), std::size(expected));
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].message, expected[i].message) << i;
        EXPECT_EQ(calls[i].accepted, expected[i].accepted) << i;
        EXPECT_TRUE(i != 2 || calls[i].tick - calls[i - 1].tick >= 4000) << "retried 2 s after the refusal's answer";
    }

    // The panel's stop while another re-add waits in the shell: the removal
    // waits for it only so long, and the window goes within the panel's wait.
    tray.Restart();
    EXPECT_EQ(SendSessionMessage(window, taskbarCreated, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return tray.Received() == 5; }));
    EXPECT_TRUE(MonitorHarness::StopAsThePanelDoes(process));
}

// The stop's removal comes while an add still waits in the shell, and a shell
// restart has asked for another add behind it. The window goes within the
// stop's bound; the add is answered, then the icon is removed, and nothing
// adds it again while the watch goes on.
TEST(MonitorSlowShell, IconRemovedWhileAnAddWaitsNeverComesBack)
{
    MonitorBesideABusyShell monitor(L"SlowRemoval", 0);
    auto& [tray, harness, process, window] = monitor;
    ASSERT_TRUE(WaitUntil([&] { return tray.Received() == 1; }));
    EXPECT_EQ(SendSessionMessage(window, RegisterWindowMessageW(L"TaskbarCreated"), 0), 0);
    const ULONGLONG closed = GetTickCount64();
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(window); }, 5s)) << "within the panel's wait";
    EXPECT_LT(GetTickCount64() - closed, 4000u) << "the removal waits 3 s at most";
    ASSERT_TRUE(WaitUntil([&] { return tray.Calls().size() == 2; }, 15s));
    // Longer than a retry interval and a call's answer.
    Sleep(5000);
    const auto calls = tray.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_DELETE));
    EXPECT_TRUE(calls[1].accepted);
    EXPECT_FALSE(tray.Shows(window, 1));
    EXPECT_EQ(WaitForExit(process, 0ms), static_cast<DWORD>(STILL_ACTIVE)) << "the watch goes on";
}

// The session ends while an add waits in the shell: the stop lines are
// written and the monitor ends with 0, without waiting for the shell beyond
// the removal's bound and without its thread holding the process's end.
TEST(MonitorSlowShell, SessionEndWhileAnAddWaitsEndsTheMonitor)
{
    MonitorBesideABusyShell monitor(L"SlowSessionEnd", 0);
    auto& [tray, harness, process, window] = monitor;
    ASSERT_TRUE(WaitUntil([&] { return tray.Received() == 1; }));
    const ULONGLONG ending = GetTickCount64();
    EXPECT_EQ(SendSessionMessage(window, WM_ENDSESSION, TRUE), 0);
    EXPECT_EQ(WaitForExit(process, 5s), 0u);
    EXPECT_LT(GetTickCount64() - ending, 4000u) << "the removal waits 3 s at most";
    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(WithoutTimestamp(lines[0]), "\x92\xE2\x8E\x7E\x32");
    EXPECT_EQ(WithoutTimestamp(lines[1]), "\x92\xE2\x8E\x7E\x31");
}

// The monitor's own threads: those whose routine lies in its image. The
// window's thread is one of them (its routine is the program's entry), which
// shows that the list sees ours at all.
std::vector<ProcessThread> OwnThreads(const MonitorHarness& harness, DWORD processId)
{
    const std::wstring image = std::filesystem::path(harness.ExePath()).filename().wstring();
    std::vector<ProcessThread> own;
    for (const ProcessThread& thread : ThreadsOf(processId)) {
        if (_wcsicmp(thread.module.c_str(), image.c_str()) == 0) {
            own.push_back(thread);
        }
    }
    return own;
}

std::string ListOf(const std::vector<ProcessThread>& threads)
{
    std::wstring list;
    for (const ProcessThread& thread : threads) {
        list += L" " + std::to_wstring(thread.id) + L"@" + Describe(thread);
    }
    return ToUtf8(list);
}

// Once the logon's add is answered and the log has its line, the window's
// thread is the only one of the monitor's own: a thread waiting idle costs
// the session about 1 MB under Wine. A shell restart starts the tray's
// thread again, and it ends again once the icon is back.
TEST(MonitorIdle, OnlyTheWindowsThreadIsOursWhileNothingWaits)
{
    FakeNotificationArea tray;
    MonitorHarness harness(L"Idle");
    const HANDLE process = harness.StartAndWaitForWatch();
    const DWORD id = GetProcessId(process);
    const HWND window = MonitorHarness::AppWindowOf(id);
    const DWORD windowThread = GetWindowThreadProcessId(window, nullptr);
    const auto onlyTheWindowsThread = [&] {
        const auto own = OwnThreads(harness, id);
        return own.size() == 1 && own[0].id == windowThread;
    };
    ASSERT_TRUE(WaitUntil([&] { return tray.Shows(window, 1); }));
    harness.Feed(StartEvent("idle.exe", "42"));
    ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() == 1; }));
    EXPECT_TRUE(WaitUntil(onlyTheWindowsThread, 10s))
        << "window's thread " << windowThread << ", ours:" << ListOf(OwnThreads(harness, id))
        << "; all:" << ListOf(ThreadsOf(id));
    // Longer than a retry interval of the tray: nothing starts a thread again.
    Sleep(2500);
    EXPECT_TRUE(onlyTheWindowsThread()) << "ours:" << ListOf(OwnThreads(harness, id));

    tray.Restart();
    EXPECT_EQ(SendSessionMessage(window, RegisterWindowMessageW(L"TaskbarCreated"), 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return tray.Shows(window, 1); })) << "added again after the restart";
    EXPECT_TRUE(WaitUntil(onlyTheWindowsThread, 10s)) << "ours:" << ListOf(OwnThreads(harness, id));
    EXPECT_EQ(NotifyCalls(tray, NIM_ADD), 2u);
}

TEST(Monitor, LockThatCannotBeOpenedCountsAsHeld)
{
    // What a normal process meets when an elevated monitor holds the lock.
    PSECURITY_DESCRIPTOR denyEveryone = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(D;;GA;;;WD)", SDDL_REVISION_1, &denyEveryone, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, denyEveryone, FALSE};
    const UniqueKernelHandle lock(CreateMutexW(&attributes, TRUE, L"Vigilo"));
    LocalFree(denyEveryone);
    ASSERT_TRUE(lock);

    MonitorHarness harness(L"Denied");
    const HANDLE process = harness.Start();
    EXPECT_EQ(WaitForExit(process), 0u);
    EXPECT_EQ(MonitorHarness::AppWindowOf(GetProcessId(process)), nullptr);
    EXPECT_EQ(MonitorHarness::MessageBoxOf(GetProcessId(process)), nullptr);
    ReleaseMutex(lock.get());
}

TEST(Monitor, EndedEnumerationIsSubscribedAgain)
{
    MonitorHarness harness(L"EndedSource");
    // Only a subscription that exists can end.
    harness.StartAndWaitForWatch();
    harness.Feed("end\n");
    ASSERT_TRUE(WaitUntil([&] { return Count(harness.Record(), "ExecNotificationQuery\t") >= 2; }, 30s))
        << harness.Record();
    EXPECT_EQ(Count(harness.Record(), "\nNext\t10\t1\t0\t0x00000001\n"), 1u) << "WBEM_S_FALSE, nothing returned";
    harness.Feed(StartEvent("again.exe", "12"));
    ASSERT_TRUE(WaitUntil([&] { return !harness.LogLines().empty(); }, 30s)) << harness.Record();
    EXPECT_EQ(WithoutTimestamp(harness.LogLines()[0]), "\x8B\x4E\x93\xAE,again.exe,12,x");
}

TEST(Monitor, WmiCallsCarryTheirFixedArguments)
{
    MonitorHarness harness(L"Arguments");
    harness.StartAndWaitForWindow();
    harness.Feed(StartEvent("one.exe", "1"));
    ASSERT_TRUE(WaitUntil([&] { return !harness.LogLines().empty(); }));
    const std::string record = harness.Record();
    // Security flags: WBEM_FLAG_CONNECT_USE_MAX_WAIT, so that a broken service cannot hang the monitor.
    EXPECT_EQ(Count(record, "ConnectServer\t\\\\\\\\.\\\\root\\\\CIMV2\t\\N\t\\N\t128\t\\N\t0x00000000\n"), 1u)
        << record;
    EXPECT_EQ(Count(record, "ExecNotificationQuery\tWQL\tSELECT * FROM __InstanceOperationEvent WITHIN 1 WHERE "
                            "TargetInstance ISA 'Win32_Process'\t48\t0x00000000\n"),
        1u)
        << record;
    // A wait of 10 ms per pass for one event.
    EXPECT_EQ(Count(record, "\nNext\t10\t1\t1\t0x00000000\n"), 1u) << record;
    // Impersonation on both proxies: Windows gives no events to a client that only identifies itself.
    for (const std::string proxy : {"services", "enumerator"}) {
        const std::regex blanket("\nSetBlanket\t" + proxy + "\t[0-9]+\t[0-9]+\t[0-9]+\t([0-9]+)\n");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(record, match, blanket)) << proxy << "\n" << record;
        EXPECT_EQ(match[1].str(), "3") << proxy << ": RPC_C_IMP_LEVEL_IMPERSONATE";
    }
}

// A log held by another program: the lines wait, in order, and nothing
// waits for the holder. A burst makes the backlog long enough to be written
// over several passes.
TEST(MonitorHeldLog, EveryLineComesInOrderAfterTheReleaseWhileTheWindowAnswers)
{
    constexpr size_t kHeld = 2000;
    constexpr size_t kAfter = 200;
    MonitorHarness harness(L"Held");
    const HANDLE process = harness.StartAndWaitForWatch();
    const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
    UniqueFileHandle holder = HoldLog(harness);
    harness.Feed(Burst(kHeld));
    const ULONGLONG heldUntil = GetTickCount64() + 3000;
    size_t unanswered = 0;
    ASSERT_TRUE(WaitUntil([&] {
        unanswered += Answers(window, 1s) ? 0 : 1;
        return Deliveries(harness) >= kHeld && GetTickCount64() >= heldUntil;
    }, 120s));
    EXPECT_EQ(unanswered, 0u) << "messages are dispatched while the log is held";
    EXPECT_EQ(ReadFileText(harness.LogPath()), "");
    holder.reset();
    // Events that come while the backlog is written go behind it.
    harness.Feed(Burst(kAfter, "q", 5000));
    ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() >= kHeld + kAfter; }, 120s));
    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), kHeld + kAfter);
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(WithoutTimestamp(lines[i]), i < kHeld ? BurstLine(i) : BurstLine(i - kHeld, "q", 5000)) << i;
    }
}

TEST(MonitorHeldLog, SessionEndWritesTheKeptLinesBeforeTheStopLines)
{
    constexpr size_t kHeld = 2000;
    MonitorHarness harness(L"HeldSession");
    const HANDLE process = harness.StartAndWaitForWatch();
    const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
    UniqueFileHandle holder = HoldLog(harness);
    harness.Feed(Burst(kHeld));
    ASSERT_TRUE(WaitUntil([&] { return Deliveries(harness) >= kHeld; }, 120s));
    holder.reset();
    // At once, while most lines still wait for their slices of the watch.
    EXPECT_EQ(SendSessionMessage(window, WM_QUERYENDSESSION, 0), TRUE);
    EXPECT_EQ(SendSessionMessage(window, WM_ENDSESSION, TRUE), 0);
    EXPECT_EQ(WaitForExit(process), 0u);
    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), kHeld + 2);
    for (size_t i = 0; i < kHeld; ++i) {
        ASSERT_EQ(WithoutTimestamp(lines[i]), BurstLine(i)) << i;
    }
    EXPECT_EQ(WithoutTimestamp(lines[kHeld]), "\x92\xE2\x8E\x7E\x32");
    EXPECT_EQ(WithoutTimestamp(lines[kHeld + 1]), "\x92\xE2\x8E\x7E\x31");
}

TEST(MonitorHeldLog, TenThousandLinesAreKeptAndNewerOnesLost)
{
    MonitorHarness harness(L"HeldBound");
    harness.StartAndWaitForWatch();
    UniqueFileHandle holder = HoldLog(harness);
    harness.Feed(Burst(10050));
    ASSERT_TRUE(WaitUntil([&] { return Deliveries(harness) >= 10050; }, 120s));
    holder.reset();
    // Once the backlog shrinks, a new line has room again, behind it.
    ASSERT_TRUE(WaitUntil([&] { return !harness.LogBytes().empty(); }));
    harness.Feed(StartEvent("marker.exe", "1"));
    ASSERT_TRUE(WaitUntil([&] {
        const auto lines = harness.LogLines();
        return !lines.empty() && lines.back().find(",marker.exe,") != std::string::npos;
    }, 120s));
    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), 10001u);
    for (size_t i = 0; i < 10000; ++i) {
        ASSERT_EQ(WithoutTimestamp(lines[i]), BurstLine(i)) << i;
    }
}

// The backlog of a long hold is written a slice per pass: the window keeps
// answering while it drains, not only while the log is held.
TEST(MonitorHeldLog, BacklogNearTheBoundDrainsWhileTheWindowAnswers)
{
    constexpr size_t kHeld = 9900;
    MonitorHarness harness(L"HeldDrain");
    const HANDLE process = harness.StartAndWaitForWatch();
    const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
    UniqueFileHandle holder = HoldLog(harness);
    harness.Feed(Burst(kHeld));
    ASSERT_TRUE(WaitUntil([&] { return Deliveries(harness) >= kHeld; }, 180s));
    AnswerSampler sampler(window, 10ms);
    const auto released = std::chrono::steady_clock::now();
    holder.reset();
    ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() >= kHeld; }, 180s));
    const double drainMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count();
    sampler.Stop();
    // One pass that wrote the whole backlog would keep the window waiting
    // for about the whole drain; slices keep each wait a small part of it,
    // however slow the machine.
    EXPECT_LT(sampler.LongestMilliseconds(), std::max(250.0, drainMs / 2)) << "drained in " << drainMs << " ms";
    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), kHeld);
    EXPECT_EQ(WithoutTimestamp(lines.back()), BurstLine(kHeld - 1));
}

// Lines that wait for the log, as a stop finds them: `kWaiting` events
// delivered while another program holds the log.
constexpr size_t kWaiting = 5;

TEST(MonitorLogFaults, PanelStopLosesNoLineThatWaitsForTheLog)
{
    const struct {
        std::chrono::milliseconds heldAfterClose;
        bool inLogAtTheStop;
        const char* why;
    } cases[] = {
        {300ms, true, "freed a moment into the stop: written before the window goes"},
        {4000ms, false, "held past the stop: kept in the journal, written first by the next monitor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Answers at once, as Windows' shell does: the icon's removal takes
        // none of the stop's time.
        FakeNotificationArea tray;
        MonitorHarness harness(L"HeldStop");
        const HANDLE process = harness.StartAndWaitForWatch();
        UniqueFileHandle holder = HoldLog(harness);
        harness.Feed(Burst(kWaiting));
        ASSERT_TRUE(WaitUntil([&] { return Deliveries(harness) >= kWaiting; }));
        std::thread release([&] {
            std::this_thread::sleep_for(c.heldAfterClose);
            holder.reset();
        });
        ASSERT_TRUE(MonitorHarness::StopAsThePanelDoes(process));
        const auto atTheStop = harness.LogLines();
        const std::string journal = harness.JournalLines();
        release.join();
        EXPECT_EQ(GetFileAttributesW(harness.BesidePendingPath().c_str()), INVALID_FILE_ATTRIBUTES) << "nothing saved";
        if (c.inLogAtTheStop) {
            ASSERT_EQ(atTheStop.size(), kWaiting);
            for (size_t i = 0; i < kWaiting; ++i) {
                EXPECT_EQ(WithoutTimestamp(atTheStop[i]), BurstLine(i)) << i;
            }
            EXPECT_EQ(journal, "");
            continue;
        }
        EXPECT_TRUE(atTheStop.empty());
        ASSERT_EQ(Count(journal, "\r\n"), kWaiting) << journal;
        EXPECT_EQ(WithoutTimestamp(journal.substr(0, journal.find("\r\n"))), BurstLine(0));

        harness.ClearScript();
        harness.StartAndWaitForWindow();
        harness.Feed(StartEvent("next.exe", "77"));
        ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() == kWaiting + 1; }));
        const auto lines = harness.LogLines();
        for (size_t i = 0; i < kWaiting; ++i) {
            EXPECT_EQ(WithoutTimestamp(lines[i]), BurstLine(i)) << i;
        }
        EXPECT_EQ(WithoutTimestamp(lines[kWaiting]), "\x8B\x4E\x93\xAE,next.exe,77,x") << "after the lines left over";
        EXPECT_TRUE(lines[0].substr(5, 15) == journal.substr(5, 15)) << "with the time they were handled";
        EXPECT_EQ(harness.JournalLines(), "") << "cut back once written";
    }
}

// The panel's close finds the log held, and the monitor is not terminated
// (the window goes, the watch goes on, as the design has it): later lines
// still reach the log once it is free.
TEST(MonitorLogFaults, CloseThatFoundTheLogHeldLeavesTheWriterWorking)
{
    FakeNotificationArea tray;
    MonitorHarness harness(L"HeldClose");
    const HANDLE process = harness.StartAndWaitForWatch();
    const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
    UniqueFileHandle holder = HoldLog(harness);
    harness.Feed(Burst(kWaiting));
    ASSERT_TRUE(WaitUntil([&] { return Deliveries(harness) >= kWaiting; }));
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(window); }));
    harness.Feed(Burst(kWaiting, "q"));
    ASSERT_TRUE(WaitUntil([&] { return Deliveries(harness) >= 2 * kWaiting; }));
    holder.reset();
    ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() >= 2 * kWaiting; }));
    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), 2 * kWaiting);
    for (size_t i = 0; i < kWaiting; ++i) {
        EXPECT_EQ(WithoutTimestamp(lines[i]), BurstLine(i)) << i;
        EXPECT_EQ(WithoutTimestamp(lines[kWaiting + i]), BurstLine(i, "q")) << i;
    }
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still watching";
}

// Ended from outside (Task Manager), with no WM_CLOSE, while another
// program holds the log: the next monitor writes every line, once, in
// order, before its own.
TEST(MonitorLogFaults, KilledWhileTheLogIsHeldLosesNothing)
{
    constexpr size_t kHeld = 20;
    MonitorHarness harness(L"HeldKilled");
    const HANDLE process = harness.StartAndWaitForWatch();
    UniqueFileHandle holder = HoldLog(harness);
    harness.Feed(Burst(kHeld));
    // A line exists once the journal has it: an event the kill meets before
    // that is no line yet.
    ASSERT_TRUE(WaitUntil([&] { return Count(harness.JournalLines(), "\r\n") >= kHeld; }));
    ASSERT_TRUE(TerminateProcess(process, 1));
    ASSERT_EQ(WaitForExit(process), 1u);
    holder.reset();
    EXPECT_EQ(harness.LogBytes(), "");

    harness.ClearScript();
    harness.StartAndWaitForWatch();
    harness.Feed(StartEvent("next.exe", "77"));
    ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() >= kHeld + 1; }));
    Sleep(300);
    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), kHeld + 1);
    for (size_t i = 0; i < kHeld; ++i) {
        EXPECT_EQ(WithoutTimestamp(lines[i]), BurstLine(i)) << i;
    }
    EXPECT_EQ(WithoutTimestamp(lines[kHeld]), "\x8B\x4E\x93\xAE,next.exe,77,x");
    EXPECT_EQ(harness.JournalLines(), "");
}

// The session ends (wineboot --end-session, as Windows at a logoff) while
// another program keeps the log: the next monitor writes what was left.
TEST(MonitorLogFaults, SessionEndWhileTheLogStaysHeldLosesNothing)
{
    constexpr size_t kHeld = 20;
    MonitorHarness harness(L"HeldEnd");
    const HANDLE process = harness.StartAndWaitForWatch();
    UniqueFileHandle holder = HoldLog(harness);
    harness.Feed(Burst(kHeld));
    ASSERT_TRUE(WaitUntil([&] { return Deliveries(harness) >= kHeld; }));
    const auto sessionEnd = StartProgram(L"wineboot.exe --end-session");
    EXPECT_EQ(WaitForExit(process), 0u);
    WaitForExit(sessionEnd.get(), 60s);
    EXPECT_EQ(ReadFileText(harness.LogPath()), "");

    harness.ClearScript();
    harness.StartAndWaitForWindow();
    ASSERT_TRUE(WaitUntil([&] { return Count(harness.Record(), "ExecNotificationQuery\t") >= 2; }));
    holder.reset();
    harness.Feed(StartEvent("next.exe", "77"));
    ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() >= kHeld + 3; }));
    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), kHeld + 3);
    for (size_t i = 0; i < kHeld; ++i) {
        EXPECT_EQ(WithoutTimestamp(lines[i]), BurstLine(i)) << i;
    }
    EXPECT_EQ(WithoutTimestamp(lines[kHeld]), "\x92\xE2\x8E\x7E\x32");
    EXPECT_EQ(WithoutTimestamp(lines[kHeld + 1]), "\x92\xE2\x8E\x7E\x31");
    EXPECT_EQ(WithoutTimestamp(lines[kHeld + 2]), "\x8B\x4E\x93\xAE,next.exe,77,x");
    EXPECT_EQ(harness.JournalLines(), "");
}

// The application-data folder on a share that goes offline: renamed away
// and back. Its events wait, the window answers, the folder is never made.
TEST(MonitorLogFaults, FolderGoneAndBackLosesNothingWhileTheWindowAnswers)
{
    const std::wstring folder = TempPathFor(L"roaming");
    const std::wstring away = folder + L".away";
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(away);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    {
        const AppDataRedirect redirect(folder);
        MonitorHarness harness(L"FolderGone");
        ASSERT_EQ(harness.LogPath(), folder + L"\\FolderGone.log");
        const HANDLE process = harness.StartAndWaitForWatch();
        const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
        harness.Feed(Burst(5, "a"));
        ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() == 5; }));

        ASSERT_TRUE(MoveFileW(folder.c_str(), away.c_str()));
        AnswerSampler sampler(window, 10ms);
        harness.Feed(Burst(50));
        ASSERT_TRUE(WaitUntil([&] { return Deliveries(harness) >= 55; }));
        Sleep(2000);
        sampler.Stop();
        EXPECT_LT(sampler.LongestMilliseconds(), 500.0) << "messages are dispatched while the folder is gone";
        EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "the folder is not made again";
        ASSERT_TRUE(MoveFileW(away.c_str(), folder.c_str()));

        ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() >= 55; }));
        const auto lines = harness.LogLines();
        ASSERT_EQ(lines.size(), 55u);
        for (size_t i = 0; i < 50; ++i) {
            ASSERT_EQ(WithoutTimestamp(lines[5 + i]), BurstLine(i)) << i;
        }
    }
    std::filesystem::remove_all(folder);
}

// Run with a small disk of its own as drive T: (wine-run --disk): filled by
// another program's file while events arrive, then given room again.
TEST(MonitorFullDisk, EveryLineComesWholeAndInOrderOnceThereIsRoom)
{
    const struct {
        size_t beforeTheFill;
        const char* why;
    } cases[] = {
        {5, "the disk fills after a few lines: the line that meets it is cut, and the cut taken back"},
        {0, "full before the first line: the open makes the log, the write is refused"},
    };
    const std::wstring folder = L"T:\\AppData";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        const AppDataRedirect redirect(folder);
        DiskFiller filler(L"T:");
        MonitorHarness harness(L"FullDisk");
        harness.StartAndWaitForWatch();
        if (c.beforeTheFill > 0) {
            harness.Feed(Burst(c.beforeTheFill, "a"));
            ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() == c.beforeTheFill; }));
        }
        ASSERT_GT(filler.Fill(), 0u);
        constexpr size_t kWhileFull = 150;
        for (size_t block = 0; block < kWhileFull; block += 10) {
            std::string events;
            for (size_t i = block; i < block + 10; ++i) {
                const std::string name = "p" + std::to_string(i) + ".exe";
                events += StartEvent(name, std::to_string(100 + i), name);
            }
            harness.Feed(events);
            Sleep(30);
        }
        ASSERT_TRUE(WaitUntil([&] { return Deliveries(harness) >= c.beforeTheFill + kWhileFull; }, 60s));
        Sleep(500);
        const std::string whileFull = harness.LogBytes();
        EXPECT_TRUE(whileFull.empty() || whileFull.ends_with("\r\n")) << "no piece of a line";
        if (c.beforeTheFill == 0) {
            EXPECT_NE(GetFileAttributesW(harness.LogPath().c_str()), INVALID_FILE_ATTRIBUTES) << "the open succeeded";
            EXPECT_EQ(whileFull, "");
        }

        filler.Free();
        ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() >= c.beforeTheFill + kWhileFull; }));
        const auto lines = harness.LogLines();
        ASSERT_EQ(lines.size(), c.beforeTheFill + kWhileFull);
        size_t bytes = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            bytes += lines[i].size() + 2;
            const std::string expected =
                i < c.beforeTheFill ? BurstLine(i, "a") : BurstLine(i - c.beforeTheFill);
            ASSERT_EQ(WithoutTimestamp(lines[i]), expected) << i;
        }
        EXPECT_EQ(harness.LogBytes().size(), bytes) << "nothing but whole lines";
    }
    std::filesystem::remove_all(folder);
}

// The disk that holds the log is full at the panel's stop: the lines are in
// the journal in the local folder, on another disk, and the next monitor
// writes them once there is room.
TEST(MonitorFullDisk, LinesOfAStopGoToTheLocalFolder)
{
    const std::wstring folder = L"T:\\AppData";
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    {
        const AppDataRedirect redirect(folder);
        DiskFiller filler(L"T:");
        FakeNotificationArea tray;
        MonitorHarness harness(L"FullStop");
        const HANDLE process = harness.StartAndWaitForWatch();
        // Full before the first line: the log's last block has no room left
        // over for a few more lines.
        ASSERT_GT(filler.Fill(), 0u);
        harness.Feed(Burst(kWaiting));
        ASSERT_TRUE(WaitUntil([&] { return Deliveries(harness) >= kWaiting; }));
        ASSERT_TRUE(MonitorHarness::StopAsThePanelDoes(process));
        EXPECT_EQ(harness.LogBytes(), "");
        EXPECT_EQ(GetFileAttributesW(harness.BesidePendingPath().c_str()), INVALID_FILE_ATTRIBUTES);
        const std::string journal = harness.JournalLines();
        ASSERT_EQ(Count(journal, "\r\n"), kWaiting) << "in the local folder: " << journal;

        filler.Free();
        harness.ClearScript();
        harness.StartAndWaitForWindow();
        ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() >= kWaiting; }));
        const auto lines = harness.LogLines();
        ASSERT_EQ(lines.size(), kWaiting);
        for (size_t i = 0; i < kWaiting; ++i) {
            EXPECT_EQ(WithoutTimestamp(lines[i]), BurstLine(i)) << i;
        }
        EXPECT_TRUE(WaitUntil([&] { return harness.JournalLines().empty(); }));
    }
    std::filesystem::remove_all(folder);
}

// Run with tests/hung-share.py as drive S: (wine-run --hung-share): a share
// whose writes stop answering, as one whose server went away, while the
// file VIGILO_HUNG_SHARE_CONTROL names holds "hang".
class HungShare {
public:
    HungShare()
    {
        wchar_t path[MAX_PATH] = {};
        GetEnvironmentVariableW(L"VIGILO_HUNG_SHARE_CONTROL", path, MAX_PATH);
        control_ = path;
    }
    ~HungShare() { Answer(); }
    bool Ready() const { return !control_.empty(); }
    void Hang() { Set("hang"); }
    // Writes wait, then go through once the share answers: a client that
    // caches them flushes them after the program ended.
    void Hold() { Set("hold"); }
    void Answer() { Set(""); }

private:
    void Set(const std::string& text)
    {
        const UniqueFileHandle file(CreateFileW(control_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }

    std::wstring control_;
};

// While writes to the log's share hang: the window answers at once, the
// panel's stop and a session end keep to their time with every waiting line
// in the journal, and once the share answers the next monitor writes them
// all, once, in order, also when the stuck write lands after its monitor
// ended.
TEST(MonitorHungShare, WindowAnswersAndStopsKeepEveryLineInTime)
{
    const struct {
        bool sessionEnd;
        bool landsLate;
        std::chrono::milliseconds limit;
        const char* why;
    } cases[] = {
        {false, false, 1500ms, "the panel's stop"},
        {true, false, 2500ms, "the end of the session"},
        {false, true, 1500ms, "the panel's stop, the stuck write landing after the monitor ended"},
    };
    HungShare share;
    ASSERT_TRUE(share.Ready()) << "run through wine-run --hung-share S";
    const std::wstring folder = L"S:\\AppData";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        const AppDataRedirect redirect(folder);
        FakeNotificationArea tray;
        MonitorHarness harness(L"HungShare");
        const HANDLE process = harness.StartAndWaitForWatch();
        const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
        harness.Feed(Burst(3, "a"));
        ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() == 3; }));

        if (c.landsLate) {
            share.Hold();
        } else {
            share.Hang();
        }
        AnswerSampler sampler(window, 10ms);
        harness.Feed(Burst(kWaiting));
        ASSERT_TRUE(WaitUntil([&] { return Deliveries(harness) >= 3 + kWaiting; }));
        Sleep(1500);
        sampler.Stop();
        EXPECT_LT(sampler.LongestMilliseconds(), 100.0) << "the window answers while a write hangs";

        const auto stopStart = std::chrono::steady_clock::now();
        if (c.sessionEnd) {
            EXPECT_EQ(SendSessionMessage(window, WM_QUERYENDSESSION, 0), TRUE);
            EXPECT_EQ(SendSessionMessage(window, WM_ENDSESSION, TRUE), 0);
        } else {
            EXPECT_TRUE(MonitorHarness::StopAsThePanelDoes(process));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - stopStart, c.limit);
        const std::string journal = harness.JournalLines();
        const size_t expected = kWaiting + (c.sessionEnd ? 2 : 0);
        EXPECT_EQ(Count(journal, "\r\n"), expected) << journal;
        TerminateProcess(process, 0);
        WaitForExit(process);

        share.Answer();
        if (c.landsLate) {
            ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() > 3; })) << "the stuck write landed";
        }
        harness.ClearScript();
        harness.StartAndWaitForWindow();
        ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() >= 3 + expected; }));
        Sleep(300);
        const auto lines = harness.LogLines();
        ASSERT_EQ(lines.size(), 3 + expected) << "every line once";
        for (size_t i = 0; i < kWaiting; ++i) {
            EXPECT_EQ(WithoutTimestamp(lines[3 + i]), BurstLine(i)) << i;
        }
        if (c.sessionEnd) {
            EXPECT_EQ(WithoutTimestamp(lines[3 + kWaiting]), "\x92\xE2\x8E\x7E\x32");
            EXPECT_EQ(WithoutTimestamp(lines[4 + kWaiting]), "\x92\xE2\x8E\x7E\x31");
        }
        EXPECT_TRUE(WaitUntil([&] { return harness.JournalLines().empty(); }));
    }
    std::filesystem::remove_all(folder);
}

// Also run under other locales by ctest entries of their own: VIGILO_TEST_ACP
// names the ANSI code page that the entry's locale gives (1252 or, as with
// Windows' UTF-8 option, 65001). The log's bytes are the same on every system.
TEST(MonitorLocale, EveryLineKindIsShiftJisWhateverTheCodePage)
{
    wchar_t codePage[16] = L"932";
    GetEnvironmentVariableW(L"VIGILO_TEST_ACP", codePage, 16);
    ASSERT_EQ(GetACP(), std::stoul(codePage)) << "the locale of this run";

    MonitorHarness harness(L"Encoding");
    const HANDLE process = harness.StartAndWaitForWatch();
    const HWND window = MonitorHarness::AppWindowOf(GetProcessId(process));
    harness.Feed(EventLine("__InstanceCreationEvent", "メモ帳.exe", kDate, "C:\\表\\メモ帳.exe café", "21")
        + EventLine("__InstanceDeletionEvent", "メモ帳.exe", kDate, "C:\\表\\メモ帳.exe café", "21"));
    ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() == 2; }));
    SendSessionMessage(window, WM_QUERYENDSESSION, 0);
    SendSessionMessage(window, WM_ENDSESSION, TRUE);
    EXPECT_EQ(WaitForExit(process), 0u);

    const auto lines = harness.LogLines();
    ASSERT_EQ(lines.size(), 4u);
    // メモ帳 = 83 81 83 82 92 A0, 表 = 95 5C, and é has no place in 932.
    const std::string process932 = ",\x83\x81\x83\x82\x92\xA0.exe,21,C:\\\x95\x5C\\\x83\x81\x83\x82\x92\xA0.exe caf?";
    EXPECT_EQ(WithoutTimestamp(lines[0]), "\x8B\x4E\x93\xAE" + process932);
    EXPECT_EQ(WithoutTimestamp(lines[1]), "\x8F\x49\x97\xB9" + process932);
    EXPECT_EQ(WithoutTimestamp(lines[2]), "\x92\xE2\x8E\x7E\x32");
    EXPECT_EQ(WithoutTimestamp(lines[3]), "\x92\xE2\x8E\x7E\x31");
}

// Runs as the unprivileged test account: Wine running as root writes read-only
// files. A tool may take the log read-only for a while: the lines wait.
TEST(MonitorReadOnly, LinesWaitWhileTheLogIsReadOnlyAndComeInOrderAfter)
{
    MonitorHarness harness(L"ReadOnly");
    const HANDLE process = harness.StartAndWaitForWindow();
    harness.Feed(StartEvent("first.exe", "1"));
    ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() == 1; }));
    ASSERT_TRUE(SetFileAttributesW(harness.LogPath().c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string before = harness.LogBytes();

    harness.Feed(StartEvent("waits.exe", "2"));
    ASSERT_TRUE(WaitUntil([&] { return Deliveries(harness) >= 2; })) << "the event was delivered";
    Sleep(500);
    EXPECT_EQ(harness.LogBytes(), before);
    EXPECT_EQ(WaitForExit(process, 200ms), static_cast<DWORD>(STILL_ACTIVE));

    ASSERT_TRUE(SetFileAttributesW(harness.LogPath().c_str(), FILE_ATTRIBUTE_NORMAL));
    harness.Feed(StartEvent("resumed.exe", "3"));
    ASSERT_TRUE(WaitUntil([&] { return harness.LogLines().size() == 3; }));
    const auto lines = harness.LogLines();
    EXPECT_EQ(WithoutTimestamp(lines[1]), "\x8B\x4E\x93\xAE,waits.exe,2,x");
    EXPECT_EQ(WithoutTimestamp(lines[2]), "\x8B\x4E\x93\xAE,resumed.exe,3,x");
}

}  // namespace
