#include "EventLog.h"

#include "DesktopProbe.h"
#include "FileText.h"
#include "LogFaults.h"
#include "LogPath.h"
#include "ShiftJisCodePage.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kStart = "\x8B\x4E\x93\xAE\x2C";
const std::string kEnd = "\x8F\x49\x97\xB9\x2C";
const std::string kStop1 = "\x92\xE2\x8E\x7E\x31\x2C";
const std::string kStop2 = "\x92\xE2\x8E\x7E\x32\x2C";

// A short pace, so that no test waits for the monitor's own.
LogPace ShortPace()
{
    LogPace pace;
    pace.retry = 40ms;
    pace.stopRetry = 5ms;
    pace.closeDrain = 300ms;
    pace.sessionEndDrain = 300ms;
    pace.stopLineGrace = 20ms;
    pace.cancelWait = 50ms;
    return pace;
}

// A finished line as the face makes it, told apart by its id.
std::string Line(int id, const std::string& prefix = kStart)
{
    return prefix + "20240131_090002,p.exe," + std::to_string(id) + ",p\r\n";
}

std::string Lines(int first, int last)
{
    std::string bytes;
    for (int id = first; id <= last; ++id) {
        bytes += Line(id);
    }
    return bytes;
}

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

void WriteOther(const std::wstring& path, const std::string& bytes, DWORD disposition)
{
    const UniqueFileHandle file = OpenOther(path, FILE_APPEND_DATA, 0, disposition);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
}

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A named pipe that never answers a read until it is closed: a call into it
// is stuck as a call to a share that stopped answering is, and
// CancelSynchronousIo ends it with ERROR_OPERATION_ABORTED.
class HungPipe {
public:
    HungPipe()
    {
        static int serial = 0;
        path_ = L"\\\\.\\pipe\\vigilo-hung-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
        server_.reset(CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
        EXPECT_TRUE(server_) << "CreateNamedPipeW failed with " << GetLastError();
    }
    const std::wstring& Path() const { return path_; }
    // Every stuck read fails, and the pipe is gone.
    void Close() { server_.reset(); }

private:
    std::wstring path_;
    UniqueFileHandle server_;
};

// The threads of this process, as the system lists them.
int ThreadCount()
{
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    return count;
}

// Runs a post that must fail; gives its system code, or 0 if it did not throw.
DWORD FailureOf(const std::function<void()>& post)
{
    try {
        post();
    } catch (const LogIoError& error) {
        return error.SystemCode();
    }
    return 0;
}

// The real log file, with every append counted, and on command held up
// (as a share that stopped answering holds a write) or refused.
class WatchedLog : public LogFile {
public:
    using LogFile::LogFile;

    LogOutcome Append(const std::string& bytes) override
    {
        std::unique_lock lock(mutex_);
        ++appends_;
        if (!stuckIn_.empty()) {
            const std::wstring pipe = std::move(stuckIn_);
            stuckIn_.clear();
            ++inside_;
            changed_.notify_all();
            lock.unlock();
            const DWORD error = ReadFromPipe(pipe);
            lock.lock();
            --inside_;
            return {error, "WriteFile", IsPassingLogFailure(error)};
        }
        ++inside_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        --inside_;
        if (acceptedFirst_ > 0) {
            --acceptedFirst_;
        } else if (refusals_ > 0) {
            --refusals_;
            return {refusal_, "WriteFile", IsPassingLogFailure(refusal_)};
        }
        lock.unlock();
        return LogFile::Append(bytes);
    }

