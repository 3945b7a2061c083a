#include "Application.h"
#include "AppWindow.h"
#include "ComValues.h"
#include "EventLog.h"
#include "LogLine.h"
#include "LogPath.h"
#include "MessageDialog.h"
#include "SpecialFolder.h"
#include "TrayIcon.h"
#include "VigiloForm.h"

#include <shlobj.h>

#include <cstdlib>

using Microsoft::WRL::ComPtr;

namespace {

constexpr wchar_t kNamespace[] = L"\\\\.\\root\\CIMV2";
constexpr wchar_t kWatchedClass[] = L"Win32_Process";
constexpr wchar_t kQueryLanguage[] = L"WQL";
constexpr LONG kQueryFlags = WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY;
// A broken WMI service must not hold the connection, and with it the whole
// monitor and the panel's stop, without limit.
constexpr LONG kConnectFlags = WBEM_FLAG_CONNECT_USE_MAX_WAIT;
constexpr wchar_t kStartEventClass[] = L"__InstanceCreationEvent";
constexpr wchar_t kEndEventClass[] = L"__InstanceDeletionEvent";

// Each pass waits this long for an event before it dispatches messages.
constexpr LONG kWaitMilliseconds = 10;

// A failing event source (the WMI service stopped or restarted) is subscribed
// to again, but no more often than this.
constexpr ULONGLONG kResubscribeMilliseconds = 3000;

std::wstring QueryText()
{
    return std::wstring(L"SELECT * FROM __InstanceOperationEvent WITHIN 1 WHERE TargetInstance ISA '") + kWatchedClass
        + L"'";
}

void SetImpersonation(IUnknown* proxy)
{
    // What the scripting layer sets by itself; without it Windows may refuse
    // the subscription or its events.
    ThrowIfFailed(CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
        "CoSetProxyBlanket");
}

void GetProperty(IWbemClassObject* object, const wchar_t* name, UniqueVariant& value)
{
    ThrowIfFailed(object->Get(name, 0, &value, nullptr, nullptr), "IWbemClassObject::Get");
}

// Conversions fail for a null value: such an event has no line.
std::wstring PropertyText(IWbemClassObject* object, const wchar_t* name)
{
    UniqueVariant value;
    GetProperty(object, name, value);
    ThrowIfFailed(VariantChangeType(&value, &value, 0, VT_BSTR), "VariantChangeType");
    const BSTR text = value.get().bstrVal;
    return std::wstring(text, SysStringLen(text));
}

std::int32_t PropertyInt32(IWbemClassObject* object, const wchar_t* name)
{
    UniqueVariant value;
    GetProperty(object, name, value);
    ThrowIfFailed(VariantChangeType(&value, &value, 0, VT_I4), "VariantChangeType");
    return value.get().lVal;
}

ComPtr<IWbemClassObject> TargetInstance(IWbemClassObject* event)
{
    UniqueVariant value;
    GetProperty(event, L"TargetInstance", value);
    if (value.get().vt != VT_UNKNOWN && value.get().vt != VT_DISPATCH) {
        throw Win32Error(DISP_E_TYPEMISMATCH, "TargetInstance");
    }
    IUnknown* unknown = value.get().punkVal;
    if (unknown == nullptr) {
        throw Win32Error(E_POINTER, "TargetInstance");
    }
    ComPtr<IWbemClassObject> instance;
    ThrowIfFailed(unknown->QueryInterface(IID_PPV_ARGS(&instance)), "IUnknown::QueryInterface");
    return instance;
}

std::wstring AppDataFolder()
{
    std::wstring folder = GetSpecialFolder(CSIDL_APPDATA);
    if (folder.empty()) {
        // Never fall back to the root folder of the current drive.
        throw Win32Error(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "SHGetSpecialFolderLocation");
    }
    return folder;
}

}  // namespace

