#include "StartupJournal.h"

#include "FileBytes.h"
#include "SlimLock.h"
#include "SpecialFolder.h"
#include "TextCodec.h"
#include "UniqueHandle.h"
#include "UiAutomation.h"
#include "Win32Error.h"

#include <shlobj.h>
#include <wrl/client.h>

#include <cwctype>
#include <mutex>
#include <stdexcept>

namespace {

constexpr char kFirstLine[] = "VigiloCheck startup journal 1\n";

// One record: "tag length\n", the bytes, "\n". Lengths make a journal cut
// short by a power cut tell itself apart from a whole one, whose last record
// is "end".
void AddRecord(std::string& journal, const char* tag, const std::string& bytes)
{
    journal += tag;
    journal += ' ' + std::to_string(bytes.size()) + '\n';
    journal += bytes;
    journal += '\n';
}

class JournalReader {
public:
    explicit JournalReader(std::string text) : text_(std::move(text)) {}

    // The next record's tag and bytes; throws when the journal ends inside it.
    std::pair<std::string, std::string> Next()
    {
        const size_t space = text_.find(' ', at_);
        const size_t newline = text_.find('\n', at_);
        if (space == std::string::npos || newline == std::string::npos || newline < space) {
            throw std::runtime_error("the journal ends inside a record");
        }
        const std::string tag = text_.substr(at_, space - at_);
        const std::string digits = text_.substr(space + 1, newline - space - 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
            throw std::runtime_error("the journal has a record without its length");
        }
        const size_t length = std::stoull(digits);
        if (newline + 1 + length >= text_.size() || text_[newline + 1 + length] != '\n') {
            throw std::runtime_error("the journal ends inside a record");
        }
        at_ = newline + 2 + length;
        return {tag, text_.substr(newline + 1, length)};
    }

private:
    std::string text_;
    size_t at_ = sizeof kFirstLine - 1;
};

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

// The program a shortcut points at, as the shell reads it; empty when it
// cannot be read as a shortcut.
std::wstring ShortcutTarget(const std::wstring& path)
{
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    Microsoft::WRL::ComPtr<IPersistFile> file;
    wchar_t target[MAX_PATH] = {};
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)))
        || FAILED(link.As(&file)) || FAILED(file->Load(path.c_str(), STGM_READ))
        || FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) {
        return {};
    }
    return target;
}

std::wstring Reason(const Win32Error& error)
{
    return CallFailed(error.Call(), error.Code());
}

}  // namespace

std::map<std::wstring, std::string> ReadShortcuts(const std::wstring& folder)
{
    std::map<std::wstring, std::string> shortcuts;
    WIN32_FIND_DATAW entry;
    const UniqueFindHandle search(FindFirstFileW((folder + L"\\*.lnk").c_str(), &entry));
    if (!search) {
        // An empty folder answers "no file": anything else is a listing that failed.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return shortcuts;
        }
        ThrowLastError("FindFirstFileW");
    }
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            shortcuts[entry.cFileName] = ReadFileBytes(folder + L"\\" + entry.cFileName);
        }
    } while (FindNextFileW(search.get(), &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        ThrowLastError("FindNextFileW");
    }
    return shortcuts;
}

std::wstring StartupJournalPath()
{
    const std::wstring local = GetSpecialFolder(CSIDL_LOCAL_APPDATA);
    if (local.empty()) {
        throw Win32Error(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "SHGetFolderPathW(CSIDL_LOCAL_APPDATA)");
    }
    return local + L"\\VigiloCheck\\startup-journal.txt";
}

void WriteStartupJournal(const StartupSnapshot& snapshot)
{
    std::string journal = kFirstLine;
    AddRecord(journal, "folder", ToUtf8(snapshot.folder));
    AddRecord(journal, "made", ToUtf8(snapshot.madeName));
    AddRecord(journal, "target", ToUtf8(snapshot.madeTarget));
    if (snapshot.madeBytes) {
        AddRecord(journal, "made-bytes", *snapshot.madeBytes);
    }
    for (const auto& [name, bytes] : snapshot.shortcuts) {
        AddRecord(journal, "name", ToUtf8(name));
        AddRecord(journal, "bytes", bytes);
    }
    AddRecord(journal, "end", "");
    const std::wstring path = StartupJournalPath();
    if (!CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        ThrowLastError("CreateDirectoryW");
    }
    WriteFileBytes(path, journal);
}

