#pragma once

#include "ComObject.h"
#include "Session.h"

#include <objidl.h>

#include <mutex>

// The security blanket a client sets on what it takes for a proxy. There is no
// proxy in process; the blanket is kept, answered back and recorded, so that
// CoSetProxyBlanket succeeds as it does on WMI's real proxies.
class ProxyBlanket {
public:
    ProxyBlanket(Session& session, const char* objectName) noexcept : session_(session), objectName_(objectName) {}

    HRESULT Query(DWORD* authn, DWORD* authz, OLECHAR** principal, DWORD* level, DWORD* impersonation,
                  void** authInfo, DWORD* capabilities);
    HRESULT Set(DWORD authn, DWORD authz, DWORD level, DWORD impersonation, DWORD capabilities);

    // In process there is no proxy to copy: the object itself is handed out.
    static HRESULT CopyProxy(IUnknown* proxy, IUnknown** copy);

private:
    Session& session_;
    const char* objectName_;
    std::mutex mutex_;
    DWORD authn_ = RPC_C_AUTHN_WINNT;
    DWORD authz_ = RPC_C_AUTHZ_NONE;
    DWORD level_ = RPC_C_AUTHN_LEVEL_CONNECT;
    DWORD impersonation_ = RPC_C_IMP_LEVEL_IDENTIFY;
    DWORD capabilities_ = EOAC_NONE;
};

// A COM object that also answers IClientSecurity through a ProxyBlanket.
template <typename Interface>
class ComObjectWithBlanket : public ComObject<Interface, IClientSecurity> {
public:
    ComObjectWithBlanket(Session& session, const char* objectName) noexcept : blanket_(session, objectName) {}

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
    ProxyBlanket blanket_;
};
