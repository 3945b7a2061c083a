/*
 * Gathers a growing log's bytes and counts its CR LF pairs as they arrive, going on from the open
 * handle's file position at each look.
 */
#include "LogReader.h"

long LogReader::Lines()
{
    if (!file_) {
        file_.reset(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    char buffer[1 << 16];
    DWORD read = 0;
    while (file_ && ReadFile(file_.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        // A CR LF may straddle two reads.
        const bool crBefore = !bytes_.empty() && bytes_.back() == '\r';
        bytes_.append(buffer, read);
        // The pair across two reads is counted here and the loop starts at 1, so "a\r" followed by
        // "\nb" gives one line.
        lines_ += crBefore && buffer[0] == '\n';
        for (DWORD i = 1; i < read; ++i) {
            lines_ += buffer[i - 1] == '\r' && buffer[i] == '\n';
        }
    }
    return lines_;
}

long LogReader::WaitForLines(long wanted, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // Looks at least once, even with a limit of zero.
    while (Lines() < wanted && std::chrono::steady_clock::now() < end) {
        Sleep(1);
    }
    return lines_;
}
