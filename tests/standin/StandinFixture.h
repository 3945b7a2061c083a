#pragma once

#include "ComApartment.h"
#include "FileText.h"

#include <gtest/gtest.h>
#include <wbemcli.h>
#include <windows.h>
#include <wrl/client.h>

#include <optional>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

inline constexpr wchar_t kCanonicalQuery[] =
    L"SELECT * FROM __InstanceOperationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'";
inline constexpr LONG kQueryFlags = WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY;

// One delivered event as the monitor reads it.
struct EventView {
    std::optional<std::wstring> className;
    std::optional<std::wstring> caption;
    std::optional<std::wstring> creationDate;
    std::optional<std::wstring> commandLine;
    std::optional<LONG> processId;

    bool operator==(const EventView&) const = default;
};

void PrintTo(const EventView& event, std::ostream* out);

// Each test gets a fresh folder and a fresh environment, and reaches the
// stand-in through its registration, as the monitor does.
class StandinTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::wstring PathOf(const wchar_t* name) const { return folder_ + L"\\" + name; }

    // Points WMI_STANDIN_SCRIPT at a new script holding `text`.
    void UseScript(const std::string& text);
    void AppendScript(const std::string& text);
    void RewriteScript(const std::string& text);
    // Points WMI_STANDIN_RECORD at a new file; returns its path.
    std::wstring UseRecord();

    HRESULT Connect(const wchar_t* resource, ComPtr<IWbemServices>& services);
    ComPtr<IWbemServices> Connect();
    HRESULT Subscribe(IWbemServices* services, const wchar_t* language, const wchar_t* query, LONG flags,
                      ComPtr<IEnumWbemClassObject>& events);
    ComPtr<IEnumWbemClassObject> Subscribe(const wchar_t* query = kCanonicalQuery);

    // One Next call; the events it returned.
    std::vector<EventView> Next(IEnumWbemClassObject* events, ULONG count, LONG timeout, HRESULT* result = nullptr);

    ComApartment apartment_;
    std::wstring folder_;
    std::wstring scriptPath_;
    int scripts_ = 0;
};

EventView ReadEvent(IWbemClassObject* event);
