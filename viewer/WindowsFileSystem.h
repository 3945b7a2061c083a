#pragma once

#include "LogModel.h"

// The core's file access on Windows. Every file is opened with full sharing
// (read, write, delete), so that a viewer never stands in the way of the
// monitor's appends, its retries on a held log or a rename over the log.
// Runs on the core's workers only, never on the window's thread: a read from
// a share that stopped answering blocks that worker alone.
class WindowsFileSystem : public log_view::FileSystem {
public:
    std::unique_ptr<log_view::ByteFile> Open(const std::wstring& path) override;
    std::vector<std::wstring> ListLogs(const std::wstring& folder) override;
    bool IsFolder(const std::wstring& path) override;
};