std::optional<StartupSnapshot> ReadStartupJournal()
{
    std::string text;
    try {
        text = ReadFileBytes(StartupJournalPath());
    } catch (const Win32Error& error) {
        if (IsNoSuchFile(error.Code())) {
            return std::nullopt;
        }
        throw;
    }
    if (!text.starts_with(kFirstLine)) {
        throw std::runtime_error("the journal is not one this check wrote");
    }
    JournalReader reader(std::move(text));
    StartupSnapshot snapshot;
    std::optional<std::wstring> name;
    for (;;) {
        auto [tag, bytes] = reader.Next();
        if (tag == "end") {
            return snapshot;
        } else if (tag == "folder") {
            snapshot.folder = FromUtf8(bytes);
        } else if (tag == "made") {
            snapshot.madeName = FromUtf8(bytes);
        } else if (tag == "target") {
            snapshot.madeTarget = FromUtf8(bytes);
        } else if (tag == "made-bytes") {
            snapshot.madeBytes = std::move(bytes);
        } else if (tag == "name") {
            name = FromUtf8(bytes);
        } else if (tag == "bytes" && name) {
            snapshot.shortcuts[*name] = std::move(bytes);
            name.reset();
        } else {
            throw std::runtime_error("the journal has a record it does not expect");
        }
    }
}

void RemoveStartupJournal()
{
    const std::wstring path = StartupJournalPath();
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        ThrowLastError("DeleteFileW");
    }
    RemoveDirectoryW(path.substr(0, path.rfind(L'\\')).c_str());
}

std::wstring RestoreStartupFolder(const StartupSnapshot& snapshot)
{
    std::map<std::wstring, std::string> now;
    try {
        now = ReadShortcuts(snapshot.folder);
    } catch (const Win32Error& error) {
        return L" the folder could not be read (" + Reason(error) + L"), so nothing in it was touched";
    }
    std::wstring failed;
    const auto made = now.find(snapshot.madeName);
    if (!snapshot.shortcuts.contains(snapshot.madeName) && made != now.end()) {
        const std::wstring path = snapshot.folder + L"\\" + snapshot.madeName;
        const bool checks = snapshot.madeBytes ? made->second == *snapshot.madeBytes
                                               : Lower(ShortcutTarget(path)) == Lower(snapshot.madeTarget);
        if (checks && !DeleteFileW(path.c_str())) {
            failed += L" " + snapshot.madeName + L" (" + CallFailed("DeleteFileW", LastErrorAsHResult()) + L")";
        }
    }
    for (const auto& [name, bytes] : snapshot.shortcuts) {
        const auto found = now.find(name);
        if (found != now.end() && found->second == bytes) {
            continue;
        }
        try {
            WriteFileBytes(snapshot.folder + L"\\" + name, bytes);
        } catch (const Win32Error& error) {
            failed += L" " + name + L" (" + Reason(error) + L")";
        }
    }
    return failed;
}

namespace {

// The folder being kept now, for the console's control handler; the lock
// makes a restore on one thread wait for one on another.
SlimLock keptLock;
StartupFolderKept* keptNow = nullptr;

}  // namespace

StartupFolderKept::StartupFolderKept(std::wstring folder, std::wstring madeName, std::wstring madeTarget)
{
    snapshot_.folder = std::move(folder);
    snapshot_.madeName = std::move(madeName);
    snapshot_.madeTarget = std::move(madeTarget);
    snapshot_.shortcuts = ReadShortcuts(snapshot_.folder);
    WriteStartupJournal(snapshot_);
    const std::lock_guard held(keptLock);
    keptNow = this;
}

StartupFolderKept::~StartupFolderKept()
{
    Restore();
    const std::lock_guard held(keptLock);
    keptNow = nullptr;
}

void StartupFolderKept::NoteMade(const std::string& bytes)
{
    const std::lock_guard held(keptLock);
    if (!restored_) {
        snapshot_.madeBytes = bytes;
        WriteStartupJournal(snapshot_);
    }
}

std::wstring StartupFolderKept::Restore()
{
    const std::lock_guard held(keptLock);
    return RestoreHeld();
}

std::wstring StartupFolderKept::RestoreHeld()
{
    if (!restored_) {
        restored_ = RestoreStartupFolder(snapshot_);
        if (restored_->empty()) {
            try {
                RemoveStartupJournal();
            } catch (const Win32Error& error) {
                *restored_ = L" the journal " + StartupJournalPath() + L" could not be removed (" + Reason(error) + L")";
            }
        }
    }
    return *restored_;
}

std::wstring RestoreKeptStartupFolder()
{
    const std::lock_guard held(keptLock);
    return keptNow != nullptr ? keptNow->RestoreHeld() : std::wstring();
}
