#include "ShiftJisCodePage.h"
#include "TextCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    std::wstring wide;
    std::string shiftJis;
    const char* why;
};

TEST(TextCodec, ToShiftJisTable)
{
    const Case cases[] = {
        {L"", "", "empty stays empty"},
        {L"notepad.exe", "notepad.exe", "ASCII passes unchanged"},
        {L"起動,", "\x8B\x4E\x93\xAE\x2C", "the start prefix in Shift-JIS"},
        {L"終了,", "\x8F\x49\x97\xB9\x2C", "the end prefix in Shift-JIS"},
        {L"停止1,", "\x92\xE2\x8E\x7E\x31\x2C", "the first stop prefix"},
        {L"C:\\表\\a", std::string("C:\\\x95\x5C\\a"), "a trail byte 5C is part of its character"},
        {L"café", "caf?", "no best-fit look-alike: é is not e"},
        {L"\uD55C", "?", "Hangul has no place in 932"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3), "embedded zero is kept"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToShiftJis(c.wide), c.shiftJis) << c.why;
    }
}

// Read back through the ANSI code page: needs 932.
TEST(TextCodec, RoundTripOfJapanese)
{
    ASSERT_TRUE(HasShiftJisCodePage());
    const std::wstring text = L"プロセス起動終了監視 表示";
    EXPECT_EQ(FromAnsi(ToShiftJis(text)), text);
}

// The log's bytes read back: 起動 and a kanji whose trail byte is 5C ("\"),
// which a byte-wise reading would take for a backslash.
TEST(TextCodec, FromShiftJisReadsTheLogsBytes)
{
    EXPECT_EQ(FromShiftJis("\x8B\x4E\x93\xAE,\x95\x5C"), L"起動,表");
}

}  // namespace
