/*
 * Makes two faults and undoes each on destruction: a redirected AppData value in the user's
 * registry, and a disk filled by one growing file.
 */
#include "LogFaults.h"

#include "Win32Error.h"

#include <vector>

namespace {

constexpr wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

}  // namespace

AppDataRedirect::AppDataRedirect(const std::wstring& folder)
{
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof value;
    // Read unexpanded, so that a value with variables such as %USERPROFILE% is put back as it was
    // written.
    hadPrevious_ = RegGetValueW(HKEY_CURRENT_USER, kUserShellFolders, L"AppData", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ
                       | RRF_NOEXPAND, nullptr, value, &size) == ERROR_SUCCESS;
    previous_ = value;
    // The size is in bytes and includes the ending null.
    const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, L"AppData", REG_EXPAND_SZ,
        folder.c_str(), static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
        throw Win32Error(HRESULT_FROM_WIN32(status), "RegSetKeyValueW");
    }
}

AppDataRedirect::~AppDataRedirect()
{
    if (hadPrevious_) {
        RegSetKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, L"AppData", REG_EXPAND_SZ, previous_.c_str(),
            static_cast<DWORD>((previous_.size() + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kUserShellFolders, L"AppData");
    }
}

unsigned long long DiskFiller::Fill()
{
    // The file stays open between calls, so a second Fill goes on at its end and takes whatever
    // room has come free.
    if (!file_) {
        file_.reset(CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) {
            ThrowLastError("CreateFileW");
        }
    }
    // Big pieces first, then ever smaller ones, down to the last byte it takes.
    const std::vector<char> zeros(1 << 20);
    unsigned long long taken = 0;
    for (DWORD piece = static_cast<DWORD>(zeros.size()); piece > 0;) {
        DWORD written = 0;
        if (WriteFile(file_.get(), zeros.data(), piece, &written, nullptr) && written == piece) {
            taken += written;
            continue;
        }
        // A short write still counts. The piece then halves from 1048576 down to 1, and a failure
        // at 1 makes it 0, which ends the loop.
        taken += written;
        piece /= 2;
    }
    return taken;
}

void DiskFiller::Free()
{
    // Closed first, as the room comes back only when the last handle to the deleted file is gone.
    // A later Fill makes the file anew.
    file_.reset();
    DeleteFileW(path_.c_str());
}
