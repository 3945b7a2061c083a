#pragma once

#include "SlimLock.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The monitor's log as the check reads it: what it held at the start (the
// earlier part) is read twice in all, for its digest before and after; only
// the bytes appended since are read as they come, by a thread of its own,
// so that a slow read (a log on a share that stopped answering) holds up no
// wait of the check beyond its own deadline.
class LogTail {
public:
    // Starts the reader: it opens the log (every kind of sharing, so that the
    // monitor goes on writing), notes its size and reads on from there.
    explicit LogTail(std::wstring path);
    LogTail(const LogTail&) = delete;
    LogTail& operator=(const LogTail&) = delete;
    ~LogTail();

    // The size of the earlier part once the log is open (0 for no log);
    // nullopt when that did not happen within `limit`, or failed (`error`
    // then says why).
    std::optional<std::uint64_t> EarlierSize(std::chrono::milliseconds limit, std::wstring& error) const;
    // The bytes appended since the start, as far as they have been read;
    // never waits for the reader. `error` says why it stopped, if it did.
    std::string Appended(std::wstring& error) const;

    // A digest of the log's first `size` bytes, read anew; nullopt when the
    // read did not end within `limit`. Throws Win32Error for a failed read;
    // a log now shorter than `size` gives a digest of no bytes' worth.
    static std::optional<std::uint64_t> DigestOfFirst(const std::wstring& path, std::uint64_t size,
        std::chrono::milliseconds limit);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
