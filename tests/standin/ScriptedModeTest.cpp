#include "StandinFixture.h"

#include <string>
#include <thread>

namespace {

using ScriptedModeTest = StandinTest;

// Columns are event class, caption, creation date, command line and process id, the same order as
// in EventView. The closing newline matters, since a line without one is not delivered yet.
constexpr char kCreation[] = "event\t__InstanceCreationEvent\tnote.exe\t20240102030405.123456+540\tnote.exe a\t42\n";

TEST_F(ScriptedModeTest, DeliversExactlyTheScriptedValues)
{
    // The comment, the blank line and the CR before LF must leave no trace in the events. The
    // UTF-8 bytes E3 83 A1 E3 83 A2 are U+30E1 U+30E2. The id 4294967295 has all 32 bits set and
    // is read as a signed LONG, hence -1. `\N` means null, while nothing between two tabs means an
    // empty string.
    UseScript("# comment\n"
              "\n"
              "event\t__InstanceCreationEvent\t\xE3\x83\xA1\xE3\x83\xA2.exe\t20240102030405.123456+540\t"
              "\"C:\\\\x y\\\\a.exe\"\\t-z\\n\t4294967295\r\n"
              "event\t__InstanceDeletionEvent\t\\N\t\\N\t\\N\t\\N\n"
              "event\t__InstanceModificationEvent\tx.exe\tnot a date\t\t7\n");
    const auto events = Subscribe();
    ASSERT_TRUE(events);
    HRESULT result = E_FAIL;
    const auto delivered = Next(events.Get(), 3, 1000, &result);
    EXPECT_EQ(result, WBEM_S_NO_ERROR);
    const std::vector<EventView> expected = {
        {L"__InstanceCreationEvent", L"\u30E1\u30E2.exe", L"20240102030405.123456+540", L"\"C:\\x y\\a.exe\"\t-z\n", -1},
        {L"__InstanceDeletionEvent", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {L"__InstanceModificationEvent", L"x.exe", L"not a date", L"", 7},
    };
    EXPECT_EQ(delivered, expected);
}

TEST_F(ScriptedModeTest, EscapedCodeUnitsArriveAsThemselves)
{
    UseScript("event\t__InstanceCreationEvent\ta\\u0000b\\uD800\\uDE00\t\\uFEFF\tx\\u2028\\uDBFF\\uDFFFy\t5\n");
    const auto events = Subscribe();
    ASSERT_TRUE(events);
    // The explicit length 5 (a, null, b and two surrogates) is needed because a plain literal
    // would end at the embedded null.
    const std::vector<EventView> expected = {{L"__InstanceCreationEvent", std::wstring(L"a\0b\xD800\xDE00", 5),
                                              L"\xFEFF", L"x\x2028\xDBFF\xDFFFy", 5}};
    EXPECT_EQ(Next(events.Get(), 1, 1000), expected);
}

TEST_F(ScriptedModeTest, TypedFieldsArriveAsThatVariantType)
{
    struct Case {
        const char* line;
        const wchar_t* property;
        VARTYPE type;
        const wchar_t* asText;  // the value changed to text, or null for VT_EMPTY
    };
    // Each row puts a `\=type:value` field in one column and reads back the matching property.
    // `asText` is also null for the boolean and string rows, which have their own comparisons
    // below.
    const Case cases[] = {
        {"event\t__InstanceCreationEvent\t\\=i4:-42\td\tc\t1\n", L"Caption", VT_I4, L"-42"},
        {"event\t__InstanceCreationEvent\tn\t\\=r8:0.5\tc\t1\n", L"CreationDate", VT_R8, L"0.5"},
        {"event\t__InstanceCreationEvent\tn\td\t\\=bool:true\t1\n", L"CommandLine", VT_BOOL, nullptr},
        {"event\t__InstanceCreationEvent\tn\td\t\\=empty\t1\n", L"CommandLine", VT_EMPTY, nullptr},
        {"event\t__InstanceCreationEvent\tn\td\tc\t\\=bstr:pid\\u00007\n", L"ProcessId", VT_BSTR, nullptr},
    };
    for (const auto& c : cases) {
        UseScript(c.line);
        const auto events = Subscribe();
        ASSERT_TRUE(events);
        ComPtr<IWbemClassObject> event;
        ULONG returned = 0;
        ASSERT_EQ(events->Next(1000, 1, &event, &returned), WBEM_S_NO_ERROR) << c.line;
        VARIANT target;
        VariantInit(&target);
        ASSERT_EQ(event->Get(L"TargetInstance", 0, &target, nullptr, nullptr), WBEM_S_NO_ERROR);
        ComPtr<IWbemClassObject> instance;
        ASSERT_EQ(V_UNKNOWN(&target)->QueryInterface(IID_PPV_ARGS(&instance)), S_OK);
        // QueryInterface took a reference of its own, so `instance` stays valid once the variant
        // gives up its one.
        VariantClear(&target);
        VARIANT value;
        VariantInit(&value);
        ASSERT_EQ(instance->Get(c.property, 0, &value, nullptr, nullptr), WBEM_S_NO_ERROR) << c.line;
        EXPECT_EQ(V_VT(&value), c.type) << c.line;
        if (c.type == VT_BOOL) {
            EXPECT_EQ(V_BOOL(&value), VARIANT_TRUE);
        } else if (c.type == VT_BSTR) {
            // The literal is split because `\07` would be read as one octal escape. SysStringLen
            // counts past the embedded null, which a comparison of C strings would stop at.
            EXPECT_EQ(std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))), std::wstring(L"pid\0" L"7", 5));
        } else if (c.asText != nullptr) {
            ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_BSTR), S_OK);
            EXPECT_STREQ(V_BSTR(&value), c.asText);
        }
        VariantClear(&value);
    }
}