    int Appends() const
    {
        const std::lock_guard lock(mutex_);
        return appends_;
    }
    // After `after` more appends, the next `count` are refused with `code`
    // before they touch the file.
    void Refuse(DWORD code, int count, int after = 0)
    {
        const std::lock_guard lock(mutex_);
        refusal_ = code;
        refusals_ = count;
        acceptedFirst_ = after;
    }
    void Hold()
    {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    // The next append is stuck in a system call (a read of the pipe) until
    // the call is cancelled or the pipe closed, and fails with what ended it.
    void StickInCall(const std::wstring& pipe)
    {
        const std::lock_guard lock(mutex_);
        stuckIn_ = pipe;
    }
    void Release()
    {
        const std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    bool WaitUntilHeldInside()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return inside_ > 0; });
    }

private:
    static DWORD ReadFromPipe(const std::wstring& pipe)
    {
        const UniqueFileHandle client(
            CreateFileW(pipe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        char byte = 0;
        DWORD read = 0;
        if (!client || !ReadFile(client.get(), &byte, 1, &read, nullptr)) {
            return GetLastError();
        }
        return ERROR_INVALID_DATA;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::wstring stuckIn_;
    int appends_ = 0;
    int inside_ = 0;
    bool held_ = false;
    DWORD refusal_ = ERROR_SUCCESS;
    int refusals_ = 0;
    int acceptedFirst_ = 0;
};

// Each test gets an empty folder of its own: the log, the local folder for
// the pending file, and writers made with a short pace.
class LogWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(HasShiftJisCodePage());
        static int serial = 0;
        folder_ = TempPathFor(L"vigilo-log-" + std::to_wstring(++serial));
        // A crashed earlier run with the same process id may have left it behind.
        std::filesystem::remove_all(folder_);
        ASSERT_TRUE(std::filesystem::create_directory(folder_));
        ASSERT_TRUE(std::filesystem::create_directory(folder_ + L"\\local"));
        logPath_ = folder_ + L"\\Vigilo.log";
    }

    void TearDown() override
    {
        writer_.reset();
        SetFileAttributesW(logPath_.c_str(), FILE_ATTRIBUTE_NORMAL);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::wstring LocalFolder() const { return folder_ + L"\\local"; }
    std::wstring JournalPath() const { return LocalFolder() + L"\\Vigilo.log.journal"; }
    // Where an earlier version kept the lines a stop could not write.
    std::wstring LocalPending() const { return LocalFolder() + L"\\Vigilo.log.pending"; }
    std::wstring BesidePending() const { return logPath_ + L".pending"; }

    // `prepare` sets the log up before the writer's first look at it.
    LogWriter& StartWriter(const LogPace& pace = ShortPace(), const std::function<void(WatchedLog&)>& prepare = {})
    {
        writer_.reset();
        auto log = std::make_unique<WatchedLog>(logPath_);
        log_ = log.get();
        if (prepare) {
            prepare(*log_);
        }
        writer_ = std::make_unique<LogWriter>(std::move(log), LocalFolder(), pace);
        return *writer_;
    }

    std::string ReadLog() const { return ReadFileText(logPath_); }

    // Waits until the log holds `bytes`, and says what it holds otherwise.
    ::testing::AssertionResult LogBecomes(const std::string& bytes) const
    {
        if (WaitUntil([&] { return ReadLog() == bytes; }, 10s)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the log holds:\n" << ReadLog();
    }

    // The lines the journal holds for the log: those past its last mark
    // (byte 01, then how many of its lines the log holds).
    std::string JournalLines() const { return LinesPastTheLastMark(ReadFileText(JournalPath())); }

    // Cut back: nothing but a mark left.
    bool JournalEmpty() const
    {
        return WaitUntil([&] {
            const std::string journal = ReadFileText(JournalPath());
            return journal.empty() || (journal[0] == '\x01' && journal.find("\r\n") + 2 == journal.size());
        }, 10s);
    }

    bool PendingGone() const
    {
        return WaitUntil([&] { return !IsFile(LocalPending()) && !IsFile(BesidePending()); }, 10s);
    }

    std::wstring folder_;
    std::wstring logPath_;
    WatchedLog* log_ = nullptr;
    std::unique_ptr<LogWriter> writer_;
};

TEST_F(LogWriterTest, CreatedThenAppendedAfterWhatOthersAppended)
{
    LogWriter& writer = StartWriter();
    ASSERT_FALSE(IsFile(logPath_));
    writer.Post(Line(1));
    ASSERT_TRUE(LogBecomes(Line(1)));
    // The bytes show before the writer closes the file.
    ASSERT_TRUE(writer.Drain(Clock::now() + 5s));
    WriteOther(logPath_, "other\r\n", OPEN_EXISTING);
    writer.Post(Line(2));
    ASSERT_TRUE(writer.Drain(Clock::now() + 5s));
    WriteOther(logPath_, "", OPEN_EXISTING);  // opened exclusively: the writer let go of the file
    EXPECT_EQ(ReadLog(), Line(1) + "other\r\n" + Line(2));
}

// Another program holds the log: lines wait, in order, a new one behind
// them, and the log is tried at the writer's pace, not on every line.
TEST_F(LogWriterTest, LinesWaitForAHolderAtThePaceAndKeepTheirOrder)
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
        ASSERT_TRUE(DeleteFileW(logPath_.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) << GetLastError();
        WriteOther(logPath_, "old\r\n", CREATE_NEW);
        LogWriter& writer = StartWriter();
        UniqueFileHandle other = OpenOther(logPath_, c.access, c.share);
        const int appendsBefore = log_->Appends();
        for (int id = 1; id <= 20; ++id) {
            EXPECT_EQ(FailureOf([&] { writer.Post(Line(id)); }), 0u) << "never lost to a holder";
            Sleep(20);
        }
        if (!c.held) {
            ASSERT_TRUE(writer.Drain(Clock::now() + 5s));
            EXPECT_TRUE(ReadAll(other.get()).starts_with("old\r\n" + Line(1))) << "the reader sees the new lines";
            continue;
        }
        // About 400 ms of refusals at a try every 40 ms: a try per line
        // (or a busy loop) would make 20 or thousands.
        const int tries = log_->Appends() - appendsBefore;
        EXPECT_GE(tries, 3);
        EXPECT_LE(tries, 15);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(GetFileAttributesExW(logPath_.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(data.nFileSizeLow, 5u) << "nothing was written while held";
        EXPECT_FALSE(IsFile(BesidePending())) << "nothing is saved beside the log";
        other.reset();
        writer.Post(Line(21));
        EXPECT_TRUE(LogBecomes("old\r\n" + Lines(1, 21)));
    }
}

// A burst, and a backlog that a holder released: every line once, in
// order, in far fewer opens than lines.
TEST_F(LogWriterTest, ManyLinesGoInFewAppends)
{
    constexpr int kLines = 10000;
    LogWriter& writer = StartWriter();
    UniqueFileHandle holder = OpenOther(logPath_, GENERIC_READ, 0, OPEN_ALWAYS);
    for (int id = 1; id <= kLines; ++id) {
        writer.Post(Line(id));
    }
    Sleep(100);
    const int whileHeld = log_->Appends();
    holder.reset();
    ASSERT_TRUE(writer.Drain(Clock::now() + 20s));
    EXPECT_LE(log_->Appends() - whileHeld, 5) << "a released backlog goes in a few batches";

    for (int id = kLines + 1; id <= 2 * kLines; ++id) {
        writer.Post(Line(id));
    }
    ASSERT_TRUE(writer.Drain(Clock::now() + 20s));
    EXPECT_LT(log_->Appends(), kLines / 10) << "a burst goes in batches, not a line per open";
    EXPECT_EQ(ReadLog(), Lines(1, 2 * kLines));
}

TEST_F(LogWriterTest, FullBacklogLosesNewProcessLinesButNeverAStopLine)
{
    LogPace pace = ShortPace();
    pace.maxWaitingLines = 100;
    LogWriter& writer = StartWriter(pace);
    UniqueFileHandle holder = OpenOther(logPath_, GENERIC_READ, 0, OPEN_ALWAYS);
    for (int id = 1; id <= 100; ++id) {
        writer.Post(Line(id));
    }
    EXPECT_EQ(FailureOf([&] { writer.Post(Line(101)); }), static_cast<DWORD>(ERROR_SHARING_VIOLATION))
        << "lost, and said so";
    writer.PostStopLine(kStop2 + "20240131_180000\r\n");
    writer.PostStopLine(kStop1 + "20240131_180000\r\n");
    EXPECT_FALSE(writer.Drain(Clock::now() + 100ms));
    const std::string stops = kStop2 + "20240131_180000\r\n" + kStop1 + "20240131_180000\r\n";
    EXPECT_EQ(JournalLines(), Lines(1, 100) + stops) << "the lost line is not in the journal either";
    holder.reset();
    EXPECT_TRUE(LogBecomes(Lines(1, 100) + stops));
    EXPECT_TRUE(JournalEmpty()) << "cut back once its lines are in the log";
}

// A stop: the log held for a moment into it still gets the stop line; held
// past the stop's time, every line waits in the journal, in order, and the
// writer, which goes on, writes them once the log is free. Nothing is saved
// anywhere else.
TEST_F(LogWriterTest, StopLinesGoToTheLogOrWaitInTheJournal)
{
    const struct {
        std::chrono::milliseconds heldIntoTheStop;
        bool inTheLog;
        const char* why;
    } cases[] = {
        {100ms, true, "freed a moment into the stop"},
        {800ms, false, "held past the stop"},
    };
    const std::string stop = kStop2 + "20240131_180000\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DeleteFileW(logPath_.c_str());
        LogWriter& writer = StartWriter();
        UniqueFileHandle holder = OpenOther(logPath_, GENERIC_READ, 0, OPEN_ALWAYS);
        writer.Post(Line(1));
        Sleep(100);
        std::thread release([&] {
            std::this_thread::sleep_for(c.heldIntoTheStop);
            holder.reset();
        });
        writer.PostStopLine(stop);
        const bool drained = writer.Drain(Clock::now() + 400ms);
        const std::string journal = JournalLines();
        release.join();
        EXPECT_EQ(drained, c.inTheLog);
        EXPECT_FALSE(IsFile(BesidePending()) || IsFile(LocalPending())) << "nothing saved";
        if (c.inTheLog) {
            EXPECT_EQ(ReadLog(), Line(1) + stop);
            EXPECT_EQ(journal, "");
            continue;
        }
        EXPECT_EQ(journal, Line(1) + stop);
        EXPECT_TRUE(LogBecomes(Line(1) + stop)) << "the same writer writes them once the log is free";
        EXPECT_TRUE(JournalEmpty());
    }
}

// A share that stops answering in the middle of a write: the stop waits for
// its wall time, not for the call, and the lines are written once only,
// whatever the stuck call comes to.
TEST_F(LogWriterTest, StopAroundAStuckAppendWritesNothingTwice)
{
    const struct {
        DWORD stuckCallEndsWith;
        const char* why;
    } cases[] = {
        {ERROR_SUCCESS, "the stuck write completes after the stop"},
        {ERROR_NETNAME_DELETED, "the stuck write fails after the stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DeleteFileW(logPath_.c_str());
        LogWriter& writer = StartWriter();
        log_->Hold();
        writer.Post(Line(1));
        ASSERT_TRUE(log_->WaitUntilHeldInside());
        writer.Post(Line(2));
        const auto stopStart = Clock::now();
        EXPECT_FALSE(writer.Drain(Clock::now() + 300ms));
        EXPECT_LT(Clock::now() - stopStart, 1s) << "the stop's time is wall time";
        EXPECT_EQ(JournalLines(), Lines(1, 2));
        if (c.stuckCallEndsWith != ERROR_SUCCESS) {
            log_->Refuse(c.stuckCallEndsWith, 1);
        }
        log_->Release();
        EXPECT_TRUE(LogBecomes(Lines(1, 2)));
        EXPECT_TRUE(JournalEmpty());
    }
}

// What an earlier version left in its pending files goes to the log once,
// and the files go, wherever they were left.
TEST_F(LogWriterTest, PendingLinesOfAnEarlierVersionAreTakenOverOnce)
{
    const struct {
        bool local;
        bool beside;
        const char* why;
    } cases[] = {
        {true, false, "in the local folder"},
        {false, true, "beside the log, where earlier versions left it"},
        {true, true, "both: the one beside the log is the older"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        writer_.reset();
        DeleteFileW(logPath_.c_str());
        DeleteFileW(JournalPath().c_str());
        WriteOther(logPath_, "old\r\n", CREATE_NEW);
        std::string left;
        if (c.beside) {
            WriteOther(BesidePending(), Lines(1, 2), CREATE_NEW);
            left += Lines(1, 2);
        }
        if (c.local) {
            WriteOther(LocalPending(), Lines(3, 4) + "cut", CREATE_NEW);
            left += Lines(3, 4);
        }
        StartWriter();
        EXPECT_TRUE(LogBecomes("old\r\n" + left)) << "only whole lines";
        EXPECT_TRUE(PendingGone());
        writer_->Post(Line(9));
        EXPECT_TRUE(LogBecomes("old\r\n" + left + Line(9)));
    }
}

// Another program (a sync or backup tool) holds the pending file as the
// writer starts: nothing of it is lost, and it is written once it is free.
TEST_F(LogWriterTest, PendingFileHeldAtTheStartIsWrittenOnceFree)
{
    WriteOther(LocalPending(), Lines(1, 2), CREATE_NEW);
    UniqueFileHandle holder = OpenOther(LocalPending(), GENERIC_READ, 0);
    LogWriter& writer = StartWriter();
    writer.Post(Line(3));
    EXPECT_TRUE(LogBecomes(Line(3))) << "this run's lines do not wait for it";
    Sleep(200);
    EXPECT_TRUE(IsFile(LocalPending())) << "not deleted unread";
    holder.reset();
    writer.Post(Line(4));
    EXPECT_TRUE(LogBecomes(Line(3) + Line(4) + Lines(1, 2)));
    EXPECT_TRUE(PendingGone());
}

// Some taken-over lines are in the log when it refuses again and the run
// ends: the next run writes only the rest, and nothing comes twice.
TEST_F(LogWriterTest, RunThatEndsAfterAPartialWriteLeavesOnlyTheRest)
{
    WriteOther(LocalPending(), Lines(1, 4), CREATE_NEW);
    LogPace pace = ShortPace();
    pace.batchBytes = 1;  // one line per append
    StartWriter(pace, [](WatchedLog& log) { log.Refuse(ERROR_SHARING_VIOLATION, 1000000, 2); });
    ASSERT_TRUE(LogBecomes(Lines(1, 2)));
    EXPECT_TRUE(PendingGone()) << "its lines are in the journal";
    writer_->Post(Line(5));
    EXPECT_FALSE(writer_->Drain(Clock::now() + 100ms));
    writer_.reset();
    EXPECT_EQ(JournalLines(), Lines(3, 5)) << "past the last mark: what the log does not hold";
    StartWriter(pace);
    EXPECT_TRUE(LogBecomes(Lines(1, 5)));
    EXPECT_TRUE(JournalEmpty());
}

// A code outside the table at a stop loses the line it met and no other:
// the rest wait in the journal for the next run.
TEST_F(LogWriterTest, CodeOutsideTheTableAtAStopLosesOnlyTheLineItMet)
{
    const struct {
        bool earlierVersionLeftLines;
        const char* why;
    } cases[] = {
        {false, "this run's lines: the first is lost, the rest kept"},
        {true, "an earlier version's lines first: the first of them is lost, the rest kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        writer_.reset();
        DeleteFileW(logPath_.c_str());
        DeleteFileW(JournalPath().c_str());
        if (c.earlierVersionLeftLines) {
            WriteOther(LocalPending(), Lines(1, 2), CREATE_NEW);
        }
        LogPace pace = ShortPace();
        pace.retry = 10s;  // only the stop tries
        LogWriter& writer = StartWriter(pace, [](WatchedLog& log) { log.Hold(); });
        if (c.earlierVersionLeftLines) {
            ASSERT_TRUE(log_->WaitUntilHeldInside()) << "taken over and tried";
        }
        writer.Post(Line(3));
        writer.Post(Line(4));
        writer.PostStopLine(Line(5, kStop2));
        log_->Refuse(ERROR_INVALID_PARAMETER, 1000);
        // The held append comes back refused once the stop waits for it.
        std::thread release([&] {
            std::this_thread::sleep_for(50ms);
            log_->Release();
        });
        const auto stopStart = Clock::now();
        EXPECT_FALSE(writer.Drain(Clock::now() + 2s));
        EXPECT_LT(Clock::now() - stopStart, 1s) << "the stop does not spend its time on a failure that stays";
        release.join();
        writer_.reset();
        EXPECT_EQ(ReadLog(), "");
        StartWriter();
        const std::string expected = c.earlierVersionLeftLines ? Line(2) + Lines(3, 4) : Line(4);
        EXPECT_TRUE(LogBecomes(expected + Line(5, kStop2)));
    }
}

// A call that does not come back is cancelled at the end of the stop's
// time: the code it ends with is one that passes, and every line stays.
TEST_F(LogWriterTest, CancelledStuckCallKeepsEveryLine)
{
    HungPipe share;
    LogPace pace = ShortPace();
    pace.cancelWait = 5s;  // the cancel ends the call, not this wait
    LogWriter& writer = StartWriter(pace);
    log_->StickInCall(share.Path());
    writer.Post(Line(1));
    ASSERT_TRUE(log_->WaitUntilHeldInside());
    writer.Post(Line(2));
    const auto stopStart = Clock::now();
    EXPECT_FALSE(writer.Drain(Clock::now() + 100ms));
    EXPECT_LT(Clock::now() - stopStart, 2s) << "the cancelled call came back";
    EXPECT_TRUE(LogBecomes(Lines(1, 2))) << "tried again after it";
}

// Lines an earlier version left may be in the log already: those whose
// exact bytes are there, or in its other pending file, are not written
// again, one for one; anything else is, however alike.
TEST_F(LogWriterTest, EarlierVersionsLinesAlreadyInTheLogAreSkipped)
{
    const std::string oneCharOff = kStart + "20240131_090002,p.exe,1,q\r\n";
    const struct {
        std::string log;
        std::string local;
        std::string beside;
        std::string expected;
        const char* why;
    } cases[] = {
        {Lines(1, 2), Lines(1, 3), "", Lines(1, 3), "the file's first lines at the log's end"},
        {Line(1) + "other\r\n" + Line(2), Line(1) + Line(3), "", Line(1) + "other\r\n" + Line(2) + Line(3),
            "a line in the log, not at its end"},
        {oneCharOff, Line(1), "", oneCharOff + Line(1), "one character apart: another event"},
        {"", Lines(1, 2), Lines(1, 2), Lines(1, 2), "both places hold the same lines"},
        {Line(1), Line(1) + Line(1), "", Line(1) + Line(1), "twice in the file, once in the log: once more"},
        {"x" + Line(1), Line(1), "", "x" + Line(1) + Line(1), "only a whole line of the log counts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        writer_.reset();
        DeleteFileW(logPath_.c_str());
        DeleteFileW(JournalPath().c_str());
        WriteOther(logPath_, c.log, CREATE_NEW);
        WriteOther(LocalPending(), c.local, CREATE_NEW);
        if (!c.beside.empty()) {
            WriteOther(BesidePending(), c.beside, CREATE_NEW);
        }
        StartWriter();
        EXPECT_TRUE(PendingGone());
        EXPECT_TRUE(WaitUntil([&] { return writer_->Drain(Clock::now() + 1s); }, 10s));
        EXPECT_EQ(ReadLog(), c.expected);
    }
}

// Another program holds a pending file without delete sharing: its lines
// are in the log but the file stays; the next run writes none of them again.
TEST_F(LogWriterTest, PendingFileThatCannotBeDeleted)
{
    WriteOther(LocalPending(), Lines(1, 2), CREATE_NEW);
    UniqueFileHandle holder = OpenOther(LocalPending(), GENERIC_READ, FILE_SHARE_READ);
    LogWriter& writer = StartWriter();
    ASSERT_TRUE(LogBecomes(Lines(1, 2)));
    writer.Post(Line(3));
    EXPECT_TRUE(writer.Drain(Clock::now() + 5s));
    writer_.reset();
    EXPECT_EQ(ReadAll(holder.get()), Lines(1, 2)) << "still there";
    holder.reset();
    StartWriter();
    EXPECT_TRUE(PendingGone());
    EXPECT_TRUE(WaitUntil([&] { return writer_->Drain(Clock::now() + 1s); }, 10s));
    EXPECT_EQ(ReadLog(), Lines(1, 3)) << "every line once";
}

// The end of a run leaves what the log did not take in the journal, and
// the next run writes it before any line of its own.
TEST_F(LogWriterTest, EndOfARunLeavesTheLinesToTheNextRun)
{
    LogWriter& writer = StartWriter();
    UniqueFileHandle holder = OpenOther(logPath_, GENERIC_READ, 0, OPEN_ALWAYS);
    writer.Post(Line(1));
    writer.PostStopLine(Line(2, kStop2));
    EXPECT_FALSE(writer.Drain(Clock::now() + 50ms));
    writer_.reset();
    holder.reset();
    EXPECT_EQ(ReadLog(), "");
    EXPECT_EQ(JournalLines(), Line(1) + Line(2, kStop2));
    StartWriter().Post(Line(3));
    EXPECT_TRUE(LogBecomes(Line(1) + Line(2, kStop2) + Line(3)));
    EXPECT_TRUE(JournalEmpty());
}

// A stop tries a refusing log at its own pace, not the ordinary one: a hold
// that ends inside the stop's time sends the lines to the log.
TEST_F(LogWriterTest, StopTriesAtItsOwnPace)
{
    LogPace pace = ShortPace();
    pace.retry = 60s;
    LogWriter& writer = StartWriter(pace);
    UniqueFileHandle holder = OpenOther(logPath_, GENERIC_READ, 0, OPEN_ALWAYS);
    writer.Post(Line(1));
    ASSERT_TRUE(WaitUntil([&] { return log_->Appends() >= 1; }, 10s));
    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        holder.reset();
    });
    writer.PostStopLine(Line(2, kStop2));
    EXPECT_TRUE(writer.Drain(Clock::now() + 5s));
    release.join();
    EXPECT_EQ(ReadLog(), Line(1) + Line(2, kStop2));
}

// A pending file that stays unreadable does not hold up this run's lines.
TEST_F(LogWriterTest, UnreadablePendingFileDoesNotDelayNewLines)
{
    LogPace pace = ShortPace();
    pace.journalRetry = 60s;
    WriteOther(LocalPending(), Line(1), CREATE_NEW);
    UniqueFileHandle holder = OpenOther(LocalPending(), GENERIC_READ, 0);
    LogWriter& writer = StartWriter(pace);
    Sleep(100);
    writer.Post(Line(2));
    EXPECT_TRUE(WaitUntil([&] { return ReadLog() == Line(2); }, 10s)) << ReadLog();
}

// No thread of the writer's waits idle, also while an earlier version's
// pending file stays unreadable; a line after its thread ended starts one
// again.
TEST_F(LogWriterTest, ThreadRunsOnlyWhileLinesWait)
{
    WriteOther(LocalPending(), Line(9), CREATE_NEW);
    UniqueFileHandle holder = OpenOther(LocalPending(), GENERIC_READ, 0);
    const int before = ThreadCount();
    LogWriter& writer = StartWriter();
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }, 10s)) << "the first thread ended";
    writer.Post(Line(1));
    EXPECT_TRUE(LogBecomes(Line(1)));
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }, 10s));
    writer.PostStopLine(Line(2, kStop2));
    EXPECT_TRUE(writer.Drain(Clock::now() + 5s));
    EXPECT_EQ(ReadLog(), Line(1) + Line(2, kStop2));
}

