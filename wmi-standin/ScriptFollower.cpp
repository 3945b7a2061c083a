#include "ScriptFollower.h"

std::vector<std::string> ScriptFollower::TakeNewLines()
{
    if (!file_) {
        file_.reset(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) {
            return {};
        }
    }
    // One call when nothing was added, which is the common case: an idle
    // Next reads at every time-out.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_.get(), &size) || size.QuadPart == position_) {
        return {};
    }
    // A file written anew (truncated) is followed again from its start.
    if (size.QuadPart < position_) {
        SetFilePointerEx(file_.get(), {}, nullptr, FILE_BEGIN);
        position_ = 0;
        partial_.clear();
        atStart_ = true;
    }
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file_.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        partial_.append(buffer, read);
        position_ += read;
    }
    if (atStart_ && partial_.size() >= 3) {
        if (partial_.starts_with("\xEF\xBB\xBF")) {
            partial_.erase(0, 3);
        }
        atStart_ = false;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t feed = partial_.find('\n'); feed != std::string::npos; feed = partial_.find('\n', start)) {
        lines.emplace_back(partial_, start, feed - start);
        start = feed + 1;
    }
    partial_.erase(0, start);
    return lines;
}
