#pragma once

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
