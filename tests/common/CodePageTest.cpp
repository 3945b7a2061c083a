#include "ShiftJisCodePage.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Every byte-level expectation in the Shift-JIS tests is for code page 932; a
// wrong one would make them pass or fail for the wrong reason.
TEST(CodePage, IsShiftJis)
{
    ASSERT_TRUE(HasShiftJisCodePage());
}

// The build without the manifest runs at the system's own code page, which
// the run names in VIGILO_TEST_ACP: a run that meant 1252 and got 932 would
// prove nothing about "whatever the code page".
TEST(CodePage, IsTheOneTheRunNames)
{
    const char* named = std::getenv("VIGILO_TEST_ACP");
    if (named == nullptr) {
        GTEST_SKIP() << "VIGILO_TEST_ACP is not set";
    }
    EXPECT_EQ(GetACP(), std::stoul(named));
}
