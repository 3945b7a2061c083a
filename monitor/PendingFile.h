#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Reads an open file from where its pointer is to its end; false when a
// read fails.
bool ReadToEnd(HANDLE file, std::string& bytes);

// A file in which an earlier version kept, in the log's own format, lines a
// stopped monitor could not write to the log. Its lines are taken over into
// the journal once, then the file is deleted.
class PendingFile {
public:
    explicit PendingFile(std::wstring path) : path_(std::move(path)) {}

    const std::wstring& Path() const { return path_; }

    enum class Read { Missing, Whole, Unreadable };
    // The file's whole lines, or Unreadable when it may be there but cannot
    // be read to its end now (held by a sync or backup tool, its folder on a
    // share that is away): then nothing of it may be taken.
    Read ReadLines(std::vector<std::string>& lines) const;

    // True once the file is gone (or was never there).
    bool Delete() const noexcept;

private:
    std::wstring path_;
};
