/*
 * Feeds hand-written log text to FindProcessLines and checks what it reports about one expected
 * process: a start line, an end line after it, and a stray line that carries the process's mark
 * but fits neither. The sample lines repeat the expected process's id and command line byte for
 * byte, so a change to one must be made in the others too. A second table checks the timestamp
 * rule alone.
 */
#include "LogLines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The check's process as the log shows it: "起動," 8B 4E 93 AE 2C,
// "終了," 8F 49 97 B9 2C, "監視" 8A C4 8E 8B in Shift-JIS.
const log_lines::ExpectedProcess kProcess{"cmd.exe", "4312",
    "\"C:\\Windows\\system32\\cmd.exe\" /c rem VigiloCheck-1 \x8A\xC4\x8E\x8B", "VigiloCheck-1"};
const std::string kStart
    = "\x8B\x4E\x93\xAE,20261217_050102,cmd.exe,4312,\"C:\\Windows\\system32\\cmd.exe\" /c rem VigiloCheck-1 \x8A\xC4\x8E\x8B\r\n";
// Differs from the start line in its prefix and in being one second later; id and command line
// must stay the same, or it would no longer count as the end of that start.
const std::string kEnd
    = "\x8F\x49\x97\xB9,20261217_050103,cmd.exe,4312,\"C:\\Windows\\system32\\cmd.exe\" /c rem VigiloCheck-1 \x8A\xC4\x8E\x8B\r\n";
// Has no mark in its command line, so it must be passed over without counting as stray.
const std::string kOther = "\x8B\x4E\x93\xAE,20261217_050102,notepad.exe,77,notepad.exe\r\n";

TEST(CheckLogLines, FindsTheCheckedProcessesLines)
{
    const struct {
        std::string appended;
        bool start;
        bool end;
        // True where a line holds the mark but is not accepted. A start cut after 30 bytes ends
        // within the process id, before the mark, and so is not stray.
        bool stray;
        const char* why;
    } cases[] = {
        {"", false, false, false, "nothing logged yet"},
        {kOther + kStart + kOther + kEnd, true, true, false, "both, among other processes' lines"},
        {kStart, true, false, false, "a monitor that wrote no end line"},
        {kEnd + kStart, true, false, true, "an end before its start is no end of it"},
        {kStart + kEnd.substr(0, kEnd.size() - 2), true, false, true, "an end line without its CR LF is cut"},
        {kStart.substr(0, 30), false, false, false, "a start cut before the mark is not yet a line"},
        {"\x8B\x4E\x93\xAE,20261217_050102,cmd.exe,4313," + kProcess.commandLine + "\r\n", false, false, true,
            "another process id"},
        {"\x8B\x4E\x93\xAE,20261217_050102,cmd.exe,4312,\"C:\\Windows\\system32\\cmd.exe\" /c rem VigiloCheck-1 ??\r\n",
            false, false, true, "the kanji written as ANSI code page 1252 would: '?'"},
        {"\x8B\x4E\x93\xAE,20261217_050102,cmd.exe,4312,\"C:\\Windows\\system32\\cmd.exe\" /c rem VigiloCheck-1 "
         "\xE7\x9B\xA3\xE8\xA6\x96\r\n",
            false, false, true, "the kanji in UTF-8, as code page 65001 would write it"},
        {"\xE8\xB5\xB7\xE5\x8B\x95,20261217_050102,cmd.exe,4312," + kProcess.commandLine + "\r\n", false, false, true,
            "the prefix 起動 in UTF-8"},
        {"\x8B\x4E\x93\xAE,2026-12-17T0501,cmd.exe,4312," + kProcess.commandLine + "\r\n", false, false, true,
            "another time layout of the same length"},
        {"\x8B\x4E\x93\xAE,20261217_050102,cmd.exe,4312," + kProcess.commandLine + "\n", false, false, true,
            "LF alone ends no line"},
        {kStart + kStart + kEnd, true, true, true, "a second start line of the same process"},
    };
    for (const auto& c : cases) {
        const log_lines::Found found = log_lines::FindProcessLines(c.appended, kProcess);
        EXPECT_EQ(found.start, c.start) << c.why;
        EXPECT_EQ(found.end, c.end) << c.why;
        // The reported stray line is compared for presence alone; its text is not checked here.
        EXPECT_EQ(!found.strayLine.empty(), c.stray) << c.why;
    }
}

TEST(CheckLogLines, TimestampTable)
{
    // Besides the ranges of month, day, hour and minute, the rows pin the layout: eight digits, an
    // underscore, six digits. "2026121_7050102" has the right length of 15 but its underscore one
    // place early.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"20261217_050102", true},
        {"20261231_235959", true},
        {"20261317_050102", false},  // month 13
        {"20261200_050102", false},  // day 0
        {"20261217_240102", false},  // hour 24
        {"20261217_056002", false},  // minute 60
        {"20261217-050102", false},
        {"2026121_7050102", false},
        {"20261217_05010", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_lines::IsLogTimestamp(c.text), c.valid) << c.text;
    }
}

}  // namespace
