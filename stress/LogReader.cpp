/*
 * Counts the CR LF pairs of a growing file, keeping the bytes read so that the next call resumes
 * after them.
 */
#include "LogReader.h"

#include "UniqueHandle.h"

long LogReader::Lines()
{
    const UniqueFileHandle file(CreateFileW(path_.c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A log that cannot be opened leaves the earlier count standing.
    if (!file) {
        return lines_;
    }
    LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<LONGLONG>(bytes_.size());
    SetFilePointerEx(file.get(), offset, nullptr, FILE_BEGIN);
    char buffer[1 << 16];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        // A CR LF may straddle two reads.
        const bool crBefore = !bytes_.empty() && bytes_.back() == '\r';
        bytes_.append(buffer, read);
        lines_ += crBefore && buffer[0] == '\n';
        // Starts at 1 because a pair ending at buffer[0] was counted just above.
        for (DWORD i = 1; i < read; ++i) {
            lines_ += buffer[i - 1] == '\r' && buffer[i] == '\n';
        }
    }
    return lines_;
}
