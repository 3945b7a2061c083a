#pragma once

#include "UniqueHandle.h"

#include <string>
#include <vector>

// Follows a script file like "tail -f": each call returns the complete lines
// (ending in a line feed) appended since the previous call, without the feed.
// A file that does not exist yet is looked for again on the next call; one
// that shrank was written anew and is read again from its start.
class ScriptFollower {
public:
    explicit ScriptFollower(std::wstring path) : path_(std::move(path)) {}

    std::vector<std::string> TakeNewLines();

private:
    std::wstring path_;
    UniqueFileHandle file_;
    long long position_ = 0;  // bytes read so far: where the file pointer is
    std::string partial_;     // text after the last line feed read so far
    bool atStart_ = true;
};