// The journal's marks, spelled out: byte 01, then how many of the journal's
// lines the log holds, the log's size and which file (its index on the
// volume, as the log's own look at it finds it), and the length of a failed
// write still to be cut off there.
std::string MarkFor(const std::wstring& logPath, int done, DWORD owedCut = 0)
{
    const LogMark end = LogFile(logPath).Measure().end;
    return "\x01" + std::to_string(done) + "," + std::to_string(end.size - owedCut) + ","
        + std::to_string(end.file.index) + "," + std::to_string(owedCut) + "\r\n";
}

// What a run left in the journal, as the next run finds it: the lines past
// the last mark go to the log once, and only the log's bytes after the
// mark's size are looked at.
TEST_F(LogWriterTest, NextRunTakesOverExactlyTheLinesPastTheLastMark)
{
    const std::string piece = Line(4).substr(0, 10);
    const struct {
        std::string logBefore;
        std::string logAfterMark;
        std::string journalBeforeMark;
        std::string journalAfterMark;
        std::string expected;
        const char* why;
    } cases[] = {
        {Lines(1, 2), "", Lines(1, 2), Line(3), Lines(1, 3), "a line the log did not take"},
        {Lines(1, 2), Line(3), Lines(1, 2), Lines(3, 4), Lines(1, 4),
            "a write that landed after the mark (stuck, or killed before its record)"},
        {Lines(1, 2), Lines(3, 4), Lines(1, 2), Lines(3, 4), Lines(1, 4), "the whole batch landed: nothing again"},
        {Line(1), "", Line(1), Line(1), Line(1) + Line(1), "a true repeated event before the mark: both kept"},
        {Lines(1, 2), Line(3), "", Line(3) + Line(3), Lines(1, 3) + Line(3),
            "the same line twice past the mark, once in the log: one log line matches one"},
        {Lines(1, 2), "", Lines(1, 2), Line(3) + piece, Lines(1, 3), "a half record at the end (a power cut)"},
        {Lines(1, 2), "", "", "", Lines(1, 2), "cut back, its new mark not yet written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        writer_.reset();
        DeleteFileW(logPath_.c_str());
        DeleteFileW(JournalPath().c_str());
        WriteOther(logPath_, c.logBefore, CREATE_NEW);
        const std::string mark = c.journalBeforeMark.empty() && c.journalAfterMark.empty()
            ? ""
            : MarkFor(logPath_, static_cast<int>(std::count(c.journalBeforeMark.begin(), c.journalBeforeMark.end(), '\n')));
        WriteOther(logPath_, c.logAfterMark, OPEN_EXISTING);
        WriteOther(JournalPath(), c.journalBeforeMark + mark + c.journalAfterMark, CREATE_NEW);
        StartWriter();
        EXPECT_TRUE(WaitUntil([&] { return writer_->Drain(Clock::now() + 1s); }, 10s));
        EXPECT_EQ(ReadLog(), c.expected);
        EXPECT_TRUE(JournalEmpty());
    }
}

// Another program holds the log (a backup tool) while the lines taken over
// are to be checked: a log that cannot be read is not an empty one, and the
// lines it holds are not written again once it is free.
TEST_F(LogWriterTest, LogUnreadableWhileTakenLinesAreCheckedIsNotTakenForEmpty)
{
    WriteOther(logPath_, Line(1), CREATE_NEW);
    const std::string mark = MarkFor(logPath_, 1);
    WriteOther(logPath_, Line(2), OPEN_EXISTING);
    WriteOther(JournalPath(), Line(1) + mark + Lines(2, 3), CREATE_NEW);
    UniqueFileHandle holder = OpenOther(logPath_, GENERIC_READ, 0);
    StartWriter();
    Sleep(300);
    holder.reset();
    EXPECT_TRUE(WaitUntil([&] { return writer_->Drain(Clock::now() + 1s); }, 10s));
    EXPECT_EQ(ReadLog(), Lines(1, 3));
}

// A failed write whose cut the run could not make before it ended: the next
// run makes it before anything else, so no piece of the line stays.
TEST_F(LogWriterTest, CutOwedByAnEndedRunIsMadeByTheNext)
{
    const std::string piece = Line(2).substr(0, 12);
    WriteOther(logPath_, Line(1) + piece, CREATE_NEW);
    WriteOther(JournalPath(), MarkFor(logPath_, 0, static_cast<DWORD>(piece.size())) + Line(2), CREATE_NEW);
    StartWriter();
    EXPECT_TRUE(WaitUntil([&] { return writer_->Drain(Clock::now() + 1s); }, 10s));
    EXPECT_EQ(ReadLog(), Lines(1, 2));
}

// A log that ends in a piece of a line (a power cut, an older version): the
// piece stays as it is, ended, and no line is glued to it.
TEST_F(LogWriterTest, HalfLineAtTheLogsEndIsEndedBeforeTheFirstLine)
{
    const std::string piece = Line(1).substr(0, 12);
    WriteOther(logPath_, piece, CREATE_NEW);
    LogWriter& writer = StartWriter();
    writer.Post(Line(2));
    ASSERT_TRUE(writer.Drain(Clock::now() + 5s));
    writer.Post(Line(3));
    ASSERT_TRUE(writer.Drain(Clock::now() + 5s));
    EXPECT_EQ(ReadLog(), piece + "\r\n" + Lines(2, 3));
}

// An earlier version's pending file was unreadable at the start and becomes
// readable while an append is stuck past a stop: the lines the append wrote
// come off the queue, not the earlier ones taken over meanwhile.
TEST_F(LogWriterTest, EarlierLinesTakenOverDuringAStuckAppendAreNeitherErasedNorLost)
{
    WriteOther(LocalPending(), Line(1), CREATE_NEW);
    UniqueFileHandle scanner = OpenOther(LocalPending(), GENERIC_READ, 0);
    LogPace pace = ShortPace();
    pace.journalRetry = 20ms;
    LogWriter& writer = StartWriter(pace);
    log_->Hold();
    writer.Post(Line(2));
    ASSERT_TRUE(log_->WaitUntilHeldInside());
    writer.Post(Line(3));
    scanner.reset();
    EXPECT_FALSE(writer.Drain(Clock::now() + 100ms));
    writer.Post(Line(4));
    Sleep(200);
    log_->Release();
    EXPECT_TRUE(LogBecomes(Line(2) + Lines(3, 4) + Line(1)) );
    EXPECT_TRUE(PendingGone());
    EXPECT_TRUE(JournalEmpty());
}

// A stop while the writer is stuck in a call to a share that stopped
// answering, the log's own pending place unusable: nothing is saved, so
// nothing saved can be deleted late; the journal holds every line, and the
// next run writes each once.
TEST_F(LogWriterTest, StopDuringAStuckCallLeavesEveryLineInTheJournal)
{
    HungPipe share;
    LogWriter& writer = StartWriter();
    log_->StickInCall(share.Path());
    writer.Post(Line(1));
    ASSERT_TRUE(log_->WaitUntilHeldInside());
    writer.Post(Line(2));
    log_->Refuse(ERROR_BAD_NETPATH, 1000000);
    writer.PostStopLine(Line(3, kStop2));
    EXPECT_FALSE(writer.Drain(Clock::now() + 100ms));
    EXPECT_EQ(JournalLines(), Lines(1, 2) + Line(3, kStop2));
    writer_.reset();
    share.Close();
    EXPECT_EQ(ReadLog(), "");
    StartWriter();
    EXPECT_TRUE(LogBecomes(Lines(1, 2) + Line(3, kStop2)));
    EXPECT_TRUE(JournalEmpty());
}

// The journal held by another program with no sharing (a second monitor of
// the user in another session, or a scanner): the stop takes no more than
// its drain, the lines wait in memory and reach the log, and the journal is
// taken up again once it is free, with what it held.
TEST_F(LogWriterTest, HeldJournalCostsTheStopNothingAndLosesNothing)
{
    WriteOther(JournalPath(), Line(1), CREATE_NEW);
    UniqueFileHandle otherMonitor = OpenOther(JournalPath(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
    UniqueFileHandle logHolder = OpenOther(logPath_, GENERIC_READ, 0, OPEN_ALWAYS);
    LogPace pace = ShortPace();
    pace.journalRetry = 20ms;
    LogWriter& writer = StartWriter(pace);
    writer.Post(Line(2));
    writer.PostStopLine(Line(3, kStop2));
    const auto stopStart = Clock::now();
    EXPECT_FALSE(writer.Drain(Clock::now() + 200ms));
    EXPECT_LT(Clock::now() - stopStart, 600ms) << "the drain and nothing more";
    EXPECT_EQ(ReadAll(otherMonitor.get()), Line(1)) << "not written by this writer";
    logHolder.reset();
    EXPECT_TRUE(LogBecomes(Line(2) + Line(3, kStop2)));
    otherMonitor.reset();
    Sleep(100);
    writer.Post(Line(4));
    EXPECT_TRUE(LogBecomes(Line(2) + Line(3, kStop2) + Line(1) + Line(4)))
        << "what the other left goes before the lines that wait";
    EXPECT_TRUE(JournalEmpty());
}

// An earlier version's pending file beside the log, on a share that is away
// at the start: not taken for an empty place, and written once it is back.
TEST_F(LogWriterTest, PendingFileInAFolderAwayAtTheStartIsTakenOnceItIsBack)
{
    const std::wstring share = folder_ + L"\\share";
    const std::wstring away = folder_ + L"\\share.away";
    ASSERT_TRUE(std::filesystem::create_directory(share));
    logPath_ = share + L"\\Vigilo.log";
    WriteOther(BesidePending(), Lines(1, 2), CREATE_NEW);
    ASSERT_TRUE(MoveFileW(share.c_str(), away.c_str()));
    LogPace pace = ShortPace();
    pace.journalRetry = 20ms;
    LogWriter& writer = StartWriter(pace);
    writer.Post(Line(3));
    EXPECT_FALSE(writer.Drain(Clock::now() + 200ms));
    ASSERT_TRUE(MoveFileW(away.c_str(), share.c_str()));
    EXPECT_TRUE(LogBecomes(Line(3) + Lines(1, 2)));
    EXPECT_TRUE(PendingGone());
}

// Two events with the same bytes (the same second, id, name and command
// line; stop lines carry only their kind and second): both are kept, in a
// run and across an end.
TEST_F(LogWriterTest, TrueRepeatedEventIsKept)
{
    WriteOther(logPath_, Line(1, kStop2), CREATE_NEW);
    LogWriter& writer = StartWriter();
    UniqueFileHandle holder = OpenOther(logPath_, GENERIC_READ, 0);
    writer.Post(Line(1, kStop2));
    writer.Post(Line(1, kStop2));
    EXPECT_FALSE(writer.Drain(Clock::now() + 100ms));
    writer_.reset();
    holder.reset();
    StartWriter().Post(Line(1, kStop2));
    EXPECT_TRUE(LogBecomes(Line(1, kStop2) + Line(1, kStop2) + Line(1, kStop2) + Line(1, kStop2)));
}

// A log on a drive that is mapped to a share while the monitor runs (a
// logon script): whether it is one is asked again, at most once a second,
// and from then on every batch goes through the share's flushed path.
class MappedLater : public LogFile {
public:
    using LogFile::LogFile;

    mutable std::atomic<int> asked{0};
    std::atomic<bool> mapped{false};

protected:
    bool OnShare() const noexcept override
    {
        ++asked;
        return mapped;
    }
};

TEST_F(LogWriterTest, DriveMappedToAShareLaterIsFoundWithinASecond)
{
    auto log = std::make_unique<MappedLater>(logPath_);
    MappedLater& mapped = *log;
    writer_ = std::make_unique<LogWriter>(std::move(log), LocalFolder(), ShortPace());
    for (int id = 1; id <= 3; ++id) {
        writer_->Post(Line(id));
        ASSERT_TRUE(writer_->Drain(Clock::now() + 5s));
    }
    EXPECT_EQ(mapped.asked, 1) << "not at every open";
    mapped.mapped = true;
    Sleep(1100);
    WriteOther(logPath_, "other\r\n", OPEN_EXISTING);
    for (int id = 4; id <= 5; ++id) {
        writer_->Post(Line(id));
        ASSERT_TRUE(writer_->Drain(Clock::now() + 5s));
    }
    EXPECT_EQ(mapped.asked, 2) << "asked again after a second";
    EXPECT_EQ(ReadLog(), Lines(1, 3) + "other\r\n" + Lines(4, 5)) << "the share's path writes at the end too";
}

// A writer in a process of its own, which the test below ends with
// TerminateProcess at one step of a batch; started only by that test.
class KilledAtAStep : public WatchedLog {
public:
    KilledAtAStep(std::wstring path, std::wstring step, HANDLE reached)
        : WatchedLog(std::move(path)), step_(std::move(step)), reached_(reached)
    {
    }

    void Arm() { armed_ = true; }

    LogOutcome Append(const std::string& bytes) override
    {
        if (!armed_) {
            return WatchedLog::Append(bytes);
        }
        if (step_ == L"during-append") {
            // The batch's first line is in the file, the rest not yet.
            WatchedLog::Append(bytes.substr(0, bytes.find('\n') + 1));
        } else if (step_ == L"after-append") {
            WatchedLog::Append(bytes);
        }
        SetEvent(reached_);
        Sleep(INFINITE);
        return {};
    }

private:
    std::wstring step_;
    HANDLE reached_;
    std::atomic<bool> armed_{false};
};

std::wstring EnvironmentText(const wchar_t* name)
{
    wchar_t text[MAX_PATH] = {};
    GetEnvironmentVariableW(name, text, MAX_PATH);
    return text;
}

TEST(LogWriterKilled, Child)
{
    const std::wstring step = EnvironmentText(L"VIGILO_KILL_STEP");
    if (step.empty()) {
        GTEST_SKIP() << "run by LogWriterTest.KillAtEachStepOfABatchLosesAndDoublesNothing";
    }
    const std::wstring folder = EnvironmentText(L"VIGILO_KILL_FOLDER");
    const UniqueKernelHandle reached(OpenEventW(EVENT_MODIFY_STATE, FALSE, EnvironmentText(L"VIGILO_KILL_EVENT").c_str()));
    auto log = std::make_unique<KilledAtAStep>(folder + L"\\Vigilo.log", step, reached.get());
    KilledAtAStep& steps = *log;
    LogWriter writer(std::move(log), folder + L"\\local", ShortPace());
    writer.Post(Line(1));
    writer.Post(Line(2));
    ASSERT_TRUE(writer.Drain(Clock::now() + 10s));
    steps.Arm();
    for (int id = 3; id <= 5; ++id) {
        writer.Post(Line(id));
    }
    Sleep(INFINITE);
}

// Ended from outside (Task Manager) at each step of a batch: after the
// lines reached the journal, in the middle of the log's append, after the
// append but before its mark; the next run writes every line once.
TEST_F(LogWriterTest, KillAtEachStepOfABatchLosesAndDoublesNothing)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    for (const wchar_t* step : {L"before-append", L"during-append", L"after-append"}) {
        SCOPED_TRACE(testing::Message() << std::filesystem::path(step).string());
        writer_.reset();
        DeleteFileW(logPath_.c_str());
        DeleteFileW(JournalPath().c_str());
        const std::wstring eventName = L"vigilo-kill-" + std::to_wstring(GetCurrentProcessId()) + step;
        const UniqueKernelHandle reached(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
        SetEnvironmentVariableW(L"VIGILO_KILL_STEP", step);
        SetEnvironmentVariableW(L"VIGILO_KILL_FOLDER", folder_.c_str());
        SetEnvironmentVariableW(L"VIGILO_KILL_EVENT", eventName.c_str());
        const UniqueKernelHandle child =
            StartProgram(L"\"" + std::wstring(self) + L"\" --gtest_filter=LogWriterKilled.Child");
        SetEnvironmentVariableW(L"VIGILO_KILL_STEP", nullptr);
        ASSERT_EQ(WaitForSingleObject(reached.get(), 30000), WAIT_OBJECT_0);
        ASSERT_TRUE(TerminateProcess(child.get(), 9));
        ASSERT_EQ(WaitForExit(child.get()), 9u);
        StartWriter().Post(Line(6));
        EXPECT_TRUE(LogBecomes(Lines(1, 6)));
        EXPECT_TRUE(JournalEmpty());
    }
}

// A folder that is gone (a share offline, a folder renamed for a while):
// lines wait, the folder is never made, and they come once it is back.
TEST_F(LogWriterTest, MissingFolderKeepsTheLinesAndIsNotMade)
{
    const std::wstring missing = folder_ + L"\\missing";
    logPath_ = missing + L"\\Vigilo.log";
    LogWriter& writer = StartWriter();
    writer.Post(Line(1));
    writer.Post(Line(2));
    EXPECT_FALSE(writer.Drain(Clock::now() + 200ms));
    EXPECT_FALSE(std::filesystem::exists(missing));
    ASSERT_TRUE(std::filesystem::create_directory(missing));
    EXPECT_TRUE(LogBecomes(Lines(1, 2)));
}

TEST_F(LogWriterTest, UnwritablePathsLoseTheirLines)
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
        logPath_ = c.path;
        LogPace pace = ShortPace();
        pace.retry = 10s;
        LogWriter& writer = StartWriter(pace);
        writer.Post(Line(1));
        EXPECT_TRUE(writer.Drain(Clock::now() + 5s)) << "lost, not kept";
        EXPECT_EQ(FailureOf([&] { writer.Post(Line(2)); }), c.error) << "the next line is lost at once, and said so";
        EXPECT_FALSE(IsFile(c.path));
        EXPECT_EQ(JournalLines(), "") << "nor kept for the next run";
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder_ + L"\\Folder.log"));
    EXPECT_TRUE(std::filesystem::is_empty(folder_ + L"\\Folder.log"));
}

