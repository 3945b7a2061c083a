#pragma once

#include <windows.h>

#include <oleauto.h>
#include <wrl/client.h>

#include <functional>
#include <optional>
#include <string>

// The few UI Automation interfaces the check uses, as a screen reader uses
// them. MinGW-w64's uiautomationclient.h declares none of them, so their
// leading methods are declared here in the system's order; nothing after the
// last one used is declared.
struct IUiaElement : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** id) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirst(int scope, IUnknown* condition, IUiaElement** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, IUnknown* condition, IUnknown** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int, IUnknown*, IUnknown*, IUiaElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int, IUnknown*, IUnknown*, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(IUnknown*, IUiaElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int propertyId, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int, BOOL, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int, BOOL, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int patternId, REFIID iid, void** pattern) = 0;
};

struct IUiaClient : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CompareElements(IUiaElement*, IUiaElement*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(SAFEARRAY*, SAFEARRAY*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElement(IUiaElement** root) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND window, IUiaElement** element) = 0;
};

struct IUiaInvokePattern : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

// UI Automation's LiveSetting values.
enum class LiveSetting { Off = 0, Polite = 1, Assertive = 2 };

// A client of the system's UI Automation on the calling thread, whose COM
// apartment must be open: a multithreaded one, on a thread that owns no
// windows, as Microsoft's threading guidance for UI Automation clients asks
// (a client on a thread with windows can wait on the very windows it reads).
class UiAutomation {
public:
    UiAutomation();

    // Why the system gave no client; empty when it did.
    const std::wstring& Unavailable() const { return unavailable_; }

    // The element's name and LiveSetting as a screen reader reads them; the
    // error text in `error` when the system would not tell.
    std::optional<std::wstring> Name(HWND window, std::wstring& error) const;
    std::optional<LiveSetting> Live(HWND window, std::wstring& error) const;
    // Invokes a button as a screen reader's user does; S_OK or the failure.
    // `invoking` is called just before the invoke itself, once the element
    // and its pattern are in hand.
    HRESULT Invoke(HWND button, std::wstring& error, const std::function<void()>& invoking) const;

private:
    Microsoft::WRL::ComPtr<IUiaElement> Element(HWND window, std::wstring& error) const;
    std::optional<VARIANT> Property(HWND window, int propertyId, std::wstring& error) const;

    Microsoft::WRL::ComPtr<IUiaClient> client_;
    std::wstring unavailable_;
};

// The text for a failed call: its name and code.
std::wstring CallFailed(const char* call, HRESULT code);
