/*
 * Gives COM its way into the DLL: DllGetClassObject hands out a factory for one class id, and the
 * factory makes locators. Factories, locators and server locks add to the same LiveObjectCount, so
 * DllCanUnloadNow answers S_OK only when it is back at zero.
 */
#include "ComObject.h"
#include "Locator.h"

#include <wbemcli.h>
#include <wrl/client.h>

namespace {

class LocatorFactory final : public ComObject<IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        return Guarded([&]() -> HRESULT {
            if (object == nullptr) {
                return E_POINTER;
            }
            *object = nullptr;
            if (outer != nullptr) {
                return CLASS_E_NOAGGREGATION;
            }
            // The temporary pointer lets go of the creation reference after the query, so a
            // refused interface also destroys the new locator.
            return MakeComObject<IWbemLocator, Locator>()->QueryInterface(iid, object);
        });
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        lock ? ++LiveObjectCount : --LiveObjectCount;
        return S_OK;
    }
};

}  // namespace

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return Guarded([&]() -> HRESULT {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (clsid != CLSID_WbemLocator) {
            return CLASS_E_CLASSNOTAVAILABLE;
        }
        return MakeComObject<IClassFactory, LocatorFactory>()->QueryInterface(iid, object);
    });
}

extern "C" HRESULT __stdcall DllCanUnloadNow()
{
    return LiveObjectCount == 0 ? S_OK : S_FALSE;
}
