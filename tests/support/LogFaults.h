#pragma once

#include "UniqueHandle.h"

#include <string>

// Faults of the place the monitor's log lives in, made as users meet them.

// Points the user's application-data folder (as the shell resolves it, for
// this process and for the programs it starts) at another folder until
// destroyed, as a company that redirects it to a server does. The folder
// must exist while a monitor starts.
class AppDataRedirect {
public:
    explicit AppDataRedirect(const std::wstring& folder);
    AppDataRedirect(const AppDataRedirect&) = delete;
    AppDataRedirect& operator=(const AppDataRedirect&) = delete;
    ~AppDataRedirect();

private:
    std::wstring previous_;
    bool hadPrevious_ = false;
};

// Fills the file system that holds `folder` with a file of its own, as
// another program would, until it has no room left; Free deletes the file.
class DiskFiller {
public:
    explicit DiskFiller(std::wstring folder) : path_(std::move(folder) + L"\\filler.bin") {}
    DiskFiller(const DiskFiller&) = delete;
    DiskFiller& operator=(const DiskFiller&) = delete;
    ~DiskFiller() { Free(); }

    // Appends until the disk refuses; returns the bytes the filler took.
    unsigned long long Fill();
    void Free();

private:
    std::wstring path_;
    UniqueFileHandle file_;
};
