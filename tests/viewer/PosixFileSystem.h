#pragma once

#include "FileSystem.h"

// POSIX files for the viewer core's native tests and its native bench:
// pread at an offset, a device and inode as the identity.
class PosixFileSystem : public log_view::FileSystem {
public:
    std::unique_ptr<log_view::ByteFile> Open(const std::filesystem::path& path) override;
    std::vector<std::filesystem::path> ListLogs(const std::filesystem::path& folder) override;
    bool IsFolder(const std::filesystem::path& path) override;
};
