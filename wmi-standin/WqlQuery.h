#pragma once

#include <string_view>

// The event subscriptions the stand-in serves: intrinsic events of
// Win32_Process polled every `within` seconds.
namespace wql {

enum class EventClass { Operation, Creation, Deletion };

enum class QueryProblem {
    None,
    Syntax,        // not one of the served forms, or a WITHIN that is not positive
    UnknownClass,  // FROM names no event class, or ISA names a class other than Win32_Process
};

struct NotificationQuery {
    EventClass eventClass = EventClass::Operation;
    double withinSeconds = 0;
};

struct QueryParse {
    QueryProblem problem = QueryProblem::None;
    NotificationQuery query;
};

// SELECT * FROM <event class> WITHIN <n> WHERE TargetInstance ISA 'Win32_Process',
// keywords and class names in any case, tokens separated by any white space.
QueryParse ParseNotificationQuery(std::wstring_view text);

// The class name WMI reports for events of this kind.
std::wstring_view EventClassName(EventClass eventClass);

// Class names compare without regard to ASCII case, as WMI compares them.
bool SameClassName(std::wstring_view a, std::wstring_view b);

}  // namespace wql
