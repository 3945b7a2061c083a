/*
 * Gives system handles a single owner that closes them at the end of its scope. The template keeps
 * the value and decides when to close, while a policy supplies the handle type, the value for
 * "none" and the closing call. Constructor and reset take a handle over, release hands it on
 * unclosed, and moves are built from these.
 */
#pragma once

#include <windows.h>
#include <objbase.h>

#include <utility>

// Sole owner of one handle; the policy says which value means "none" and how to close.
template <typename Policy>
class UniqueHandle {
public:
    using Value = typename Policy::Value;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Value value) noexcept : value_(value) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    // The source is left holding "none", so its destructor closes nothing.
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Value get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Policy::Invalid(); }

    // From here on the caller has to close the handle, or pass it to something that will.
    Value release() noexcept { return std::exchange(value_, Policy::Invalid()); }
    void reset(Value value = Policy::Invalid()) noexcept
    {
        // The new value is in place before the old handle is closed, so code that runs during the
        // closing, such as a window procedure under DestroyWindow, already sees the new one. Don't
        // pass the handle already held: it would be closed and kept.
        const Value old = std::exchange(value_, value);
        if (old != Policy::Invalid()) {
            Policy::Close(old);
        }
    }

private:
    Value value_ = Policy::Invalid();
};

// For calls that report failure as null, such as CreateEventW or OpenProcess; with the file policy
// their null would pass for a valid handle.
struct KernelHandlePolicy {
    using Value = HANDLE;
    static HANDLE Invalid() noexcept { return nullptr; }
    static void Close(HANDLE h) noexcept { CloseHandle(h); }
};

// CreateFile and CreateToolhelp32Snapshot report failure as INVALID_HANDLE_VALUE, not null.
struct FileHandlePolicy {
    using Value = HANDLE;
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { CloseHandle(h); }
};

// Search handles from FindFirstFileW must be closed with FindClose, not CloseHandle.
struct FindHandlePolicy {
    using Value = HANDLE;
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { FindClose(h); }
};

// Only for modules from LoadLibrary and its kin: GetModuleHandleW adds no reference, so freeing
// its result would drop someone else's.
struct ModulePolicy {
    using Value = HMODULE;
    static HMODULE Invalid() noexcept { return nullptr; }
    static void Close(HMODULE h) noexcept { FreeLibrary(h); }
};

// The value is an untyped pointer, so a caller that needs the typed one keeps it beside the owner.
struct CoTaskMemPolicy {
    using Value = void*;
    static void* Invalid() noexcept { return nullptr; }
    static void Close(void* p) noexcept { CoTaskMemFree(p); }
};

// Memory the system hands out with LocalAlloc (ConvertSidToStringSidW, FormatMessageW).
struct LocalMemPolicy {
    using Value = HLOCAL;
    static HLOCAL Invalid() noexcept { return nullptr; }
    static void Close(HLOCAL p) noexcept { LocalFree(p); }
};

// Not for shared icons, such as those from LoadIconW, which must not be destroyed.
struct IconPolicy {
    using Value = HICON;
    static HICON Invalid() noexcept { return nullptr; }
    static void Close(HICON h) noexcept { DestroyIcon(h); }
};

// DestroyWindow works only on the thread that created the window, so the owner must be reset or
// destroyed there.
struct WindowPolicy {
    using Value = HWND;
    static HWND Invalid() noexcept { return nullptr; }
    static void Close(HWND h) noexcept { DestroyWindow(h); }
};

struct AcceleratorTablePolicy {
    using Value = HACCEL;
    static HACCEL Invalid() noexcept { return nullptr; }
    static void Close(HACCEL h) noexcept { DestroyAcceleratorTable(h); }
};

// A menu assigned to a window is destroyed along with it, so release it here once SetMenu has
// succeeded.
struct MenuPolicy {
    using Value = HMENU;
    static HMENU Invalid() noexcept { return nullptr; }
    static void Close(HMENU h) noexcept { DestroyMenu(h); }
};

// After a successful SetClipboardData the system owns the memory: call release then, or it would
// be freed twice.
struct GlobalMemoryPolicy {
    using Value = HGLOBAL;
    static HGLOBAL Invalid() noexcept { return nullptr; }
    static void Close(HGLOBAL h) noexcept { GlobalFree(h); }
};

using UniqueKernelHandle = UniqueHandle<KernelHandlePolicy>;
using UniqueFileHandle = UniqueHandle<FileHandlePolicy>;
using UniqueFindHandle = UniqueHandle<FindHandlePolicy>;
using UniqueModule = UniqueHandle<ModulePolicy>;
using UniqueCoTaskMem = UniqueHandle<CoTaskMemPolicy>;
using UniqueIcon = UniqueHandle<IconPolicy>;
using UniqueWindow = UniqueHandle<WindowPolicy>;
using UniqueLocalMem = UniqueHandle<LocalMemPolicy>;
using UniqueAcceleratorTable = UniqueHandle<AcceleratorTablePolicy>;
using UniqueGlobalMemory = UniqueHandle<GlobalMemoryPolicy>;
using UniqueMenu = UniqueHandle<MenuPolicy>;