void TVigiloF::RunEventWatch()
{
    PrepareAppWindow(*this);
    AddTrayIcon();
    const std::wstring exePath = Application::ExePath();
    try {
        LogFileName = LogPathFor(AppDataFolder(), exePath);
        // The journal stays on this machine when the log's folder roams or
        // is redirected to a share: what refuses the log does not refuse it
        // too.
        StartLog(GetSpecialFolder(CSIDL_LOCAL_APPDATA));
        ThrowIfFailed(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                          IID_PPV_ARGS(&Locator)),
            "CoCreateInstance(WbemLocator)");
        Subscribe();
        for (;;) {
            try {
                WatchPass();
            } catch (...) {
                // One event or one attempt to subscribe again is lost; the
                // watch goes on.
            }
            if (StopRequested) {
                break;
            }
            RetryTrayIcon();
            App().ProcessMessages();
        }
    } catch (const std::exception& error) {
        ShowMessage(ErrorText(error));
    }
    Shutdown(!StoppedBySessionEnd);
}

void TVigiloF::Subscribe()
{
    NextSubscribeTick = GetTickCount64() + kResubscribeMilliseconds;
    EventSource.Reset();
    Services.Reset();
    const UniqueBstr resource(kNamespace);
    ThrowIfFailed(Locator->ConnectServer(
                      resource.get(), nullptr, nullptr, nullptr, kConnectFlags, nullptr, nullptr, &Services),
        "IWbemLocator::ConnectServer");
    SetImpersonation(Services.Get());
    DateTimeConv.Clear();
    const UniqueBstr language(kQueryLanguage);
    const UniqueBstr query(QueryText().c_str());
    ComPtr<IEnumWbemClassObject> source;
    ThrowIfFailed(Services->ExecNotificationQuery(language.get(), query.get(), kQueryFlags, nullptr, &source),
        "IWbemServices::ExecNotificationQuery");
    SetImpersonation(source.Get());
    EventSource = source;
}

void TVigiloF::WatchPass()
{
    if (!EventSource) {
        if (GetTickCount64() < NextSubscribeTick) {
            // Keep the pace of a pass without spinning while we wait to subscribe again.
            MsgWaitForMultipleObjectsEx(0, nullptr, kWaitMilliseconds, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            return;
        }
        Subscribe();
    }
    ComPtr<IWbemClassObject> event;
    ULONG returned = 0;
    const HRESULT hr = EventSource->Next(kWaitMilliseconds, 1, &event, &returned);
    if (FAILED(hr) || (hr == WBEM_S_FALSE && returned == 0)) {
        // A failed enumerator must not be used again, and one that answers
        // WBEM_S_FALSE with nothing has ended: either way, subscribe again.
        EventSource.Reset();
        Services.Reset();
        ThrowIfFailed(hr, "IEnumWbemClassObject::Next");
        return;
    }
    if (returned == 0 || !event) {
        return;  // WBEM_S_TIMEDOUT: the idle path
    }
    HandleEvent(event.Get());
}

void TVigiloF::HandleEvent(IWbemClassObject* event)
{
    const bool isStart = PropertyText(event, L"__CLASS") == kStartEventClass;
    if (!isStart && PropertyText(event, L"__CLASS") != kEndEventClass) {
        return;
    }
    // Each property through a fresh read of the target instance, in this order.
    ProcessEvent process;
    process.name = PropertyText(TargetInstance(event).Get(), L"Caption");
    DateTimeConv.SetValue(PropertyText(TargetInstance(event).Get(), L"CreationDate"));
    process.commandLine = PropertyText(TargetInstance(event).Get(), L"commandline");
    // Only checks that the creation date converts; the line does not carry it.
    DateTimeConv.GetLocalTime();
    process.processId = PropertyInt32(TargetInstance(event).Get(), L"ProcessID");
    if (isStart) {
        WriteStartLine(process.processId, process.name, process.commandLine);
    } else {
        WriteEndLine(process.processId, process.name, process.commandLine);
    }
}

void TVigiloF::Shutdown(bool farewell) noexcept
{
    Locator.Reset();
    Services.Reset();
    DateTimeConv.Clear();
    EventSource.Reset();
    Session.End();
    // A new monitor may start while the farewell box waits for a click.
    Lock.Release();
    if (farewell) {
        ShowMessage(L"終わりです");
    }
    std::exit(0);
}
