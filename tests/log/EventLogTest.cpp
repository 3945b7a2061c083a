#include "EventLog.h"
#include "PendingStore.h"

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

    std::wstring LocalPending() const { return folder_ + L"\\local\\Vigilo.log.pending"; }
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
        writer_ = std::make_unique<LogWriter>(std::move(log), LocalPending(), BesidePending(), pace);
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
        EXPECT_FALSE(IsFile(LocalPending()) || IsFile(BesidePending())) << "only a stop leaves a pending file";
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
    writer.SaveWaitingLines();
    const std::string stops = kStop2 + "20240131_180000\r\n" + kStop1 + "20240131_180000\r\n";
    EXPECT_EQ(ReadFileText(LocalPending()), Lines(1, 100) + stops);
    holder.reset();
    EXPECT_TRUE(LogBecomes(Lines(1, 100) + stops));
    EXPECT_TRUE(PendingGone()) << "deleted once its lines are in the log";
}

// A stop: the log held for a moment into it still gets the stop line; held
// past the stop's time, everything that waits goes to the local pending
// file, in order, and comes from there once the log is free.
TEST_F(LogWriterTest, StopLinesGoToTheLogOrWithTheRestToTheLocalPendingFile)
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
        if (!drained) {
            writer.SaveWaitingLines();
        }
        const std::string pending = ReadFileText(LocalPending());
        release.join();
        EXPECT_EQ(drained, c.inTheLog);
        EXPECT_FALSE(IsFile(BesidePending())) << "the local folder is the pending file's place";
        if (c.inTheLog) {
            EXPECT_EQ(ReadLog(), Line(1) + stop);
            EXPECT_EQ(pending, "");
            continue;
        }
        EXPECT_EQ(pending, Line(1) + stop);
        EXPECT_TRUE(LogBecomes(Line(1) + stop)) << "the same writer writes them once the log is free";
        EXPECT_TRUE(PendingGone());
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
        {ERROR_SUCCESS, "the stuck write completes after the stop saved its lines"},
        {ERROR_NETNAME_DELETED, "the stuck write fails after the stop saved its lines"},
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
        writer.SaveWaitingLines();
        EXPECT_LT(Clock::now() - stopStart, 1s) << "the stop's time is wall time";
        EXPECT_EQ(ReadFileText(LocalPending()), Lines(1, 2));
        if (c.stuckCallEndsWith != ERROR_SUCCESS) {
            log_->Refuse(c.stuckCallEndsWith, 1);
        }
        log_->Release();
        EXPECT_TRUE(LogBecomes(Lines(1, 2)));
        EXPECT_TRUE(PendingGone()) << "the lines are in the log: the pending file must not hold them too";
    }
}

// What an earlier monitor left goes first, before any line of this run, and
// the file goes once its lines are in the log, wherever it was left.
TEST_F(LogWriterTest, PendingLinesOfAnEarlierRunGoFirst)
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
        DeleteFileW(logPath_.c_str());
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
        LogWriter& writer = StartWriter();
        writer.Post(Line(9));
        EXPECT_TRUE(LogBecomes("old\r\n" + left + Line(9))) << "only whole lines, and before this run's";
        EXPECT_TRUE(PendingGone());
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
    EXPECT_TRUE(LogBecomes(Line(3) + Lines(1, 2)));
    EXPECT_TRUE(PendingGone());
}

