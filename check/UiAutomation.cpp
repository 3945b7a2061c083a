/*
 * Reads a window's name and live setting, and presses its button, through the system's UI
 * Automation client. The constructor creates the client once and keeps the reason if it cannot;
 * each later call starts from a window handle, turns it into an element through Element, and then
 * asks that element for a property or a pattern. Name and Live share Property and differ in the
 * VARIANT type they accept. Failures come back as an empty result or a failed HRESULT, with text
 * in `error`, which is left untouched on success.
 */
#include "UiAutomation.h"

#include <cwchar>

namespace {

constexpr CLSID kCUIAutomation = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
constexpr IID kIUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
constexpr IID kIUIAutomationInvokePattern
    = {0xfb377fbe, 0x8ea6, 0x46d5, {0x9c, 0x73, 0x64, 0x99, 0x64, 0x2d, 0x30, 0x59}};

constexpr int kNameProperty = 30005;
constexpr int kLiveSettingProperty = 30135;
constexpr int kInvokePattern = 10000;

}  // namespace

// The cast is there because an HRESULT is signed while the format takes an unsigned long:
// E_ACCESSDENIED gives "... failed with 0x80070005".
std::wstring CallFailed(const char* call, HRESULT code)
{
    wchar_t text[160];
    std::swprintf(text, 160, L"%hs failed with 0x%08lX", call, static_cast<unsigned long>(code));
    return text;
}

UiAutomation::UiAutomation()
{
    const HRESULT hr = CoCreateInstance(kCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, kIUIAutomation,
        reinterpret_cast<void**>(client_.GetAddressOf()));
    if (FAILED(hr)) {
        // A missing client is not thrown but kept as text, which Element hands to whoever asks for
        // a window later.
        unavailable_ = L"this system has no UI Automation client (" + CallFailed("CoCreateInstance(CUIAutomation)", hr)
            + L")";
    }
}

Microsoft::WRL::ComPtr<IUiaElement> UiAutomation::Element(HWND window, std::wstring& error) const
{
    Microsoft::WRL::ComPtr<IUiaElement> element;
    if (!client_) {
        error = unavailable_;
        return element;
    }
    const HRESULT hr = client_->ElementFromHandle(window, element.GetAddressOf());
    if (FAILED(hr) || !element) {
        // A call can succeed and still give no element; E_POINTER then stands in, so that the text
        // never shows a success code as the failure.
        error = CallFailed("IUIAutomation::ElementFromHandle", FAILED(hr) ? hr : E_POINTER);
        element.Reset();
    }
    return element;
}

// The VARIANT is handed over as it is, without a deep copy: the caller owns what it holds and has
// to call VariantClear on it once.
std::optional<VARIANT> UiAutomation::Property(HWND window, int propertyId, std::wstring& error) const
{
    const auto element = Element(window, error);
    if (!element) {
        return std::nullopt;
    }
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = element->GetCurrentPropertyValue(propertyId, &value);
    if (FAILED(hr)) {
        error = CallFailed("IUIAutomationElement::GetCurrentPropertyValue", hr);
        return std::nullopt;
    }
    return value;
}

std::optional<std::wstring> UiAutomation::Name(HWND window, std::wstring& error) const
{
    std::optional<VARIANT> value = Property(window, kNameProperty, error);
    if (!value) {
        return std::nullopt;
    }
    std::optional<std::wstring> name;
    if (value->vt == VT_BSTR) {
        // By COM's convention a null BSTR is an empty string, so it counts as a name that was
        // read, not as a failure. The text is copied here because VariantClear below frees the
        // original.
        name = value->bstrVal != nullptr ? value->bstrVal : L"";
    } else {
        error = L"the name came as VARIANT type " + std::to_wstring(value->vt) + L", not a string";
    }
    VariantClear(&*value);
    return name;
}

std::optional<LiveSetting> UiAutomation::Live(HWND window, std::wstring& error) const
{
    std::optional<VARIANT> value = Property(window, kLiveSettingProperty, error);
    if (!value) {
        return std::nullopt;
    }
    std::optional<LiveSetting> live;
    if (value->vt == VT_I4) {
        live = static_cast<LiveSetting>(value->lVal);
    } else {
        error = L"LiveSetting came as VARIANT type " + std::to_wstring(value->vt) + L", not a number";
    }
    VariantClear(&*value);
    return live;
}

// E_FAIL means that no element was found; the code behind that is only in `error`. `invoking` has
// to hold a function, as calling an empty one throws.
HRESULT UiAutomation::Invoke(HWND button, std::wstring& error, const std::function<void()>& invoking) const
{
    const auto element = Element(button, error);
    if (!element) {
        return E_FAIL;
    }
    Microsoft::WRL::ComPtr<IUiaInvokePattern> invoke;
    HRESULT hr = element->GetCurrentPatternAs(kInvokePattern, kIUIAutomationInvokePattern,
        reinterpret_cast<void**>(invoke.GetAddressOf()));
    // An element without the pattern can answer with success and a null pointer, so both are
    // checked, and E_NOINTERFACE is returned in place of the success code.
    if (FAILED(hr) || !invoke) {
        error = L"the button offers no Invoke pattern ("
            + CallFailed("IUIAutomationElement::GetCurrentPatternAs", FAILED(hr) ? hr : E_NOINTERFACE) + L")";
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    // Everything that can fail earlier has returned by now, so `invoking` runs only if the invoke
    // is really tried. It has also run when the invoke then fails.
    invoking();
    hr = invoke->Invoke();
    if (FAILED(hr)) {
        error = CallFailed("IUIAutomationInvokePattern::Invoke", hr);
    }
    return hr;
}
