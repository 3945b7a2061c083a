/*
 * Writes, grows, cuts, deletes and hangs log files through the harness's file system and checks
 * the rows, pairs, filters, exports and activity counts the model makes of them. The model does
 * its work after a call returns, so a test changes a file or a filter, waits for a condition with
 * WaitFor and then reads the result. Where the way of the change matters, the recorded updates are
 * cleared beforehand, so that those seen later belong to the step under test. Some tables need no
 * model and check matching, labels and row text directly.
 */
#include "MemoryFileSystem.h"
#include "RowText.h"
#include "TextMatch.h"
#include "ViewerHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using log_view::Lifetime;
using log_view::LineKind;
using Harness = ViewerHarness<MemoryFileSystem>;

// The monitor's lines, in Shift-JIS: "起動," 8B 4E 93 AE 2C, "終了,"
// 8F 49 97 B9 2C, "停止1," 92 E2 8E 7E 31 2C, "停止2," 92 E2 8E 7E 32 2C.
std::string Start(const std::string& time, const std::string& name, int id, const std::string& commandLine = "x")
{
    // The fields are joined without quotes or escapes, as in the log itself, so a comma in the
    // name or command line goes in as it is.
    return "\x8B\x4E\x93\xAE," + time + "," + name + "," + std::to_string(id) + "," + commandLine + "\r\n";
}
std::string End(const std::string& time, const std::string& name, int id, const std::string& commandLine = "x")
{
    // Pairing goes by the process id, so a test that wants a pair must give this the id of its
    // start.
    return "\x8F\x49\x97\xB9," + time + "," + name + "," + std::to_string(id) + "," + commandLine + "\r\n";
}
std::string Stop1(const std::string& time)
{
    // The digit stands in a literal of its own, as the hex escape before it would otherwise
    // swallow it.
    return "\x92\xE2\x8E\x7E" "1," + time + "\r\n";
}
std::string Stop2(const std::string& time)
{
    return "\x92\xE2\x8E\x7E" "2," + time + "\r\n";
}

std::string WithoutLineEnd(const std::string& line)
{
    // Takes off two bytes without looking at them, so it is meant for lines that end in CR LF.
    // Rows hold their raw text without the line end, and expected text has to match that.
    return line.substr(0, line.size() - 2);
}

