#include "EventLog.h"

#include "FileText.h"
#include "LogFaults.h"
#include "LogPath.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

const std::string kStart = "\x8B\x4E\x93\xAE\x2C";
const std::string kEnd = "\x8F\x49\x97\xB9\x2C";
const std::string kStop1 = "\x92\xE2\x8E\x7E\x31\x2C";
const std::string kStop2 = "\x92\xE2\x8E\x7E\x32\x2C";

// Opens the file as another program would; fails the test when it cannot.
UniqueFileHandle OpenOther(const std::wstring& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING)
{
    UniqueFileHandle file(CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(file) << "CreateFileW failed with " << GetLastError();
    return file;
}

std::string ReadAll(HANDLE file)
{
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read != 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

std::string ReadLog()
{
    const UniqueFileHandle file =
        OpenOther(LogFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    return ReadAll(file.get());
}

// Appends as another program; share mode 0 also proves the writers left the file free.
void AppendAsOther(const std::string& bytes, DWORD disposition = OPEN_EXISTING)
{
    const UniqueFileHandle file = OpenOther(LogFileName, FILE_APPEND_DATA, 0, disposition);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
}

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string LocalStamp()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u%02u%02u_%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
        now.wMinute, now.wSecond);
    return text;
}

bool IsStampShaped(const std::string& stamp)
{
    if (stamp.size() != 15 || stamp[8] != '_') {
        return false;
    }
    for (size_t i = 0; i < stamp.size(); ++i) {
        if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) {
            return false;
        }
    }
    return true;
}

// Runs a writer that must fail; gives its system code, or 0 if it did not throw.
DWORD FailureOf(const std::function<void()>& write, std::wstring* message = nullptr)
{
    try {
        write();
    } catch (const LogIoError& error) {
        if (message != nullptr) {
            *message = error.Message();
        }
        return error.SystemCode();
    }
    return 0;
}

// Each test gets an empty folder of its own with the log path pointing into it.
class EventLogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetACP(), 932u) << "the expected bytes are Shift-JIS";
        static int serial = 0;
        wchar_t temp[MAX_PATH + 1];
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
        folder_ = std::wstring(temp) + L"vigilo-log-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(++serial);
        // A crashed earlier run with the same process id may have left it behind.
        std::filesystem::remove_all(folder_);
        ASSERT_TRUE(std::filesystem::create_directory(folder_));
        LogFileName = folder_ + L"\\Vigilo.log";
    }

    void TearDown() override
    {
        // A refusal keeps the writers off the log for a while: not into the next test.
        std::this_thread::sleep_for(kRetryInterval);
        SetFileAttributesW(LogFileName.c_str(), FILE_ATTRIBUTE_NORMAL);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        LogFileName.clear();
    }

    std::wstring folder_;
};

