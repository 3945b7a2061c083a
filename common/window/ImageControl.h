#pragma once

#include <windows.h>

#include <functional>

// The image control: a child window that shows a bitmap of its own size. The
// bitmap is made on first use and keeps what was drawn on it, so a repaint of
// the window shows the last drawing, not the background.
namespace image_control {

inline constexpr wchar_t kClassName[] = L"VigiloImage";

void Register();

// Draws on the image's bitmap (made anew when the control's size changed) and shows the result.
void Draw(HWND image, const std::function<void(HDC dc, int width, int height)>& paint);

// Makes the image a polite live region (LiveRegion.h) for the rest of its life.
void MakePoliteLiveRegion(HWND image);

}  // namespace image_control
