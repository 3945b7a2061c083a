#pragma once

#include "Win32Error.h"

#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <new>
#include <utility>

// Objects and server locks alive in this DLL; DllCanUnloadNow answers from it.
inline std::atomic<long> LiveObjectCount{0};

// Reference counting and QueryInterface for a class implementing `Interfaces`
// (the first one also answers IUnknown).
template <typename First, typename... Rest>
class ComObject : public First, public Rest... {
public:
    ComObject() noexcept { ++LiveObjectCount; }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() { --LiveObjectCount; }

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }

    ULONG STDMETHODCALLTYPE Release() override
    {
        const long left = --references_;
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == IID_IUnknown || iid == __uuidof(First)) {
            *object = static_cast<First*>(this);
        } else {
            (void)((iid == __uuidof(Rest) && (*object = static_cast<Rest*>(this), true)) || ...);
        }
        if (*object == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

private:
    std::atomic<long> references_{1};
};

// A new object, owned by the returned pointer through the reference it is
// born with. MinGW-w64's ComPtr::Attach adds a reference of its own (the
// Windows SDK's does not), so an object handed to Attach is never freed.
template <typename Interface, typename Class, typename... Args>
Microsoft::WRL::ComPtr<Interface> MakeComObject(Args&&... args)
{
    Microsoft::WRL::ComPtr<Interface> object;
    *object.GetAddressOf() = new Class(std::forward<Args>(args)...);
    return object;
}

// Runs the body of a COM method: no exception leaves through the interface.
template <typename Body>
HRESULT Guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const Win32Error& error) {
        return error.Code();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
