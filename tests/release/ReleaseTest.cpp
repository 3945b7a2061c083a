/*
 * Tests the unpacked release on Windows: the version resources of its programs, the Japanese
 * guide, and a real run of the panel and the monitor. The fixture takes the folders and the
 * version from the environment, and the version is what the resources and the guide's history are
 * compared with. The guide is read as bytes for its encoding and line ends, and as UTF-16 text for
 * its phrases and history. The last test starts real processes and deletes the user's log first.
 */
#include "FileText.h"
#include "PanelHarness.h"
#include "SpecialFolder.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

// Checks the release as a user receives it: check-release unpacks the zip
// into RELEASE_DIR, VigiloCheck's zip into RELEASE_CHECK_DIR, and passes the
// version read from the zip's name as RELEASE_VERSION.

namespace {

// An unset variable gives an empty string, which SetUp treats the same as one set to nothing.
std::wstring Environment(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

class Release : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = Environment(L"RELEASE_DIR");
        version_ = Environment(L"RELEASE_VERSION");
        checkFolder_ = Environment(L"RELEASE_CHECK_DIR");
        // A fatal failure in SetUp keeps the test's body from running, so the tests can rely on
        // three non-empty values.
        ASSERT_FALSE(folder_.empty() || version_.empty() || checkFolder_.empty())
            << "run through tests/release/check-release";
    }

    std::wstring PathOf(const std::wstring& name) const { return folder_ + L"\\" + name; }
    // major.minor.patch, and what follows it ("-dirty" or nothing).
    std::wstring Numbers() const { return version_.substr(0, version_.find(L'-')); }
    // For "1.2.3-dirty" Numbers() is "1.2.3" and this is "-dirty". Without a hyphen, find gives
    // npos, Numbers() is the whole version and this is empty.
    std::wstring Suffix() const { return version_.substr(Numbers().size()); }

    std::wstring folder_;
    std::wstring checkFolder_;
    std::wstring version_;  // as in the zip's name: major.minor.patch, "-dirty" from a tree with uncommitted changes
};

// The version resource's fixed part and its Japanese strings.
class VersionResource {
public:
    // Reads the whole resource into block_ once; the other methods look things up in it. When the
    // file or its resource cannot be read the block is left empty, which is what Found() reports.
    explicit VersionResource(const std::wstring& path)
    {
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
        block_.resize(size);
        if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block_.data())) {
            block_.clear();
        }
    }

    // To be checked before FileVersion or ProductVersion, which use the fixed part without a test
    // for null.
    bool Found() const { return !block_.empty(); }

    // major.minor.patch.build of the fixed file version.
    std::array<WORD, 4> FileVersion() const
    {
        const VS_FIXEDFILEINFO* fixed = Fixed();
        return {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS)};
    }

    std::array<WORD, 4> ProductVersion() const
    {
        const VS_FIXEDFILEINFO* fixed = Fixed();
        return {HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS)};
    }

    std::wstring String(const wchar_t* key) const
    {
        // The strings are filed under language and code page in hexadecimal: 0411 is Japanese and
        // 04B0 is 1200, Unicode. A resource compiled under another pair is not found here, even if
        // its strings are right.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\041104B0\\") + key;
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block_.data(), query.c_str(), &value, &length) || !value) {
            // A text that no expected value equals, so a missing string fails its comparison and
            // shows as missing in the message.
            return L"(missing)";
        }
        // The value points into block_ and ends in a null; the returned string is a copy that may
        // outlive this object.
        return static_cast<const wchar_t*>(value);
    }

private:
    // The query "\\" names the root of the resource, the fixed part. The pointer leads into
    // block_, so it is good only as long as this object lives.
    const VS_FIXEDFILEINFO* Fixed() const
    {
        void* fixed = nullptr;
        UINT length = 0;
        VerQueryValueW(block_.data(), L"\\", &fixed, &length);
        return static_cast<const VS_FIXEDFILEINFO*>(fixed);
    }

    std::vector<BYTE> block_;
};

// A program of the release, with the description its version resource must carry.
struct Program {
    const wchar_t* file;
    const wchar_t* description;
    bool inCheckZip;  // only in VigiloCheck's zip
};

