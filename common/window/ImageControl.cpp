#include "ImageControl.h"

#include "Gdi.h"
#include "LiveRegion.h"
#include "Win32Error.h"
#include "WindowClass.h"

#include <optional>

namespace {

struct ImageState {
    UniqueBitmap bitmap;
    SIZE size{};
    // Cleared with the state at WM_NCDESTROY, while the window still exists.
    std::optional<PoliteLiveRegion> liveRegion;
};

ImageState* StateOf(HWND image)
{
    return reinterpret_cast<ImageState*>(GetWindowLongPtrW(image, GWLP_USERDATA));
}

void Paint(HWND image)
{
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(image, &paint);
    RECT client;
    GetClientRect(image, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    const ImageState* state = StateOf(image);
    if (state != nullptr && state->bitmap) {
        const UniqueMemoryDc source(CreateCompatibleDC(dc));
        const SelectedObject selected(source.get(), state->bitmap.get());
        BitBlt(dc, 0, 0, state->size.cx, state->size.cy, source.get(), 0, 0, SRCCOPY);
    }
    EndPaint(image, &paint);
}

LRESULT CALLBACK ImageProc(HWND image, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(image, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new ImageState));
        break;
    case WM_NCDESTROY:
        delete StateOf(image);
        SetWindowLongPtrW(image, GWLP_USERDATA, 0);
        break;
    case WM_PAINT:
        Paint(image);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    default:
        break;
    }
    return DefWindowProcW(image, message, wParam, lParam);
}

}  // namespace

namespace image_control {

void Register()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &ImageProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    RegisterWindowClassOnce(windowClass);
}

void Draw(HWND image, const std::function<void(HDC dc, int width, int height)>& paint)
{
    ImageState* state = StateOf(image);
    if (state == nullptr) {
        return;
    }
    RECT client;
    GetClientRect(image, &client);
    const SIZE size{client.right, client.bottom};
    const WindowDc screen(image);
    if (!state->bitmap || state->size.cx != size.cx || state->size.cy != size.cy) {
        state->bitmap.reset(CheckWin32(CreateCompatibleBitmap(screen.get(), size.cx, size.cy), "CreateCompatibleBitmap"));
        state->size = size;
    }
    const UniqueMemoryDc canvas(CheckWin32(CreateCompatibleDC(screen.get()), "CreateCompatibleDC"));
    const SelectedObject selected(canvas.get(), state->bitmap.get());
    paint(canvas.get(), size.cx, size.cy);
    InvalidateRect(image, nullptr, FALSE);
}

void MakePoliteLiveRegion(HWND image)
{
    ImageState* state = StateOf(image);
    if (state != nullptr) {
        state->liveRegion.emplace(image);
    }
}

}  // namespace image_control
