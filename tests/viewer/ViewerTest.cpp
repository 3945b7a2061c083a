/*
 * Runs the real viewer against logs, written by the test itself or by a running monitor, and
 * checks its list, status bar, settings file, export and clipboard. LogFolder is declared before
 * the Viewer in its tests, so that the viewer ends and lets go of the log before the files are
 * deleted. The viewer works in a process of its own, so after an input the tests wait with
 * WaitForRows or WaitUntil for the effect before they read details. The settings file and the
 * clipboard outlive a run, so the tests that depend on their content clear them first.
 */
#include "MonitorHarness.h"
#include "ViewerHarness.h"

#include <commctrl.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A log the test writes itself, in a folder of its own.
class LogFolder {
public:
    explicit LogFolder(const std::wstring& tag) : folder_(TempPathFor(L"viewer-" + tag))
    {
        CreateDirectoryW(folder_.c_str(), nullptr);
        // A log left by a run that was cut short would otherwise be appended to, and the row
        // counts would be off.
        DeleteFileW(Path().c_str());
    }
    LogFolder(const LogFolder&) = delete;
    LogFolder& operator=(const LogFolder&) = delete;
    ~LogFolder()
    {
        DeleteFileW(Path().c_str());
        // RemoveDirectoryW removes only an empty folder, so each file made in it has to be deleted
        // before.
        for (const std::wstring& file : others_) {
            DeleteFileW(file.c_str());
        }
        RemoveDirectoryW(folder_.c_str());
    }

    std::wstring Path() const { return folder_ + L"\\Vigilo.log"; }
    // Creates no file: it gives a path in the folder, clears what an earlier run left there and
    // notes the name for the destructor.
    std::wstring Other(const std::wstring& name)
    {
        others_.push_back(folder_ + L"\\" + name);
        DeleteFileW(others_.back().c_str());
        return others_.back();
    }
    void Append(const std::string& bytes) const { AppendFileText(Path(), bytes); }

private:
    std::wstring folder_;
    std::vector<std::wstring> others_;
};

// One line of the monitor's log, as it writes it.
std::string Line(const std::wstring& text)
{
    return Sjis(text) + "\r\n";
}

// The system's own text for an error code.
std::wstring SystemMessage(DWORD code)
{
    wchar_t text[512] = {};
    // Without IGNORE_INSERTS, a text with placeholders such as %1 would ask for arguments. On
    // failure the zeroed buffer gives an empty string.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 512, nullptr);
    std::wstring message = text;
    // System messages end in a line break, which the status bar's text need not have; with it, a
    // search for the message could fail.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    return message;
}

// One entry a row, as name/kind: "notepad.exe/起動", or "/停止2" for a stop line, which has no name.
// The rows are read one by one and can change meanwhile, so compare within a wait.
std::vector<std::wstring> Names(const Viewer& viewer)
{
    std::vector<std::wstring> names;
    for (int row = 0; row < viewer.RowCount(); ++row) {
        names.push_back(viewer.Text(row, 2) + L"/" + viewer.Text(row, 1));
    }
    return names;
}

