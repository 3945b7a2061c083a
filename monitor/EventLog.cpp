#include "EventLog.h"

#include "LogLine.h"
#include "NumberText.h"
#include "TextCodec.h"
#include "UniqueHandle.h"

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

// A backup tool or a virus scanner may hold the file for a moment: about 50 ms
// in all before the line is given up.
constexpr int kSharingRetries = 5;
constexpr DWORD kSharingRetryDelayMs = 10;

// A failure must never read as success, even if the call left no code.
[[noreturn]] void ThrowLastLogError(const char* call)
{
    const DWORD error = GetLastError();
    throw LogIoError(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error, call);
}

// Append-only access: every write lands at the end, after whatever others
// appended, and nothing already in the file can be overwritten. OPEN_ALWAYS
// creates a missing log in the same call, so there is no window between a
// test for the file and its open. Others may read meanwhile, not write or
// delete.
UniqueFileHandle OpenForAppend(const std::wstring& path)
{
    // The path is refused the same way on every system, whatever its long-path
    // setting, so the log never lands where other tools cannot reach it.
    if (path.size() >= MAX_PATH) {
        throw LogIoError(ERROR_FILENAME_EXCED_RANGE, "CreateFileW");
    }
    for (int retry = 0;; ++retry) {
        UniqueFileHandle file(CreateFileW(
            path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            return file;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION || retry == kSharingRetries) {
            ThrowLastLogError("CreateFileW");
        }
        Sleep(kSharingRetryDelayMs);
    }
}

LogTime LocalNow()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

// The time is taken only once the file is open, so it is the time the line
// was really written.
template <typename FormatLine>
void AppendLine(FormatLine formatLine)
{
    UniqueFileHandle file = OpenForAppend(LogFileName);
    const std::string bytes = ToShiftJis(formatLine(LocalNow()));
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

void AppendProcessLine(
    std::wstring_view prefix, std::int32_t processId, const std::wstring& name, const std::wstring& commandLine)
{
    AppendLine([&](const LogTime& now) { return FormatProcessLine(prefix, now, processId, name, commandLine); });
}

void AppendStopLine(std::wstring_view prefix)
{
    AppendLine([&](const LogTime& now) { return FormatStopLine(prefix, now); });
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
