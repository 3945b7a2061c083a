#include "ScriptLine.h"

#include <gtest/gtest.h>

namespace {

using namespace script;

TEST(StandinScriptLineTest, EventLinesKeepValuesNullsAndEscapes)
{
    const auto command = ParseLine("event\t__InstanceCreationEvent\t\\N\tbad date\ta\\tb\\\\c\\r\\n\t4294967295\r");
    const auto* values = std::get_if<EventValues>(&command);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->className, "__InstanceCreationEvent");
    EXPECT_EQ(values->caption, std::nullopt);
    EXPECT_EQ(values->creationDate, "bad date");
    EXPECT_EQ(values->commandLine, "a\tb\\c\r\n");
    EXPECT_EQ(values->processId, 4294967295u);

    const auto nullId = ParseLine("event\tx\t\t\t\t\\N");
    ASSERT_NE(std::get_if<EventValues>(&nullId), nullptr);
    EXPECT_EQ(std::get<EventValues>(nullId).processId, std::nullopt);
    EXPECT_EQ(std::get<EventValues>(nullId).caption, "");
}

TEST(StandinScriptLineTest, BurstNumbersEachEvent)
{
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
    for (const char* line : {"", "\r", "# event\tbroken"}) {
        EXPECT_TRUE(std::holds_alternative<Nothing>(ParseLine(line))) << line;
    }
}

TEST(StandinScriptLineTest, MalformedLines)
{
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
        "end\tnext",                       // end takes no fields
        " event\tx\ta\tb\tc\t1",
    };
    for (const char* line : lines) {
        EXPECT_TRUE(std::holds_alternative<Malformed>(ParseLine(line))) << line;
    }
}

TEST(StandinScriptLineTest, EscapeFieldRoundTripsThroughParsing)
{
    const Field fields[] = {std::nullopt, "", "\\N", "a\tb\r\n\\", "\xE3\x83\xA1"};
    for (const auto& field : fields) {
        const auto command = ParseLine("event\t" + EscapeField(field) + "\ta\tb\tc\t1");
        ASSERT_NE(std::get_if<EventValues>(&command), nullptr);
        EXPECT_EQ(std::get<EventValues>(command).className, field);
    }
}

}  // namespace
