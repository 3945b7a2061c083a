/*
 * Reads a file whole in pieces of 64 KB and replaces one through ReplaceFileWhole; failures are
 * thrown as Win32Error, whose code IsNoSuchFile can sort into missing or otherwise failed.
 */
#include "FileBytes.h"

#include "FileReplace.h"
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
        // A successful read of no bytes marks the end, so an empty file gives an empty string and
        // not an error.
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
    if (const char* call = ReplaceFileWhole(path, path + L".VigiloCheck-new", bytes)) {
        ThrowLastError(call);
    }
}
