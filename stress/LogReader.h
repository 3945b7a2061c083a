#pragma once

#include <string>

// Follows a growing log as any reader may: opened for each look with every
// sharing allowed, so that it never stands in the writer's way, and read from
// where the last look ended.
class LogReader {
public:
    explicit LogReader(std::wstring path) : path_(std::move(path)) {}

    // Reads what was added; returns the number of CR LF seen so far.
    long Lines();
    const std::string& Bytes() const { return bytes_; }

private:
    std::wstring path_;
    std::string bytes_;
    long lines_ = 0;
};