// A stop while the pending file is still held by a tool that lets nobody
// read it but lets it be replaced: it is not written over, the lines go
// beside the log instead, and a later writer writes both, once.
TEST_F(LogWriterTest, StopWhileThePendingFileIsHeldKeepsBoth)
{
    WriteOther(LocalPending(), Lines(1, 2), CREATE_NEW);
    UniqueFileHandle pendingHolder = OpenOther(LocalPending(), GENERIC_READ, FILE_SHARE_DELETE);
    UniqueFileHandle logHolder = OpenOther(logPath_, GENERIC_READ, 0, OPEN_ALWAYS);
    LogWriter& writer = StartWriter();
    writer.Post(Line(3));
    EXPECT_FALSE(writer.Drain(Clock::now() + 100ms));
    writer.SaveWaitingLines();
    writer_.reset();
    EXPECT_EQ(ReadAll(pendingHolder.get()), Lines(1, 2));
    EXPECT_EQ(ReadFileText(BesidePending()), Line(3));
    pendingHolder.reset();
    logHolder.reset();
    StartWriter();
    EXPECT_TRUE(LogBecomes(Line(3) + Lines(1, 2)));
    EXPECT_TRUE(PendingGone());
}

// Some taken-over lines are in the log when it refuses again and the run
// stops: the pending file keeps only the rest, and nothing comes twice.
TEST_F(LogWriterTest, StopAfterAPartialMergeLeavesOnlyTheRest)
{
    WriteOther(LocalPending(), Lines(1, 4), CREATE_NEW);
    LogPace pace = ShortPace();
    pace.batchBytes = 1;  // one line per append
    StartWriter(pace, [](WatchedLog& log) { log.Refuse(ERROR_SHARING_VIOLATION, 1000000, 2); });
    ASSERT_TRUE(LogBecomes(Lines(1, 2)));
    EXPECT_TRUE(WaitUntil([&] { return ReadFileText(LocalPending()) == Lines(3, 4); }, 10s))
        << "rewritten with what is not in the log: " << ReadFileText(LocalPending());
    writer_->Post(Line(5));
    EXPECT_FALSE(writer_->Drain(Clock::now() + 100ms));
    writer_->SaveWaitingLines();
    writer_.reset();
    EXPECT_EQ(ReadFileText(LocalPending()), Lines(3, 5)) << "only what is not in the log";
    StartWriter(pace);
    EXPECT_TRUE(LogBecomes(Lines(1, 5)));
    EXPECT_TRUE(PendingGone());
}

// A code outside the table at a stop loses at most the line it met: the
// rest goes to the pending file, and a pending file's own lines stay there.
TEST_F(LogWriterTest, CodeOutsideTheTableAtAStopLosesAtMostTheLineItMet)
{
    const struct {
        bool earlierRunLeftLines;
        const char* why;
    } cases[] = {
        {false, "this run's lines: the first is lost, the rest kept"},
        {true, "an earlier run's lines first: none of them lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DeleteFileW(logPath_.c_str());
        DeleteFileW(LocalPending().c_str());
        if (c.earlierRunLeftLines) {
            WriteOther(LocalPending(), Lines(1, 2), CREATE_NEW);
        }
        LogPace pace = ShortPace();
        pace.retry = 10s;  // only the stop tries
        LogWriter& writer = StartWriter(pace, [](WatchedLog& log) { log.Hold(); });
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
        writer.SaveWaitingLines();
        writer_.reset();
        const std::string expected = c.earlierRunLeftLines ? Lines(1, 4) : Line(4);
        EXPECT_EQ(ReadFileText(LocalPending()), expected + Line(5, kStop2));
        EXPECT_EQ(ReadLog(), "");
    }
}

// A call that does not come back is cancelled by the stop: the code it ends
// with is one that passes, and every line goes to the pending file.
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
    EXPECT_FALSE(writer.Drain(Clock::now() + 100ms));
    const auto saveStart = Clock::now();
    writer.SaveWaitingLines();
    EXPECT_LT(Clock::now() - saveStart, 2s) << "the cancelled call came back";
    EXPECT_EQ(ReadFileText(LocalPending()), Lines(1, 2));
}