// Rows of a start and its end name each other as partners and show the same duration. Stop lines
// close a run, and a pair must lie within one run. A start left alone is running in the last open
// run and unknown elsewhere; an end left alone has no start.
TEST(ViewerPairing, CaseTable)
{
    struct Expected {
        Lifetime lifetime;
        // Seconds from start to end, the same on both rows of a pair: 09:00:00 to 09:00:05 gives 5
        // twice. Rows without a pair have 0.
        log_view::LogSeconds duration;
    };
    const struct {
        std::vector<std::string> lines;
        std::vector<Expected> rows;
        const char* why;
    } cases[] = {
        {{Start("20240131_090000", "a.exe", 1), End("20240131_090005", "a.exe", 1)},
            {{Lifetime::Paired, 5}, {Lifetime::Paired, 5}}, "a start and its end"},
        {{Start("20240131_090000", "a.exe", 1), End("20240131_090002", "a.exe", 1), Start("20240131_090003", "b.exe", 1),
             End("20240131_090010", "b.exe", 1)},
            {{Lifetime::Paired, 2}, {Lifetime::Paired, 2}, {Lifetime::Paired, 7}, {Lifetime::Paired, 7}},
            "an id used again in one run: each end with the nearest start"},
        {{Start("20240131_090000", "a.exe", 1), Start("20240131_090001", "b.exe", 1), End("20240131_090004", "b.exe", 1)},
            {{Lifetime::Unknown, 0}, {Lifetime::Paired, 3}, {Lifetime::Paired, 3}},
            "an id that starts again: the older start's end was never seen"},
        {{Start("20240131_090000", "a.exe", 1), Start("20240131_090001", "b.exe", 2), End("20240131_090002", "b.exe", 2),
             End("20240131_090009", "a.exe", 1)},
            {{Lifetime::Paired, 9}, {Lifetime::Paired, 1}, {Lifetime::Paired, 1}, {Lifetime::Paired, 9}},
            "two processes overlapping"},
        {{Start("20240131_090000", "a.exe", 1), Stop2("20240131_100000"), Stop1("20240131_100000"),
             End("20240131_110000", "a.exe", 1)},
            {{Lifetime::Unknown, 0}, {Lifetime::None, 0}, {Lifetime::None, 0}, {Lifetime::NoStart, 0}},
            "the stop lines end the run: no pairing across them"},
        {{Start("20240131_090000", "a.exe", 1), Stop1("20240131_100000"), Start("20240131_110000", "a.exe", 1)},
            {{Lifetime::Unknown, 0}, {Lifetime::None, 0}, {Lifetime::Running, 0}},
            "the last run has not ended: its start is running, an ended run's is unknown"},
        {{End("20240131_090000", "old.exe", 7), "garbage\r\n", Start("20240131_090001", "a.exe", 8),
             "\x8B\x4E\x93\xAE,2024\r\n", End("20240131_090003", "a.exe", 8)},
            {{Lifetime::NoStart, 0}, {Lifetime::None, 0}, {Lifetime::Paired, 2}, {Lifetime::None, 0}, {Lifetime::Paired, 2}},
            "an end older than the monitor; unreadable lines between a start and its end"},
    };
    for (const auto& c : cases) {
        // A new harness for each case, so that neither rows nor open runs carry over from the one
        // before.
        Harness harness;
        std::string log;
        for (const auto& line : c.lines) {
            log += line;
        }
        harness.files->Write("/logs/Vigilo.log", log);
        harness.model->Open({TestPath("/logs/Vigilo.log")});
        // The rows appear some time after Open. Asserting here also guards the loop below, which
        // asks for rows by index and needs the full count to be there.
        ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == c.rows.size() && harness.AllFollowing(); }))
            << c.why;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const log_view::Row row = harness.model->GetRow(i);
            EXPECT_EQ(row.lifetime, c.rows[i].lifetime) << c.why << ", row " << i;
            EXPECT_EQ(row.duration, c.rows[i].duration) << c.why << ", row " << i;
            const auto partner = harness.model->PartnerRow(i);
            // A partner exists exactly when the row counts as paired; an unknown, running or
            // startless row must not name one.
            EXPECT_EQ(partner.has_value(), row.lifetime == Lifetime::Paired) << c.why << ", row " << i;
            if (partner) {
                // Partners must point back at each other. With two overlapping processes rows 0
                // and 3 belong together, and rows 1 and 2.
                EXPECT_EQ(harness.model->PartnerRow(*partner), i) << c.why << ", row " << i;
            }
        }
    }
}

// Second bytes of Shift-JIS characters can equal ASCII letters or a backslash, so a match may
// begin only where a character begins. The needle 5C 8E occurs in 95 5C 8E A6 from the second byte
// on, but characters begin at the first and third bytes, so it is not found.
TEST(ViewerMatch, ShiftJisAwareTable)
{
    // 表 95 5C, 示 8E A6, コ 83 52, ビ 83 72, ア 83 41.
    const struct {
        std::string needle;
        std::string text;
        bool found;
        const char* why;
    } cases[] = {
        {"\\", "\x95\x5C\x8E\xA6", false, "the second byte of 表 is no backslash"},
        {"\\", "C:\\\x95\x5C", true, "a real backslash before it is"},
        {"r", "\x83\x52\x83\x72", false, "nor are the second bytes of コ and ビ an R or an r"},
        {"R", "a\x83\x52" "R", true, "an R after コ is"},
        {"notepad", "C:\\Windows\\NOTEPAD.EXE", true, "ASCII letters without case"},
        {"\x83\x41", "\x83\x61", false, "the second byte of ア is compared exactly, not folded"},
        {"\x95\x5C", "x\x95\x5C", true, "a double-byte needle"},
        {"\x5C\x8E", "\x95\x5C\x8E\xA6", false, "a needle across two characters' halves"},
        {"", "anything", true, "an empty needle matches"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_view::TextMatcher(c.needle).FoundIn(c.text), c.found) << c.why;
    }
    // Unlike the matcher this compares whole strings. ASCII letters are folded, but the bytes 41
    // and 61 after a lead byte belong to two different characters and stay different.
    EXPECT_TRUE(log_view::EqualIgnoringAsciiCase("ConHost.EXE", "conhost.exe"));
    EXPECT_FALSE(log_view::EqualIgnoringAsciiCase("\x83\x41", "\x83\x61"));
}

