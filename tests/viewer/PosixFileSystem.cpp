/*
 * Gives the viewer core its files through POSIX calls. Open hands out an object that owns a
 * descriptor and reads at explicit offsets, so no file position is shared between reads. System
 * errors become FileError with their code, except that a missing file is a null result and
 * IsFolder answers false.
 */
#include "PosixFileSystem.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void ThrowErrno()
{
    // Copied at once, since later calls may change errno.
    const int code = errno;
    throw log_view::FileError(static_cast<std::uint32_t>(code), std::strerror(code));
}

class PosixFile : public log_view::ByteFile {
public:
    explicit PosixFile(int descriptor) : descriptor_(descriptor) {}
    // The object owns the descriptor. Copying is ruled out, because two owners would close the
    // same number twice.
    ~PosixFile() override { ::close(descriptor_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    log_view::FileStat Stat() override
    {
        struct stat status {};
        if (::fstat(descriptor_, &status) != 0) {
            ThrowErrno();
        }
        // The identity puts the device above bit 40 and the inode below it: device 1 and inode 5
        // give 2^40 + 5.
        return {static_cast<std::uint64_t>(status.st_size),
                (static_cast<std::uint64_t>(status.st_dev) << 40) ^ static_cast<std::uint64_t>(status.st_ino)};
    }

    std::size_t Read(std::uint64_t offset, void* buffer, std::size_t size) override
    {
        std::size_t done = 0;
        // pread may give less than asked, so it is repeated until the buffer is full or the file
        // ends. Asking for 64 bytes at offset 60 of a 100-byte file returns 40, so a short result
        // means the end was reached.
        while (done < size) {
            const ssize_t got = ::pread(descriptor_, static_cast<char*>(buffer) + done, size - done,
                                        static_cast<off_t>(offset + done));
            // A signal interrupted the call before any byte was read, so the same piece is asked
            // for again.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                ThrowErrno();
            }
            if (got == 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    int descriptor_;
};

}  // namespace

std::unique_ptr<log_view::ByteFile> PosixFileSystem::Open(const log_view::PathText& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        // Only a missing file is an ordinary result; others, such as a denied access, raise.
        if (errno == ENOENT) {
            return nullptr;
        }
        ThrowErrno();
    }
    return std::make_unique<PosixFile>(descriptor);
}

std::vector<log_view::PathText> PosixFileSystem::ListLogs(const log_view::PathText& folder)
{
    std::vector<log_view::PathText> logs;
    std::error_code error;
    // A failed step sets the error and ends the loop. The check after it then raises, and the logs
    // found so far are dropped.
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        // Entries directly in the folder have depth 0. Folders at depth 4 are still entered and
        // those at depth 5 are not, so a log may lie up to five folders down.
        if (entry.depth() > 4) {
            entry.disable_recursion_pending();
        }
        // The extension is compared with case, so "a.LOG" is passed over.
        if (entry->is_regular_file() && entry->path().extension() == ".log") {
            logs.push_back(entry->path().string());
        }
    }
    if (error) {
        throw log_view::FileError(static_cast<std::uint32_t>(error.value()), error.message());
    }
    return logs;
}

bool PosixFileSystem::IsFolder(const log_view::PathText& path)
{
    std::error_code error;
    // With the error argument a path that is missing or cannot be examined gives false and does
    // not throw.
    return std::filesystem::is_directory(path, error);
}