TEST(Viewer, ShowsTheLinesAsColumnsWithTheNewestOnTheScreen)
{
    LogFolder log(L"columns");
    std::string bytes;
    // Far more rows than a window shows, so that the newest row on the screen proves the list has
    // scrolled. The four lines that follow make 3004 rows.
    constexpr int kFiller = 3000;
    for (int i = 0; i < kFiller; ++i) {
        bytes += Line(L"起動,20240130_120000,p" + std::to_wstring(i) + L".exe," + std::to_wstring(1000 + i) + L",p.exe");
    }
    // Comes after all the filler starts and before the others: it cuts off the runs of the former,
    // not of the latter.
    bytes += Line(L"停止2,20240130_180000");
    bytes += Line(L"起動,20240131_090002,notepad.exe,4312,C:\\Windows\\notepad.exe C:\\表.txt");
    // A comma in the name and in the command line: the fields cannot be found by splitting at each
    // comma. This start has no end, so it must show as still running.
    bytes += Line(L"起動,20240131_090100,a,b.exe,77,b.exe -x, -y");
    bytes += Line(L"終了,20240131_091544,notepad.exe,4312,C:\\Windows\\notepad.exe C:\\表.txt");
    log.Append(bytes);

    Viewer viewer({log.Path()});
    ASSERT_TRUE(viewer.WaitForRows(kFiller + 4)) << viewer.RowCount() << " rows";
    EXPECT_TRUE(viewer.NewestRowShown());
    const int newest = kFiller + 3;
    // From 09:00:02 to 09:15:44 is 15 minutes 42 seconds. The start's row, two above, must show
    // the same lifetime as the end's.
    EXPECT_EQ(viewer.RowText(newest),
        L"2024/01/31 09:15:44\t終了\tnotepad.exe\t4312\t0:15:42\tC:\\Windows\\notepad.exe C:\\表.txt");
    EXPECT_EQ(viewer.RowText(newest - 1), L"2024/01/31 09:01:00\t起動\ta,b.exe\t77\t実行中\tb.exe -x, -y");
    EXPECT_EQ(viewer.RowText(newest - 2),
        L"2024/01/31 09:00:02\t起動\tnotepad.exe\t4312\t0:15:42\tC:\\Windows\\notepad.exe C:\\表.txt");
    // Time and kind, then four empty columns: name, PID, lifetime and command line.
    EXPECT_EQ(viewer.RowText(newest - 3), L"2024/01/30 18:00:00\t停止2\t\t\t\t");
    // The stop line ended the run of those starts: their ends will never come.
    EXPECT_EQ(viewer.Text(0, 4), L"不明");
    EXPECT_EQ(viewer.StatusText(0), std::to_wstring(kFiller + 4) + L" 行");
    EXPECT_EQ(viewer.StatusText(1), L"解析できない行: 0");
}

TEST(Viewer, LinesItCannotReadAreShownWithTheirTextAndCounted)
{
    LogFolder log(L"unreadable");
    // One good line, then three that cannot be read: no fields at all, a month 13, and a line that
    // breaks off within its time.
    log.Append(Line(L"起動,20240131_090002,notepad.exe,4312,notepad.exe") + "garbage, not a line\r\n"
        + Line(L"終了,20241331_090002,notepad.exe,4312,notepad.exe") + Line(L"起動,20240131_0900"));
    Viewer viewer({log.Path()});
    ASSERT_TRUE(viewer.WaitForRows(4));
    EXPECT_EQ(viewer.Text(0, 1), L"起動");
    const std::wstring raws[] = {L"garbage, not a line", L"終了,20241331_090002,notepad.exe,4312,notepad.exe",
        L"起動,20240131_0900"};
    for (int row = 1; row < 4; ++row) {
        EXPECT_EQ(viewer.Text(row, 1), L"解析できない行") << row;
        // Row 0 is the good line, so row 1 matches raws[0]. The raw text stands in the command
        // line's column.
        EXPECT_EQ(viewer.Text(row, 5), raws[row - 1]) << row;
    }
    // Waited for, because the status bar may be updated later than the rows.
    EXPECT_TRUE(WaitUntil([&] { return viewer.StatusText(1) == L"解析できない行: 3"; })) << viewer.StatusText(1);
}