// Five lines in two files, chosen so that each filter keeps a different set. The lambda below sets
// a filter, waits until it has run over the lines and returns what is left.
TEST(ViewerFilter, EachPartOfTheFilter)
{
    Harness harness;
    const std::string a = Start("20240131_090000", "notepad.exe", 1, "C:\\Windows\\notepad.exe C:\\\x95\x5C.txt");
    const std::string b = Start("20240131_090100", "conhost.exe", 2, "\\??\\C:\\Windows\\system32\\conhost.exe");
    const std::string c = End("20240131_090200", "notepad.exe", 1, "C:\\Windows\\notepad.exe C:\\\x95\x5C.txt");
    // Its command line holds the byte 5C only as the second half of a character, so a search for a
    // backslash must leave this line out.
    const std::string d = Start("20240131_090300", "calc.exe", 3, "\x95\x5C\x8E\xA6");
    const std::string e = "broken \\ line\r\n";
    harness.files->Write("/logs/one/Vigilo.log", a + b + c);
    harness.files->Write("/logs/two/Vigilo.log", d + e);
    harness.model->Open({TestPath("/logs")});
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == 5 && harness.AllFollowing(); }));
    const auto rows = [&](log_view::Filter filter) {
        // Clearing first matters: the reset and finished updates of the previous filter would
        // otherwise satisfy the wait at once, and the old rows would be returned.
        harness.updates.clear();
        harness.model->SetFilter(std::move(filter));
        // A new filter's rows come as a new list; done once every line was tried.
        EXPECT_TRUE(harness.WaitFor([&] {
            // Both parts are needed. The reset shows that the new list has begun, and the last
            // update's mark shows that no lines are still to be tried.
            return std::any_of(harness.updates.begin(), harness.updates.end(), [](const auto& u) { return u.reset; })
                && harness.updates.back().filterDone;
        }));
        return harness.Lines();
    };
    using Lines = std::vector<std::string>;
    const auto line = WithoutLineEnd;
    // Merged by time: d (09:03) after c (09:02); e takes its predecessor's time.
    EXPECT_EQ(harness.Lines(), (Lines{line(a), line(b), line(c), line(d), line(e)}));
    EXPECT_EQ(rows({.text = "NOTEPAD"}), (Lines{line(a), line(c)})) << "name or command line, without case";
    // The unreadable line has no name or command line, so it can match by its raw text alone.
    EXPECT_EQ(rows({.text = "\\"}), (Lines{line(a), line(b), line(c), line(e)}))
        << "a backslash: never the second byte of 表, and unreadable lines by their raw text";
    // The kinds are a bit mask, with the bit for a kind at the position of its enum value.
    EXPECT_EQ(rows({.kinds = 1 << static_cast<int>(LineKind::End)}), (Lines{line(c)})) << "kinds";
    // The range takes in 09:01:00 and stops before 09:03:00, so the line at exactly 09:03:00 is
    // out, and with it the unreadable line that borrowed its time.
    EXPECT_EQ(rows({.from = log_view::FromCivil({2024, 1, 31, 9, 1, 0}), .to = log_view::FromCivil({2024, 1, 31, 9, 3, 0})}),
              (Lines{line(b), line(c)}))
        << "a time range, its end excluded";
    // Names are compared without case. The unreadable line has no name to hide and stays.
    EXPECT_EQ(rows({.hiddenNames = {"CONHOST.exe"}}), (Lines{line(a), line(c), line(d), line(e)})) << "hidden names";
    // The flags go by source index. The list has one entry, which hides the first file; the second
    // lies beyond its end and stays visible.
    EXPECT_EQ(rows({.hiddenSources = {true}}), (Lines{line(d), line(e)})) << "a hidden source";
    // A filter replaces the one before it rather than adding to it, so an empty one brings back
    // the lines hidden so far.
    EXPECT_EQ(rows({}), (Lines{line(a), line(b), line(c), line(d), line(e)})) << "no filter";
    const auto sources = harness.model->Sources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[1].unreadableLines, 1u);
}

