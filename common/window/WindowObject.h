#pragma once

#include <windows.h>

// The one way from a window of ours to the object it belongs to: the
// object's address is kept in the window's user data from WM_NCCREATE to
// WM_NCDESTROY, and the class's window procedure hands each message to it.
// Messages before WM_NCCREATE (WM_GETMINMAXINFO) and after the object let go
// of its window get the default processing.
namespace window_object {

// Who makes the object. Its creator passes its address as CreateWindowExW's
// creation parameter and lets go of the window (Release) before the object
// goes. The window makes its own at WM_NCCREATE and deletes it at
// WM_NCDESTROY, before the default processing of that last message.
enum class Owner { Creator, Window };

template <class Object>
Object* Of(HWND window) noexcept
{
    return reinterpret_cast<Object*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The window's later messages get the default processing.
inline void Release(HWND window) noexcept
{
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
}

template <class Object, LRESULT (Object::*Receive)(HWND, UINT, WPARAM, LPARAM), Owner owner>
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        Object* created = nullptr;
        if constexpr (owner == Owner::Window) {
            created = new Object();
        } else {
            created = static_cast<Object*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        }
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    Object* object = Of<Object>(window);
    if (object == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) {
        Release(window);
        if constexpr (owner == Owner::Window) {
            delete object;
            return DefWindowProcW(window, message, wParam, lParam);
        }
    }
    return (object->*Receive)(window, message, wParam, lParam);
}

}  // namespace window_object
