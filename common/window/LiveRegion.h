#pragma once

#include <windows.h>

#include <oleacc.h>
#include <wrl/client.h>

// Raised after a live region's text changed, beside EVENT_OBJECT_NAMECHANGE.
// winuser.h declares it only for Windows 8 and later.
inline constexpr DWORD kEventObjectLiveRegionChanged = 0x8019;

// Marks a window as a polite live region: a screen reader speaks a change of
// its text once it has finished what it is saying, although the window never
// has the focus. The mark is kept by window handle, which the system reuses,
// so it is taken away with this object, which must go before the window.
class PoliteLiveRegion {
public:
    explicit PoliteLiveRegion(HWND window) noexcept;
    PoliteLiveRegion(const PoliteLiveRegion&) = delete;
    PoliteLiveRegion& operator=(const PoliteLiveRegion&) = delete;
    ~PoliteLiveRegion();

    // False where the system refused the mark.
    bool Marked() const noexcept { return services_ != nullptr; }

private:
    HWND window_;
    // Null when the system did not take the mark.
    Microsoft::WRL::ComPtr<IAccPropServices> services_;
};