// Lines of one second from several files: each file's lines of that second
// together, the files in their order; a line filtered out between two of
// one second splits them, and a file whose clock went back keeps its order.
TEST(ViewerMerge, EqualTimesAndAClockSetBack)
{
    // The first file holds three lines of 09:00:00, then 09:05 and, after the clock went back,
    // 09:01. The second holds 09:00:00 and 09:02.
    Harness harness;
    const std::string a = Start("20240131_090000", "a.exe", 1);
    const std::string b = Start("20240131_090000", "conhost.exe", 2);
    const std::string c = Start("20240131_090000", "c.exe", 3);
    const std::string d = Start("20240131_090500", "d.exe", 4);
    const std::string e = Start("20240131_090100", "e.exe", 5);
    const std::string f = Start("20240131_090000", "f.exe", 6);
    const std::string g = Start("20240131_090200", "g.exe", 7);
    harness.files->Write("/logs/one/Vigilo.log", a + b + c + d + e);
    harness.files->Write("/logs/two/Vigilo.log", f + g);
    harness.model->Open({TestPath("/logs")});
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == 7 && harness.AllFollowing(); }));
    using Lines = std::vector<std::string>;
    const auto line = WithoutLineEnd;
    // The first file's three lines of the shared second come before the second file's. Then 09:02
    // goes before 09:05, and the 09:01 line stays behind 09:05, because order within a file
    // outranks time.
    EXPECT_EQ(harness.Lines(), (Lines{line(a), line(b), line(c), line(f), line(g), line(d), line(e)}));
    // The list was already built once when the files were opened, so its updates must go before
    // the wait below looks for a reset.
    harness.updates.clear();
    harness.model->SetFilter({.hiddenNames = {"conhost.exe"}});
    ASSERT_TRUE(harness.WaitFor([&] {
        return std::any_of(harness.updates.begin(), harness.updates.end(), [](const auto& u) { return u.reset; })
            && harness.updates.back().filterDone;
    }));
    // With the middle line hidden, the other two of the first file still both come before the
    // second file's line of that second.
    EXPECT_EQ(harness.Lines(), (Lines{line(a), line(c), line(f), line(g), line(d), line(e)}));
}

