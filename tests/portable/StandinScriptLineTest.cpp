/*
 * Checks the parser of a tab-separated script language, one line at a time. ParseLine returns a
 * variant whose alternative tells what the line was: an event, a burst of events, a fail or ok
 * command, the end, nothing, or malformed. The tests first assert the alternative and then read
 * its fields. Later tests pair the parser with EscapeField, which writes a field back as script
 * text, and with the conversions to and from UTF-16.
 */
#include "ScriptLine.h"

#include <gtest/gtest.h>

namespace {

using namespace script;

TEST(StandinScriptLineTest, EventLinesKeepValuesNullsAndEscapes)
{
    // The fields after the keyword are class name, caption, creation date, command line and
    // process id. The raw carriage return at the end is dropped, so the id still parses, while the
    // escaped one inside the command line is kept. The id is the largest that fits 32 bits.
    const auto command = ParseLine("event\t__InstanceCreationEvent\t\\N\tbad date\ta\\tb\\\\c\\r\\n\t4294967295\r");
    const auto* values = std::get_if<EventValues>(&command);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->className, "__InstanceCreationEvent");
    EXPECT_EQ(values->caption, std::nullopt);
    EXPECT_EQ(values->creationDate, "bad date");
    EXPECT_EQ(values->commandLine, "a\tb\\c\r\n");
    EXPECT_EQ(values->processId, 4294967295u);

    // An empty field is empty text and not null; only \N gives null, for the process id as well.
    const auto nullId = ParseLine("event\tx\t\t\t\t\\N");
    ASSERT_NE(std::get_if<EventValues>(&nullId), nullptr);
    EXPECT_EQ(std::get<EventValues>(nullId).processId, std::nullopt);
    EXPECT_EQ(std::get<EventValues>(nullId).caption, "");
}

TEST(StandinScriptLineTest, BurstNumbersEachEvent)
{
    // At(i) puts the event's number in place of every {i} and adds it to the process id, so At(2)
    // turns "p{i} {i}{i}" into "p2 22" and 10 into 12. A null field stays null.
    const auto command = ParseLine("burst\t3\t__InstanceDeletionEvent\tp{i}.exe\t\\N\tp{i} {i}{i}\t10");
    const auto* burst = std::get_if<Burst>(&command);
    ASSERT_NE(burst, nullptr);
    EXPECT_EQ(burst->count, 3u);
    const EventValues second = burst->At(2);
    EXPECT_EQ(second.className, "__InstanceDeletionEvent");
    EXPECT_EQ(second.caption, "p2.exe");
    EXPECT_EQ(second.creationDate, std::nullopt);
    EXPECT_EQ(second.commandLine, "p2 22");
    EXPECT_EQ(second.processId, 12u);
}

TEST(StandinScriptLineTest, FailAndOkLines)
{
    const auto counted = ParseLine("fail\tnext\t0x80041033\t2");
    ASSERT_NE(std::get_if<Fail>(&counted), nullptr);
    EXPECT_EQ(std::get<Fail>(counted).kind, CallKind::Next);
    EXPECT_EQ(static_cast<std::uint32_t>(std::get<Fail>(counted).code), 0x80041033u);
    EXPECT_EQ(std::get<Fail>(counted).count, 2u);

    // A fail line without a count leaves it null, which is distinct from any number; a count of 0
    // is malformed.
    const auto open = ParseLine("fail\tconnect\t0x80070005");
    ASSERT_NE(std::get_if<Fail>(&open), nullptr);
    EXPECT_EQ(std::get<Fail>(open).count, std::nullopt);

    const auto ok = ParseLine("ok\tquery");
    ASSERT_NE(std::get_if<Ok>(&ok), nullptr);
    EXPECT_EQ(std::get<Ok>(ok).kind, CallKind::Query);

    EXPECT_TRUE(std::holds_alternative<End>(ParseLine("end\r")));
}

TEST(StandinScriptLineTest, CommentsAndEmptyLinesAreNothing)
{
    // A line starting with # is skipped whole, so the incomplete event after it does not make it
    // malformed.
    for (const char* line : {"", "\r", "# event\tbroken"}) {
        EXPECT_TRUE(std::holds_alternative<Nothing>(ParseLine(line))) << line;
    }
}

TEST(StandinScriptLineTest, MalformedLines)
{
    // The numeric rows sit just past a limit: 4294967296 is one more than 32 bits hold, and
    // 2147483648 one more than a signed i4. In the burst of two the first id still fits, but the
    // second would be 4294967295 + 1.
    const char* lines[] = {
        "evnt\tx\ta\tb\tc\t1",
        "event\tx\ta\tb\tc",                // a field short
        "event\tx\ta\tb\tc\t1\textra",
        "event\tx\ta\tb\tc\t-1",
        "event\tx\ta\tb\tc\t4294967296",
        "event\tx\tC:\\Windows\tb\tc\t1",   // unknown escape
        "event\tx\ta\\\tb\tc\t1",           // lone backslash at a field's end
        "event\tx\ta\\N\tb\tc\t1",          // \N is only a whole field
        "burst\t0\tx\ta\tb\tc\t1",
        "burst\t2\tx\ta\tb\tc\t4294967295", // ids past 32 bits
        "fail\tnext\t80041033",
        "fail\tnext\t0x\t1",
        "fail\tnext\t0x123456789",
        "fail\tnext\t0x80041033\t0",
        "fail\tdelete\t0x80041033",
        "ok\tnext\t1",
        "event\tx\ta\\u12\tb\tc\t1",         // \u takes four hex digits
        "event\tx\ta\\u12G4\tb\tc\t1",
        "event\tx\ta\\u+123\tb\tc\t1",
        "event\tx\t\\=i4:\tb\tc\t1",          // a typed field needs its value
        "event\tx\t\\=i4:2147483648\tb\tc\t1",
        "event\tx\ta\tb\tc\t\\=r8:1.5x",
        "event\tx\ta\tb\tc\t\\=bool:1",
        "event\tx\ta\tb\tc\t\\=bstr:\\N",     // a string, never null
        "event\tx\ta\tb\tc\t\\=date:1",
        "event\tx\ta\tb\tc\t\\=emptyx",
        "end\tnext",                       // end takes no fields
        " event\tx\ta\tb\tc\t1",
    };
    for (const char* line : lines) {
        EXPECT_TRUE(std::holds_alternative<Malformed>(ParseLine(line))) << line;
    }
}

