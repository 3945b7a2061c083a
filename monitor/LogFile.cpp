#include "LogFile.h"

#include "NumberText.h"
#include "UniqueHandle.h"

#include <winternl.h>

#include <algorithm>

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

bool IsPassingLogFailure(DWORD systemCode) noexcept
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
    // A call the monitor's stop cancelled because it did not come back: the
    // lines go to the pending file, or are tried again.
    case ERROR_OPERATION_ABORTED:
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

bool IsFolder(const std::wstring& path) noexcept
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A share caches writes and may fail them later ("Delayed Write Failed"):
// there a batch counts as written only once it is flushed.
bool IsRemote(const std::wstring& path) noexcept
{
    if (path.starts_with(L"\\\\")) {
        return true;
    }
    if (path.size() < 3 || path[1] != L':') {
        return false;
    }
    const wchar_t root[] = {path[0], L':', L'\\', L'\0'};
    return GetDriveTypeW(root) == DRIVE_REMOTE;
}

LogOutcome Refused(DWORD error, const char* call, bool passes = true) noexcept
{
    return {error, call, passes};
}

}  // namespace

LogFile::LogFile(std::wstring path) : path_(std::move(path))
{
}

namespace {

// The file's size and, unless only the size is asked for, its index on
// its volume (NTFS's file reference number), through NtQueryInformationFile
// (FileInternalInformation): GetFileInformationByHandle and its Ex form also
// ask for the volume's information, which costs several times the append
// under Wine.
bool Identify(HANDLE file, LogMark& mark, bool sizeOnly = false) noexcept
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        return false;
    }
    mark.size = static_cast<ULONGLONG>(size.QuadPart);
    if (sizeOnly) {
        return true;
    }
    constexpr auto kFileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);
    IO_STATUS_BLOCK status{};
    LARGE_INTEGER index{};
    if (NtQueryInformationFile(file, &status, &index, sizeof index, kFileInternalInformation) < 0) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    mark.file.index = static_cast<ULONGLONG>(index.QuadPart);
    return true;
}

