#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The core reads files only through these, so that the program gives it
// Windows' files (full sharing, reads at an offset) and the tests and the
// native bench give it POSIX files or files held in memory.
namespace log_view {

// A path as the system spells it: UTF-16 on Windows, bytes elsewhere. Not
// std::filesystem::path, whose code brings every locale facet of the C++
// library into a static Windows program (hundreds of kilobytes).
#ifdef _WIN32
using PathText = std::wstring;
#else
using PathText = std::string;
#endif

struct FileStat {
    std::uint64_t size = 0;
    // Changes when the path names another file (replaced, or deleted and made
    // anew): a volume serial with a file index, a device with an inode.
    std::uint64_t identity = 0;
};

// `what()` is the system's message, made by the implementation.
struct FileError : std::runtime_error {
    FileError(std::uint32_t errorCode, const std::string& message) : std::runtime_error(message), code(errorCode) {}
    std::uint32_t code;
};

class ByteFile {
public:
    virtual ~ByteFile() = default;
    // Both throw FileError. Read is positional and may be called from
    // several threads at once; it returns fewer bytes only at the file's end.
    virtual FileStat Stat() = 0;
    virtual std::size_t Read(std::uint64_t offset, void* buffer, std::size_t size) = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // nullptr when the file does not exist (yet); throws FileError otherwise.
    virtual std::unique_ptr<ByteFile> Open(const PathText& path) = 0;
    // The log files a folder holds (every *.log in it and a few levels below,
    // such as USER\AppData\Roaming\Vigilo.log of a share); throws FileError.
    virtual std::vector<PathText> ListLogs(const PathText& folder) = 0;
    virtual bool IsFolder(const PathText& path) = 0;
};

}  // namespace log_view
