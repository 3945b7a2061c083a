#include "ScriptFeed.h"

#include "ComValues.h"
#include "FileText.h"
#include "ScriptSignal.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

void FeedScript(const std::wstring& path, const std::string& lines)
{
    AppendFileText(path, lines);
    // Made here when no stand-in follows the script yet; one that starts later
    // reads the script on its first call anyway.
    const UniqueKernelHandle changed(
        CheckWin32(CreateEventW(nullptr, FALSE, FALSE, ScriptSignalName(path).c_str()), "CreateEventW"));
    CheckWin32(SetEvent(changed.get()), "SetEvent");
}

Microsoft::WRL::ComPtr<IEnumWbemClassObject> SubscribeToScript(const std::wstring& path)
{
    // Appending nothing creates a missing script and leaves an existing one unchanged.
    AppendFileText(path, "");
    SetEnvironmentVariableW(L"WMI_STANDIN_SCRIPT", path.c_str());
    // A null value removes the variable from the environment.
    SetEnvironmentVariableW(L"WMI_STANDIN_RECORD", nullptr);
    Microsoft::WRL::ComPtr<IWbemLocator> locator;
    ThrowIfFailed(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&locator)),
        "CoCreateInstance(WbemLocator)");
    Microsoft::WRL::ComPtr<IWbemServices> services;
    const UniqueBstr resource(L"ROOT\\CIMV2");
    ThrowIfFailed(locator->ConnectServer(resource.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services),
        "IWbemLocator::ConnectServer");
    const UniqueBstr language(L"WQL");
    const UniqueBstr query(L"SELECT * FROM __InstanceOperationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'");
    Microsoft::WRL::ComPtr<IEnumWbemClassObject> events;
    // A notification query requires both of these flags.
    ThrowIfFailed(services->ExecNotificationQuery(language.get(), query.get(),
                      WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr, &events),
        "IWbemServices::ExecNotificationQuery");
    return events;
}
