#include "PendingFile.h"

#include "UniqueHandle.h"

bool ReadToEnd(HANDLE file, std::string& bytes)
{
    constexpr DWORD kStep = 1 << 16;
    for (DWORD read = kStep; read != 0;) {
        const std::size_t at = bytes.size();
        bytes.resize(at + kStep);
        if (!ReadFile(file, bytes.data() + at, kStep, &read, nullptr)) {
            bytes.resize(at);
            return false;
        }
        bytes.resize(at + read);
    }
    return true;
}

PendingFile::Read PendingFile::ReadLines(std::vector<std::string>& lines) const
{
    lines.clear();
    if (path_.empty()) {
        return Read::Missing;
    }
    // No delete sharing: the file stays what was read while it is read.
    const UniqueFileHandle file(
        CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // A path no file can have holds nothing that could come later; a
        // folder that is not there now (a share away) may come back with it.
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_INVALID_NAME:
            return Read::Missing;
        default:
            return Read::Unreadable;
        }
    }
    std::string bytes;
    if (!ReadToEnd(file.get(), bytes)) {
        return Read::Unreadable;
    }
    // Only whole lines: the file was put in place whole, so anything after
    // the last line end was never one of ours.
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(bytes.substr(start, end + 2 - start));
    }
    return Read::Whole;
}

bool PendingFile::Delete() const noexcept
{
    if (path_.empty() || DeleteFileW(path_.c_str())) {
        return true;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