TEST_F(LogWriterTest, LongestPathIsWritten)
{
    const std::wstring subfolder = folder_ + L"\\" + std::wstring(200 - folder_.size(), L'd');
    std::filesystem::create_directory(subfolder);
    logPath_ = subfolder + L"\\" + std::wstring(MAX_PATH - 1 - subfolder.size() - 5, L'f') + L".log";
    ASSERT_EQ(logPath_.size(), size_t{MAX_PATH - 1});
    StartWriter().Post(Line(1));
    EXPECT_TRUE(LogBecomes(Line(1)));
}

TEST_F(LogWriterTest, FolderNamedWithTrailByte5C)
{
    const std::wstring folder = folder_ + L"\\表";
    std::filesystem::create_directory(folder);
    logPath_ = LogPathFor(folder, L"C:\\Tools\\Watch.exe");
    ASSERT_EQ(logPath_, folder + L"\\Watch.log");
    StartWriter().Post(Line(1));
    EXPECT_TRUE(LogBecomes(Line(1)));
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

// The face the watch uses: one writer for the process, lines stamped when
// handed over, and stop lines that wait for the log.
std::string LocalStamp()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u%02u%02u_%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
        now.wMinute, now.wSecond);
    return text;
}

TEST(EventLogFace, LineBytesOfEachKindStampedWhenHandedOver)
{
    const std::wstring folder = TempPathFor(L"vigilo-face");
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    LogFileName = folder + L"\\Vigilo.log";
    StartLog(folder);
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
        {[] { WriteStop2Line(); }, kStop2, "\r\n", "close query"},
        {[] { WriteStop1Line(); }, kStop1, "\r\n", "session end"},
    };
    size_t at = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string before = LocalStamp();
        c.write();
        const std::string after = LocalStamp();
        ASSERT_TRUE(WaitUntil([&] { return ReadFileText(LogFileName).size() > at; }));
        const std::string line = ReadFileText(LogFileName).substr(at);
        at += line.size();
        ASSERT_TRUE(line.starts_with(c.prefix)) << line;
        const std::string stamp = line.substr(c.prefix.size(), 15);
        EXPECT_LE(before, stamp);
        EXPECT_LE(stamp, after) << "the time it was handed over, not a later one";
        EXPECT_EQ(line.substr(c.prefix.size() + 15), c.rest);
    }
}

