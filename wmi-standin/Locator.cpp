/*
 * Answers a client's connection request: it picks the session for the current environment, lets a
 * scripted failure come first, checks the namespace and hands out an IWbemServices object made
 * with that session. Both refused and accepted connections are recorded.
 */
#include "Locator.h"

#include "NamespacePath.h"
#include "Services.h"
#include "Session.h"

#include <string>

namespace {

HRESULT Connect(const std::shared_ptr<Session>& session, const BSTR resource, IWbemServices** services)
{
    // The script is read first so that a Connect failure it holds is there for TakeFailure. That
    // failure wins even over a null argument.
    session->FollowScript();
    const HRESULT failure = session->TakeFailure(script::CallKind::Connect);
    if (failure != S_OK) {
        return failure;
    }
    if (resource == nullptr || services == nullptr) {
        return WBEM_E_INVALID_PARAMETER;
    }
    if (!IsLocalCimv2Namespace(resource)) {
        return WBEM_E_INVALID_NAMESPACE;
    }
    *services = MakeComObject<IWbemServices, Services>(session).Detach();
    return WBEM_S_NO_ERROR;
}

}  // namespace

HRESULT Locator::ConnectServer(const BSTR resource, const BSTR user, const BSTR, const BSTR locale,
                               LONG securityFlags, const BSTR authority, IWbemContext*, IWbemServices** services)
{
    return Guarded([&] {
        if (services != nullptr) {
            *services = nullptr;
        }
        // The environment is read at every connection so that one process can switch scripts.
        const auto session = Session::ForEnvironment();
        const HRESULT result = Connect(session, resource, services);
        // The password parameter has no name and is left out of the record.
        session->Record({"ConnectServer", RecordField(resource), RecordField(user), RecordField(locale),
                         std::to_string(securityFlags), RecordField(authority), RecordHex(result)});
        return result;
    });
}