// A scanner or indexer opens the pending file a stop just saved: the next
// save (the second stop line of a session end) tries again until it lets go.
TEST_F(LogWriterTest, SaveTriesAgainWhileAnotherProgramHoldsThePendingFile)
{
    LogWriter& writer = StartWriter();
    UniqueFileHandle logHolder = OpenOther(logPath_, GENERIC_READ, 0, OPEN_ALWAYS);
    writer.PostStopLine(Line(1, kStop2));
    EXPECT_FALSE(writer.Drain(Clock::now() + 50ms));
    writer.SaveWaitingLines();
    ASSERT_EQ(ReadFileText(LocalPending()), Line(1, kStop2));
    UniqueFileHandle scanner = OpenOther(LocalPending(), GENERIC_READ, FILE_SHARE_READ);
    std::thread release([&] {
        std::this_thread::sleep_for(60ms);
        scanner.reset();
    });
    writer.PostStopLine(Line(2, kStop1));
    EXPECT_FALSE(writer.Drain(Clock::now() + 20ms));
    writer.SaveWaitingLines();
    release.join();
    EXPECT_EQ(ReadFileText(LocalPending()), Line(1, kStop2) + Line(2, kStop1));
    EXPECT_FALSE(IsFile(BesidePending()));
}

// Lines an earlier run left may be in the log already: those whose exact
// bytes are there, or earlier in the pending files, are not written again;
// anything else is, however alike.
TEST_F(LogWriterTest, TakenOverLinesAlreadyInTheLogAreSkipped)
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
        {"", Line(1) + Line(1), "", Line(1), "twice in the file"},
        {"x" + Line(1), Line(1), "", "x" + Line(1) + Line(1), "only a whole line of the log counts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        writer_.reset();
        DeleteFileW(logPath_.c_str());
        WriteOther(logPath_, c.log, CREATE_NEW);
        WriteOther(LocalPending(), c.local, CREATE_NEW);
        if (!c.beside.empty()) {
            WriteOther(BesidePending(), c.beside, CREATE_NEW);
        }
        LogWriter& writer = StartWriter();
        EXPECT_TRUE(WaitUntil([&] { return writer.Drain(Clock::now() + 1s); }, 10s));
        EXPECT_EQ(ReadLog(), c.expected);
        EXPECT_TRUE(PendingGone());
    }
}

// Another program holds the pending file without delete sharing through a
// whole stop: its lines are in the log but the file stays; the next run
// writes none of them again.
TEST_F(LogWriterTest, PendingFileThatCannotBeDeletedThroughAStop)
{
    WriteOther(LocalPending(), Lines(1, 2), CREATE_NEW);
    UniqueFileHandle holder = OpenOther(LocalPending(), GENERIC_READ, FILE_SHARE_READ);
    LogWriter& writer = StartWriter();
    ASSERT_TRUE(LogBecomes(Lines(1, 2)));
    writer.Post(Line(3));
    EXPECT_FALSE(writer.Drain(Clock::now() + 200ms)) << "the file is still to be deleted";
    writer.Close();
    writer_.reset();
    EXPECT_EQ(ReadAll(holder.get()), Lines(1, 2)) << "still there";
    holder.reset();
    StartWriter();
    EXPECT_TRUE(WaitUntil([&] { return writer_->Drain(Clock::now() + 1s); }, 10s));
    EXPECT_EQ(ReadLog(), Lines(1, 3)) << "every line once";
    EXPECT_TRUE(PendingGone());
}

// The pending file a stuck write's lines went to is rewritten when the
// write lands after all; the log's end is checked besides.
TEST_F(LogWriterTest, StuckWriteThatLandsLateIsTakenOffThePendingFile)
{
    LogPace pace = ShortPace();
    pace.batchBytes = 1;
    LogWriter& writer = StartWriter(pace);
    log_->Hold();
    writer.Post(Line(1));
    ASSERT_TRUE(log_->WaitUntilHeldInside());
    writer.Post(Line(2));
    EXPECT_FALSE(writer.Drain(Clock::now() + 100ms));
    writer.SaveWaitingLines();
    ASSERT_EQ(ReadFileText(LocalPending()), Lines(1, 2));
    log_->Refuse(ERROR_SHARING_VIOLATION, 1000000, 1);
    log_->Release();
    ASSERT_TRUE(LogBecomes(Line(1)));
    EXPECT_TRUE(WaitUntil([&] { return ReadFileText(LocalPending()) == Line(2); }, 10s))
        << ReadFileText(LocalPending());
    writer.Close();
    StartWriter();
    EXPECT_TRUE(LogBecomes(Lines(1, 2)));
}

