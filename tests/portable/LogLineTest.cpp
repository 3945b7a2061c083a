/*
 * Checks the text the monitor's formatting functions give for timestamps, process lines and stop
 * lines. The expected lines are written out whole as wide strings, with prefix, commas and CR LF,
 * so a change to the log format shows here. The tables stress what keeps one event on one line:
 * control characters in a field are replaced, while commas and Japanese text pass unchanged.
 */
#include "LogLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(LogLine, TimestampTable)
{
    const struct {
        LogTime time;
        // Fifteen characters in each row, as short fields are filled with zeros: the year 999
        // becomes 0999.
        const wchar_t* text;
        const char* why;
    } cases[] = {
        {{2024, 1, 31, 23, 59, 7}, L"20240131_235907", "late evening: 24-hour clock"},
        {{2024, 12, 1, 0, 0, 0}, L"20241201_000000", "midnight is hour 00"},
        {{999, 2, 3, 4, 5, 6}, L"09990203_040506", "every field zero-padded, the year to four digits"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatTimestamp(c.time), c.text) << c.why;
    }
}

TEST(LogLine, ProcessLineTable)
{
    const LogTime time{2024, 1, 31, 9, 0, 2};
    const struct {
        std::int32_t id;
        // A view with its own length, so that the row with a zero byte inside keeps the characters
        // after it; a plain pointer would end there.
        std::wstring_view name;
        std::wstring_view commandLine;
        std::wstring_view line;
        const char* why;
    } cases[] = {
        {4312, L"notepad.exe", L"C:\\Windows\\notepad.exe C:\\memo.txt",
            L"起動,20240131_090002,notepad.exe,4312,C:\\Windows\\notepad.exe C:\\memo.txt\r\n", "plain line"},
        {8, L"a,b.exe", L"x,y", L"起動,20240131_090002,a,b.exe,8,x,y\r\n", "commas are written as they are"},
        {8, L"a.exe", L"", L"起動,20240131_090002,a.exe,8,\r\n", "empty command line: the line ends after the id"},
        {std::numeric_limits<std::int32_t>::max(), L"a.exe", L"a", L"起動,20240131_090002,a.exe,2147483647,a\r\n",
            "largest id, no padding"},
        {-1, L"a.exe", L"a", L"起動,20240131_090002,a.exe,-1,a\r\n", "the id is signed"},
        {0, L"a.exe", L"a", L"起動,20240131_090002,a.exe,0,a\r\n", "the idle process"},
        {8, L"a\r\nb", L"x\ry\nz\r\n", L"起動,20240131_090002,a??b,8,x?y?z??\r\n",
            "CR and LF inside a field become \"?\": one event, one line"},
        {8, L"a\0\x01\x1F\x7F.exe"sv, L"\x1B[1mx\x7F\ty",
            L"起動,20240131_090002,a????.exe,8,?[1mx?\ty\r\n",
            "other controls and DEL become \"?\", TAB stays: no zero byte in the text"},
        {8, L"表.exe", L"C:\\表\\メモ帳.exe", L"起動,20240131_090002,表.exe,8,C:\\表\\メモ帳.exe\r\n",
            "Japanese text passes unchanged"},
    };
    for (const auto& c : cases) {
        // Building the strings from the views carries an embedded zero byte on to the formatter,
        // which must turn it into a question mark.
        EXPECT_EQ(FormatProcessLine(kStartPrefix, time, {c.id, std::wstring(c.name), std::wstring(c.commandLine)}), c.line) << c.why;
    }
}

// A stop line has a prefix and a time but no process fields, and no comma after the time.
TEST(LogLine, PrefixesAndStopLines)
{
    const LogTime time{2024, 1, 31, 18, 0, 0};
    EXPECT_EQ(FormatProcessLine(kEndPrefix, time, {1, L"a", L"b"}), L"終了,20240131_180000,a,1,b\r\n");
    EXPECT_EQ(FormatStopLine(kStop1Prefix, time), L"停止1,20240131_180000\r\n");
    EXPECT_EQ(FormatStopLine(kStop2Prefix, time), L"停止2,20240131_180000\r\n");
}

}  // namespace
