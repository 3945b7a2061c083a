/*
 * Runs real child processes and checks which events a live subscription reports for them. One
 * sleeper starts before the subscription and one after it, and a single enumerator is read twice
 * in turn, first for the late process and then for the early one. Reading stops at the deletion
 * event of the process in question, so the order of starting, subscribing and terminating decides
 * what each read sees.
 */
#include "StandinFixture.h"

#include "UniqueHandle.h"
#include "WmiDateTimeText.h"

namespace {

using LiveModeTest = StandinTest;

struct Started {
    // Kept open for the whole test: Windows does not reuse a process id while a handle to the
    // process exists, so matching events by `id` stays unambiguous.
    UniqueKernelHandle process;
    DWORD id = 0;
    std::wstring commandLine;
};

Started StartSleeper(DWORD milliseconds, const std::wstring& marker)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    path = path.substr(0, path.find_last_of(L'\\') + 1) + L"standin_sleeper.exe";
    Started started;
    started.commandLine = L"\"" + path + L"\" " + std::to_wstring(milliseconds) + L" " + marker;
    // CreateProcessW may write into its command-line buffer, so it gets a copy and `commandLine`
    // stays fit for comparison.
    std::wstring mutableLine = started.commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcessW(path.c_str(), mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info))
        << GetLastError();
    CloseHandle(info.hThread);
    started.process.reset(info.hProcess);
    started.id = info.dwProcessId;
    return started;
}

// Events for `id` until its deletion, reading for at most `limitMs` (a bound
// against hanging, far above the polling interval).
std::vector<EventView> EventsUntilGone(IEnumWbemClassObject* events, DWORD id, std::vector<EventView>& others,
                                       ULONGLONG limitMs)
{
    std::vector<EventView> mine;
    const ULONGLONG end = GetTickCount64() + limitMs;
    while (GetTickCount64() < end) {
        IWbemClassObject* object = nullptr;
        ULONG returned = 0;
        // A time-out and a failure both lead to another try, so without a deletion event only the
        // outer limit ends the loop.
        if (events->Next(200, 1, &object, &returned) != WBEM_S_NO_ERROR || returned != 1) {
            continue;
        }
        const EventView view = ReadEvent(object);
        object->Release();
        (view.processId == static_cast<LONG>(id) ? mine : others).push_back(view);
        if (view.processId == static_cast<LONG>(id) && view.className == L"__InstanceDeletionEvent") {
            break;
        }
    }
    return mine;
}

TEST_F(LiveModeTest, SeesProcessesStartAndEndWithTheirCommandLines)
{
    // Running before the subscription: part of the baseline, so only its end is seen.
    Started early = StartSleeper(600000, L"standin-live-early");
    ASSERT_TRUE(early.process);
    Sleep(300);
    const auto events = Subscribe(
        L"SELECT * FROM __InstanceOperationEvent WITHIN 0.1 WHERE TargetInstance ISA 'Win32_Process'");
    ASSERT_TRUE(events);

    // 1500 ms spans about fifteen polling intervals of 0.1 s; a process that began and ended
    // between two polls would go unseen.
    Started late = StartSleeper(1500, L"standin-live-late");
    ASSERT_TRUE(late.process);
    std::vector<EventView> others;
    const auto lateEvents = EventsUntilGone(events.Get(), late.id, others, 60000);
    ASSERT_EQ(lateEvents.size(), 2u);
    for (const auto& [event, eventClass] : {std::pair(lateEvents[0], L"__InstanceCreationEvent"),
                                            std::pair(lateEvents[1], L"__InstanceDeletionEvent")}) {
        EXPECT_EQ(event.className, eventClass);
        ASSERT_TRUE(event.caption);
        EXPECT_EQ(CompareStringOrdinal(event.caption->c_str(), -1, L"standin_sleeper.exe", -1, TRUE), CSTR_EQUAL)
            << testing::PrintToString(*event.caption);
        EXPECT_EQ(event.commandLine, late.commandLine);
        ASSERT_TRUE(event.creationDate);
        EXPECT_TRUE(ParseWmiDateTime(*event.creationDate).has_value());
    }

    // Ended only after the first read, which would have put this deletion into `others`.
    TerminateProcess(early.process.get(), 0);
    const auto earlyEvents = EventsUntilGone(events.Get(), early.id, others, 60000);
    ASSERT_EQ(earlyEvents.size(), 1u);
    EXPECT_EQ(earlyEvents[0].className, L"__InstanceDeletionEvent");
    EXPECT_EQ(earlyEvents[0].commandLine, early.commandLine);
}

}  // namespace
