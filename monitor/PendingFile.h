#pragma once

#include <string>
#include <vector>

// A file that holds, in the log's own format, lines a stopped monitor could
// not write to the log, for the next monitor to write first.
class PendingFile {
public:
    explicit PendingFile(std::wstring path) : path_(std::move(path)) {}

    const std::wstring& Path() const { return path_; }

    enum class Read { Missing, Whole, Unreadable };
    // The file's whole lines, or Unreadable when it is there but cannot be
    // read to its end now (held by a sync or backup tool, say): then nothing
    // of it may be taken.
    Read ReadLines(std::vector<std::string>& lines) const;

    // Puts `bytes` in place of the file whole, or leaves it as it was:
    // written beside first, flushed, then renamed into place.
    bool Replace(const std::string& bytes) const;

    // True once the file is gone (or was never there).
    bool Delete() const;

private:
    std::wstring path_;
};