const Program kPrograms[] = {
    {L"Vigilo.exe", L"プロセス起動終了監視", false},
    {L"Tillaro.exe", L"プロセス起動終了監視システムコントロール", false},
    {L"VigiloView.exe", L"プロセス起動終了ログビューアー", false},
    {L"VigiloCheck.exe", L"プロセス起動終了監視の動作確認", true},
};

TEST_F(Release, ProgramsCarryTheVersionOfTheZipsName)
{
    unsigned major = 0, minor = 0, patch = 0;
    // Scanning ends after the third number, so a suffix such as "-dirty" does no harm. A name with
    // fewer than three numbers stops the test here.
    ASSERT_EQ(swscanf(version_.c_str(), L"%u.%u.%u", &major, &minor, &patch), 3)
        << testing::PrintToString(version_);
    // The fourth number, the build, is 0 in each program; the resource has four places where the
    // zip's name has three.
    const std::array<WORD, 4> expected = {static_cast<WORD>(major), static_cast<WORD>(minor),
                                          static_cast<WORD>(patch), 0};

    for (const Program& program : kPrograms) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(program.file)));
        const VersionResource resource(
            program.inCheckZip ? checkFolder_ + L"\\" + program.file : PathOf(program.file));
        ASSERT_TRUE(resource.Found()) << "no version resource, error " << GetLastError();
        EXPECT_EQ(resource.FileVersion(), expected);
        EXPECT_EQ(resource.ProductVersion(), expected);

        const struct {
            const wchar_t* key;
            std::wstring value;
        } strings[] = {
            {L"FileVersion", Numbers() + L".0" + Suffix()},
            {L"ProductVersion", version_},
            {L"ProductName", L"Vigilo"},
            {L"FileDescription", program.description},
            {L"OriginalFilename", program.file},
        };
        for (const auto& s : strings) {
            EXPECT_EQ(resource.String(s.key), s.value) << testing::PrintToString(std::wstring(s.key));
        }
    }
}

TEST_F(Release, GuideIsUtf8WithByteOrderMarkAndCrLf)
{
    const std::string bytes = ReadFileText(PathOf(L"guide-ja.txt"));
    ASSERT_GT(bytes.size(), 3u) << "no guide-ja.txt in the zip";
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF") << "Notepad of Windows 10 before 1903 reads a file without it as ANSI";
    // With no output buffer the call only counts the characters needed. MB_ERR_INVALID_CHARS makes
    // it return 0 at a malformed sequence; without the flag bad bytes would be replaced and the
    // check would pass.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                           nullptr, 0);
    EXPECT_GT(length, 0) << "not valid UTF-8";
    // Visits each LF and looks at the byte before it. The test for at > 0 comes first because an
    // LF at the very start has no byte before it. ASSERT ends at the first bad line, so a guide
    // saved with LF alone gives one message rather than hundreds.
    for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && bytes[at - 1] == '\r') << "a line ends in LF alone at byte " << at
                                                     << ": older Notepads show it joined to the next";
    }
}

// The guide as UTF-16, with its byte order mark still there as the first character. A file that
// reads as empty gives an empty text.
std::wstring GuideText(const std::wstring& path)
{
    const std::string bytes = ReadFileText(path);
    // One wide character per byte is always enough: UTF-8 takes one to three bytes for one UTF-16
    // unit and four bytes for two. The resize then cuts the text to the length really written.
    std::wstring text(bytes.size(), L'\0');
    text.resize(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                                    static_cast<int>(text.size())));
    return text;
}

