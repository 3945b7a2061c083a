/*
 * Checks the conversion between WMI's date and time text and its separate fields, in both
 * directions. One test reads a full text field by field, one lists texts that must give no value,
 * and the last formats fields, parses the result and formats it again.
 */
#include "WmiDateTimeText.h"

#include <gtest/gtest.h>

namespace {

TEST(WmiDateTimeText, AcceptsTheFullForm)
{
    const auto fields = ParseWmiDateTime(L"20240131235907.123456+540");
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->year, 2024);
    EXPECT_EQ(fields->month, 1);
    EXPECT_EQ(fields->day, 31);
    EXPECT_EQ(fields->hour, 23);
    EXPECT_EQ(fields->minute, 59);
    EXPECT_EQ(fields->second, 7);
    EXPECT_EQ(fields->microsecond, 123456);
    EXPECT_EQ(fields->offsetMinutes, 540);

    // The offset is signed minutes from UTC: -300 is five hours behind, +540 above nine hours
    // ahead. 2024 is a leap year, so 29 February is accepted here and refused for 2023 below.
    EXPECT_EQ(ParseWmiDateTime(L"20240229000000.000000-300")->offsetMinutes, -300) << "leap day, western offset";
}

// The text has exactly 25 characters: 14 digits, a full stop, 6 digits, a sign and 3 digits. The
// rows break either that shape or the range of one field, with the day checked against its month
// and year.
TEST(WmiDateTimeText, RejectsTable)
{
    const struct {
        const wchar_t* text;
        const char* why;
    } cases[] = {
        {L"", "empty"},
        {L"20240131235907.123456+54", "one character short"},
        {L"20240131235907.123456+5400", "one character long"},
        {L"20240131235907,123456+540", "comma instead of full stop"},
        {L"20240131235907.123456*540", "no sign"},
        {L"2024013123590a.123456+540", "letter in the seconds"},
        {L"********235907.123456+540", "wildcard date"},
        {L"20241331235907.123456+540", "month 13"},
        {L"20240001235907.123456+540", "month 0"},
        {L"20230229000000.000000+000", "29 February of a common year"},
        {L"20240431000000.000000+000", "31 April"},
        {L"20240100000000.000000+000", "day 0"},
        {L"20240131240000.000000+000", "hour 24"},
        {L"20240131236000.000000+000", "minute 60"},
        {L"20240131235960.000000+000", "second 60"},
        {L"2024-01-31T23:59:07+09:00", "ISO text"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseWmiDateTime(c.text).has_value()) << c.why;
    }
}

TEST(WmiDateTimeText, FormatsWhatItParses)
{
    const struct {
        WmiDateTimeFields fields;
        const wchar_t* text;
    } cases[] = {
        {{2024, 1, 2, 3, 4, 5, 6, 540}, L"20240102030405.000006+540"},
        {{1999, 12, 31, 23, 59, 59, 999999, -330}, L"19991231235959.999999-330"},
        {{2024, 6, 1, 0, 0, 0, 0, 0}, L"20240601000000.000000+000"},
    };
    // Fields are padded with zeros to their full width, so 6 microseconds become "000006", and an
    // offset of 0 is written "+000". Formatting the parsed fields again shows that no field was
    // lost on the way.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatWmiDateTime(c.fields), c.text);
        const auto parsed = ParseWmiDateTime(c.text);
        ASSERT_TRUE(parsed.has_value()) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(parsed->offsetMinutes, c.fields.offsetMinutes);
        EXPECT_EQ(FormatWmiDateTime(*parsed), c.text);
    }
}

}  // namespace