TEST_F(EventLogFile, LineBytesOfEachKind)
{
    const struct {
        std::function<void()> write;
        std::string prefix;
        std::string rest;
        const char* why;
    } cases[] = {
        {[] { WriteStartLine(4312, L"notepad.exe", L"C:\\表\\メモ帳.exe \"C:\\予定,2024.txt\""); }, kStart,
            ",notepad.exe,4312,C:\\\x95\x5C\\\x83\x81\x83\x82\x92\xA0.exe \"C:\\\x97\x5C\x92\xE8,2024.txt\"\r\n",
            "Japanese command line in Shift-JIS, 表 and 予 with trail byte 5C"},
        {[] { WriteEndLine(2147483647, L"a,b.exe", L"x\r\ny\rz\n"); }, kEnd, ",a,b.exe,2147483647,x??y?z?\r\n",
            "comma in the name kept; CR and LF become \"?\""},
        {[] { WriteEndLine(7, L"caf\u00E9\uD55C.exe", L""); }, kEnd, ",caf??.exe,7,\r\n",
            "no look-alikes for what Shift-JIS lacks; empty command line"},
        {[] { WriteStop1Line(); }, kStop1, "\r\n", "session end"},
        {[] { WriteStop2Line(); }, kStop2, "\r\n", "close query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DeleteFileW(LogFileName.c_str());
        const std::string before = LocalStamp();
        c.write();
        const std::string after = LocalStamp();
        const std::string line = ReadLog();
        ASSERT_TRUE(line.starts_with(c.prefix));
        const std::string stamp = line.substr(c.prefix.size(), 15);
        EXPECT_TRUE(IsStampShaped(stamp)) << stamp;
        EXPECT_LE(before, stamp);
        EXPECT_LE(stamp, after);
        EXPECT_EQ(line.substr(c.prefix.size() + 15), c.rest);
    }
}

TEST_F(EventLogFile, CreatedThenAppendedAfterWhatOthersAppended)
{
    ASSERT_FALSE(IsFile(LogFileName));
    WriteStop2Line();
    const std::string first = ReadLog();
    ASSERT_TRUE(first.starts_with(kStop2));
    ASSERT_EQ(first.size(), kStop2.size() + 17);

    AppendAsOther("other\r\n");
    WriteStop1Line();
    AppendAsOther("");  // opened exclusively: the writer let go of the file

    const std::string log = ReadLog();
    const std::string second = log.substr(first.size() + 7);
    EXPECT_EQ(log.substr(0, first.size() + 7), first + "other\r\n");
    EXPECT_TRUE(second.starts_with(kStop1));
    EXPECT_EQ(second.size(), kStop1.size() + 17);
}

// Holds the log as another program would, until released or destroyed.
class Holder {
public:
    Holder(DWORD access, DWORD share) : file_(OpenOther(LogFileName, access, share)) {}
    HANDLE get() const { return file_.get(); }
    void Release() { file_.reset(); }

private:
    UniqueFileHandle file_;
};

TEST_F(EventLogFile, ProcessLinesWaitForAHolderAndKeepTheirOrder)
{
    const struct {
        DWORD access;
        DWORD share;
        bool held;
        const char* why;
    } cases[] = {
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false,
            "a reader that lets others write does not stop a line"},
        {GENERIC_READ, FILE_SHARE_READ, true, "a reader that forbids writing"},
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true, "another writer"},
        {GENERIC_WRITE, 0, true, "held exclusively"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DeleteFileW(LogFileName.c_str());
        AppendAsOther("old\r\n", CREATE_NEW);
        Holder other(c.access, c.share);
        EXPECT_EQ(FailureOf([] { WriteStartLine(1, L"a.exe", L"a"); }), 0u) << "never lost to a holder";
        EXPECT_EQ(FailureOf([] { WriteEndLine(2, L"b.exe", L"b"); }), 0u);
        WriteKeptLines(std::chrono::seconds(5));
        EXPECT_FALSE(IsFile(LogFileName + L".pending")) << "only a stop leaves lines beside the log";
        if (!c.held) {
            const std::string seen = ReadAll(other.get());
            EXPECT_TRUE(seen.starts_with("old\r\n" + kStart)) << "the reader sees the new line";
            continue;
        }
        other.Release();
        EXPECT_EQ(ReadLog(), "old\r\n") << "nothing was written while held";
        WriteStartLine(3, L"c.exe", L"c");
        EXPECT_EQ(ReadLog(), "old\r\n") << "a new line goes behind the kept ones";
        FlushKeptLines(std::chrono::seconds(5));
        const std::string log = ReadLog();
        ASSERT_EQ(log.size(), 5 + 3 * (kStart.size() + 15 + 12)) << log;
        const size_t line = kStart.size() + 15 + 12;
        EXPECT_EQ(log.substr(5, kStart.size()), kStart);
        EXPECT_EQ(log.substr(5 + kStart.size() + 15, 12), ",a.exe,1,a\r\n");
        EXPECT_EQ(log.substr(5 + line, kEnd.size()), kEnd);
        EXPECT_EQ(log.substr(5 + line + kEnd.size() + 15, 12), ",b.exe,2,b\r\n");
        EXPECT_EQ(log.substr(5 + 2 * line + kStart.size() + 15, 12), ",c.exe,3,c\r\n");
    }
}