// One model follows one path through growth, cutting, replacement and deletion without being
// opened again. The steps build on each other, since each starts from the file the previous one
// left, so their order matters.
TEST(ViewerFollow, GrowsCutReplacedDeleted)
{
    Harness harness;
    const std::string path = "/logs/Vigilo.log";
    const std::string first = Start("20240131_090000", "a.exe", 1);
    const std::string second = End("20240131_090001", "a.exe", 1);
    const std::string third = Start("20240131_090002", "b.exe", 2);
    harness.files->Write(path, first);
    harness.model->Open({TestPath(path)});
    using Lines = std::vector<std::string>;
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == 1; }));
    EXPECT_EQ(harness.model->GetRow(0).lifetime, Lifetime::Running);
    // Drops the updates from opening the file, so that a reset found further down can come only
    // from the growth.
    harness.updates.clear();

    // The ten bytes of the third line are its five-byte prefix and the first five digits of its
    // time. Two rows are expected, not three, as those bytes have no line end yet.
    harness.files->Append(path, second + third.substr(0, 10));
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == 2; }));
    EXPECT_EQ(harness.model->GetRow(0).lifetime, Lifetime::Paired) << "the start settled when its end came";
    harness.files->Append(path, third.substr(10));
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == 3; }));
    EXPECT_EQ(harness.Lines(), (Lines{WithoutLineEnd(first), WithoutLineEnd(second), WithoutLineEnd(third)}))
        << "a half line waits for its line end";
    // This has to stand before the cut below, because it speaks for the appends alone.
    EXPECT_FALSE(std::any_of(harness.updates.begin(), harness.updates.end(), [](const auto& u) { return u.reset; }))
        << "growth appends rows, it does not read the file anew";

    // This line is 32 bytes long, the same as the first one the file held.
    const std::string other = Start("20240131_100000", "c.exe", 3);
    harness.files->Cut(path, 0);
    harness.files->Append(path, other);
    // Waits for the text itself, because a count alone would not show which line the row holds.
    ASSERT_TRUE(harness.WaitFor([&] { return harness.Lines() == Lines{WithoutLineEnd(other)}; }))
        << "cut, then grown again: read from its start";

    const std::string replaced = Start("20240131_110000", "d.exe", 4) + Start("20240131_110001", "e.exe", 5);
    harness.files->Write(path, replaced);
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == 2; })) << "replaced by another file";
    // Its first line is as long as the old file: only the identity tells.
    EXPECT_EQ(harness.Lines(), (Lines{WithoutLineEnd(Start("20240131_110000", "d.exe", 4)),
                                      WithoutLineEnd(Start("20240131_110001", "e.exe", 5))}));

    // Cut and grown past its old size between two looks: the old last line end is gone.
    const std::string longer = Start("20240131_120000", "long-name.exe", 6) + Start("20240131_120001", "f.exe", 7)
        + Start("20240131_120002", "g.exe", 8);
    harness.files->Cut(path, 0);
    harness.files->Append(path, longer);
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == 3; }));
    EXPECT_EQ(harness.Lines()[0], WithoutLineEnd(Start("20240131_120000", "long-name.exe", 6)));

    harness.files->Delete(path);
    // The deleted file loses its rows but keeps its place among the sources, now marked missing.
    ASSERT_TRUE(harness.WaitFor([&] {
        return harness.model->RowCount() == 0 && harness.model->Sources()[0].state == log_view::SourceState::Missing;
    })) << "deleted";
    // Writing the path again is enough to bring the rows back; Open is not called a second time.
    harness.files->Write(path, first);
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == 1; })) << "made again";
}

// A log larger than the tail read first: its older part is put before the
// tail, and the pairs that span the two are found.
TEST(ViewerIndex, TailFirstThenTheOlderPart)
{
    Harness harness;
    // The start at the very beginning belongs to the end at the very end, so the pair can be found
    // only after the older part has been read.
    std::string log = Start("20240131_080000", "long.exe", 99);
    std::vector<std::string> expected = {WithoutLineEnd(log)};
    for (int i = 0; i < 60000; ++i) {
        // Ids begin at 1000 and do not repeat, so none of these starts can take the end meant for
        // id 99.
        const std::string line = Start("20240131_090000", "p" + std::to_string(i) + ".exe", 1000 + i);
        log += line;
        expected.push_back(WithoutLineEnd(line));
    }
    log += "not a line\r\n";
    const std::string end = End("20240131_100000", "long.exe", 99);
    log += end;
    expected.push_back("not a line");
    expected.push_back(WithoutLineEnd(end));
    // Guards the test itself: a log small enough to be read in one go would never show the older
    // part arriving later.
    ASSERT_GT(log.size(), 2u << 20);
    harness.files->Write("/logs/Vigilo.log", log);
    harness.model->Open({TestPath("/logs/Vigilo.log")});
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() > 0; }));
    // The number of rows when the first ones are seen. The updates are cleared right after, so
    // those counted at the end should be the rows added since.
    const std::size_t tailRows = harness.model->RowCount();
    harness.updates.clear();
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == expected.size() && harness.AllFollowing(); }));
    const auto first = harness.model->GetRow(0);
    EXPECT_EQ(first.lifetime, Lifetime::Paired);
    // From 08:00:00 to 10:00:00 is 7200 seconds, with the start and the end read in different
    // parts.
    EXPECT_EQ(first.duration, 7200);
    EXPECT_EQ(harness.model->PartnerRow(0), expected.size() - 1);
    EXPECT_EQ(harness.model->Sources()[0].unreadableLines, 1u);
    // Equal to the file's size once the older part is in, so no bytes between the two parts were
    // left out.
    EXPECT_EQ(harness.model->Sources()[0].indexedBytes, log.size());
    // A sample of rows, each read as the screen would: asked, then given.
    for (std::size_t i = 0; i < expected.size(); i += i + 1 == expected.size() ? 1 : std::min<std::size_t>(997, expected.size() - 1 - i)) {
        // The index moves by 997 and the last step is shortened to land on the final row: of 60003
        // rows, 59820 is followed by 60002. From there the step is 1, which ends the loop; the
        // shortened step would be 0 and repeat for ever.
        log_view::Row row;
        // A row's text may not be there at the first call, so the row is asked for again until it
        // says that its text is ready.
        ASSERT_TRUE(harness.WaitFor([&] {
            row = harness.model->GetRow(i);
            return row.textReady;
        }));
        EXPECT_EQ(row.raw, expected[i]) << i;
    }
    std::size_t before = 0;
    for (const auto& update : harness.updates) {
        EXPECT_FALSE(update.reset) << "the older part comes as rows put before, not as a new list";
        before += update.insertedBefore;
    }
    // The rows seen first and those put before them must add up to the whole, so none is announced
    // twice or left out.
    EXPECT_EQ(tailRows + before, expected.size());
}