TEST_F(ScriptedModeTest, UnknownPropertiesAreNotFound)
{
    UseScript(kCreation);
    const auto events = Subscribe();
    ASSERT_TRUE(events);
    IWbemClassObject* object = nullptr;
    ULONG returned = 0;
    // Calls the enumerator directly, since the fixture's Next releases the objects after copying
    // their values and this test needs a live one.
    ASSERT_EQ(events->Next(1000, 1, &object, &returned), WBEM_S_NO_ERROR);
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(object->Get(L"Path_", 0, &value, nullptr, nullptr), WBEM_E_NOT_FOUND);
    EXPECT_EQ(object->Put(L"Caption", 0, &value, CIM_STRING), WBEM_E_NOT_SUPPORTED);
    object->Release();
}

TEST_F(ScriptedModeTest, CreationAndDeletionQueriesDeliverOnlyTheirClass)
{
    // Both classes are in the script for both queries, so the class named in the query alone
    // decides which event arrives.
    const std::string script = std::string(kCreation) + "event\t__InstanceDeletionEvent\tnote.exe\t\\N\tnote.exe a\t42\n";
    const struct {
        const wchar_t* eventClass;
    } cases[] = {{L"__InstanceCreationEvent"}, {L"__InstanceDeletionEvent"}};
    for (const auto& c : cases) {
        UseScript(script);
        const std::wstring query =
            std::wstring(L"SELECT * FROM ") + c.eventClass + L" WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'";
        const auto events = Subscribe(query.c_str());
        ASSERT_TRUE(events);
        // Asks for one event more than expected: an event of the wrong class would then raise the
        // size to 2 instead of staying unread. The price is waiting out the 100 ms.
        const auto delivered = Next(events.Get(), 2, 100);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].className, c.eventClass);
    }
}

TEST_F(ScriptedModeTest, BurstNumbersCaptionsCommandLinesAndIds)
{
    // `{i}` runs from 0 in each text field, at every place it occurs, and is added to the id: the
    // third event has caption p2.exe and id 100 + 2 = 102.
    UseScript("burst\t3\t__InstanceCreationEvent\tp{i}.exe\t\\N\tp{i} --n={i}\t100\n");
    const auto events = Subscribe();
    ASSERT_TRUE(events);
    const std::vector<EventView> expected = {
        {L"__InstanceCreationEvent", L"p0.exe", std::nullopt, L"p0 --n=0", 100},
        {L"__InstanceCreationEvent", L"p1.exe", std::nullopt, L"p1 --n=1", 101},
        {L"__InstanceCreationEvent", L"p2.exe", std::nullopt, L"p2 --n=2", 102},
    };
    EXPECT_EQ(Next(events.Get(), 3, 1000), expected);
}