TEST_F(EventLogFile, StopLinesGoAfterTheKeptLinesOrWithThemBesideTheLog)
{
    AppendAsOther("old\r\n", CREATE_NEW);
    Holder other(GENERIC_READ, 0);
    WriteStartLine(1, L"late.exe", L"a");
    const auto stopStart = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureOf([] { WriteStop2Line(); }), 0u) << "a refused stop line waits too";
    EXPECT_EQ(FailureOf([] { WriteStop1Line(); }), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(4))
        << "both stop lines within about two seconds, not two each";
    const std::string pending = ReadFileText(LogFileName + L".pending");
    const size_t start = kStart.size() + 15;
    ASSERT_EQ(pending.size(), start + 15 + kStop2.size() + 17 + kStop1.size() + 17) << pending;
    EXPECT_EQ(pending.substr(start, 15), ",late.exe,1,a\r\n");
    EXPECT_EQ(pending.substr(start + 15, kStop2.size()), kStop2);
    EXPECT_EQ(pending.substr(start + 15 + kStop2.size() + 17, kStop1.size()), kStop1);
    other.Release();
    EXPECT_EQ(ReadLog(), "old\r\n");
    FlushKeptLines(std::chrono::seconds(5));
    EXPECT_EQ(ReadLog(), "old\r\n" + pending) << "written once the log is free, in the same order";
    EXPECT_FALSE(IsFile(LogFileName + L".pending")) << "and no longer kept beside it";

    DeleteFileW(LogFileName.c_str());
    AppendAsOther("old\r\n", CREATE_NEW);
    Holder again(GENERIC_READ, 0);
    WriteStartLine(2, L"kept.exe", L"b");
    again.Release();
    WriteStop2Line();
    WriteStop1Line();
    const std::string log = ReadLog();
    ASSERT_EQ(log.size(), 5 + start + 15 + kStop2.size() + 17 + kStop1.size() + 17) << log;
    EXPECT_EQ(log.substr(5 + start, 15), ",kept.exe,2,b\r\n");
    EXPECT_EQ(log.substr(5 + start + 15, kStop2.size()), kStop2);
    EXPECT_EQ(log.substr(5 + start + 15 + kStop2.size() + 17, kStop1.size()), kStop1);
    EXPECT_FALSE(IsFile(LogFileName + L".pending"));
}

// What a stopped monitor left beside the log goes first, before any line of
// this run, and the file goes once its lines are in the log.
TEST_F(EventLogFile, LinesLeftBesideTheLogGoFirst)
{
    AppendAsOther("old\r\n", CREATE_NEW);
    const std::string left = kStart + "20240131_090002,a.exe,1,a\r\n" + kStop2 + "20240131_090003\r\n";
    {
        const UniqueFileHandle file = OpenOther(LogFileName + L".pending", GENERIC_WRITE, 0, CREATE_NEW);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), left.data(), static_cast<DWORD>(left.size()), &written, nullptr));
    }
    TakeOverPendingLines();
    WriteStartLine(2, L"b.exe", L"b");
    EXPECT_EQ(ReadLog(), "old\r\n") << "behind the lines left";
    WriteKeptLines(std::chrono::seconds(5));
    const std::string log = ReadLog();
    ASSERT_TRUE(log.starts_with("old\r\n" + left)) << log;
    EXPECT_EQ(log.substr(5 + left.size() + kStart.size() + 15), ",b.exe,2,b\r\n");
    EXPECT_FALSE(IsFile(LogFileName + L".pending"));
}

// A folder that is gone (a share offline, a folder renamed for a while):
// lines wait, the folder is never made, and they come once it is back.
TEST_F(EventLogFile, MissingFolderKeepsTheLinesAndIsNotMade)
{
    const std::wstring missing = folder_ + L"\\missing";
    LogFileName = missing + L"\\Vigilo.log";
    EXPECT_EQ(FailureOf([] { WriteStartLine(1, L"a.exe", L"a"); }), 0u);
    EXPECT_EQ(FailureOf([] { WriteEndLine(1, L"a.exe", L"a"); }), 0u);
    WriteKeptLines(std::chrono::seconds(5));
    EXPECT_FALSE(std::filesystem::exists(missing));
    ASSERT_TRUE(std::filesystem::create_directory(missing));
    FlushKeptLines(std::chrono::seconds(5));
    const std::string log = ReadLog();
    ASSERT_EQ(log.size(), 2 * (kStart.size() + 15 + 12)) << log;
    EXPECT_TRUE(log.starts_with(kStart));
    EXPECT_EQ(log.substr(kStart.size() + 15 + 12, kEnd.size()), kEnd);
}

