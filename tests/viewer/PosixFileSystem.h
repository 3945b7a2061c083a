#pragma once

#include "FileSystem.h"

// POSIX files for the viewer core's native tests and its native bench:
// pread at an offset, a device and inode as the identity.
class PosixFileSystem : public log_view::FileSystem {
public:
    std::unique_ptr<log_view::ByteFile> Open(const log_view::PathText& path) override;
    std::vector<log_view::PathText> ListLogs(const log_view::PathText& folder) override;
    bool IsFolder(const log_view::PathText& path) override;
};