TEST_F(ScriptedModeTest, InjectedFailuresHitTheNextCallsOfTheirKind)
{
    for (const std::string kind : {"connect", "query", "next"}) {
        SCOPED_TRACE(kind);
        // The connection and the enumerator are made while the script is empty, because a connect
        // or query failure already in force would stop the setup itself.
        UseScript("");
        const auto services = Connect();
        ComPtr<IEnumWbemClassObject> events;
        ASSERT_EQ(Subscribe(services.Get(), L"WQL", kCanonicalQuery, kQueryFlags, events), WBEM_S_NO_ERROR);
        // One call of this kind; an idle time-out counts as success.
        const auto call = [&]() -> HRESULT {
            if (kind == "connect") {
                ComPtr<IWbemServices> more;
                return Connect(L"root\\cimv2", more);
            }
            if (kind == "query") {
                ComPtr<IEnumWbemClassObject> more;
                return Subscribe(services.Get(), L"WQL", kCanonicalQuery, kQueryFlags, more);
            }
            HRESULT result = E_FAIL;
            Next(events.Get(), 1, 0, &result);
            return result == WBEM_S_TIMEDOUT ? S_OK : result;
        };
        // The last field is a count: two calls fail and the third succeeds.
        AppendScript("fail\t" + kind + "\t0x80041033\t2\n");
        EXPECT_EQ(call(), static_cast<HRESULT>(0x80041033));
        EXPECT_EQ(call(), static_cast<HRESULT>(0x80041033));
        EXPECT_EQ(call(), S_OK);
        // Without a count the failure lasts until an `ok` line of the same kind; three calls go
        // beyond the two of the counted case.
        AppendScript("fail\t" + kind + "\t0x80041015\n");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(call(), static_cast<HRESULT>(0x80041015));
        }
        AppendScript("ok\t" + kind + "\n");
        EXPECT_EQ(call(), S_OK);
    }
}

TEST_F(ScriptedModeTest, FollowsLinesAppendedLaterAndOnlyWhenComplete)
{
    UseScript("");
    const auto events = Subscribe();
    ASSERT_TRUE(events);
    // No newline yet, so the reader must hold this back although the text so far could pass for a
    // shorter command line.
    AppendScript("event\t__InstanceCreationEvent\tlate.exe\t\\N\tlate");
    HRESULT result = E_FAIL;
    EXPECT_TRUE(Next(events.Get(), 1, 50, &result).empty());
    EXPECT_EQ(result, WBEM_S_TIMEDOUT);
    // Joins the earlier part to give `late` + `.exe` and id 9, showing that the first read did not
    // drop the unfinished text.
    AppendScript(".exe\t9\n");
    const auto delivered = Next(events.Get(), 1, 5000, &result);
    EXPECT_EQ(result, WBEM_S_NO_ERROR);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].commandLine, L"late.exe");

    // Written anew, shorter than what was read: followed again from its start.
    RewriteScript("event\t__InstanceCreationEvent\tnew.exe\t\\N\tnew\t1\n");
    const auto rewritten = Next(events.Get(), 1, 5000, &result);
    EXPECT_EQ(result, WBEM_S_NO_ERROR);
    ASSERT_EQ(rewritten.size(), 1u);
    EXPECT_EQ(rewritten[0].commandLine, L"new");
}

