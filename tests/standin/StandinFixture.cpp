#include "StandinFixture.h"

#include "ComValues.h"
#include "ScriptFeed.h"

#include "UniqueHandle.h"

#include <oleauto.h>

#include <atomic>
#include <ostream>

namespace {

// Null becomes nullopt quietly; any other type than a string also gives nullopt but fails the
// test. The length comes from SysStringLen, so embedded nulls survive.
std::optional<std::wstring> Text(const VARIANT& value)
{
    if (V_VT(&value) == VT_NULL) {
        return std::nullopt;
    }
    EXPECT_EQ(V_VT(&value), VT_BSTR);
    return V_VT(&value) == VT_BSTR ? std::optional(std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))))
                                   : std::nullopt;
}

class Property {
public:
    Property(IWbemClassObject* object, const wchar_t* name)
    {
        // Must come before Get: the destructor clears the variant even when Get fails and leaves
        // it untouched.
        VariantInit(&value_);
        EXPECT_EQ(object->Get(name, 0, &value_, &type_, nullptr), WBEM_S_NO_ERROR) << name;
    }
    ~Property() { VariantClear(&value_); }
    const VARIANT& Value() const { return value_; }
    CIMTYPE Type() const { return type_; }

private:
    VARIANT value_;
    CIMTYPE type_ = CIM_EMPTY;
};

