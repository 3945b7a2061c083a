/*
 * Checks, through the COM interfaces a WMI client uses, the part of WMI that the monitor relies
 * on: connecting, subscribing to process events and fetching them with Next. The events come from
 * a script of tab-separated lines, which a test sets before it subscribes and may extend while
 * Next waits. Beside the result codes, the tests look at what a caller is left holding: output
 * pointers, reference counts and messages still in the queue.
 */
#include "StandinFixture.h"

#include "ComValues.h"

#include <oleauto.h>

#include <thread>

namespace {

using ContractTest = StandinTest;

// The namespace rules are those of the local root\cimv2 only; a namespace below it is refused as
// well as another server.
TEST_F(ContractTest, ConnectServerAcceptsOnlyTheLocalCimv2Namespace)
{
    const struct {
        const wchar_t* resource;
        WBEMSTATUS expected;
    } cases[] = {
        {L"root\\cimv2", WBEM_S_NO_ERROR},
        {L"ROOT\\CIMV2", WBEM_S_NO_ERROR},
        {L"\\\\.\\Root\\CimV2", WBEM_S_NO_ERROR},
        {L"//./root/cimv2", WBEM_S_NO_ERROR},
        {L"root\\default", WBEM_E_INVALID_NAMESPACE},
        {L"root\\cimv2\\sub", WBEM_E_INVALID_NAMESPACE},
        {L"\\\\otherhost\\root\\cimv2", WBEM_E_INVALID_NAMESPACE},  // other servers are not served
        {L"", WBEM_E_INVALID_NAMESPACE},
    };
    for (const auto& c : cases) {
        ComPtr<IWbemServices> services;
        EXPECT_EQ(Connect(c.resource, services), static_cast<HRESULT>(c.expected)) << testing::PrintToString(std::wstring(c.resource));
        // A refused connection must also leave the pointer null, so a caller can't go on with half
        // an answer.
        EXPECT_EQ(services != nullptr, c.expected == WBEM_S_NO_ERROR);
    }
}

// Each row that fails has one thing wrong, so its code shows which check refused it: the language,
// the flags, the query's form or its class. The language's name is compared without regard to
// case. The flags must be exactly the expected set: none, one alone, or one too many gives
// WBEM_E_INVALID_PARAMETER.
TEST_F(ContractTest, ExecNotificationQueryChecksLanguageQueryAndFlags)
{
    const struct {
        const wchar_t* language;
        const wchar_t* query;
        LONG flags;
        WBEMSTATUS expected;
    } cases[] = {
        {L"WQL", kCanonicalQuery, kQueryFlags, WBEM_S_NO_ERROR},
        {L"wql", L" select*from __instancecreationevent\r\n within 0.5 where targetinstance isa \"win32_process\" ",
         kQueryFlags, WBEM_S_NO_ERROR},
        {L"WQL", L"SELECT * FROM __InstanceDeletionEvent WITHIN 2 WHERE TargetInstance ISA 'Win32_Process'",
         kQueryFlags, WBEM_S_NO_ERROR},
        {L"WQL", kCanonicalQuery, 0, WBEM_E_INVALID_PARAMETER},  // fully synchronous
        {L"WQL", kCanonicalQuery, WBEM_FLAG_RETURN_IMMEDIATELY, WBEM_E_INVALID_PARAMETER},
        {L"WQL", kCanonicalQuery, kQueryFlags | WBEM_FLAG_USE_AMENDED_QUALIFIERS, WBEM_E_INVALID_PARAMETER},
        {L"SQL", kCanonicalQuery, kQueryFlags, WBEM_E_INVALID_QUERY_TYPE},
        {L"WQL", L"SELECT * FROM __InstanceOperationEvent WITHIN 0 WHERE TargetInstance ISA 'Win32_Process'",
         kQueryFlags, WBEM_E_INVALID_QUERY},
        {L"WQL", L"SELECT * FROM __InstanceOperationEvent WHERE TargetInstance ISA 'Win32_Process'", kQueryFlags,
         WBEM_E_INVALID_QUERY},
        {L"WQL", L"SELECT * FROM __InstanceOperationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Service'",
         kQueryFlags, WBEM_E_INVALID_CLASS},
        {L"WQL", L"SELECT * FROM Win32_ProcessTrace WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'", kQueryFlags,
         WBEM_E_INVALID_CLASS},
    };
    const auto services = Connect();
    ASSERT_TRUE(services);
    for (const auto& c : cases) {
        // Declared inside the loop so that each row starts from null; an enumerator kept from the
        // row before would spoil the check of the pointer.
        ComPtr<IEnumWbemClassObject> events;
        EXPECT_EQ(Subscribe(services.Get(), c.language, c.query, c.flags, events), static_cast<HRESULT>(c.expected))
            << testing::PrintToString(std::wstring(c.query)) << " flags " << c.flags;
        EXPECT_EQ(events != nullptr, c.expected == WBEM_S_NO_ERROR);
    }
}

TEST_F(ContractTest, OtherServicesMethodsAreNotSupported)
{
    const auto services = Connect();
    ASSERT_TRUE(services);
    ComPtr<IEnumWbemClassObject> events;
    const UniqueBstr language(L"WQL");
    const UniqueBstr query(L"SELECT * FROM Win32_Process");
    // The language and flags are ones that ExecNotificationQuery accepts, and the query is
    // ordinary WQL, so the refusal is about the method itself.
    EXPECT_EQ(services->ExecQuery(language.get(), query.get(), kQueryFlags, nullptr, &events), WBEM_E_NOT_SUPPORTED);
}

TEST_F(ContractTest, NextTimesOutWithNothingReturned)
{
    UseScript("");
    const auto events = Subscribe();
    ASSERT_TRUE(events);
    IWbemClassObject* object = nullptr;
    // Starts at 7 so that the check for 0 proves Next wrote the count, even when it had nothing to
    // return.
    ULONG returned = 7;
    EXPECT_EQ(events->Next(30, 1, &object, &returned), WBEM_S_TIMEDOUT);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ContractTest, NextAnswersFalseWhenFewerThanAskedCame)
{
    UseScript("event\t__InstanceCreationEvent\ta.exe\t\\N\ta\t1\n"
              "event\t__InstanceCreationEvent\tb.exe\t\\N\tb\t2\n");
    const auto events = Subscribe();
    ASSERT_TRUE(events);
    HRESULT result = E_FAIL;
    // Five are asked for and two are scripted. Next hands over both once its 30 ms are up, and
    // WBEM_S_FALSE tells the caller that the batch is short; it is a success code, so the objects
    // still count.
    EXPECT_EQ(Next(events.Get(), 5, 30, &result).size(), 2u);
    EXPECT_EQ(result, WBEM_S_FALSE);
}

TEST_F(ContractTest, ProxyBlanketIsAcceptedOnServicesAndEnumerator)
{
    UseScript("");
    const auto services = Connect();
    ASSERT_TRUE(services);
    ComPtr<IEnumWbemClassObject> events;
    ASSERT_EQ(Subscribe(services.Get(), L"WQL", kCanonicalQuery, kQueryFlags, events), WBEM_S_NO_ERROR);
    // The casts give the two interface pointers one common type, which the braced list needs.
    for (IUnknown* proxy : {static_cast<IUnknown*>(services.Get()), static_cast<IUnknown*>(events.Get())}) {
        EXPECT_EQ(CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
                  S_OK);
        // Both start at 0, and the values read back must be those just set, so a blanket that is
        // accepted but not kept would fail.
        DWORD level = 0, impersonation = 0;
        EXPECT_EQ(CoQueryProxyBlanket(proxy, nullptr, nullptr, nullptr, &level, &impersonation, nullptr, nullptr), S_OK);
        EXPECT_EQ(level, static_cast<DWORD>(RPC_C_AUTHN_LEVEL_CALL));
        EXPECT_EQ(impersonation, static_cast<DWORD>(RPC_C_IMP_LEVEL_IMPERSONATE));
    }
}

// The holder's last Release frees what it was handed: an object kept alive
// by a stray reference holds its values, an event its target instance, and an
// enumerator its subscription, which goes on queueing every scripted event.
TEST_F(ContractTest, EachObjectIsFreedByItsHoldersLastRelease)
{
    UseScript("event\t__InstanceCreationEvent\ta.exe\t\\N\ta\t1\n");
    // Raw pointers on purpose: the test needs the count that each Release returns, and a smart
    // pointer would release again at the end. When an ASSERT fails midway, what was obtained so
    // far is not released.
    IWbemLocator* locator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&locator)), S_OK);
    IWbemServices* services = nullptr;
    const UniqueBstr resource(L"root\\cimv2");
    ASSERT_EQ(locator->ConnectServer(resource.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services),
              WBEM_S_NO_ERROR);
    ComPtr<IEnumWbemClassObject> holder;
    ASSERT_EQ(Subscribe(services, L"WQL", kCanonicalQuery, kQueryFlags, holder), WBEM_S_NO_ERROR);
    // Detach hands over the holder's reference without releasing it, so the Release below is the
    // last one.
    IEnumWbemClassObject* events = holder.Detach();
    IWbemClassObject* event = nullptr;
    ULONG returned = 0;
    ASSERT_EQ(events->Next(1000, 1, &event, &returned), WBEM_S_NO_ERROR);
    ASSERT_EQ(returned, 1u);
    VARIANT target;
    VariantInit(&target);
    ASSERT_EQ(event->Get(L"TargetInstance", 0, &target, nullptr, nullptr), WBEM_S_NO_ERROR);
    ASSERT_EQ(V_VT(&target), VT_UNKNOWN);
    // The variant's reference is given back through this pointer, which is why the variant is
    // never cleared; VariantClear would release it a second time.
    IUnknown* instance = V_UNKNOWN(&target);

    // The event goes first because it holds its target too. Released in the other order, the
    // instance would still have the event's reference and its count would not be 0.
    EXPECT_EQ(event->Release(), 0u);
    EXPECT_EQ(instance->Release(), 0u);  // the reference Get gave; the event's went with it
    EXPECT_EQ(events->Release(), 0u);
    EXPECT_EQ(services->Release(), 0u);
    EXPECT_EQ(locator->Release(), 0u);
}

