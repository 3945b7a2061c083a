#include "FileBytes.h"

#include "UniqueHandle.h"
#include "Win32Error.h"

std::string ReadFileBytes(const std::wstring& path, DWORD share)
{
    const UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        ThrowLastError("CreateFileW");
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        CheckWin32(ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr), "ReadFile");
        if (read == 0) {
            return bytes;
        }
        bytes.append(buffer, read);
    }
}

bool IsNoSuchFile(HRESULT code)
{
    return code == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || code == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    // Not a name the folder's listings look for (*.lnk): a half-written copy
    // is never taken for the file.
    const std::wstring fresh = path + L".VigiloCheck-new";
    {
        const UniqueFileHandle file(
            CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            ThrowLastError("CreateFileW");
        }
        DWORD written = 0;
        CheckWin32(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr), "WriteFile");
        if (written != bytes.size()) {
            throw Win32Error(HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL), "WriteFile");
        }
        CheckWin32(FlushFileBuffers(file.get()), "FlushFileBuffers");
    }
    if (!MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const HRESULT code = LastErrorAsHResult();
        DeleteFileW(fresh.c_str());
        throw Win32Error(code, "MoveFileExW");
    }
}
