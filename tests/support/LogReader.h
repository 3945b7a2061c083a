#pragma once

#include "UniqueHandle.h"

#include <chrono>
#include <string>

// Follows a growing log as any reader may: opened for reading only, with
// writing and deletion shared, so that it never stands in the writer's way,
// and read from where the last look ended. The log is opened at the first
// look that finds it (the writer makes it with its first line) and kept.
class LogReader {
public:
    explicit LogReader(std::wstring path) : path_(std::move(path)) {}

    // Reads what was added; returns the number of CR LF seen so far.
    long Lines();
    const std::string& Bytes() const { return bytes_; }

    // Looks every millisecond, so that the end of a burst is seen within
    // about one, until `wanted` lines or the limit; returns the lines seen.
    long WaitForLines(long wanted, std::chrono::milliseconds limit);

private:
    std::wstring path_;
    UniqueFileHandle file_;
    std::string bytes_;
    long lines_ = 0;
};
