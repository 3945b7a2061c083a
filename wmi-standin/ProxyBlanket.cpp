/*
 * Stores the last security settings a client set and reads them back; both go through mutex_, so a
 * query sees one complete set. Nothing here applies the settings to a call.
 */
#include "ProxyBlanket.h"

#include <string>

HRESULT ProxyBlanket::Query(DWORD* authn, DWORD* authz, OLECHAR** principal, DWORD* level, DWORD* impersonation,
                            void** authInfo, DWORD* capabilities)
{
    std::lock_guard lock(mutex_);
    if (authn) *authn = authn_;
    if (authz) *authz = authz_;
    // Set is not given a principal or identity, so both are answered as null.
    if (principal) *principal = nullptr;
    if (level) *level = level_;
    if (impersonation) *impersonation = impersonation_;
    if (authInfo) *authInfo = nullptr;
    if (capabilities) *capabilities = capabilities_;
    return S_OK;
}

HRESULT ProxyBlanket::Set(DWORD authn, DWORD authz, DWORD level, DWORD impersonation, DWORD capabilities)
{
    {
        std::lock_guard lock(mutex_);
        authn_ = authn;
        authz_ = authz;
        level_ = level;
        impersonation_ = impersonation;
        capabilities_ = capabilities;
    }
    // Recorded after the lock is released, so mutex_ is not held during the call.
    session_.Record({"SetBlanket", objectName_, std::to_string(authn), std::to_string(authz), std::to_string(level),
                     std::to_string(impersonation)});
    return S_OK;
}

HRESULT ProxyBlanket::CopyProxy(IUnknown* proxy, IUnknown** copy)
{
    if (proxy == nullptr || copy == nullptr) {
        return E_INVALIDARG;
    }
    // The copy is the same object with one more reference, so it shares the blanket.
    return proxy->QueryInterface(IID_PPV_ARGS(copy));
}
