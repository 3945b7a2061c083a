#include "FileReplace.h"

#include "UniqueHandle.h"

namespace {

const char* Failed(const char* call, const std::wstring& fresh)
{
    const DWORD error = GetLastError();
    DeleteFileW(fresh.c_str());
    SetLastError(error);
    return call;
}

}  // namespace

// MOVEFILE_WRITE_THROUGH flushes nothing of a plain rename's data: without
// the flush a power cut could leave an empty file in place of a good one.
const char* ReplaceFileWhole(const std::wstring& path, const std::wstring& fresh, const std::string& bytes)
{
    UniqueFileHandle file(
        CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return "CreateFileW";
    }
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        file.reset();
        return Failed("WriteFile", fresh);
    }
    if (written != bytes.size()) {
        file.reset();
        SetLastError(ERROR_HANDLE_DISK_FULL);
        return Failed("WriteFile", fresh);
    }
    if (!FlushFileBuffers(file.get())) {
        file.reset();
        return Failed("FlushFileBuffers", fresh);
    }
    if (!CloseHandle(file.release())) {
        return Failed("CloseHandle", fresh);
    }
    if (!MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Failed("MoveFileExW", fresh);
    }
    return nullptr;
}