TEST(ViewerSources, AHungFileHoldsBackNoOther)
{
    // Two users' logs lie below one shared folder, and reads of one file can be made to hang. The
    // test follows the other file meanwhile, lets the first one answer, and at last destroys the
    // model while a read is still held up.
    Harness harness;
    harness.files->Write("/share/alice/AppData/Roaming/Vigilo.log", Start("20240131_090000", "a.exe", 1));
    harness.files->Write("/share/bob/AppData/Roaming/Vigilo.log", Start("20240131_090001", "b.exe", 2));
    // Has to come before Open, so that not even the first read of this file returns.
    harness.files->Hang("/share/alice/AppData/Roaming/Vigilo.log", true);
    harness.model->Open({TestPath("/share")});
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == 1; }));
    harness.files->Append("/share/bob/AppData/Roaming/Vigilo.log", End("20240131_090002", "b.exe", 2));
    // Both rows are from the file that answers. The hung one must be shown as waiting, not as
    // missing or failed.
    ASSERT_TRUE(harness.WaitFor([&] {
        const auto sources = harness.model->Sources();
        return harness.model->RowCount() == 2 && sources[0].state == log_view::SourceState::Waiting;
    })) << "bob's file followed while alice's reads do not return";
    const auto sources = harness.model->Sources();
    EXPECT_EQ(sources[0].label, L"alice");
    EXPECT_EQ(sources[1].label, L"bob");
    EXPECT_EQ(sources[1].state, log_view::SourceState::Following);

    harness.files->Hang("/share/alice/AppData/Roaming/Vigilo.log", false);
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == 3; })) << "alice's lines once it answers";
    // The late line is the oldest of the three, at 09:00:00, so it goes in as row 0, ahead of rows
    // already shown.
    EXPECT_EQ(harness.model->GetRow(0).source, 0u);

    // The model goes away while a read hangs: it does not wait for it.
    harness.files->Hang("/share/bob/AppData/Roaming/Vigilo.log", true);
    // Without a line end this byte makes no row.
    harness.files->Append("/share/alice/AppData/Roaming/Vigilo.log", "x");
    // The outcome is not asserted; the wait is there so that a read is held up by the time the
    // model is destroyed.
    harness.WaitFor([&] { return harness.model->Sources()[1].state == log_view::SourceState::Waiting; });
    harness.model.reset();
    // Lets the held read return after the model is gone, so it must not need the model any more.
    harness.files->Hang("/share/bob/AppData/Roaming/Vigilo.log", false);
}

