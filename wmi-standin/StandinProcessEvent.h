#pragma once

#include "ScriptLine.h"

#include <wbemcli.h>
#include <wrl/client.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One event waiting for delivery: the event class and the values of its
// Win32_Process target instance; nullopt values are delivered as VT_NULL.
// A retyped property is delivered as its typed value instead (scripts only).
struct StandinProcessEvent {
    std::optional<std::wstring> className;
    std::optional<std::wstring> caption;
    std::optional<std::wstring> creationDate;
    std::optional<std::wstring> commandLine;
    std::optional<std::uint32_t> processId;
    std::vector<script::Retyped> retyped;
};

Microsoft::WRL::ComPtr<IWbemClassObject> MakeEventObject(const StandinProcessEvent& event);

// The UTF-16 code units a script field's text spells, unpaired surrogates and NULs too.
std::wstring WideText(const std::string& fieldText);
