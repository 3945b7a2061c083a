/*
 * Serves the one supported call, a notification query. Subscribe catches up with the script, lets
 * an injected failure win, checks the arguments and the query, and only then registers a
 * subscription and wraps it in an enumerator. ExecNotificationQuery wraps this and records the
 * outcome.
 */
#include "Services.h"

#include "EventEnumerator.h"
#include "WqlQuery.h"

#include <string>

HRESULT Services::Subscribe(const BSTR language, const BSTR query, LONG flags, IEnumWbemClassObject** enumerator)
{
    // Must precede TakeFailure, which does not notice a newly appended "fail" line by itself.
    session_->FollowScript();
    const HRESULT failure = session_->TakeFailure(script::CallKind::Query);
    if (failure != S_OK) {
        return failure;
    }
    // Semisynchronous event queries are only served with both flags, as WMI serves them.
    if (language == nullptr || query == nullptr || enumerator == nullptr
        || flags != (WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY)) {
        return WBEM_E_INVALID_PARAMETER;
    }
    // Ignores case, so "wql" is accepted too.
    if (CompareStringOrdinal(language, -1, L"WQL", -1, TRUE) != CSTR_EQUAL) {
        return WBEM_E_INVALID_QUERY_TYPE;
    }
    const auto parsed = wql::ParseNotificationQuery(query);
    switch (parsed.problem) {
    case wql::QueryProblem::Syntax:
        return WBEM_E_INVALID_QUERY;
    case wql::QueryProblem::UnknownClass:
        return WBEM_E_INVALID_CLASS;
    case wql::QueryProblem::None:
        break;
    }
    *enumerator =
        MakeComObject<IEnumWbemClassObject, EventEnumerator>(session_, session_->Subscribe(parsed.query)).Detach();
    return WBEM_S_NO_ERROR;
}

HRESULT Services::ExecNotificationQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext*,
                                        IEnumWbemClassObject** enumerator)
{
    return Guarded([&] {
        // Cleared first, so that the caller finds null after a refused query.
        if (enumerator != nullptr) {
            *enumerator = nullptr;
        }
        const HRESULT result = Subscribe(language, query, flags, enumerator);
        // Refusals are recorded too. The temporary strings live until this statement ends, as long
        // as Record's views need them.
        session_->Record({"ExecNotificationQuery", RecordField(language), RecordField(query), std::to_string(flags),
                          RecordHex(result)});
        return result;
    });
}