// Only the few characters the tests use: the program decodes with Windows'.
std::string TestDecode(std::string_view shiftJis)
{
    std::string utf8;
    for (std::size_t i = 0; i < shiftJis.size(); ++i) {
        // At the last byte substr gives a single character, which cannot equal the pair, so the
        // end of the text needs no check of its own.
        if (shiftJis.substr(i, 2) == "\x95\x5C") {
            utf8 += "表";
            // Skips the second byte, which would otherwise be copied as a backslash after the
            // character.
            ++i;
        } else {
            // Copying byte by byte is right for ASCII alone; a test with other Japanese characters
            // needs them added here.
            utf8 += shiftJis[i];
        }
    }
    return utf8;
}

TEST(ViewerExport, CsvQuotingTable)
{
    // Sets no time, name or id. The expected rows show them all the same, so they have to be taken
    // from the raw text.
    const auto row = [](LineKind kind, Lifetime lifetime, log_view::LogSeconds duration, std::string raw) {
        log_view::RowFields fields;
        fields.row.kind = kind;
        fields.row.lifetime = lifetime;
        fields.row.duration = duration;
        fields.row.raw = std::move(raw);
        fields.row.textReady = true;
        return fields;
    };
    const struct {
        log_view::RowFields fields;
        // Six columns: time, kind, name, id, duration, command line. The duration is in seconds,
        // 3725 for a pair, or words where there is none. A stop line leaves the last four empty,
        // and an unreadable line puts its raw text in the last.
        const char* csv;
        const char* why;
    } cases[] = {
        {row(LineKind::Start, Lifetime::Paired, 3725,
             WithoutLineEnd(Start("20240131_090002", "a,b.exe", 77, "\"C:\\Tools\\a,b.exe\" -x \x95\x5C"))),
            "2024/01/31 09:00:02,起動,\"a,b.exe\",77,3725,\"\"\"C:\\Tools\\a,b.exe\"\" -x 表\"\r\n",
            "commas and quotes quoted, quotes doubled, 表 decoded, seconds"},
        {row(LineKind::End, Lifetime::NoStart, 0, WithoutLineEnd(End("20240131_090002", "x.exe", 5, "")) ),
            "2024/01/31 09:00:02,終了,x.exe,5,開始不明,\r\n", "an end without its start, no command line"},
        {row(LineKind::Start, Lifetime::Running, 0, WithoutLineEnd(Start("20240131_090002", "x.exe", 5, "a\tb"))),
            "2024/01/31 09:00:02,起動,x.exe,5,実行中,a\tb\r\n", "a TAB needs no quotes"},
        {row(LineKind::Stop1, Lifetime::None, 0, WithoutLineEnd(Stop1("20240131_180000"))),
            "2024/01/31 18:00:00,停止1,,,,\r\n", "a stop line"},
        {row(LineKind::Unreadable, Lifetime::None, 0, "half \"line"), ",解析できない行,,,,\"half \"\"line\"\r\n",
            "an unreadable line: its raw text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_view::CsvRow(c.fields, false, TestDecode), c.csv) << c.why;
    }
    // Asking for the source adds a seventh column with its label, quoted by the same rule because
    // of the comma.
    log_view::RowFields located = row(LineKind::Stop2, Lifetime::None, 0, WithoutLineEnd(Stop2("20240131_180000")));
    located.sourceLabel = "se,to";
    EXPECT_EQ(log_view::CsvRow(located, true, TestDecode), "2024/01/31 18:00:00,停止2,,,,,\"se,to\"\r\n");
    // The command line's TAB becomes a space here, as a TAB would start another column; the CSV
    // row above keeps it.
    EXPECT_EQ(log_view::TabRow(cases[2].fields, false, TestDecode), "2024/01/31 09:00:02\t起動\tx.exe\t5\t実行中\ta b\r\n");
}

TEST(ViewerExport, TheFilteredRowsWithHeaderAndTheCopiedRows)
{
    Harness harness;
    harness.files->Write("/logs/Vigilo.log", Start("20240131_090000", "a.exe", 1, "a \x95\x5C")
                                                 + End("20240131_090003", "a.exe", 1, "a \x95\x5C") + Stop2("20240131_090004"));
    harness.model->Open({TestPath("/logs/Vigilo.log")});
    // The mask 3 sets the two lowest bits, which stand for starts and ends, so the stop line is
    // filtered out and two of three rows remain.
    harness.model->SetFilter({.kinds = 3});
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == 2 && harness.AllFollowing(); }));
    std::string csv;
    // Success is reported as an empty string, so the waiting value has to be some other text.
    std::string error = "not done";
    std::string copied = "not done";
    // Guards the two results, which are set in callbacks and polled by the wait below. The CSV
    // text is not under it and is read only after the closing callback has been seen.
    std::mutex mutex;
    harness.model->ExportCsv(
        TestDecode, [&](std::string_view chunk) { csv += chunk; },
        [&](std::string message) {
            std::lock_guard lock(mutex);
            error = std::move(message);
        });
    // The index counts the filtered rows, so 1 is the end line.
    harness.model->CopyRows({1}, TestDecode, [&](std::string text) {
        std::lock_guard lock(mutex);
        copied = std::move(text);
    });
    ASSERT_TRUE(harness.WaitFor([&] {
        std::lock_guard lock(mutex);
        return error != "not done" && copied != "not done";
    }));
    EXPECT_EQ(error, "");
    // The export begins with the UTF-8 byte order mark and a header line, and the filter leaves no
    // trace of the stop line.
    EXPECT_EQ(csv, "\xEF\xBB\xBF日時,種別,名前,PID,稼働時間,コマンドライン\r\n"
                   "2024/01/31 09:00:00,起動,a.exe,1,3,a 表\r\n"
                   "2024/01/31 09:00:03,終了,a.exe,1,3,a 表\r\n");
    // Copied rows are separated by TABs and come without mark or header.
    EXPECT_EQ(copied, "2024/01/31 09:00:03\t終了\ta.exe\t1\t3\ta 表\r\n");
}

