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

namespace {

// Lines that found the log held, oldest first, as they will be written.
std::deque<std::string> keptLines;
// Why the oldest kept line waits; a line lost to a full backlog is lost for it.
DWORD holdError = ERROR_SHARING_VIOLATION;

// A failure must never read as success, even if the call left no code.
[[noreturn]] void ThrowLogError(DWORD error, const char* call)
{
    throw LogIoError(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error, call);
}

[[noreturn]] void ThrowLastLogError(const char* call)
{
    ThrowLogError(GetLastError(), call);
}

// Append-only access: every write lands at the end, after whatever others
// appended, and nothing already in the file can be overwritten. OPEN_ALWAYS
// creates a missing log in the same call, so there is no window between a
// test for the file and its open. Others may read meanwhile, not write or
// delete. Gives no file while another program holds the log: the line can
// wait for it. Any other failure raises.
UniqueFileHandle OpenUnlessHeld(const std::wstring& path)
{
    // The path is refused the same way on every system, whatever its long-path
    // setting, so the log never lands where other tools cannot reach it.
    if (path.size() >= MAX_PATH) {
        throw LogIoError(ERROR_FILENAME_EXCED_RANGE, "CreateFileW");
    }
    UniqueFileHandle file(CreateFileW(
        path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) {
            ThrowLogError(error, "CreateFileW");
        }
        holdError = error;
    }
    return file;
}

UniqueFileHandle OpenForAppend(const std::wstring& path)
{
    UniqueFileHandle file = OpenUnlessHeld(path);
    if (!file) {
        throw LogIoError(holdError, "CreateFileW");
    }
    return file;
}

void WriteAndClose(UniqueFileHandle file, const std::string& bytes)
{
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        ThrowLastLogError("WriteFile");
    }
    if (written != bytes.size()) {
        throw LogIoError(ERROR_WRITE_FAULT, "WriteFile");
    }
    // Closing flushes, so its failure loses the line like a failed write.
    if (!CloseHandle(file.release())) {
        ThrowLastLogError("CloseHandle");
    }
}

LogTime LocalNow()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// False while the log is still held: the line then stays the oldest. Any
// other failure loses it, as it would lose a new line.
bool WriteOldestKeptLine()
{
    UniqueFileHandle file;
    try {
        file = OpenUnlessHeld(LogFileName);
    } catch (const LogIoError&) {
        keptLines.pop_front();
        throw;
    }
    if (!file) {
        return false;
    }
    const std::string line = std::move(keptLines.front());
    keptLines.pop_front();
    WriteAndClose(std::move(file), line);
    return true;
}

void WriteKeptLinesUntil(std::chrono::steady_clock::time_point end)
{
    while (!keptLines.empty() && std::chrono::steady_clock::now() < end) {
        if (!WriteOldestKeptLine()) {
            return;
        }
    }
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
        UniqueFileHandle file = OpenUnlessHeld(LogFileName);
        if (file) {
            WriteAndClose(std::move(file), format());
            return;
        }
    }
    if (keptLines.size() >= kMaxKeptLines) {
        throw LogIoError(holdError, "CreateFileW");
    }
    keptLines.push_back(format());
}

void AppendStopLine(std::wstring_view prefix)
{
    try {
        WriteKeptLinesUntil(std::chrono::steady_clock::time_point::max());
    } catch (const LogIoError&) {
        // What the log cannot take now is lost; the stop line tries on its own.
    }
    keptLines.clear();
    UniqueFileHandle file = OpenForAppend(LogFileName);
    WriteAndClose(std::move(file), ToShiftJis(FormatStopLine(prefix, LocalNow())));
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
    WriteKeptLinesUntil(std::chrono::steady_clock::now() + slice);
}