TEST_F(EventLogFile, UnwritablePaths)
{
    std::filesystem::create_directory(folder_ + L"\\Folder.log");
    const std::wstring longPath = folder_ + L"\\" + std::wstring(MAX_PATH - folder_.size() - 1, L'x');
    ASSERT_EQ(longPath.size(), size_t{MAX_PATH});
    const struct {
        std::wstring path;
        DWORD error;
        const char* why;
    } cases[] = {
        {folder_ + L"\\Folder.log", ERROR_ACCESS_DENIED, "a folder named like the log is no log"},
        {longPath, ERROR_FILENAME_EXCED_RANGE, "260 characters is one too many"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LogFileName = c.path;
        EXPECT_EQ(FailureOf([] { WriteStop1Line(); }), c.error);
        EXPECT_EQ(FailureOf([] { WriteStartLine(1, L"a.exe", L"a"); }), c.error) << "lost, not kept";
        EXPECT_FALSE(IsFile(c.path));
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder_ + L"\\Folder.log"));
    EXPECT_TRUE(std::filesystem::is_empty(folder_ + L"\\Folder.log"));
}

TEST_F(EventLogFile, LongestPathIsWritten)
{
    const std::wstring subfolder = folder_ + L"\\" + std::wstring(200 - folder_.size(), L'd');
    std::filesystem::create_directory(subfolder);
    LogFileName = subfolder + L"\\" + std::wstring(MAX_PATH - 1 - subfolder.size() - 5, L'f') + L".log";
    ASSERT_EQ(LogFileName.size(), size_t{MAX_PATH - 1});
    WriteStop2Line();
    EXPECT_TRUE(ReadLog().starts_with(kStop2));
}

TEST_F(EventLogFile, FolderNamedWithTrailByte5C)
{
    const std::wstring folder = folder_ + L"\\表";
    std::filesystem::create_directory(folder);
    LogFileName = LogPathFor(folder, L"C:\\Tools\\Watch.exe");
    WriteStop2Line();
    ASSERT_TRUE(IsFile(folder + L"\\Watch.log"));
    EXPECT_TRUE(ReadLog().starts_with(kStop2));
}

TEST(LogIoErrorMessage, Table)
{
    const struct {
        DWORD code;
        const wchar_t* message;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, L"File not found"},
        {ERROR_PATH_NOT_FOUND, L"Invalid filename"},
        {ERROR_TOO_MANY_OPEN_FILES, L"Too many open files"},
        {ERROR_ACCESS_DENIED, L"File access denied"},
        {ERROR_INVALID_FUNCTION, L"I/O error 1"},
        {ERROR_SHARING_VIOLATION, L"I/O error 32"},
        {ERROR_FILENAME_EXCED_RANGE, L"I/O error 206"},
    };
    for (const auto& c : cases) {
        const LogIoError error(c.code, "CreateFileW");
        EXPECT_EQ(error.Message(), c.message) << c.code;
        EXPECT_EQ(error.Code(), HRESULT_FROM_WIN32(c.code)) << c.code;
    }
}

// Runs as an unprivileged account only: Wine running as root writes read-only
// files. A tool may take the log read-only for a while: every line waits,
// the stop lines beside the log, and all come in order once it is writable.
using EventLogReadOnly = EventLogFile;