TEST(Viewer, ALogThatCannotBeOpenedSaysWhyInTheSystemsWords)
{
    LogFolder log(L"held");
    log.Append(Line(L"起動,20240131_090002,notepad.exe,4312,notepad.exe"));
    // Held without any sharing: even a viewer's open with full sharing fails.
    const UniqueFileHandle held(
        CreateFileW(log.Path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    Viewer viewer({log.Path()});
    // Taken from the system at run time, so that the test holds in whatever language the system
    // speaks.
    const std::wstring why = SystemMessage(ERROR_SHARING_VIOLATION);
    // An empty text is found in any string, and the check below would then prove nothing.
    ASSERT_FALSE(why.empty());
    EXPECT_TRUE(WaitUntil([&] {
        // Read once a try, so that both searches look at the same text.
        const std::wstring status = viewer.StatusText(2);
        return status.find(L"開けません") != std::wstring::npos && status.find(why) != std::wstring::npos;
    })) << viewer.StatusText(2);
    EXPECT_EQ(viewer.RowCount(), 0);
}

TEST(Viewer, FiltersByTextKindsAndHiddenNames)
{
    LogFolder log(L"filter");
    log.Append(Line(L"起動,20240131_090000,notepad.exe,100,C:\\Windows\\notepad.exe")
        // 表 is 95 5C in Shift-JIS: its second byte is a backslash's.
        + Line(L"起動,20240131_090001,表示.exe,101,表示.exe /x") + Line(L"起動,20240131_090002,conhost.exe,102,conhost.exe")
        + Line(L"終了,20240131_090003,notepad.exe,100,C:\\Windows\\notepad.exe") + Line(L"停止2,20240131_090004"));
    // Hidden names kept from an earlier run would take rows away before the first check.
    DeleteFileW(SettingsPath().c_str());
    Viewer viewer({log.Path()});
    ASSERT_TRUE(viewer.WaitForRows(5));

    const auto shows = [&](const std::vector<std::wstring>& names) {
        // The cheap count comes first; the texts are read only when it fits. The order of the rows
        // is compared too.
        return WaitUntil([&] { return viewer.RowCount() == static_cast<int>(names.size()) && Names(viewer) == names; },
            10s);
    };
    viewer.SetFilterText(L"NOTEPAD");
    EXPECT_TRUE(shows({L"notepad.exe/起動", L"notepad.exe/終了"})) << "ASCII letters match without case";
    viewer.SetFilterText(L"\\");
    EXPECT_TRUE(shows({L"notepad.exe/起動", L"notepad.exe/終了"})) << "a trail byte 5C is no backslash";
    viewer.SetFilterText(L"表示");
    EXPECT_TRUE(shows({L"表示.exe/起動"}));
    // The filter is emptied before the check boxes are tried, so that each check narrows the full
    // five rows by one means alone.
    viewer.SetFilterText(L"");
    // Unchecks the kind: three of the five rows are starts, which leaves the end and the stop
    // line. The second click below brings them back.
    viewer.ClickCheckBox(L"起動");
    EXPECT_TRUE(shows({L"notepad.exe/終了", L"/停止2"})) << "starts unchecked";
    viewer.ClickCheckBox(L"起動");
    // Capitals against the log's small letters: the names must match without case. Two of five
    // rows go; the stop line has no name to hide and stays.
    viewer.SetHiddenNames({L"CONHOST.EXE", L"表示.exe"});
    EXPECT_TRUE(shows({L"notepad.exe/起動", L"notepad.exe/終了", L"/停止2"})) << "hidden names";
    // An emptied box must bring back all five rows, in the log's order.
    viewer.SetHiddenNames({});
    EXPECT_TRUE(shows({L"notepad.exe/起動", L"表示.exe/起動", L"conhost.exe/起動", L"notepad.exe/終了", L"/停止2"}));
    DeleteFileW(SettingsPath().c_str());
}

TEST(Viewer, HiddenNamesAreKeptForTheNextRunInTheUsersApplicationData)
{
    LogFolder log(L"settings");
    log.Append(Line(L"起動,20240131_090000,notepad.exe,100,notepad.exe")
        + Line(L"起動,20240131_090002,conhost.exe,102,conhost.exe"));
    DeleteFileW(SettingsPath().c_str());
    {
        // The inner scope ends the first viewer before the settings file is read and before the
        // second one starts.
        Viewer viewer({log.Path()});
        ASSERT_TRUE(viewer.WaitForRows(2));
        viewer.SetHiddenNames({L"conhost.exe"});
        // One row left shows that the typed name has taken effect before the viewer is closed.
        EXPECT_TRUE(viewer.WaitForRows(1));
    }
    // Compared byte for byte: the section's heading and one line a name, with no blank line for
    // the Return typed after the last name.
    EXPECT_EQ(ReadFileText(SettingsPath()), "[HiddenNames]\r\nconhost.exe\r\n");
    // The program's path up to its last backslash is its folder; INVALID_FILE_ATTRIBUTES means
    // that no such file is there.
    EXPECT_EQ(GetFileAttributesW((Viewer::ExePath().substr(0, Viewer::ExePath().rfind(L'\\')) + L"\\VigiloView.ini").c_str()),
        INVALID_FILE_ATTRIBUTES) << "never beside the program";
    {
        // Nothing is typed in this run, so a single row can only come from the stored names.
        Viewer viewer({log.Path()});
        ASSERT_TRUE(viewer.WaitForRows(1));
        EXPECT_EQ(viewer.Text(0, 2), L"notepad.exe");
    }
    DeleteFileW(SettingsPath().c_str());
}

TEST(Viewer, ExportsTheFilteredRowsAsCsvThroughTheSaveDialog)
{
    LogFolder log(L"export");
    log.Append(Line(L"起動,20240131_090000,notepad.exe,100,notepad.exe")
        + Line(L"起動,20240131_090100,a,b.exe,77,C:\\表.exe \"a b\", c")
        + Line(L"終了,20240131_091544,a,b.exe,77,C:\\表.exe \"a b\", c"));
    // Any older export is deleted here, so that what is read below comes from this run.
    const std::wstring csv = log.Other(L"export.csv");
    Viewer viewer({log.Path()});
    ASSERT_TRUE(viewer.WaitForRows(3));
    // Matches the two lines of a,b.exe and leaves out notepad.exe, so the export can be checked
    // for filtered rows.
    viewer.SetFilterText(L"b.exe");
    ASSERT_TRUE(viewer.WaitForRows(2));

    viewer.Activate();
    // For letters the virtual-key code is the capital's character code, hence 'S'.
    PressKeys({VK_CONTROL}, 'S');
    HWND dialog = nullptr;
    // The handle is assigned within the condition, so the one that ended the wait is the one used
    // below.
    ASSERT_TRUE(WaitUntil([&] { return (dialog = viewer.Dialog()) != nullptr; })) << "no save dialog";
    HWND name = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (name = FindWindowExW(dialog, nullptr, WC_EDITW, nullptr)) != nullptr
                                    || (name = FindWindowExW(FindWindowExW(dialog, nullptr, WC_COMBOBOXEXW, nullptr),
                                            nullptr, nullptr, nullptr)) != nullptr; }));
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(csv.c_str()));
    // Posted, because a send would not return until the dialog has dealt with the button.
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    // The status text reports the finished export; reading the file earlier could find it missing
    // or half written.
    ASSERT_TRUE(WaitUntil([&] { return viewer.StatusText(2).rfind(L"CSV に書き出しました", 0) == 0; }))
        << viewer.StatusText(2);

    const std::string bytes = ReadFileText(csv);
    ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF") << "UTF-8 with a byte order mark";
    const std::string header = "日時,種別,名前,PID,稼働時間,コマンドライン\r\n";
    EXPECT_EQ(bytes.substr(3, header.size()), header);
    // What follows the three bytes of the mark and the header. The lifetime expected below runs
    // from 09:01:00 to 09:15:44: 14 × 60 + 44 = 884.
    const std::string rows = bytes.substr(3 + header.size());
    // Commas and quotes in a field: quoted, quotes doubled; the lifetime in seconds.
    EXPECT_NE(rows.find(",\"a,b.exe\",77,884,\"C:\\表.exe \"\"a b\"\", c\"\r\n"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("notepad"), std::string::npos) << "only the rows that pass the filter";
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2) << rows;
}