// A single-threaded apartment waiting in a COM call still receives sent
// messages (a sender would hang otherwise) but keeps posted ones queued.
TEST_F(ContractTest, NextDeliversSentMessagesAndLeavesPostedOnesQueued)
{
    // Static because a window procedure is a plain function pointer, and a lambda converts to one
    // only without captures. They outlive the test, so they are set back to 0 for a repeated run.
    static int sentSeen = 0;
    static int postedSeen = 0;
    sentSeen = postedSeen = 0;
    constexpr UINT kSent = WM_APP + 1;
    constexpr UINT kPosted = WM_APP + 2;
    WNDCLASSW windowClass{};
    windowClass.lpszClassName = L"StandinMessageProbe";
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM w, LPARAM l) -> LRESULT {
        sentSeen += message == kSent;
        postedSeen += message == kPosted;
        return DefWindowProcW(window, message, w, l);
    };
    RegisterClassW(&windowClass);
    // A message-only window, never shown. It belongs to this thread, so its procedure runs here,
    // and only when this thread lets messages through; the counters therefore need no lock.
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);

    UseScript("");
    const auto events = Subscribe();
    ASSERT_TRUE(events);
    // Posted before Next is called, so it sits in the queue during the whole wait and would be
    // seen if Next dispatched posted messages.
    ASSERT_TRUE(PostMessageW(window, kPosted, 0, 0));
    // The event is appended only once the sent message has been handled.
    std::thread sender([&] {
        // Sending to another thread's window blocks until that thread has run the procedure. If
        // Next did not let sent messages in, the event would not be appended and Next would run
        // into its 20 seconds.
        SendMessageW(window, kSent, 0, 0);
        AppendScript("event\t__InstanceCreationEvent\ta.exe\t\\N\ta\t1\n");
    });
    HRESULT result = E_FAIL;
    const auto delivered = Next(events.Get(), 1, 20000, &result);
    sender.join();
    EXPECT_EQ(result, WBEM_S_NO_ERROR);
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_EQ(sentSeen, 1);
    EXPECT_EQ(postedSeen, 0);
    MSG message;
    // Still being in the queue shows that the posted message was kept, not thrown away: a count of
    // 0 alone would not tell the two apart.
    EXPECT_TRUE(PeekMessageW(&message, window, kPosted, kPosted, PM_REMOVE));
    DestroyWindow(window);
}

}  // namespace
