#pragma once

#include <wbemcli.h>
#include <wrl/client.h>

#include <cstdint>
#include <optional>
#include <string>

// One event waiting for delivery: the event class and the values of its
// Win32_Process target instance; nullopt values are delivered as VT_NULL.
struct ProcessEvent {
    std::optional<std::wstring> className;
    std::optional<std::wstring> caption;
    std::optional<std::wstring> creationDate;
    std::optional<std::wstring> commandLine;
    std::optional<std::uint32_t> processId;
};

Microsoft::WRL::ComPtr<IWbemClassObject> MakeEventObject(const ProcessEvent& event);
