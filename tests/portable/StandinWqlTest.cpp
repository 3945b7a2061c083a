/*
 * Feeds tables of strings to the WQL query parser and to the namespace check, and compares what
 * comes back with the answer in each row. Both are called directly, with no COM connection in
 * between. The checks in the loops are EXPECT, so a failing row is reported with its text and the
 * rows after it still run.
 */
#include "NamespacePath.h"
#include "WqlQuery.h"

#include <gtest/gtest.h>

namespace {

using wql::EventClass;
using wql::QueryProblem;

// The accepted rows vary what must not matter: letter case, spaces around the star, tabs and line
// breaks, the kind of quote, and a missing digit on one side of the point, so "10." is 10 and ".5"
// is 0.5. A missing WITHIN, an interval of 0 or an open quote is a syntax error; a well-formed
// query on another class is UnknownClass.
TEST(StandinWqlTest, ParsesTheServedNotificationQueries)
{
    const struct {
        const wchar_t* query;
        QueryProblem problem;
        EventClass eventClass;
        double within;
    } cases[] = {
        {L"SELECT * FROM __InstanceOperationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'",
         QueryProblem::None, EventClass::Operation, 1},
        {L"select*from __instancecreationevent within 0.25 where targetinstance isa \"WIN32_PROCESS\"",
         QueryProblem::None, EventClass::Creation, 0.25},
        {L"\r\n SELECT\t* FROM __InstanceDeletionEvent WITHIN 10. WHERE TargetInstance ISA 'Win32_Process' \n",
         QueryProblem::None, EventClass::Deletion, 10},
        {L"SELECT * FROM __InstanceOperationEvent WITHIN .5 WHERE TargetInstance ISA 'Win32_Process'",
         QueryProblem::None, EventClass::Operation, 0.5},
        // Not served: syntax
        {L"", QueryProblem::Syntax, {}, 0},
        {L"SELECT * FROM Win32_Process", QueryProblem::Syntax, {}, 0},
        {L"SELECT * FROM __InstanceOperationEvent WHERE TargetInstance ISA 'Win32_Process'", QueryProblem::Syntax, {}, 0},
        {L"SELECT * FROM __InstanceOperationEvent WITHIN 0 WHERE TargetInstance ISA 'Win32_Process'",
         QueryProblem::Syntax, {}, 0},
        {L"SELECT * FROM __InstanceOperationEvent WITHIN 1.2.3 WHERE TargetInstance ISA 'Win32_Process'",
         QueryProblem::Syntax, {}, 0},
        {L"SELECT * FROM __InstanceOperationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process",
         QueryProblem::Syntax, {}, 0},
        {L"SELECT Name FROM __InstanceOperationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'",
         QueryProblem::Syntax, {}, 0},
        {L"SELECT * FROM __InstanceOperationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process' AND 1",
         QueryProblem::Syntax, {}, 0},
        {L"SELECT * FROM __InstanceOperationEvent WITHIN 1 WHERE TargetInstance = 'Win32_Process'",
         QueryProblem::Syntax, {}, 0},
        // Not served: classes
        {L"SELECT * FROM __InstanceModificationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process'",
         QueryProblem::UnknownClass, {}, 0},
        {L"SELECT * FROM __InstanceOperationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Service'",
         QueryProblem::UnknownClass, {}, 0},
    };
    for (const auto& c : cases) {
        const auto parsed = wql::ParseNotificationQuery(c.query);
        EXPECT_EQ(parsed.problem, c.problem) << testing::PrintToString(std::wstring(c.query));
        // For a refused row only the problem is compared; its class and interval are fillers.
        if (c.problem == QueryProblem::None) {
            EXPECT_EQ(parsed.query.eventClass, c.eventClass);
            EXPECT_DOUBLE_EQ(parsed.query.withinSeconds, c.within);
        }
    }
}

// Letter case and the direction of the slashes do not matter, and the server is either left out or
// a dot. A trailing separator, a named server, or a dot with no separator after it is refused.
TEST(StandinWqlTest, AcceptsOnlyTheLocalCimv2Namespace)
{
    const struct {
        const wchar_t* path;
        bool accepted;
    } cases[] = {
        {L"root\\cimv2", true},
        {L"ROOT\\CIMV2", true},
        {L"root/cimv2", true},
        {L"\\\\.\\root\\cimv2", true},
        {L"//./Root/CimV2", true},
        {L"", false},
        {L"root", false},
        {L"root\\cimv2\\", false},
        {L"root\\default", false},
        {L"\\\\server\\root\\cimv2", false},
        {L"\\\\.root\\cimv2", false},
        {L"\\\\", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLocalCimv2Namespace(c.path), c.accepted) << testing::PrintToString(std::wstring(c.path));
    }
}

}  // namespace
