/*
 * Checks the parser that splits one log line, without its line end, into kind, time, name, process
 * id and command line, and the conversion between log seconds and calendar time. One table pairs
 * lines with the fields expected of them, another runs timestamps through the parser and both
 * conversions. The last test throws random and damaged lines at the parser. The text fields are
 * views into the line given, so a test that reads them must keep that line alive.
 */
#include "LogLineFields.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using log_line::LineKind;

// "起動," 8B 4E 93 AE 2C, "終了," 8F 49 97 B9 2C, "停止1," 92 E2 8E 7E 31 2C,
// "停止2," 92 E2 8E 7E 32 2C; 表 is 95 5C, its second byte a backslash.
const std::string kStart = "\x8B\x4E\x93\xAE,";
const std::string kEnd = "\x8F\x49\x97\xB9,";
// The literal is in two parts because a hex escape takes in each hex digit that follows: written
// as one, the digit 1 would become part of the escape for 7E.
const std::string kStop1 = "\x92\xE2\x8E\x7E" "1,";
const std::string kStop2 = "\x92\xE2\x8E\x7E" "2,";
const std::string kTable = "\x95\x5C";

// Commas are not escaped in the log, so a name with commas leaves several places to split. In
// "My,2,App.exe,100,C:\My,2,App.exe run" both 2 and 100 could be the id; 100 is right because the
// image in the command line then ends in the name before it.
TEST(LogLineFields, LineTable)
{
    const struct {
        std::string line;
        LineKind kind;
        std::string name;
        // Zero stands both for a real id 0 and for a line that has none, such as a stop line, so
        // the kind has to tell the two apart. The largest id accepted is 2147483647; one more
        // makes the line unreadable.
        std::uint32_t id;
        std::string commandLine;
        const char* why;
    } cases[] = {
        {kStart + "20240131_090002,notepad.exe,4312,C:\\Windows\\system32\\notepad.exe C:\\memo.txt", LineKind::Start,
            "notepad.exe", 4312, "C:\\Windows\\system32\\notepad.exe C:\\memo.txt", "a start as the monitor writes it"},
        {kEnd + "20240131_091544,notepad.exe,4312,C:\\Windows\\system32\\notepad.exe C:\\memo.txt", LineKind::End,
            "notepad.exe", 4312, "C:\\Windows\\system32\\notepad.exe C:\\memo.txt", "its end"},
        {kStop2 + "20240131_180000", LineKind::Stop2, "", 0, "", "stop at the close query"},
        {kStop1 + "20240229_180000", LineKind::Stop1, "", 0, "", "stop at the session's end, on a leap day"},
        {kStart + "20240131_090002,svchost.exe,0,", LineKind::Start, "svchost.exe", 0, "",
            "no command line (another user's process), id 0"},
        {kStart + "20240131_090002,a,b.exe,77,\"C:\\Tools\\a,b.exe\" -x,y", LineKind::Start, "a,b.exe", 77,
            "\"C:\\Tools\\a,b.exe\" -x,y", "a comma in the name and in the command line"},
        {kStart + "20240131_090002,My,2,App.exe,100,C:\\My,2,App.exe run", LineKind::Start, "My,2,App.exe", 100,
            "C:\\My,2,App.exe run", "the name's own digits are no id: the image names the split"},
        {kStart + "20240131_090002,a,b.exe,12,", LineKind::Start, "a,b.exe", 12, "",
            "a comma in the name and no command line: the one field that is an id"},
        {kStart + "20240131_090002," + kTable + ",7,a.exe,30,C:\\" + kTable + ",7,a.exe", LineKind::Start,
            kTable + ",7,a.exe", 30, "C:\\" + kTable + ",7,a.exe", "the 5C of 表 is no separator of the image's path"},
        {kStart + "20240131_090002,q.exe,7," + kTable + "q.exe,9,C:\\q.exe,7," + kTable + "q.exe", LineKind::Start,
            "q.exe,7," + kTable + "q.exe", 9, "C:\\q.exe,7," + kTable + "q.exe",
            "nor is the 5C of 表 just before a name a separator"},
        {kStart + "20240131_090002,notepad.exe,8,notepad C:\\" + kTable + "\\R.txt", LineKind::Start, "notepad.exe",
            8, "notepad C:\\" + kTable + "\\R.txt", "表 in the command line; the image without .exe"},
        {kStart + "20240131_090002,x.exe,9,a\tb \xB1", LineKind::Start, "x.exe", 9, "a\tb \xB1",
            "a TAB and a half-width katakana are text"},
        {kStart + "20240131_090002,x.exe,2147483647,x", LineKind::Start, "x.exe", 2147483647, "x", "the largest id"},
        // Every way a line can be unreadable.
        {"", LineKind::Unreadable, "", 0, "", "an empty line"},
        {"\x8A\x4A\x8E\x6E,20240131_090002,x.exe,1,x", LineKind::Unreadable, "", 0, "", "an unknown prefix"},
        {"\xE8\xB5\xB7\xE5\x8B\x95,20240131_090002,x.exe,1,x", LineKind::Unreadable, "", 0, "", "起動 in UTF-8"},
        {kStart + "20241331_090002,x.exe,1,x", LineKind::Unreadable, "", 0, "", "month 13"},
        {kStart + "20230229_090002,x.exe,1,x", LineKind::Unreadable, "", 0, "", "29 February of a common year"},
        {kStart + "20240131 090002,x.exe,1,x", LineKind::Unreadable, "", 0, "", "no underscore in the timestamp"},
        {kStart + "20240131_0900,x.exe,1,x", LineKind::Unreadable, "", 0, "", "a timestamp cut short"},
        {kStart + "20240131_090002", LineKind::Unreadable, "", 0, "", "a start with nothing after its time"},
        {kStart + "20240131_090002,x.exe,x", LineKind::Unreadable, "", 0, "", "no id field"},
        {kStart + "20240131_090002,x.exe,-5,x", LineKind::Unreadable, "", 0, "", "a sign"},
        {kStart + "20240131_090002,x.exe,012,x", LineKind::Unreadable, "", 0, "", "a leading zero"},
        {kStart + "20240131_090002,x.exe,2147483648,x", LineKind::Unreadable, "", 0, "", "an id of 2^31"},
        {kStop1 + "20240131_180000,x", LineKind::Unreadable, "", 0, "", "a stop line with more after its time"},
        {kStart + "20240131_090002,x.exe,1,x\x81", LineKind::Unreadable, "", 0, "", "a lead byte at the end"},
        {kStart + "20240131_090002,x.exe,1,x\x81\x20y", LineKind::Unreadable, "", 0, "", "a lead byte, then no trail"},
        {kStart + "20240131_090002,x.exe,1,x\x80", LineKind::Unreadable, "", 0, "", "0x80 alone"},
        {kStart + "20240131_090002,x.exe,1,abcdefgh\x00ijk" + std::string(1, '\0'), LineKind::Unreadable, "", 0, "",
            "a zero byte"},
        {kStart + "20240131_090002,x.exe,1,abc\rdef", LineKind::Unreadable, "", 0, "", "a CR inside the line"},
        {kStart + "20240131_090002,x.e" + kStart + "20240131_090003,y.exe,2,y", LineKind::Unreadable, "", 0, "",
            "a line cut short by a failed write runs into the next"},
    };
    for (const auto& c : cases) {
        // The fields point into c.line, which lives as long as the table, so they can be compared
        // after the call.
        const log_line::LineFields fields = log_line::ParseLine(c.line);
        EXPECT_EQ(fields.kind, c.kind) << c.why;
        EXPECT_EQ(fields.name, c.name) << c.why;
        EXPECT_EQ(fields.processId, c.id) << c.why;
        EXPECT_EQ(fields.commandLine, c.commandLine) << c.why;
    }
}