OVERLAPPED At(ULONGLONG offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace

// What a write the file could not take whole left behind goes again, so that
// the file ends where it ended before. The append handle may not cut the
// file, so the file is opened again with write access, only now: the cheap
// path needs no such access. Read sharing only, as before, and only if
// nobody else wrote since (the same file, no longer than what the failed
// write can have left), which is asked of the new handle, not the closed
// one. When the file cannot be opened again, the cut is owed: the next
// append makes it first, or a half line would stay before the lines written
// again whole.
bool LogFile::TakeBack() noexcept
{
    const UniqueFileHandle file(CreateFileW(path_.c_str(), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    // Gone with what it held, or opened: nothing more is owed.
    owedCut_ = false;
    LogMark now;
    if (!file || !Identify(file.get(), now) || now.file != cutAt_.file || now.size <= cutAt_.size
        || now.size > cutAt_.size + cutLength_) {
        return true;
    }
    const LARGE_INTEGER end{.QuadPart = static_cast<LONGLONG>(cutAt_.size)};
    if (SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN)) {
        SetEndOfFile(file.get());
    }
    return true;
}

bool LogFile::OnShare() const noexcept
{
    return IsRemote(path_);
}

// OPEN_ALWAYS creates a missing log in the same call, so there is no window
// between a test for the file and its open. Others may read meanwhile, not
// write or delete, so the end found after the open stays the end: an
// append-only handle writes there, and a failed or short write is cut back
// to it. The file's size and identity are one query on the open handle.
LogOutcome LogFile::Append(const std::string& bytes)
{
    // The path is refused the same way on every system, whatever its long-path
    // setting, so the log never lands where other tools cannot reach it.
    if (path_.size() >= MAX_PATH) {
        return Refused(ERROR_FILENAME_EXCED_RANGE, "CreateFileW", false);
    }
    if (owedCut_ && !TakeBack()) {
        return Refused(LastErrorOr(ERROR_SHARING_VIOLATION), "CreateFileW");
    }
    // Whether the log is on a share is asked again at most once a second,
    // not once at the start: a drive may be mapped to a share while the
    // monitor runs. Not at every open either: under Wine the question costs
    // more than the append.
    const ULONGLONG now = GetTickCount64();
    if (remoteAskedAt_ == 0 || now - remoteAskedAt_ >= 1000) {
        remote_ = OnShare();
        remoteAskedAt_ = now;
    }
    const bool remote = remote_;
    // Read access only for the one look at the file's last byte.
    const DWORD access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | (remote ? GENERIC_WRITE : 0)
        | (endChecked_ ? 0 : FILE_READ_DATA);
    UniqueFileHandle file(
        CreateFileW(path_.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
        // A folder where the log should be is no log that will come back.
        const bool passes = IsPassingLogFailure(error) && !(error == ERROR_ACCESS_DENIED && IsFolder(path_));
        return Refused(error, "CreateFileW", passes);
    }
    // With the file open, any failure is one of the moment (a full disk, a
    // byte-range lock, a share that dropped): the lines wait. The file is
    // the one this writer left when it ends where it left it (nobody else
    // wrote, nobody made it anew): only then is its index not asked again.
    LogMark end;
    end.file = left_.file;
    DWORD error = ERROR_SUCCESS;
    const char* call = "GetFileSizeEx";
    if (!Identify(file.get(), end, true)
        || ((end.size != left_.size || left_.file.index == 0) && (call = "NtQueryInformationFile", !Identify(file.get(), end)))) {
        return Refused(LastErrorOr(ERROR_GEN_FAILURE), call);
    }
    // A piece of a line at the end would have the first line glued to it:
    // it is ended first, in the same batch.
    std::string_view pieces[] = {"", bytes};
    if (!endChecked_ && end.size > 0) {
        char last = '\n';
        DWORD read = 0;
        OVERLAPPED at = At(end.size - 1);
        if (ReadFile(file.get(), &last, 1, &read, &at) && read == 1 && last != '\n') {
            pieces[0] = "\r\n";
        }
    }
    // The remote open has write access for its flush, and with it a handle
    // writes where its pointer is, not at the end: the pointer goes there.
    const LARGE_INTEGER endOffset{.QuadPart = static_cast<LONGLONG>(end.size)};
    call = "SetFilePointerEx";
    if (remote && !SetFilePointerEx(file.get(), endOffset, nullptr, FILE_BEGIN)) {
        error = LastErrorOr(ERROR_GEN_FAILURE);
    }
    DWORD length = 0;
    for (const std::string_view piece : pieces) {
        DWORD written = 0;
        call = "WriteFile";
        length += static_cast<DWORD>(piece.size());
        if (error != ERROR_SUCCESS || piece.empty()) {
            continue;
        }
        if (!WriteFile(file.get(), piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr)) {
            error = LastErrorOr(ERROR_WRITE_FAULT);
        } else if (written != piece.size()) {
            // A disk file takes less than it was given only when it has no more room.
            error = ERROR_DISK_FULL;
        }
    }
    if (error == ERROR_SUCCESS && remote && !FlushFileBuffers(file.get())) {
        // FlushFileBuffers wants write access, which the remote open asked for.
        error = LastErrorOr(ERROR_WRITE_FAULT);
        call = "FlushFileBuffers";
    }
    if (error != ERROR_SUCCESS) {
        file.reset();
        OweCut(end, length);
        TakeBack();
        LogOutcome outcome = Refused(error, call);
        outcome.mayLand = error == ERROR_OPERATION_ABORTED;
        outcome.end = end;
        return outcome;
    }
    endChecked_ = true;
    end.size += length;
    // Closing flushes, so its failure loses the bytes like a failed write;
    // they may be in the file, so they are not written again.
    if (!CloseHandle(file.release())) {
        LogOutcome outcome = Refused(LastErrorOr(ERROR_GEN_FAILURE), "CloseHandle", false);
        outcome.mayBeIn = true;
        outcome.end = end;
        return outcome;
    }
    left_ = end;
    LogOutcome outcome;
    outcome.end = end;
    return outcome;
}

// Shares every kind of access, so that looking never stands in the way of
// the log's other users.
LogOutcome LogFile::Measure() const noexcept
{
    LogOutcome outcome;
    const UniqueFileHandle file(CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file ? GetLastError() != ERROR_FILE_NOT_FOUND : !Identify(file.get(), outcome.end)) {
        outcome = Refused(LastErrorOr(ERROR_GEN_FAILURE), "CreateFileW");
    }
    return outcome;
}

LogOutcome LogFile::ReadSince(const LogMark& since, std::size_t limit, std::string& bytes)
{
    bytes.clear();
    if (owedCut_ && !TakeBack()) {
        return Refused(LastErrorOr(ERROR_SHARING_VIOLATION), "CreateFileW");
    }
    const UniqueFileHandle file(CreateFileW(path_.c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
        return error == ERROR_FILE_NOT_FOUND ? LogOutcome{} : Refused(error, "CreateFileW", IsPassingLogFailure(error));
    }
    LogMark end;
    if (!Identify(file.get(), end)) {
        return Refused(LastErrorOr(ERROR_GEN_FAILURE), "NtQueryInformationFile");
    }
    const bool sameFile = since.file == end.file && since.size <= end.size;
    const ULONGLONG from = std::max(sameFile ? since.size : 0, end.size - std::min<ULONGLONG>(end.size, limit));
    // A synchronous read from the offset that the OVERLAPPED names; with an
    // OVERLAPPED, a read at the end fails with ERROR_HANDLE_EOF (the file
    // cut meanwhile): nothing was read.
    OVERLAPPED at = At(from);
    bytes.resize(static_cast<std::size_t>(end.size - from));
    DWORD read = 0;
    if (!bytes.empty() && !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, &at)
        && GetLastError() != ERROR_HANDLE_EOF) {
        bytes.clear();
        return Refused(LastErrorOr(ERROR_READ_FAULT), "ReadFile");
    }
    bytes.resize(read);
    // A piece of a line at the start is no line; a recorded size is always
    // where a line began.
    if (from > 0 && !(sameFile && from == since.size)) {
        const std::size_t first = bytes.find('\n');
        bytes.erase(0, first == std::string::npos ? bytes.size() : first + 1);
    }
    LogOutcome outcome;
    outcome.end = end;
    return outcome;
}