TEST_F(EventLogReadOnly, EveryLineWaitsUntilTheLogIsWritable)
{
    AppendAsOther("old\r\n", CREATE_NEW);
    ASSERT_TRUE(SetFileAttributesW(LogFileName.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(GetFileAttributesW(LogFileName.c_str()) & FILE_ATTRIBUTE_READONLY);
    const std::function<void()> writers[] = {
        [] { WriteStartLine(1, L"a.exe", L"a"); },
        [] { WriteEndLine(1, L"a.exe", L"a"); },
        [] { WriteStop2Line(); },
        [] { WriteStop1Line(); },
    };
    for (const auto& write : writers) {
        EXPECT_EQ(FailureOf(write), 0u);
    }
    EXPECT_EQ(ReadLog(), "old\r\n");
    const std::string pending = ReadFileText(LogFileName + L".pending");
    ASSERT_EQ(pending.size(), 2 * (kStart.size() + 15 + 12) + kStop2.size() + 17 + kStop1.size() + 17) << pending;

    ASSERT_TRUE(SetFileAttributesW(LogFileName.c_str(), FILE_ATTRIBUTE_NORMAL));
    FlushKeptLines(std::chrono::seconds(5));
    EXPECT_EQ(ReadLog(), "old\r\n" + pending);
    EXPECT_FALSE(IsFile(LogFileName + L".pending"));
}

// Runs with a small disk of its own as drive T: (wine-run --disk), filled by
// another program's file.
class EventLogFullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove_all(kFolder);
        ASSERT_TRUE(std::filesystem::create_directory(kFolder));
        LogFileName = std::wstring(kFolder) + L"\\Vigilo.log";
    }

    void TearDown() override
    {
        filler_.Free();
        std::this_thread::sleep_for(kRetryInterval);
        std::error_code ignored;
        std::filesystem::remove_all(kFolder, ignored);
        LogFileName.clear();
    }

    static constexpr wchar_t kFolder[] = L"T:\\vigilo-log";
    DiskFiller filler_{L"T:"};
};

// The disk fills in the middle of a line: what went in is taken back, and
// the line and those after it wait, whole, until there is room.
TEST_F(EventLogFullDisk, CutLineIsTakenBackAndWaits)
{
    WriteStartLine(0, L"first.exe", L"x");
    ASSERT_GT(filler_.Fill(), 0u);
    // A disk allocates whole blocks: the log's last one takes a few dozen
    // more lines, then one is cut where the block ends.
    for (int id = 1; id <= 300; ++id) {
        EXPECT_EQ(FailureOf([id] { WriteStartLine(id, L"p.exe", L"p"); }), 0u) << id;
    }
    const std::string whileFull = ReadLog();
    EXPECT_TRUE(whileFull.ends_with("\r\n")) << "no piece of a line";
    EXPECT_LT(whileFull.size(), 301 * (kStart.size() + 15 + 12)) << "the disk refused some";
    filler_.Free();
    FlushKeptLines(std::chrono::seconds(5));
    const std::string log = ReadLog();
    ASSERT_EQ(log.size(), kStart.size() + 15 + 16 + 9 * (kStart.size() + 15 + 12)
        + 90 * (kStart.size() + 15 + 13) + 201 * (kStart.size() + 15 + 14)) << "every line whole, none twice";
    size_t at = kStart.size() + 15 + 16;
    for (int id = 1; id <= 300; ++id) {
        const std::string tail = ",p.exe," + std::to_string(id) + ",p\r\n";
        ASSERT_EQ(log.substr(at, kStart.size()), kStart) << id;
        ASSERT_EQ(log.substr(at + kStart.size() + 15, tail.size()), tail) << id;
        at += kStart.size() + 15 + tail.size();
    }
}

// No room from the start: the open makes the log, then the write is refused.
TEST_F(EventLogFullDisk, WriteRefusedAfterTheOpenWaits)
{
    ASSERT_GT(filler_.Fill(), 0u);
    EXPECT_EQ(FailureOf([] { WriteStartLine(1, L"a.exe", L"a"); }), 0u);
    ASSERT_TRUE(IsFile(LogFileName)) << "opened";
    EXPECT_EQ(ReadLog(), "") << "and nothing written";
    filler_.Free();
    FlushKeptLines(std::chrono::seconds(5));
    const std::string log = ReadLog();
    EXPECT_TRUE(log.starts_with(kStart));
    EXPECT_EQ(log.substr(kStart.size() + 15), ",a.exe,1,a\r\n");
}

}  // namespace
