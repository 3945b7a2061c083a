#include "LiveRegion.h"

#include <utility>

// MinGW-w64 declares the interface without its identifier for __uuidof.
__CRT_UUID_DECL(IAccPropServices, 0x6e26e776, 0x04f0, 0x495d, 0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69)

namespace {

constexpr CLSID kAccPropServices = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
// UI Automation's LiveSetting property, which the accessibility runtime
// lets a window carry; MinGW-w64's headers lack it.
constexpr GUID kLiveSettingProperty = {0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
// LiveSetting's value Polite.
constexpr LONG kPolite = 1;

}  // namespace

// Without the mark a screen reader still reads the window's text when asked,
// so a runtime that refuses it (Wine 8's answers E_NOTIMPL) costs only the
// announcement, not the window.
PoliteLiveRegion::PoliteLiveRegion(HWND window) noexcept : window_(window)
{
    Microsoft::WRL::ComPtr<IAccPropServices> services;
    if (FAILED(CoCreateInstance(kAccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&services)))) {
        return;
    }
    VARIANT polite;
    VariantInit(&polite);
    polite.vt = VT_I4;
    polite.lVal = kPolite;
    if (SUCCEEDED(services->SetHwndProp(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, kLiveSettingProperty,
            polite))) {
        services_ = std::move(services);
    }
}

PoliteLiveRegion::~PoliteLiveRegion()
{
    if (services_) {
        services_->ClearHwndProps(window_, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &kLiveSettingProperty, 1);
    }
}
