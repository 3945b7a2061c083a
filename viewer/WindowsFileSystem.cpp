#include "WindowsFileSystem.h"

#include "Fnv1a.h"
#include "TextCodec.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

namespace {

// The system's own text for the error, as the status bar shows it.
[[noreturn]] void ThrowFileError(DWORD code, const char* call)
{
    const Win32Error error(HRESULT_FROM_WIN32(code), call);
    throw log_view::FileError(code, ToUtf8(error.Message()));
}

[[noreturn]] void ThrowLastFileError(const char* call)
{
    ThrowFileError(LastErrorOr(ERROR_GEN_FAILURE), call);
}

// One ReadFile moves at most a DWORD's count; the core asks for far less.
constexpr std::size_t kLargestRead = 1u << 30;

class WindowsByteFile : public log_view::ByteFile {
public:
    explicit WindowsByteFile(UniqueFileHandle file) : file_(std::move(file)) {}

    // The volume's serial number and the file's index name the file itself,
    // not its name: a log renamed over or made anew gets another identity.
    log_view::FileStat Stat() override
    {
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandle(file_.get(), &information)) {
            ThrowLastFileError("GetFileInformationByHandle");
        }
        const DWORD identity[] = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
            information.nFileIndexLow};
        const std::uint64_t size
            = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
        return log_view::FileStat{
            size, Fnv1a(std::string_view(reinterpret_cast<const char*>(identity), sizeof identity))};
    }

    // A synchronous handle reads at the OVERLAPPED's offset and leaves no
    // file position that two workers could fight over.
    std::size_t Read(std::uint64_t offset, void* buffer, std::size_t size) override
    {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD read = 0;
        if (!ReadFile(file_.get(), buffer, static_cast<DWORD>(std::min(size, kLargestRead)), &read, &at)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) {
                return 0;
            }
            ThrowFileError(error, "ReadFile");
        }
        return read;
    }

private:
    UniqueFileHandle file_;
};

// Where logs sit below a folder: a user's log on a share is
// USER\AppData\Roaming\Vigilo.log, three folders down.
constexpr int kDeepestFolder = 4;

void CollectLogs(const std::wstring& folder, int depth, std::vector<std::wstring>& logs)
{
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = folder + L"\\*";
    const UniqueFindHandle search(FindFirstFileExW(
        pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!search) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return;
        }
        ThrowFileError(error, "FindFirstFileExW");
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        // A junction could lead back up: followed never.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue;
        }
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (depth < kDeepestFolder) {
                CollectLogs(folder + L"\\" + std::wstring(name), depth + 1, logs);
            }
        } else if (name.size() > 4 && _wcsicmp(name.substr(name.size() - 4).data(), L".log") == 0) {
            logs.push_back(folder + L"\\" + std::wstring(name));
        }
    } while (FindNextFileW(search.get(), &found));
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) {
        ThrowFileError(error, "FindNextFileW");
    }
}

}  // namespace

std::unique_ptr<log_view::ByteFile> WindowsFileSystem::Open(const std::wstring& path)
{
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return nullptr;
        }
        ThrowFileError(error, "CreateFileW");
    }
    return std::make_unique<WindowsByteFile>(std::move(file));
}

std::vector<std::wstring> WindowsFileSystem::ListLogs(const std::wstring& folder)
{
    std::vector<std::wstring> logs;
    // A folder named with its trailing separator (C:\) gets no second one.
    CollectLogs(folder.empty() || (folder.back() != L'\\' && folder.back() != L'/') ? folder
                                                                                      : folder.substr(0, folder.size() - 1),
        0, logs);
    std::sort(logs.begin(), logs.end());
    return logs;
}

bool WindowsFileSystem::IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
