#pragma once

#include <wbemcli.h>
#include <wrl/client.h>

#include <string>

// Appends lines to a WMI stand-in script (creating it when needed) and then
// wakes the stand-in, which reads its script only when so woken or at the end
// of a Next's time-out. `path` is spelt as WMI_STANDIN_SCRIPT gives it.
void FeedScript(const std::wstring& path, const std::string& lines);

// This process's subscription to the stand-in's process events, with the
// monitor's own query, fed from the script at `path` (made when missing; no
// call record). The stand-in reads its settings when it is connected to, so
// the environment is set first. Raises Win32Error when a step fails.
Microsoft::WRL::ComPtr<IEnumWbemClassObject> SubscribeToScript(const std::wstring& path);
