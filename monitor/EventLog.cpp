#include "EventLog.h"

#include "LogLine.h"
#include "NumberText.h"
#include "TextCodec.h"
#include "UniqueHandle.h"

#include <deque>
#include <string_view>

std::wstring LogFileName;

LogIoError::LogIoError(DWORD systemCode, const char* call)
    : Win32Error(HRESULT_FROM_WIN32(systemCode), call), systemCode_(systemCode)
{
}

std::wstring LogIoError::Message() const
{
    switch (systemCode_) {
    case ERROR_FILE_NOT_FOUND:
        return L"File not found";
    case ERROR_PATH_NOT_FOUND:
        return L"Invalid filename";
    case ERROR_TOO_MANY_OPEN_FILES:
        return L"Too many open files";
    case ERROR_ACCESS_DENIED:
        return L"File access denied";
    default:
        return L"I/O error " + number_text::Decimal(static_cast<std::int32_t>(systemCode_));
    }
}

bool IsPassingLogFailure(DWORD systemCode)
{
    switch (systemCode) {
    // Another program holds the file or a range of it.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    // A full disk, until someone makes room.
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    // The folder renamed or deleted for a while, a drive not there: the open
    // creates a missing log, so "not found" means the way to it is gone.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_READY:
    // An application-data folder redirected to a share that went offline.
    case ERROR_REM_NOT_LIST:
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETNAME_DELETED:
    case ERROR_BAD_NET_NAME:
    case ERROR_SEM_TIMEOUT:
    case ERROR_NO_NETWORK:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    // A tool that replaces or deletes the file, or takes it read-only, for a while.
    case ERROR_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
        return true;
    default:
        return false;
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// Tries of a stop line with no kept line before it: about 50 ms in all, the
// time a virus scanner or a sync tool holds a file after it was closed.
constexpr int kStopLineRetries = 5;
constexpr DWORD kStopRetryDelayMs = 10;
// How often a stop tries the kept lines again: it has only its own second.
constexpr DWORD kFlushRetryDelayMs = 20;

// Every line waiting for the log, oldest first, finished bytes as they will be written.
std::deque<std::string> keptLines;
// The log's last refusal: its code and call, whether it passes, and when the
// log may be tried again. A line lost to a full backlog is lost for it.
DWORD refusal = ERROR_SHARING_VIOLATION;
const char* refusalCall = "CreateFileW";
bool refusalPasses = true;
Clock::time_point nextTry{};
// The oldest kept lines that the pending file holds too. Once they are all
// in the log the file must go, or the next monitor would write them again.
size_t linesInPendingFile = 0;
bool pendingFileToDelete = false;

[[noreturn]] void ThrowLogError(DWORD error, const char* call)
{
    throw LogIoError(error, call);
}

// A failure must never read as success, even if the call left no code.
DWORD LastErrorOr(DWORD fallback)
{
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? fallback : error;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD Refuse(DWORD error, const char* call, bool passes)
{
    refusal = error;
    refusalCall = call;
    refusalPasses = passes;
    nextTry = Clock::now() + kRetryInterval;
    return error;
}

// What a write the file could not take whole left behind goes again, so that
// the file ends where it ended before. Nobody else can write meanwhile: the
// log is open with read sharing only.
void TakeBack(HANDLE file, LARGE_INTEGER end)
{
    if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) {
        SetEndOfFile(file);
    }
}

// One open-write-close of the bytes `makeBytes` gives once the file is open.
// ERROR_SUCCESS once they are in the log; a failure that passes gives its
// code and leaves nothing of them in the file; any other failure raises.
//
// OPEN_ALWAYS creates a missing log in the same call, so there is no window
// between a test for the file and its open. Others may read meanwhile, not
// write or delete, so the end found after the open stays the end: the line
// goes there, and a failed or short write is cut back to it.
template <typename MakeBytes>
DWORD TryAppend(MakeBytes makeBytes)
{
    // The path is refused the same way on every system, whatever its long-path
    // setting, so the log never lands where other tools cannot reach it.
    if (LogFileName.size() >= MAX_PATH) {
        Refuse(ERROR_FILENAME_EXCED_RANGE, "CreateFileW", false);
        ThrowLogError(ERROR_FILENAME_EXCED_RANGE, "CreateFileW");
    }
    UniqueFileHandle file(CreateFileW(LogFileName.c_str(), FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
        // A folder where the log should be is no log that will come back.
        if (!IsPassingLogFailure(error) || (error == ERROR_ACCESS_DENIED && IsFolder(LogFileName))) {
            Refuse(error, "CreateFileW", false);
            ThrowLogError(error, "CreateFileW");
        }
        return Refuse(error, "CreateFileW", true);
    }
    // With the file open, any failure is one of the moment (a full disk, a
    // byte-range lock, a share that dropped): the line waits.
    LARGE_INTEGER end{};
    if (!GetFileSizeEx(file.get(), &end)) {
        return Refuse(LastErrorOr(ERROR_GEN_FAILURE), "GetFileSizeEx", true);
    }
    const std::string bytes = makeBytes();
    OVERLAPPED at{};
    at.Offset = end.LowPart;
    at.OffsetHigh = static_cast<DWORD>(end.HighPart);
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at)) {
        const DWORD error = LastErrorOr(ERROR_WRITE_FAULT);
        TakeBack(file.get(), end);
        return Refuse(error, "WriteFile", true);
    }
    if (written != bytes.size()) {
        // A disk file takes less than it was given only when it has no more room.
        TakeBack(file.get(), end);
        return Refuse(ERROR_DISK_FULL, "WriteFile", true);
    }
    // Closing flushes, so its failure loses the line like a failed write;
    // the bytes may be in the file, so the line is not written again.
    if (!CloseHandle(file.release())) {
        const DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
        Refuse(error, "CloseHandle", false);
        ThrowLogError(error, "CloseHandle");
    }
    nextTry = {};
    refusalPasses = true;
    return ERROR_SUCCESS;
}

LogTime LocalNow()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::wstring PendingFileName()
{
    return LogFileName + L".pending";
}

void DeletePendingFileIfDone()
{
    if (pendingFileToDelete
        && (DeleteFileW(PendingFileName().c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)) {
        pendingFileToDelete = false;
    }
}

void DropOldestKeptLine()
{
    keptLines.pop_front();
    if (linesInPendingFile > 0 && --linesInPendingFile == 0) {
        pendingFileToDelete = true;
    }
}

// False while the log refuses it for a reason that passes: the line then
// stays the oldest. Any other failure loses it, as it would lose a new line.
bool WriteOldestKeptLine()
{
    DWORD result;
    try {
        result = TryAppend([] { return keptLines.front(); });
    } catch (const LogIoError&) {
        DropOldestKeptLine();
        throw;
    }
    if (result != ERROR_SUCCESS) {
        return false;
    }
    DropOldestKeptLine();
    return true;
}

void WriteKeptLinesUntil(Clock::time_point end)
{
    while (!keptLines.empty() && Clock::now() < end) {
        if (!WriteOldestKeptLine()) {
            return;
        }
    }
}

// Tries the kept lines again every few milliseconds until they are all
// written or the time is up. A line lost to a failure that does not pass is
// lost; the next one tries on its own.
void RetryKeptLinesUntil(Clock::time_point end)
{
    for (;;) {
        try {
            WriteKeptLinesUntil(end);
        } catch (const LogIoError&) {
            continue;
        }
        if (keptLines.empty() || Clock::now() >= end) {
            break;
        }
        Sleep(kFlushRetryDelayMs);
    }
    DeletePendingFileIfDone();
}

// The time is taken only once the file is open, so it is the time the line
// was really written; a kept line carries the time it was handled. Behind
// kept lines a new one waits too, so the file keeps the order of events.
void AppendProcessLine(
    std::wstring_view prefix, std::int32_t processId, const std::wstring& name, const std::wstring& commandLine)
{
    const auto format = [&] {
        return ToShiftJis(FormatProcessLine(prefix, LocalNow(), processId, name, commandLine));
    };
    if (keptLines.empty()) {
        if (Clock::now() >= nextTry) {
            if (TryAppend(format) == ERROR_SUCCESS) {
                return;
            }
        } else if (!refusalPasses) {
            // The log failed for good a moment ago: not tried again so soon.
            ThrowLogError(refusal, refusalCall);
        }
    }
    if (keptLines.size() >= kMaxKeptLines) {
        ThrowLogError(refusal, refusalCall);
    }
    keptLines.push_back(format());
}

bool IsStopLine(const std::string& line)
{
    static const std::string stop = ToShiftJis(kStop1Prefix).substr(0, 4);
    return line.starts_with(stop);
}

void AppendStopLine(std::wstring_view prefix)
{
    // A stop line still waiting was refused for the whole of its stop's
    // time: the next one, written right after it, goes behind it at once.
    if (keptLines.empty() || !IsStopLine(keptLines.back())) {
        RetryKeptLinesUntil(Clock::now() + kKeptLinesAtStop);
    }
    const auto format = [&] { return ToShiftJis(FormatStopLine(prefix, LocalNow())); };
    if (keptLines.empty()) {
        for (int retry = 0;; ++retry) {
            if (TryAppend(format) == ERROR_SUCCESS) {
                return;
            }
            if (retry == kStopLineRetries) {
                break;
            }
            Sleep(kStopRetryDelayMs);
        }
    }
    // Past the bound of the backlog too: these are the last lines of the run.
    keptLines.push_back(format());
    SaveKeptLines();
}

std::string ReadWholeFile(const std::wstring& path)
{
    const UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    if (!file) {
        return bytes;
    }
    char buffer[1 << 16];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

// Written beside the pending file first and then put in its place, so that
// a write that fails part-way leaves the earlier pending file whole.
bool ReplacePendingFile(const std::string& bytes)
{
    const std::wstring pending = PendingFileName();
    const std::wstring fresh = pending + L".new";
    {
        UniqueFileHandle file(
            CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            return false;
        }
        DWORD written = 0;
        const bool whole = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
            && written == bytes.size();
        if (!CloseHandle(file.release()) || !whole) {
            DeleteFileW(fresh.c_str());
            return false;
        }
    }
    if (!MoveFileExW(fresh.c_str(), pending.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(fresh.c_str());
        return false;
    }
    return true;
}

}  // namespace

void WriteStartLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine)
{
    AppendProcessLine(kStartPrefix, processId, name, commandLine);
}

void WriteEndLine(std::int32_t processId, const std::wstring& name, const std::wstring& commandLine)
{
    AppendProcessLine(kEndPrefix, processId, name, commandLine);
}

void WriteStop1Line()
{
    AppendStopLine(kStop1Prefix);
}

void WriteStop2Line()
{
    AppendStopLine(kStop2Prefix);
}

void WriteKeptLines(std::chrono::milliseconds slice)
{
    if (Clock::now() < nextTry) {
        return;
    }
    WriteKeptLinesUntil(Clock::now() + slice);
    DeletePendingFileIfDone();
}

void FlushKeptLines(std::chrono::milliseconds limit) noexcept
{
    RetryKeptLinesUntil(Clock::now() + limit);
    SaveKeptLines();
}

void SaveKeptLines() noexcept
{
    try {
        DeletePendingFileIfDone();
        if (keptLines.empty() || linesInPendingFile == keptLines.size()) {
            return;
        }
        std::string bytes;
        for (const std::string& line : keptLines) {
            bytes += line;
        }
        if (ReplacePendingFile(bytes)) {
            linesInPendingFile = keptLines.size();
            pendingFileToDelete = false;
        }
    } catch (...) {
        // Out of memory at the very end: the lines are lost with the process.
    }
}

void TakeOverPendingLines() noexcept
{
    try {
        const std::string bytes = ReadWholeFile(PendingFileName());
        // Only whole lines: the file is put in place whole, so anything after
        // the last line end was never one of ours.
        std::deque<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
            lines.push_back(bytes.substr(start, end + 2 - start));
        }
        if (lines.empty()) {
            pendingFileToDelete = GetFileAttributesW(PendingFileName().c_str()) != INVALID_FILE_ATTRIBUTES;
            return;
        }
        linesInPendingFile = lines.size();
        keptLines.insert(keptLines.begin(), lines.begin(), lines.end());
    } catch (...) {
        // Out of memory at the start: the file stays for the next monitor.
    }
}