TEST(ViewerActivity, StartsAndRunningPerBucket)
{
    Harness harness;
    harness.files->Write("/logs/Vigilo.log", Start("20240131_090000", "a.exe", 1) + Start("20240131_090130", "b.exe", 2)
                                                 + End("20240131_090250", "a.exe", 1));
    harness.model->Open({TestPath("/logs/Vigilo.log")});
    ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == 3 && harness.AllFollowing(); }));
    const auto from = log_view::FromCivil({2024, 1, 31, 9, 0, 0});
    std::vector<log_view::ActivityBucket> buckets;
    ASSERT_TRUE(harness.WaitFor([&] {
        // Four minutes in four parts, so 60 seconds each. The call is repeated until the parts are
        // there.
        buckets = harness.model->Activity(from, from + 240, 4);
        return buckets.size() == 4;
    }));
    const std::uint32_t started[] = {1, 1, 0, 0};
    // A process counts in a bucket if it ran during some part of it: b begins halfway through the
    // second, and a ends ten seconds before the third is over.
    const std::uint32_t running[] = {1, 2, 2, 1};  // a until 09:02:50; b still running
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(buckets[i].start, from + 60 * static_cast<log_view::LogSeconds>(i));
        EXPECT_EQ(buckets[i].started, started[i]) << i;
        EXPECT_EQ(buckets[i].running, running[i]) << i;
    }
}

// A log in a user's roaming folder is labelled with the folder above AppData, whatever the case
// and whichever slash is used; elsewhere the file's own name serves.
TEST(ViewerSources, LabelTable)
{
    EXPECT_EQ(log_view::SourceLabel(TestPath("\\\\server\\share\\tanaka\\AppData\\Roaming\\Vigilo.log")), L"tanaka");
    EXPECT_EQ(log_view::SourceLabel(TestPath("/srv/share/tanaka/appdata/roaming/Vigilo.log")), L"tanaka");
    EXPECT_EQ(log_view::SourceLabel(TestPath("C:\\logs\\build1.log")), L"build1.log");
}

}  // namespace