TEST(LogLineFields, TimeTable)
{
    const struct {
        std::string timestamp;
        // Seconds are counted from the start of the year 2000 and are negative before it. For
        // 2024-01-31 that is 8796 days, so 8796 * 86400 + 86347 seconds for 23:59:07 gives
        // 760060747.
        log_line::LogSeconds seconds;
        log_line::CivilTime civil;
    } cases[] = {
        {"20000101_000000", 0, {2000, 1, 1, 0, 0, 0}},
        {"19991231_235959", -1, {1999, 12, 31, 23, 59, 59}},
        {"20000301_000000", 60 * 86400, {2000, 3, 1, 0, 0, 0}},  // 2000 is a leap year: 31 + 29 days
        {"20240131_235907", 760060747, {2024, 1, 31, 23, 59, 7}},
    };
    for (const auto& c : cases) {
        // The line built here is gone after this statement. That does no harm as the time is a
        // number; reading the name or command line below would need the line kept in a variable.
        const log_line::LineFields fields = log_line::ParseLine(kStop2 + c.timestamp);
        EXPECT_EQ(fields.time, c.seconds) << c.timestamp;
        const log_line::CivilTime civil = log_line::ToCivil(c.seconds);
        EXPECT_EQ(std::tie(civil.year, civil.month, civil.day, civil.hour, civil.minute, civil.second),
            std::tie(c.civil.year, c.civil.month, c.civil.day, c.civil.hour, c.civil.minute, c.civil.second))
            << c.timestamp;
        // Together with the check above this proves the two conversions inverse to each other for
        // the row, also for the negative second before 2000.
        EXPECT_EQ(log_line::FromCivil(c.civil), c.seconds) << c.timestamp;
    }
}