// The process's last save stops the writer: a monitor started next may
// take the pending file over, and nothing of this run touches it again.
TEST_F(LogWriterTest, CloseLeavesTheLinesToTheNextRun)
{
    LogWriter& writer = StartWriter();
    UniqueFileHandle holder = OpenOther(logPath_, GENERIC_READ, 0, OPEN_ALWAYS);
    writer.Post(Line(1));
    EXPECT_FALSE(writer.Drain(Clock::now() + 50ms));
    writer.Close();
    holder.reset();
    Sleep(500);
    EXPECT_EQ(ReadLog(), "");
    EXPECT_EQ(ReadFileText(LocalPending()), Line(1));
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
    pace.pendingRetry = 60s;
    WriteOther(LocalPending(), Line(1), CREATE_NEW);
    UniqueFileHandle holder = OpenOther(LocalPending(), GENERIC_READ, 0);
    LogWriter& writer = StartWriter(pace);
    Sleep(100);
    writer.Post(Line(2));
    EXPECT_TRUE(WaitUntil([&] { return ReadLog() == Line(2); }, 10s)) << ReadLog();
}

// No thread of the writer's waits idle; a line after its thread ended
// starts one again.
TEST_F(LogWriterTest, ThreadRunsOnlyWhileLinesWait)
{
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

// The store alone, as the writer's thread and a stop use it, with the lock
// held as the writer holds it.
class PendingStoreTest : public LogWriterTest {
protected:
    PendingStore& MakeStore(const std::wstring& beside)
    {
        LogPace pace = ShortPace();
        pace.pendingRetry = 30ms;
        store_ = std::make_unique<PendingStore>(lock_, LocalPending(), beside, pace);
        return *store_;
    }

    SlimLock lock_;
    std::unique_ptr<PendingStore> store_;
    PendingStore::Lines lines_;
    size_t unchecked_ = 0;
};

TEST_F(PendingStoreTest, PartialMergeRewritesTheRestThenDeletes)
{
    WriteOther(LocalPending(), Lines(1, 4), CREATE_NEW);
    PendingStore& store = MakeStore(BesidePending());
    const std::lock_guard locked(lock_);
    store.Work(lines_, unchecked_);
    ASSERT_EQ(lines_.size(), 4u);
    EXPECT_EQ(unchecked_, 4u);
    EXPECT_EQ(store.Skip(Line(1), lines_, unchecked_), 1u) << "in the log already";
    EXPECT_EQ(store.Held(), 3u);
    lines_.erase(lines_.begin());
    store.Written(1);
    store.Work(lines_, unchecked_);
    EXPECT_EQ(ReadFileText(LocalPending()), Lines(3, 4));
    lines_.clear();
    store.Written(2);
    store.Work(lines_, unchecked_);
    EXPECT_FALSE(IsFile(LocalPending()));
    EXPECT_FALSE(store.HasWork());
}

TEST_F(PendingStoreTest, UnreadableFileIsTakenOnceReadable)
{
    WriteOther(LocalPending(), Lines(1, 2), CREATE_NEW);
    UniqueFileHandle holder = OpenOther(LocalPending(), GENERIC_READ, 0);
    PendingStore& store = MakeStore(BesidePending());
    const std::lock_guard locked(lock_);
    store.Work(lines_, unchecked_);
    EXPECT_TRUE(lines_.empty());
    EXPECT_TRUE(store.HasWork());
    EXPECT_GT(store.NextTry(), Clock::now()) << "tried again at its pace";
    holder.reset();
    store.Work(lines_, unchecked_);
    EXPECT_EQ(lines_, (PendingStore::Lines{Line(1), Line(2)}));
    EXPECT_EQ(store.Held(), 2u);
}

TEST_F(PendingStoreTest, BothPlacesTheOneBesideTheLogFirst)
{
    WriteOther(BesidePending(), Lines(1, 2), CREATE_NEW);
    WriteOther(LocalPending(), Lines(3, 4), CREATE_NEW);
    PendingStore& store = MakeStore(BesidePending());
    const std::lock_guard locked(lock_);
    lines_.push_back(Line(9));
    store.Work(lines_, unchecked_);
    EXPECT_EQ(lines_, (PendingStore::Lines{Line(1), Line(2), Line(3), Line(4), Line(9)}));
    EXPECT_EQ(store.Held(), 4u);
    lines_.erase(lines_.begin());
    store.Written(1);
    store.Work(lines_, unchecked_);
    EXPECT_EQ(ReadFileText(LocalPending()), Lines(2, 4)) << "the rest in one place";
    EXPECT_FALSE(IsFile(BesidePending()));
}

// The writer's thread is stuck reading the pending file beside the log (a
// share that stopped answering) when a stop saves: the stop makes no call
// there, and the lines are in the local file in time, once.
TEST_F(PendingStoreTest, SaveWhileAReadIsStuck)
{
    WriteOther(LocalPending(), Line(1), CREATE_NEW);
    HungPipe share;
    PendingStore& store = MakeStore(share.Path());
    std::thread writer([&] {
        const std::lock_guard locked(lock_);
        store.Work(lines_, unchecked_);
    });
    // The share answers at last, by failing, after a while: a stop that
    // waited for it would take that long.
    std::promise<void> saved;
    std::thread answer([&, done = saved.get_future()] {
        done.wait_for(3s);
        share.Close();
    });
    Sleep(300);
    {
        const auto saveStart = Clock::now();
        const std::lock_guard locked(lock_);
        lines_.push_back(Line(2));
        EXPECT_TRUE(store.Save(lines_, unchecked_, Clock::now() + 200ms));
        EXPECT_LT(Clock::now() - saveStart, 1s);
        EXPECT_EQ(ReadFileText(LocalPending()), Lines(1, 2));
    }
    saved.set_value();
    answer.join();
    writer.join();
    const std::lock_guard locked(lock_);
    EXPECT_EQ(lines_, (PendingStore::Lines{Line(1), Line(2)}));
    EXPECT_EQ(ReadFileText(LocalPending()), Lines(1, 2));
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
        writer.SaveWaitingLines();
        EXPECT_FALSE(IsFile(c.path));
        EXPECT_FALSE(IsFile(LocalPending()));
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
        folder_ = TempPathFor(L"vigilo-session-end");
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
// the stop's in the pending file, and all come in order once it is writable.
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
    writer.SaveWaitingLines();
    EXPECT_EQ(ReadLog(), "old\r\n");
    const std::string waiting = Line(1) + Line(2, kEnd) + Line(3, kStop2);
    EXPECT_EQ(ReadFileText(LocalPending()), waiting);
    ASSERT_TRUE(SetFileAttributesW(logPath_.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(LogBecomes("old\r\n" + waiting));
    EXPECT_TRUE(PendingGone());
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
// the lines wait, whole, until there is room; a stop then puts them in the
// pending file on another disk.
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
    writer.SaveWaitingLines();
    const std::string whileFull = ReadLog();
    EXPECT_TRUE(whileFull.ends_with("\r\n")) << "no piece of a line";
    EXPECT_TRUE(Lines(0, 300).starts_with(whileFull));
    EXPECT_LT(whileFull.size(), Lines(0, 300).size()) << "the disk refused some";
    EXPECT_EQ(whileFull + ReadFileText(LocalPending()), Lines(0, 300)) << "the rest in the pending file";
    filler_.Free();
    EXPECT_TRUE(LogBecomes(Lines(0, 300))) << "every line whole, none twice";
    EXPECT_TRUE(PendingGone());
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