// The session end's stop lines through the face, with the monitor's own pace.
class EventLogSessionEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test's own: the writer of an earlier test holds its journal
        // for the rest of the process.
        static int serial = 0;
        folder_ = TempPathFor(L"vigilo-session-end-" + std::to_wstring(++serial));
        std::filesystem::remove_all(folder_);
        ASSERT_TRUE(std::filesystem::create_directory(folder_));
        LogFileName = folder_ + L"\\Vigilo.log";
    }

    std::vector<std::string> LogLinePrefixes() const
    {
        std::vector<std::string> prefixes;
        const std::string bytes = ReadFileText(LogFileName);
        for (size_t start = 0, end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
            prefixes.push_back(bytes.substr(start, 6));
        }
        return prefixes;
    }

    std::wstring folder_;
};

// The writer's thread ended long before the session does: both stop lines
// are in the log when their calls return.
TEST_F(EventLogSessionEnd, BothStopLinesWhileNoWriterThreadRuns)
{
    Sleep(500);  // earlier writers' threads end
    const int before = ThreadCount();
    StartLog(folder_);
    ASSERT_TRUE(WaitUntil([&] { return ThreadCount() == before; }, 10s)) << "no writer thread";
    WriteStop2Line();
    WriteStop1Line();
    EXPECT_EQ(LogLinePrefixes(), (std::vector<std::string>{kStop2, kStop1}));
}