// Random bytes, and random cuts and changes of real lines: no input makes
// the parser read outside the line or fail (the sanitizers watch), and every
// field it gives lies inside the line.
TEST(LogLineFields, FuzzedLinesNeverLeaveTheLine)
{
    const std::string seeds[] = {
        kStart + "20240131_090002,a,b.exe,77,\"C:\\Tools\\a,b.exe\" -x," + kTable,
        kEnd + "20240131_091544,notepad.exe,4312,C:\\Windows\\system32\\notepad.exe",
        kStop1 + "20240131_180000",
    };
    // A fixed start value gives the same lines on each run, so a failing round can be repeated. It
    // must not be zero: shifts and exclusive ors of zero stay zero.
    std::uint64_t state = 88172645463325252ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 200000; ++round) {
        std::string line;
        if (round % 2 == 0) {
            // Lengths run from 0 to 63, so empty lines are tried too.
            line.resize(next() % 64);
            for (char& c : line) {
                // About a quarter of the bytes are drawn from commas, digits and the underscore,
                // which brings random lines nearer to the log's own structure than evenly spread
                // bytes would.
                c = static_cast<char>(next() % 4 == 0 ? ",0123456789_"[next() % 12] : next());
            }
        } else {
            line = seeds[next() % std::size(seeds)];
            // Counting down to 0 inclusive makes one to four changes. No seed is empty, so the
            // remainder by the line's size is well defined.
            for (int change = static_cast<int>(next() % 4); change >= 0; --change) {
                line[next() % line.size()] = static_cast<char>(next());
            }
            // The new length is between 0 and the present one, so this cuts the line or leaves it
            // whole but does not pad it.
            line.resize(next() % (line.size() + 1));
        }
        const log_line::LineFields fields = log_line::ParseLine(line);
        const auto inside = [&line](std::string_view field) {
            // An empty view may point anywhere, even nowhere, so its address is not looked at. For
            // others both the first byte and the end must lie within the line.
            return field.empty() || (field.data() >= line.data() && field.data() + field.size() <= line.data() + line.size());
        };
        ASSERT_TRUE(inside(fields.name) && inside(fields.commandLine)) << round;
        // An unreadable line must not hand out half-parsed fields.
        if (fields.kind == LineKind::Unreadable) {
            ASSERT_TRUE(fields.name.empty() && fields.commandLine.empty()) << round;
        }
    }
}

}  // namespace