TEST(StandinScriptLineTest, EscapeFieldRoundTripsThroughParsing)
{
    // The text \N must come back as those two characters and not as null, so its backslash has to
    // be escaped. The string with a NUL needs its length given, or it would end after the a. The
    // last two hold the three-byte forms of the lone surrogates D800 and DFFF.
    const Field fields[] = {std::nullopt, "", "\\N", "a\tb\r\n\\", "\xE3\x83\xA1", std::string("a\0b", 3),
                            "\xED\xA0\x80", "x\xED\xBF\xBFy"};
    for (const auto& field : fields) {
        const auto command = ParseLine("event\t" + EscapeField(field) + "\ta\tb\tc\t1");
        ASSERT_NE(std::get_if<EventValues>(&command), nullptr);
        EXPECT_EQ(std::get<EventValues>(command).className, field);
    }
}

TEST(StandinScriptLineTest, UnicodeEscapesCarryAnyUtf16CodeUnit)
{
    struct Case {
        const char* field;
        std::u16string units;
        const char* why;
    };
    const Case cases[] = {
        {"a\\u0000b", std::u16string(u"a\0b", 3), "a NUL inside the text"},
        {"\\uD800", u"\xD800", "a lone high surrogate"},
        {"\\udc00x", u"\xDC00x", "a lone low surrogate, lower-case digits"},
        {"\\uDBFF\\uDFFF", u"\U0010FFFF", "an escaped pair is one character"},
        {"\\uDC00\\uD800", u"\xDC00\xD800", "the wrong order stays two lone halves"},
        {"\\u2028\\uFEFF\\u000D", u"\x2028\xFEFF\r", "separators and the byte-order mark"},
        {"\xE8\xA1\xA8\\u00e9\xF0\x9F\x98\x80", u"\x8868\xE9\U0001F600", "escapes between raw UTF-8"},
        {"\xFF\xC3", u"\xFFFD\xFFFD", "bytes that start no sequence"},
    };
    for (const auto& c : cases) {
        const auto command = ParseLine(std::string("event\tx\t") + c.field + "\tb\tc\t1");
        const auto* values = std::get_if<EventValues>(&command);
        ASSERT_NE(values, nullptr) << c.why;
        ASSERT_TRUE(values->caption.has_value()) << c.why;
        EXPECT_EQ(ToUtf16(*values->caption), c.units) << c.why;
        // Going through the byte form and back must lose nothing, even for lone surrogates, which
        // strict UTF-8 does not allow.
        EXPECT_EQ(ToUtf16(FromUtf16(c.units)), c.units) << c.why;
    }
    // The bar keeps the two surrogates apart, so each is written as its own escape instead of
    // joining into one character. The length of 4 is needed because the text starts with a NUL.
    EXPECT_EQ(EscapeField(FromUtf16(std::u16string(u"\0\xD83D|\xDE00", 4))), "\\u0000\\uD83D|\\uDE00");
    // A pair is written as the one four-byte character that it is.
    EXPECT_EQ(FromUtf16(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
}

TEST(StandinScriptLineTest, TypedFieldsDeliverAnotherVariantType)
{
    // A field starting with \= names a type and, except for empty, a value after the colon. Such a
    // property is listed in retyped, in field order, and the plain caption and process id stay
    // null. Escapes inside a bstr value are decoded too.
    const auto command =
        ParseLine("event\t__InstanceCreationEvent\t\\=i4:-42\t\\=empty\t\\=r8:1.5\t\\=bstr:abc\\u0000\\t");
    const auto* values = std::get_if<EventValues>(&command);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->caption, std::nullopt);
    EXPECT_EQ(values->processId, std::nullopt);
    EXPECT_EQ(values->className, "__InstanceCreationEvent");
    const std::vector<Retyped> expected = {
        {Property::Caption, std::int32_t{-42}},
        {Property::CreationDate, std::monostate{}},
        {Property::CommandLine, 1.5},
        {Property::ProcessId, std::string("abc\0\t", 5)},
    };
    EXPECT_EQ(values->retyped, expected);

    // A burst takes typed fields as well, and At passes them on to the event it makes.
    const auto flag = ParseLine("burst\t2\t\\=bool:false\ta{i}\tb\tc\t7");
    ASSERT_NE(std::get_if<Burst>(&flag), nullptr);
    const EventValues second = std::get<Burst>(flag).At(1);
    EXPECT_EQ(second.caption, "a1");
    EXPECT_EQ(second.retyped, (std::vector<Retyped>{{Property::ClassName, false}}));
}

}  // namespace
