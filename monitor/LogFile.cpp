#include "LogFile.h"

#include "NumberText.h"
#include "UniqueHandle.h"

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

// A share caches writes and may fail them later ("Delayed Write Failed"):
// there a batch counts as written only once it is flushed.
bool IsRemote(const std::wstring& path)
{
    if (path.starts_with(L"\\\\")) {
        return true;
    }
    if (path.size() < 3 || path[1] != L':') {
        return false;
    }
    return GetDriveTypeW(path.substr(0, 3).c_str()) == DRIVE_REMOTE;
}

// What a write the file could not take whole left behind goes again, so that
// the file ends where it ended before. The append handle may not cut the
// file, so it is closed and the file opened again with write access, only
// now: the cheap path needs no such access. Read sharing only, as before, and
// only if nobody else wrote in the moment between (the file is no longer than
// what the failed write can have left).
void TakeBack(UniqueFileHandle& file, const std::wstring& path, LARGE_INTEGER end, DWORD length)
{
    LARGE_INTEGER size{};
    const bool sized = GetFileSizeEx(file.get(), &size);
    file.reset();
    if (!sized || size.QuadPart <= end.QuadPart || size.QuadPart > end.QuadPart + length) {
        return;
    }
    const UniqueFileHandle again(CreateFileW(path.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (again && SetFilePointerEx(again.get(), end, nullptr, FILE_BEGIN)) {
        SetEndOfFile(again.get());
    }
}

LogOutcome Refused(DWORD error, const char* call, bool passes = true)
{
    return {error, call, passes};
}

}  // namespace

LogFile::LogFile(std::wstring path) : path_(std::move(path)), remote_(IsRemote(path_))
{
}

// OPEN_ALWAYS creates a missing log in the same call, so there is no window
// between a test for the file and its open. Others may read meanwhile, not
// write or delete, so the end found after the open stays the end: an
// append-only handle writes there, and a failed or short write is cut back
// to it. The size query is only an fstat on the open handle.
LogOutcome LogFile::Append(const std::string& bytes)
{
    // The path is refused the same way on every system, whatever its long-path
    // setting, so the log never lands where other tools cannot reach it.
    if (path_.size() >= MAX_PATH) {
        return Refused(ERROR_FILENAME_EXCED_RANGE, "CreateFileW", false);
    }
    UniqueFileHandle file(CreateFileW(path_.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | (remote_ ? GENERIC_WRITE : 0),
        FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = LastErrorOr(ERROR_GEN_FAILURE);
        // A folder where the log should be is no log that will come back.
        const bool passes = IsPassingLogFailure(error) && !(error == ERROR_ACCESS_DENIED && IsFolder(path_));
        return Refused(error, "CreateFileW", passes);
    }
    // With the file open, any failure is one of the moment (a full disk, a
    // byte-range lock, a share that dropped): the lines wait.
    LARGE_INTEGER end{};
    if (!GetFileSizeEx(file.get(), &end)) {
        return Refused(LastErrorOr(ERROR_GEN_FAILURE), "GetFileSizeEx");
    }
    // The remote open has write access for its flush, and with it a handle
    // writes where its pointer is, not at the end: the pointer goes there.
    if (remote_ && !SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN)) {
        return Refused(LastErrorOr(ERROR_GEN_FAILURE), "SetFilePointerEx");
    }
    const DWORD length = static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), length, &written, nullptr)) {
        const DWORD error = LastErrorOr(ERROR_WRITE_FAULT);
        TakeBack(file, path_, end, length);
        return Refused(error, "WriteFile");
    }
    if (written != length) {
        // A disk file takes less than it was given only when it has no more room.
        TakeBack(file, path_, end, length);
        return Refused(ERROR_DISK_FULL, "WriteFile");
    }
    // FlushFileBuffers wants write access, which the remote open asked for.
    if (remote_ && !FlushFileBuffers(file.get())) {
        const DWORD error = LastErrorOr(ERROR_WRITE_FAULT);
        TakeBack(file, path_, end, length);
        return Refused(error, "FlushFileBuffers");
    }
    // Closing flushes, so its failure loses the bytes like a failed write;
    // they may be in the file, so they are not written again.
    if (!CloseHandle(file.release())) {
        LogOutcome outcome = Refused(LastErrorOr(ERROR_GEN_FAILURE), "CloseHandle", false);
        outcome.mayBeIn = true;
        return outcome;
    }
    return {};
}