// Phrases are searched for as plain substrings. A leading line feed ties a phrase to the start of
// a line, and a closing "\r\n" to its end, so a panel message must stand on a line of its own,
// indented by two spaces, and not merely occur in a sentence.
TEST_F(Release, GuideNamesTheLogAndWhatTheUserSees)
{
    const std::wstring text = GuideText(PathOf(L"guide-ja.txt"));
    ASSERT_FALSE(text.empty());
    const struct {
        const wchar_t* phrase;
        const char* why;
    } phrases[] = {
        {L"%APPDATA%\\Vigilo.log", "where the log is"},
        {L"\n  起動,", "an example of a start line"},
        {L"\n  終了,", "an example of an end line"},
        {L"\n  停止1,", "an example of a stop line at session end"},
        {L"\n  停止2,", "an example of a stop line at a close request"},
        {L"Shift-JIS", "the log's encoding"},
        {L"「起　動」", "the start button, with its ideographic space"},
        {L"「停　止」", "the stop button"},
        {L"「スタートアップ登録」", "the registration group"},
        {L"パーソナル", "the user's Startup folder"},
        {L"共通", "the all-users Startup folder"},
        {L"「ショートカット登録」", "the registration button"},
        {L"shell:startup", "removing the user's shortcut by hand"},
        {L"shell:common startup", "removing the all-users shortcut by hand"},
        {L"Vigilo.lnk", "the shortcut's name"},
        {L"\n  既に起動済みです\r\n", "panel message"},
        {L"\n  起動していません\r\n", "panel message"},
        {L"\n  停止できませんでした\r\n", "panel message"},
        {L"\n  起動できませんでした\r\n", "panel message"},
        {L"\n  ショートカットの作成に失敗しました\r\n", "panel message"},
        {L"\n  終わりです\r\n", "monitor message"},
        {L"WMI", "the monitor's error box"},
        {L"「許可する」", "unblocking the downloaded zip before extracting it"},
        {L"C:\\Tools", "a folder every user can read, for the all-users shortcut"},
        {L"失われません", "a log held by another program delays lines, loses none"},
        {L"Vigilo.log.journal", "where every line is kept until the log holds it, for the next monitor too"},
        {L"\n動作環境\r\n", "the requirements' section"},
        {L"アンインストール", "how to remove the programs"},
        {L"\n免責事項\r\n", "the disclaimer's section"},
        {L"\n著作権・ライセンス\r\n", "the copyright and licence's section"},
        {L"MIT ライセンス", "the licence's name"},
        {L"LICENSE.txt", "the licence's file in the zip"},
        {L"SHA256SUMS", "the checksums to check a download against"},
        {L"Get-FileHash", "checking a download with PowerShell"},
        {L"certutil -hashfile", "checking a download on an older system"},
        {L"check.cmd", "checking the programs on the user's own Windows"},
        {L"VigiloCheck-report.txt", "where that check's report is"},
        {L"Ctrl+C", "a check ended half-way puts the Startup folder back"},
        {L"%LOCALAPPDATA%\\VigiloCheck", "where a check's record of the Startup folder waits for the next run"},
        {L"idle_floor.exe", "what the check's figures are measured against"},
        {L"design_floor.exe", "the floor of all that the monitor's design holds"},
        {L"VigiloView.exe", "the viewer"},
        {L"「CSV に書き出す」", "the viewer's export"},
        {L"%APPDATA%\\VigiloView.ini", "where the viewer keeps the names it hides, never beside the program"},
    };
    for (const auto& p : phrases) {
        EXPECT_NE(text.find(p.phrase), std::wstring::npos) << p.why << ": " << testing::PrintToString(std::wstring(p.phrase));
    }
}