TEST(Viewer, KeysReachTheFilterTheNewestLineThePartnerAndTheClipboard)
{
    LogFolder log(L"keys");
    // Rows 0 and 1 are the starts of notepad.exe and calc.exe, rows 2 and 3 their ends in the same
    // order.
    log.Append(Line(L"起動,20240131_090000,notepad.exe,100,notepad.exe")
        + Line(L"起動,20240131_090001,calc.exe,101,calc.exe") + Line(L"終了,20240131_090100,notepad.exe,100,notepad.exe")
        + Line(L"終了,20240131_090200,calc.exe,101,calc.exe"));
    Viewer viewer({log.Path()});
    ASSERT_TRUE(viewer.WaitForRows(4));
    viewer.Activate();
    const HWND filter = viewer.ControlAfterLabel(L"検索(&S):");

    PressKeys({VK_CONTROL}, VK_END);
    EXPECT_TRUE(WaitUntil([&] { return viewer.FocusedControl() == viewer.List(); }));
    // A search from -1 begins before the first row and gives the first selected one; row 3 is the
    // newest of the four.
    EXPECT_EQ(SendMessageW(viewer.List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 3);

    // Needs the selection that Ctrl+End left on row 3; its partner is the start in row 1.
    PressKeys({VK_CONTROL}, 'J');
    EXPECT_TRUE(WaitUntil([&] {
        return SendMessageW(viewer.List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) == 1;
    })) << "the end of calc.exe leads to its start";

    // Emptied first, so that any text found later was put there by Ctrl+C.
    OpenClipboard(nullptr);
    EmptyClipboard();
    CloseClipboard();
    viewer.SelectRows(0, 1);
    PressKeys({VK_CONTROL}, 'C');
    std::wstring copied;
    // ClipboardText is empty both before the copy and while the clipboard is held by another, so
    // the wait goes on in either case.
    EXPECT_TRUE(WaitUntil([&] { return !(copied = ClipboardText()).empty(); }));
    EXPECT_EQ(std::count(copied.begin(), copied.end(), L'\n'), 2) << "two rows";
    EXPECT_NE(copied.find(L"\tnotepad.exe\t100\t"), std::wstring::npos) << copied;
    EXPECT_NE(copied.find(L"\tcalc.exe\t101\t"), std::wstring::npos) << copied;

    PressKeys({VK_CONTROL}, 'F');
    EXPECT_TRUE(WaitUntil([&] { return viewer.FocusedControl() == filter; }));
    // Tab goes round every control once, back to the filter.
    std::vector<HWND> visited;
    // The focus starts on the filter, so the first Tab is sent regardless; after that, the
    // filter's return ends the loop. Thirty bounds it should the focus never come back.
    for (int i = 0; i < 30 && (visited.empty() || viewer.FocusedControl() != filter); ++i) {
        PressKeys({}, VK_TAB);
        // The viewer handles the key in its own time; read at once, the focus could still be on
        // the previous control.
        Sleep(100);
        visited.push_back(viewer.FocusedControl());
    }
    EXPECT_EQ(visited.back(), filter);
    EXPECT_NE(std::find(visited.begin(), visited.end(), viewer.List()), visited.end());
    EXPECT_NE(std::find(visited.begin(), visited.end(), viewer.ControlByCaption(L"起動")), visited.end());
    EXPECT_NE(std::find(visited.begin(), visited.end(), viewer.ControlAfterLabel(L"隠す名前(&H):")), visited.end());

    PressKeys({}, VK_F5);
    EXPECT_TRUE(viewer.WaitForRows(4)) << "read again";
}

TEST(ViewerWithMonitor, OpensTheMonitorsLogByItselfAndFollowsItFromTheNewestLineOnly)
{
    MonitorHarness monitor(L"Vigilo");
    monitor.StartAndWaitForWatch();
    // The burst makes three events and puts their number, from 0, for {i}: first0.exe to
    // first2.exe.
    monitor.Feed("burst\t3\t__InstanceCreationEvent\tfirst{i}.exe\t20240131090002.000000+540\tfirst{i}.exe\t10\n");
    // The lines must be in the log before the viewer starts, so that it meets them on opening and
    // not while following.
    ASSERT_TRUE(WaitUntil([&] { return monitor.LogLines().size() == 3; }));

    Viewer viewer;
    ASSERT_TRUE(viewer.WaitForRows(3));
    EXPECT_EQ(viewer.Text(2, 2), L"first2.exe");
    // The log has no stop line after this start, so its end may still come.
    EXPECT_EQ(viewer.Text(2, 4), L"実行中") << "its run of the monitor goes on";

    monitor.Feed("burst\t60\t__InstanceCreationEvent\tmore{i}.exe\t20240131090002.000000+540\tmore{i}.exe\t100\n");
    // 3 + 60 rows; the newest has index 62 and the last name of the burst, more59.exe.
    ASSERT_TRUE(viewer.WaitForRows(63));
    EXPECT_EQ(viewer.Text(62, 2), L"more59.exe");
    EXPECT_TRUE(WaitUntil([&] { return viewer.NewestRowShown(); })) << "at the newest line the view follows";

    viewer.ShowRow(0);
    // The view must have left the newest line before the next burst; otherwise the viewer would
    // rightly follow it.
    ASSERT_TRUE(WaitUntil([&] { return viewer.TopRow() == 0; }));
    monitor.Feed("burst\t60\t__InstanceCreationEvent\tlast{i}.exe\t20240131090002.000000+540\tlast{i}.exe\t200\n");
    // 63 + 60 rows have come, and the top row must still be 0.
    ASSERT_TRUE(viewer.WaitForRows(123));
    EXPECT_EQ(viewer.TopRow(), 0) << "elsewhere the view stays";
}

TEST(ViewerWithMonitor, TheMonitorWritesWaitsForAHeldLogAndStopsAsBeforeWhileAViewerHasItOpen)
{
    constexpr size_t kFree = 300;
    constexpr size_t kHeld = 200;
    MonitorHarness monitor(L"Viewed");
    // Opened before the log exists: shown empty and followed until it appears.
    Viewer viewer({monitor.LogPath()});
    // The status must say that there is no log yet, before the monitor starts and creates it.
    EXPECT_TRUE(WaitUntil([&] { return viewer.StatusText(2).find(L"まだありません") != std::wstring::npos; }));
    const HANDLE process = monitor.StartAndWaitForWatch();
    monitor.Feed("burst\t" + std::to_string(kFree)
        + "\t__InstanceCreationEvent\tp{i}.exe\t20240131090002.000000+540\tp{i}.exe\t100\n");
    ASSERT_TRUE(WaitUntil([&] { return monitor.LogLines().size() == kFree; }, 60s)) << monitor.LogLines().size();
    // The viewer has read the log by now, so the next step meets it with the file in use.
    EXPECT_TRUE(viewer.WaitForRows(static_cast<int>(kFree)));

    // Another program (an editor, say) holds the log against writers for a
    // while: the monitor keeps its lines and writes them, in order, after.
    {
        // Sharing for reading lets the viewer read on but shuts writers out. The open itself fails
        // if a handle with write access is still there, or if the viewer's own open does not share
        // reading.
        const UniqueFileHandle held(CreateFileW(monitor.LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held) << "the viewer's open leaves the log to others: " << GetLastError();
        // The names begin again at p0.exe, but the PIDs go on from 400, so each of the 500 lines
        // can be told apart.
        monitor.Feed("burst\t" + std::to_string(kHeld)
            + "\t__InstanceCreationEvent\tp{i}.exe\t20240131090002.000000+540\tp{i}.exe\t" + std::to_string(100 + kFree)
            + "\n");
        // Gives the monitor time to try: the count must still be 300 after it. The end of the
        // scope then lets the log go.
        Sleep(2000);
        EXPECT_EQ(monitor.LogLines().size(), kFree) << "held";
    }
    ASSERT_TRUE(WaitUntil([&] { return monitor.LogLines().size() == kFree + kHeld; }, 60s)) << monitor.LogLines().size();
    const std::vector<std::string> lines = monitor.LogLines();
    for (size_t i = 0; i < kFree + kHeld; ++i) {
        const std::string expected = ",p" + std::to_string(i < kFree ? i : i - kFree) + ".exe," + std::to_string(100 + i) + ",p";
        ASSERT_NE(lines[i].find(expected), std::string::npos) << "line " << i << " in its place: " << lines[i];
    }
    EXPECT_TRUE(viewer.WaitForRows(static_cast<int>(kFree + kHeld)));

    // The panel's stop ends the monitor with every line in the log, none left aside.
    EXPECT_TRUE(MonitorHarness::StopAsThePanelDoes(process));
    // The viewer is still open here, so the stop is checked with a reader on the log. The two
    // files for lines kept aside must be gone.
    EXPECT_EQ(monitor.LogLines().size(), kFree + kHeld);
    EXPECT_EQ(GetFileAttributesW(monitor.PendingPath().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(monitor.BesidePendingPath().c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
