#pragma once

#include "FileSystem.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

// The tests' paths, ASCII, in the text the system's paths are in.
inline log_view::PathText TestPath(std::string_view ascii)
{
    return log_view::PathText(ascii.begin(), ascii.end());
}

// Log files held in memory for the viewer core's tests: a file can be
// appended to, cut, replaced by another (a new identity, while handles
// opened before keep the old bytes, as a deleted file's do), deleted, and
// made to hang: its reads then wait until it is released, as a share's
// that stopped answering.
class MemoryFileSystem : public log_view::FileSystem {
public:
    void Write(const std::string& path, const std::string& bytes)
    {
        auto file = std::make_shared<File>();
        file->bytes = bytes;
        std::lock_guard lock(mutex_);
        file->identity = ++identities_;
        files_[path] = file;
    }
    void Append(const std::string& path, const std::string& bytes)
    {
        std::lock_guard lock(mutex_);
        auto& file = files_.at(path);
        std::lock_guard fileLock(file->mutex);
        file->bytes += bytes;
    }
    void Cut(const std::string& path, std::size_t size)
    {
        std::lock_guard lock(mutex_);
        auto& file = files_.at(path);
        std::lock_guard fileLock(file->mutex);
        file->bytes.resize(size);
    }
    void Delete(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        files_.erase(path);
    }
    void Hang(const std::string& path, bool hung)
    {
        std::shared_ptr<File> file;
        {
            std::lock_guard lock(mutex_);
            file = files_.at(path);
        }
        std::lock_guard fileLock(file->mutex);
        file->hung = hung;
        file->released.notify_all();
    }

    std::unique_ptr<log_view::ByteFile> Open(const log_view::PathText& path) override
    {
        std::lock_guard lock(mutex_);
        const auto file = files_.find(Narrow(path));
        if (file == files_.end()) {
            return nullptr;
        }
        return std::make_unique<Handle>(file->second);
    }
    std::vector<log_view::PathText> ListLogs(const log_view::PathText& folder) override
    {
        std::lock_guard lock(mutex_);
        std::vector<log_view::PathText> logs;
        for (const auto& [path, file] : files_) {
            if (path.starts_with(Narrow(folder) + "/") && path.ends_with(".log")) {
                logs.push_back(log_view::PathText(path.begin(), path.end()));
            }
        }
        return logs;
    }
    bool IsFolder(const log_view::PathText& path) override
    {
        return !ListLogs(path).empty();
    }

private:
    // The tests' paths are ASCII, whichever text the system's paths are.
    static std::string Narrow(const log_view::PathText& path) { return std::string(path.begin(), path.end()); }

    struct File {
        std::string bytes;
        std::uint64_t identity = 0;
        bool hung = false;
        std::mutex mutex;
        std::condition_variable released;
    };
    class Handle : public log_view::ByteFile {
    public:
        explicit Handle(std::shared_ptr<File> file) : file_(std::move(file)) {}
        log_view::FileStat Stat() override
        {
            std::unique_lock lock(file_->mutex);
            file_->released.wait(lock, [&] { return !file_->hung; });
            return {file_->bytes.size(), file_->identity};
        }
        std::size_t Read(std::uint64_t offset, void* buffer, std::size_t size) override
        {
            std::unique_lock lock(file_->mutex);
            file_->released.wait(lock, [&] { return !file_->hung; });
            if (offset >= file_->bytes.size()) {
                return 0;
            }
            const std::size_t count = std::min<std::size_t>(size, file_->bytes.size() - offset);
            file_->bytes.copy(static_cast<char*>(buffer), count, offset);
            return count;
        }

    private:
        std::shared_ptr<File> file_;
    };

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<File>> files_;
    std::uint64_t identities_ = 0;
};
