#pragma once

#include "ComObject.h"
#include "ProxyBlanket.h"
#include "Session.h"
#include "Subscription.h"

#include <wbemcli.h>

#include <memory>

// The semisynchronous enumerator of one event subscription.
class EventEnumerator final : public ComObject<IEnumWbemClassObject, IClientSecurity> {
public:
    EventEnumerator(std::shared_ptr<Session> session, std::shared_ptr<Subscription> subscription) noexcept
        : session_(std::move(session)), subscription_(std::move(subscription)), blanket_(*session_, "enumerator")
    {
    }

    HRESULT STDMETHODCALLTYPE Reset() override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) override;
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG) override { return WBEM_E_NOT_SUPPORTED; }

    HRESULT STDMETHODCALLTYPE QueryBlanket(IUnknown*, DWORD* authn, DWORD* authz, OLECHAR** principal, DWORD* level,
                                           DWORD* impersonation, void** authInfo, DWORD* capabilities) override
    {
        return Guarded([&] { return blanket_.Query(authn, authz, principal, level, impersonation, authInfo, capabilities); });
    }
    HRESULT STDMETHODCALLTYPE SetBlanket(IUnknown*, DWORD authn, DWORD authz, OLECHAR*, DWORD level,
                                         DWORD impersonation, void*, DWORD capabilities) override
    {
        return Guarded([&] { return blanket_.Set(authn, authz, level, impersonation, capabilities); });
    }
    HRESULT STDMETHODCALLTYPE CopyProxy(IUnknown* proxy, IUnknown** copy) override { return ProxyBlanket::CopyProxy(proxy, copy); }

private:
    HRESULT Collect(LONG timeout, ULONG count, std::vector<ProcessEvent>& taken);

    std::shared_ptr<Session> session_;
    std::shared_ptr<Subscription> subscription_;
    ProxyBlanket blanket_;
};