// The quotes keep an empty string (`""`) apart from a missing one (`null`). Each code unit from
// 0x80 up prints as `?`, so a surrogate pair shows as two.
std::string Show(const std::optional<std::wstring>& text)
{
    if (!text) {
        return "null";
    }
    std::string narrow;
    for (const wchar_t c : *text) {
        narrow += c < 0x80 ? std::string(1, static_cast<char>(c)) : "?";
    }
    return "\"" + narrow + "\"";
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it
// must stay in the namespace of EventView.
void PrintTo(const EventView& e, std::ostream* out)
{
    *out << "{" << Show(e.className) << ", " << Show(e.caption) << ", " << Show(e.creationDate) << ", "
         << Show(e.commandLine) << ", " << (e.processId ? std::to_string(*e.processId) : "null") << "}";
}

void StandinTest::SetUp()
{
    // Static because GoogleTest builds a new fixture object for each test; a member would start
    // again at 0 and offer the same names.
    static std::atomic<int> serial{0};
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    // Wine reuses process ids between runs: skip folders left by earlier ones.
    do {
        folder_ = std::wstring(temp) + L"standin-" + std::to_wstring(GetCurrentProcessId()) + L"-"
            + std::to_wstring(++serial);
    } while (!CreateDirectoryW(folder_.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_EQ(GetFileAttributesW(folder_.c_str()) & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    SetEnvironmentVariableW(L"WMI_STANDIN_SCRIPT", nullptr);
    SetEnvironmentVariableW(L"WMI_STANDIN_RECORD", nullptr);
}

void StandinTest::TearDown()
{
    // The variables belong to the process and would otherwise outlast this fixture. The folder and
    // its files stay on disk.
    SetEnvironmentVariableW(L"WMI_STANDIN_SCRIPT", nullptr);
    SetEnvironmentVariableW(L"WMI_STANDIN_RECORD", nullptr);
}

void StandinTest::UseScript(const std::string& text)
{
    // A new name each time: the stand-in keeps following a path it has seen.
    scriptPath_ = PathOf((L"script-" + std::to_wstring(++scripts_) + L".tsv").c_str());
    // The file is written before the variable names it, so the path never points at a script that
    // is still to come.
    RewriteScript(text);
    SetEnvironmentVariableW(L"WMI_STANDIN_SCRIPT", scriptPath_.c_str());
}

void StandinTest::AppendScript(const std::string& text)
{
    FeedScript(scriptPath_, text);
}

void StandinTest::RewriteScript(const std::string& text)
{
    // Without this the new text would follow the old. On the first use there is nothing to delete,
    // and that failure is ignored.
    DeleteFileW(scriptPath_.c_str());
    FeedScript(scriptPath_, text);
}

std::wstring StandinTest::UseRecord()
{
    const std::wstring path = PathOf(L"record.tsv");
    SetEnvironmentVariableW(L"WMI_STANDIN_RECORD", path.c_str());
    return path;
}

HRESULT StandinTest::Connect(const wchar_t* resource, ComPtr<IWbemServices>& services)
{
    ComPtr<IWbemLocator> locator;
    const HRESULT created = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&locator));
    EXPECT_EQ(created, S_OK);
    if (FAILED(created)) {
        return created;
    }
    // ConnectServer takes a BSTR, which carries its length in front of the text, so the plain
    // string cannot be passed on.
    const UniqueBstr path(resource);
    return locator->ConnectServer(path.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
}

ComPtr<IWbemServices> StandinTest::Connect()
{
    ComPtr<IWbemServices> services;
    EXPECT_EQ(Connect(L"ROOT\\CIMV2", services), WBEM_S_NO_ERROR);
    return services;
}

HRESULT StandinTest::Subscribe(IWbemServices* services, const wchar_t* language, const wchar_t* query, LONG flags,
                               ComPtr<IEnumWbemClassObject>& events)
{
    const UniqueBstr languageText(language);
    const UniqueBstr queryText(query);
    return services->ExecNotificationQuery(languageText.get(), queryText.get(), flags, nullptr, &events);
}

// The connection is local and released on return, so the enumerator has to work without it. A
// failure gives a null pointer.
ComPtr<IEnumWbemClassObject> StandinTest::Subscribe(const wchar_t* query)
{
    ComPtr<IEnumWbemClassObject> events;
    const auto services = Connect();
    if (services) {
        EXPECT_EQ(Subscribe(services.Get(), L"WQL", query, kQueryFlags, events), WBEM_S_NO_ERROR);
    }
    return events;
}

std::vector<EventView> StandinTest::Next(IEnumWbemClassObject* events, ULONG count, LONG timeout, HRESULT* result)
{
    std::vector<IWbemClassObject*> objects(count, nullptr);
    // A value the call must overwrite: left at 99 it fails the check against the smaller counts
    // used here, and the loop's second bound still protects the index.
    ULONG returned = 99;
    const HRESULT hr = events->Next(timeout, count, objects.data(), &returned);
    if (result != nullptr) {
        *result = hr;
    }
    EXPECT_LE(returned, count);
    std::vector<EventView> views;
    for (ULONG i = 0; i < returned && i < count; ++i) {
        views.push_back(ReadEvent(objects[i]));
        objects[i]->Release();
    }
    return views;
}

EventView ReadEvent(IWbemClassObject* event)
{
    EventView view;
    // The temporary Property lives to the end of the statement, so Text copies the string before
    // the variant is cleared.
    view.className = Text(Property(event, L"__CLASS").Value());
    const Property target(event, L"TargetInstance");
    EXPECT_EQ(V_VT(&target.Value()), VT_UNKNOWN);
    EXPECT_EQ(target.Type(), CIM_OBJECT);
    if (V_VT(&target.Value()) != VT_UNKNOWN) {
        return view;
    }
    ComPtr<IWbemClassObject> instance;
    EXPECT_EQ(V_UNKNOWN(&target.Value())->QueryInterface(IID_PPV_ARGS(&instance)), S_OK);
    EXPECT_EQ(Text(Property(instance.Get(), L"__CLASS").Value()), L"Win32_Process");
    view.caption = Text(Property(instance.Get(), L"Caption").Value());
    view.creationDate = Text(Property(instance.Get(), L"CreationDate").Value());
    // The monitor's spelling: property names are not case-sensitive.
    view.commandLine = Text(Property(instance.Get(), L"commandline").Value());
    const Property id(instance.Get(), L"ProcessID");
    EXPECT_EQ(id.Type(), CIM_UINT32);
    // The type is unsigned but the value travels as VT_I4, so ids above 2147483647 turn negative.
    // A null id leaves `processId` empty.
    if (V_VT(&id.Value()) == VT_I4) {
        view.processId = V_I4(&id.Value());
    } else {
        EXPECT_EQ(V_VT(&id.Value()), VT_NULL);
    }
    return view;
}

