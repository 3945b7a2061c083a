#include <windows.h>

#include <gtest/gtest.h>

// Every byte-level expectation in these tests is for code page 932; a wrong
// locale would make them pass or fail for the wrong reason.
TEST(CodePage, IsShiftJis)
{
    ASSERT_EQ(GetACP(), 932u) << "run under LANG=ja_JP.UTF-8 with the ja_JP.UTF-8 locale generated";
}
