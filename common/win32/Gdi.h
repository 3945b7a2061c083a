#pragma once

#include "UniqueHandle.h"

#include <windows.h>

// Owners for GDI objects: a font or bitmap made for one resolution is deleted
// when the next one replaces it.
template <typename T>
struct GdiObjectPolicy {
    using Value = T;
    static T Invalid() noexcept { return nullptr; }
    static void Close(T object) noexcept { DeleteObject(object); }
};

using UniqueFont = UniqueHandle<GdiObjectPolicy<HFONT>>;
using UniqueBitmap = UniqueHandle<GdiObjectPolicy<HBITMAP>>;
using UniqueBrush = UniqueHandle<GdiObjectPolicy<HBRUSH>>;

struct MemoryDcPolicy {
    using Value = HDC;
    static HDC Invalid() noexcept { return nullptr; }
    static void Close(HDC dc) noexcept { DeleteDC(dc); }
};

using UniqueMemoryDc = UniqueHandle<MemoryDcPolicy>;

// A window's device context from GetDC, given back with ReleaseDC.
class WindowDc {
public:
    explicit WindowDc(HWND window) noexcept : window_(window), dc_(GetDC(window)) {}
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    ~WindowDc()
    {
        if (dc_ != nullptr) {
            ReleaseDC(window_, dc_);
        }
    }

    HDC get() const noexcept { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// Selects an object into a device context and puts the previous one back, so
// that the owner of the selected object can delete it afterwards.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(SelectObject(dc, object)) {}
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;
    ~SelectedObject()
    {
        if (previous_ != nullptr && previous_ != HGDI_ERROR) {
            SelectObject(dc_, previous_);
        }
    }

private:
    HDC dc_;
    HGDIOBJ previous_;
};
