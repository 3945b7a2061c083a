/*
 * Gives each image window a bitmap that outlives single repaints. Draw lets its callback paint on
 * that bitmap and invalidates the window; the WM_PAINT that follows copies the bitmap to the
 * screen. Register must run before the first such window is created.
 */
#include "ImageControl.h"

#include "Gdi.h"
#include "LiveRegion.h"
#include "Win32Error.h"
#include "WindowClass.h"
#include "WindowObject.h"

#include <optional>

namespace {

// Each image window's own: made with the window and deleted at its
// WM_NCDESTROY, while the window still exists.
struct ImageState {
    UniqueBitmap bitmap;
    SIZE size{};
    std::optional<PoliteLiveRegion> liveRegion;

    void Paint(HWND image) const;
    LRESULT Receive(HWND image, UINT message, WPARAM wParam, LPARAM lParam);
};

void ImageState::Paint(HWND image) const
{
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(image, &paint);
    RECT client;
    GetClientRect(image, &client);
    // The bitmap may be smaller than the window until the next Draw: with 100 by 50 pixels in a
    // client area of 120 by 60, the right 20 columns and bottom 10 rows show this colour.
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    if (bitmap) {
        const UniqueMemoryDc source(CreateCompatibleDC(dc));
        const SelectedObject selected(source.get(), bitmap.get());
        BitBlt(dc, 0, 0, size.cx, size.cy, source.get(), 0, 0, SRCCOPY);
    }
    EndPaint(image, &paint);
}

LRESULT ImageState::Receive(HWND image, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        Paint(image);
        return 0;
    case WM_ERASEBKGND:
        // Claims the background is erased, since Paint fills the whole client area; erasing first
        // would only flicker.
        return 1;
    default:
        return DefWindowProcW(image, message, wParam, lParam);
    }
}

}  // namespace

namespace image_control {

void Register()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc
        = &window_object::Procedure<ImageState, &ImageState::Receive, window_object::Owner::Window>;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    RegisterWindowClassOnce(windowClass);
}

void Draw(HWND image, const std::function<void(HDC dc, int width, int height)>& paint)
{
    ImageState* state = window_object::Of<ImageState>(image);
    if (state == nullptr) {
        return;
    }
    RECT client;
    GetClientRect(image, &client);
    const SIZE size{client.right, client.bottom};
    const WindowDc screen(image);
    if (!state->bitmap || state->size.cx != size.cx || state->size.cy != size.cy) {
        // Made compatible with the window's DC, because a fresh memory DC would give a monochrome
        // bitmap. The earlier drawing is lost here, so the callback has to paint everything anew.
        state->bitmap.reset(CheckWin32(CreateCompatibleBitmap(screen.get(), size.cx, size.cy), "CreateCompatibleBitmap"));
        state->size = size;
    }
    const UniqueMemoryDc canvas(CheckWin32(CreateCompatibleDC(screen.get()), "CreateCompatibleDC"));
    // A bitmap can be selected into only one DC at a time, so the callback must not force a
    // repaint of this image.
    const SelectedObject selected(canvas.get(), state->bitmap.get());
    paint(canvas.get(), size.cx, size.cy);
    InvalidateRect(image, nullptr, FALSE);
}

void MakePoliteLiveRegion(HWND image)
{
    ImageState* state = window_object::Of<ImageState>(image);
    if (state != nullptr) {
        // On a second call emplace destroys the old mark before setting the new one, so the new
        // one is not cleared.
        state->liveRegion.emplace(image);
    }
}

}  // namespace image_control