// Next reads the script when the feeder says it changed, and otherwise only
// once its time-out has ended: it does not poll the file meanwhile.
TEST_F(ScriptedModeTest, NextReadsTheScriptWhenWokenOrAtItsTimeout)
{
    UseScript("");
    const auto events = Subscribe();
    ASSERT_TRUE(events);
    HRESULT result = E_FAIL;

    // Written without a word to the stand-in: found only at the time-out.
    AppendFileText(scriptPath_, kCreation);
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(Next(events.Get(), 1, 400, &result).size(), 1u);
    EXPECT_EQ(result, WBEM_S_NO_ERROR);
    // The bound is 100 ms below the time-out, which leaves room for the coarse steps of
    // GetTickCount64.
    EXPECT_GE(GetTickCount64() - start, 300u) << "the script was read before the time-out ended";

    // Fed while Next waits: taken at once, long before the time-out.
    std::thread feeder([this] {
        // Gives the main thread time to enter Next, so that the signal arrives during the wait.
        Sleep(100);
        AppendScript(kCreation);
    });
    start = GetTickCount64();
    EXPECT_EQ(Next(events.Get(), 1, 60000, &result).size(), 1u);
    EXPECT_EQ(result, WBEM_S_NO_ERROR);
    // Half the time-out: finding the line only when the 60 s are over would fail here, while a
    // slow machine still passes.
    EXPECT_LT(GetTickCount64() - start, 30000u) << "the feeder's signal did not wake Next";
    // The checks above are non-fatal, so this is always reached; destroying a thread that is still
    // joinable would end the whole test program.
    feeder.join();
}

TEST_F(ScriptedModeTest, ANextThatIsToFailReadsTheScriptFirst)
{
    UseScript("fail\tnext\t0x80041033\n");
    const auto events = Subscribe();
    ASSERT_TRUE(events);
    HRESULT result = S_OK;
    Next(events.Get(), 1, 0, &result);
    EXPECT_EQ(result, static_cast<HRESULT>(0x80041033));
    // Written without a word to the stand-in, yet it ends the failure.
    AppendFileText(scriptPath_, "ok\tnext\n");
    // With a time-out of 0 there is no wait in which the new line could be noticed, so the script
    // must be read before the failure is applied.
    Next(events.Get(), 1, 0, &result);
    EXPECT_EQ(result, WBEM_S_TIMEDOUT);
}

TEST_F(ScriptedModeTest, RecordsEveryCallButIdleTimeouts)
{
    const std::wstring record = UseRecord();
    // The bad line comes last, yet it is reported first. It does not use up the counted connect
    // failure, which hits the second Connect, and the third succeeds.
    UseScript(std::string("fail\tconnect\t0x80041033\t1\n") + kCreation + "bogus line\n");
    ComPtr<IWbemServices> services;
    EXPECT_EQ(Connect(L"root\\cimv2", services), E_INVALIDARG);  // a bad line fails the very next call
    EXPECT_EQ(Connect(L"\\\\.\\root\\cimv2", services), static_cast<HRESULT>(0x80041033));
    ASSERT_EQ(Connect(L"\\\\.\\root\\cimv2", services), WBEM_S_NO_ERROR);
    ASSERT_EQ(CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              S_OK);
    ComPtr<IEnumWbemClassObject> events;
    // The tab in this query must be recorded as `\t`, or it would split the column.
    EXPECT_EQ(Subscribe(services.Get(), L"WQL", L"SELECT\t*", kQueryFlags, events), WBEM_E_INVALID_QUERY);
    ASSERT_EQ(Subscribe(services.Get(), L"WQL", kCanonicalQuery, kQueryFlags, events), WBEM_S_NO_ERROR);
    EXPECT_EQ(Next(events.Get(), 1, 1000).size(), 1u);
    EXPECT_TRUE(Next(events.Get(), 1, 0).empty());
    EXPECT_EQ(ReadFileText(record),
              "ScriptError\tbogus line\n"
              "ConnectServer\troot\\\\cimv2\t\\N\t\\N\t0\t\\N\t0x80070057\n"
              "ConnectServer\t\\\\\\\\.\\\\root\\\\cimv2\t\\N\t\\N\t0\t\\N\t0x80041033\n"
              "ConnectServer\t\\\\\\\\.\\\\root\\\\cimv2\t\\N\t\\N\t0\t\\N\t0x00000000\n"
              "SetBlanket\tservices\t10\t0\t3\t3\n"
              "ExecNotificationQuery\tWQL\tSELECT\\t*\t48\t0x80041017\n"
              "ExecNotificationQuery\tWQL\tSELECT * FROM __InstanceOperationEvent WITHIN 1 WHERE TargetInstance ISA "
              "'Win32_Process'\t48\t0x00000000\n"
              "Next\t1000\t1\t1\t0x00000000\n");
}

}  // namespace