// Splits at CR LF and drops the separators. A text that ends in CR LF gives a last empty line, and
// an empty text gives one empty line, so the result is never empty.
std::vector<std::wstring> Lines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    for (std::size_t at = 0; at <= text.size();) {
        // After the last separator find gives npos, which min turns into the text's end. The next
        // position is then past the size and ends the loop: "a\r\nb" gives "a" from 0 to 1 and "b"
        // from 3 to 4, then 6 stops.
        const std::size_t end = std::min(text.find(L"\r\n", at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// major.minor.patch as a whole line, or nothing.
std::optional<std::array<unsigned, 3>> VersionLine(const std::wstring& line)
{
    std::array<unsigned, 3> version{};
    int used = 0;
    // %n stores how many characters were read, so "1.2.3" passes with 5 while "1.2.3 beta" does
    // not match its length. The digit test refuses the leading space or sign that %u would skip or
    // accept. An empty line fails the scan first, so front() is never called on it.
    if (swscanf(line.c_str(), L"%u.%u.%u%n", &version[0], &version[1], &version[2], &used) != 3 ||
        static_cast<std::size_t>(used) != line.size() || !iswdigit(line.front())) {
        return std::nullopt;
    }
    return version;
}

// The history's versions, newest first: this release's on top, down to the
// first release that users have.
TEST_F(Release, GuideHistoryBeginsWithThisVersionNewestFirst)
{
    const std::vector<std::wstring> lines = Lines(GuideText(PathOf(L"guide-ja.txt")));
    // A heading is a line whose next line consists of hyphens only and has at least one. The last
    // line of the text can't be a heading.
    const auto underlined = [&](std::size_t i) {
        return i + 1 < lines.size() && !lines[i + 1].empty() && lines[i + 1].find_first_not_of(L'-') == std::wstring::npos;
    };
    std::size_t heading = 0;
    // The title alone is not enough, as the words may also occur as an ordinary line; the
    // underline is asked for too. If nothing matches, heading ends up at lines.size().
    while (heading < lines.size() && !(lines[heading] == L"更新履歴" && underlined(heading))) {
        ++heading;
    }
    ASSERT_LT(heading, lines.size()) << "no section 更新履歴";
    std::vector<std::array<unsigned, 3>> versions;
    std::wstring first;
    // Starts below the title and its underline, and ends at the next underlined heading, so
    // version numbers in other sections don't count. Lines that are not a bare version are the
    // entries' text and are passed over.
    for (std::size_t i = heading + 2; i < lines.size() && !underlined(i); ++i) {
        if (const auto version = VersionLine(lines[i])) {
            versions.push_back(*version);
            if (first.empty()) {
                first = lines[i];
            }
        }
    }
    ASSERT_FALSE(versions.empty()) << "no version in 更新履歴";
    // Compared with the numbers only, so a build with a suffix still matches its entry.
    EXPECT_EQ(first, Numbers()) << "the newest entry is not this release's";
    // Read from the back the versions must not fall, which means newest first from the top. They
    // are compared as numbers, so 1.10.0 rightly stands above 1.9.0, where text would sort it
    // below.
    EXPECT_TRUE(std::is_sorted(versions.rbegin(), versions.rend())) << "not newest first";
    EXPECT_EQ(versions.back(), (std::array<unsigned, 3>{1, 0, 0})) << "the history does not go back to the first release";
}

// As a user meets it: the panel from the unpacked zip, in a prefix of its own
// where nothing ran before, starts the monitor beside it, which logs a
// program's start, and stops it again.
TEST_F(Release, PanelFromTheZipStartsAndStopsTheMonitor)
{
    const std::wstring log = GetSpecialFolder(CSIDL_APPDATA) + L"\\Vigilo.log";
    // A log left by an earlier run could already hold a start line and satisfy the search below.
    DeleteFileW(log.c_str());
    Panel panel(PathOf(L"Tillaro.exe"));
    ASSERT_TRUE(panel.WaitForLamp(kWhite));
    panel.Click(L"起\u3000動");
    ASSERT_TRUE(panel.WaitForLamp(kRed));
    ASSERT_TRUE(WaitUntil([] { return InstanceLockHeld(); }));

    // Two pings are about a second apart, which keeps cmd.exe alive for roughly that long instead
    // of ending at once.
    const UniqueKernelHandle ping = StartProgram(L"cmd.exe /c ping -n 2 127.0.0.1 >nul");
    WaitForSingleObject(ping.get(), 20000);
    // A start line: "起動," in Shift-JIS, then cmd.exe's.
    EXPECT_TRUE(WaitUntil([&] { return ReadFileText(log).find("\x8B\x4E\x93\xAE,") != std::string::npos; }))
        << "no start line in the log";
    // The commas on both sides make it a whole field, not the end of a path.
    EXPECT_NE(ReadFileText(log).find(",cmd.exe,"), std::string::npos);

    panel.Click(L"停\u3000止");
    EXPECT_TRUE(panel.WaitForLamp(kWhite));
    // The lock is read once, without waiting, so it has to come after the wait for the monitor's
    // process to be gone.
    EXPECT_TRUE(WaitUntil([] { return MonitorProcessIds().empty(); }));
    EXPECT_FALSE(InstanceLockHeld());
}

}  // namespace