// The first stop line spent the session end's budget on a held log, which
// is free again: the second still has a time of its own and gets there,
// with the first.
TEST_F(EventLogSessionEnd, SecondStopLineHasATimeOfItsOwn)
{
    StartLog(folder_);
    UniqueFileHandle holder = OpenOther(LogFileName, GENERIC_READ, 0, OPEN_ALWAYS);
    WriteStop2Line();
    holder.reset();
    WriteStop1Line();
    EXPECT_EQ(LogLinePrefixes(), (std::vector<std::string>{kStop2, kStop1}));
}

// Runs as an unprivileged account only: Wine running as root writes read-only
// files. A tool may take the log read-only for a while: every line waits,
// the stop's too, and all come in order once it is writable.
using LogWriterReadOnly = LogWriterTest;

TEST_F(LogWriterReadOnly, EveryLineWaitsUntilTheLogIsWritable)
{
    WriteOther(logPath_, "old\r\n", CREATE_NEW);
    ASSERT_TRUE(SetFileAttributesW(logPath_.c_str(), FILE_ATTRIBUTE_READONLY));
    LogWriter& writer = StartWriter();
    writer.Post(Line(1));
    writer.Post(Line(2, kEnd));
    writer.PostStopLine(Line(3, kStop2));
    EXPECT_FALSE(writer.Drain(Clock::now() + 200ms));
    EXPECT_EQ(ReadLog(), "old\r\n");
    const std::string waiting = Line(1) + Line(2, kEnd) + Line(3, kStop2);
    EXPECT_EQ(JournalLines(), waiting);
    ASSERT_TRUE(SetFileAttributesW(logPath_.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(LogBecomes("old\r\n" + waiting));
    EXPECT_TRUE(JournalEmpty());
}

// Runs with a small disk of its own as drive T: (wine-run --disk), filled by
// another program's file.
class LogWriterFullDisk : public LogWriterTest {
protected:
    void SetUp() override
    {
        LogWriterTest::SetUp();
        std::filesystem::remove_all(kFolder);
        ASSERT_TRUE(std::filesystem::create_directory(kFolder));
        logPath_ = std::wstring(kFolder) + L"\\Vigilo.log";
    }

    void TearDown() override
    {
        writer_.reset();
        filler_.Free();
        std::error_code ignored;
        std::filesystem::remove_all(kFolder, ignored);
        LogWriterTest::TearDown();
    }

    static constexpr wchar_t kFolder[] = L"T:\\vigilo-log";
    DiskFiller filler_{L"T:"};
};

// The disk fills in the middle of a batch: what went in is taken back, and
// the lines wait, whole, until there is room (in the journal on another
// disk too); the cut, once made, is owed no more: later batches stay.
TEST_F(LogWriterFullDisk, CutBatchIsTakenBackAndWaits)
{
    LogPace pace = ShortPace();
    // After the stop's tries, the writer leaves the file alone while it is read.
    pace.retry = 2s;
    LogWriter& writer = StartWriter(pace);
    writer.Post(Line(0));
    ASSERT_TRUE(writer.Drain(Clock::now() + 5s));
    ASSERT_GT(filler_.Fill(), 0u);
    for (int id = 1; id <= 300; ++id) {
        writer.Post(Line(id));
    }
    EXPECT_FALSE(writer.Drain(Clock::now() + 300ms));
    const std::string whileFull = ReadLog();
    EXPECT_TRUE(whileFull.ends_with("\r\n")) << "no piece of a line";
    EXPECT_TRUE(Lines(0, 300).starts_with(whileFull));
    EXPECT_LT(whileFull.size(), Lines(0, 300).size()) << "the disk refused some";
    EXPECT_TRUE(JournalLines().ends_with(Lines(0, 300).substr(whileFull.size()))) << "the rest in the journal";
    filler_.Free();
    EXPECT_TRUE(LogBecomes(Lines(0, 300))) << "every line whole, none twice";
    for (int id = 301; id <= 303; ++id) {
        writer.Post(Line(id));
        ASSERT_TRUE(writer.Drain(Clock::now() + 5s));
    }
    EXPECT_EQ(ReadLog(), Lines(0, 303)) << "no batch cut off by a cut already made";
    EXPECT_TRUE(JournalEmpty());
}

// No room from the start: the open makes the log, then the write is refused.
TEST_F(LogWriterFullDisk, WriteRefusedAfterTheOpenWaits)
{
    ASSERT_GT(filler_.Fill(), 0u);
    LogWriter& writer = StartWriter();
    writer.Post(Line(1));
    EXPECT_FALSE(writer.Drain(Clock::now() + 200ms));
    ASSERT_TRUE(IsFile(logPath_)) << "opened";
    EXPECT_EQ(ReadLog(), "") << "and nothing written";
    filler_.Free();
    EXPECT_TRUE(LogBecomes(Line(1)));
}

}  // namespace
