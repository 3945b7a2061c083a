#include "Checks.h"

#include "Desktop.h"
#include "FileBytes.h"
#include "SpecialFolder.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <shellapi.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <chrono>
#include <cwctype>
#include <map>

namespace {

// The shortcuts of a Startup folder by name, with their bytes.
std::map<std::wstring, std::string> Shortcuts(const std::wstring& folder)
{
    std::map<std::wstring, std::string> shortcuts;
    WIN32_FIND_DATAW entry;
    const UniqueFindHandle search(FindFirstFileW((folder + L"\\*.lnk").c_str(), &entry));
    if (!search) {
        return shortcuts;
    }
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            shortcuts[entry.cFileName] = ReadFileBytes(folder + L"\\" + entry.cFileName);
        }
    } while (FindNextFileW(search.get(), &entry));
    return shortcuts;
}

// The panel deletes every shortcut to the monitor in the folder before it
// makes its own: all of them are kept here, in memory, and put back as they
// were when the check ends, whatever happened.
class StartupFolderKept {
public:
    explicit StartupFolderKept(std::wstring folder) : folder_(std::move(folder)), before_(Shortcuts(folder_)) {}
    StartupFolderKept(const StartupFolderKept&) = delete;
    StartupFolderKept& operator=(const StartupFolderKept&) = delete;
    ~StartupFolderKept() { Restore(); }

    // Empty when the folder is as before; else what could not be put back.
    std::wstring Restore() const
    {
        std::wstring failed;
        for (const auto& [name, bytes] : Shortcuts(folder_)) {
            if (!before_.contains(name) && !DeleteFileW((folder_ + L"\\" + name).c_str())) {
                failed += L" " + name;
            }
        }
        const auto now = Shortcuts(folder_);
        for (const auto& [name, bytes] : before_) {
            const auto found = now.find(name);
            if ((found == now.end() || found->second != bytes) && !WriteFileBytes(folder_ + L"\\" + name, bytes)) {
                failed += L" " + name;
            }
        }
        return failed;
    }

private:
    std::wstring folder_;
    std::map<std::wstring, std::string> before_;
};

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

struct Resolved {
    std::wstring target;
    std::wstring workingDirectory;
    std::wstring error;
};

Resolved Resolve(const std::wstring& path)
{
    Resolved resolved;
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    Microsoft::WRL::ComPtr<IPersistFile> file;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link));
    if (SUCCEEDED(hr)) {
        hr = link.As(&file);
    }
    if (SUCCEEDED(hr)) {
        hr = file->Load(path.c_str(), STGM_READ);
    }
    wchar_t target[MAX_PATH] = {};
    wchar_t directory[MAX_PATH] = {};
    if (SUCCEEDED(hr)) {
        hr = link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
    }
    if (SUCCEEDED(hr)) {
        hr = link->GetWorkingDirectory(directory, MAX_PATH);
    }
    if (FAILED(hr)) {
        resolved.error = CallFailed("IShellLink", hr);
    }
    resolved.target = target;
    resolved.workingDirectory = directory;
    return resolved;
}

FILETIME WriteTime(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

}  // namespace

void CheckStartupShortcut(CheckReport& report, const PanelWindow& panel, const std::wstring& monitorPath,
    bool usersMonitorRunning)
{
    const std::wstring registerCheck = L"ショートカット登録 (パーソナル) makes Vigilo.lnk to the monitor, read through IShellLink";
    const std::wstring shellCheck = L"the shell starts the monitor from Vigilo.lnk (ShellExecute)";
    const std::wstring restoreCheck = L"the Startup folder's shortcuts are put back as they were";
    const std::wstring folder = GetSpecialFolder(CSIDL_STARTUP);
    if (folder.empty()) {
        report.Fail(registerCheck, L"the shell gives no Startup folder for this user");
        report.NotChecked(shellCheck, L"no shortcut");
        return;
    }
    const std::wstring shortcut = folder + L"\\Vigilo.lnk";
    const FILETIME before = WriteTime(shortcut);
    bool registered = false;
    {
        const StartupFolderKept kept(folder);
        panel.Press(kPersonalCaption);
        panel.Press(kRegisterCaption);
        std::optional<std::wstring> box;
        Resolved resolved;
        WaitUntil(std::chrono::seconds(5), [&] {
            box = panel.AnswerMessageBox();
            const FILETIME now = WriteTime(shortcut);
            if (box || (now.dwLowDateTime == before.dwLowDateTime && now.dwHighDateTime == before.dwHighDateTime)) {
                return box.has_value();
            }
            resolved = Resolve(shortcut);
            return resolved.error.empty();
        });
        const std::wstring wantDirectory = monitorPath.substr(0, monitorPath.rfind(L'\\') + 1);
        if (box) {
            report.Fail(registerCheck, L"the panel said \"" + *box + L"\"");
        } else if (resolved.target.empty() && resolved.error.empty()) {
            report.Fail(registerCheck, L"no new " + shortcut + L" within 5 s");
        } else if (!resolved.error.empty()) {
            report.Fail(registerCheck, resolved.error);
        } else if (Lower(resolved.target) != Lower(monitorPath) || Lower(resolved.workingDirectory) != Lower(wantDirectory)) {
            report.Fail(registerCheck, L"it points at \"" + resolved.target + L"\" in \"" + resolved.workingDirectory
                    + L"\", not \"" + monitorPath + L"\" in \"" + wantDirectory + L"\"");
        } else {
            report.Pass(registerCheck, resolved.target);
            registered = true;
        }

        if (!registered) {
            report.NotChecked(shellCheck, L"no shortcut to start");
        } else if (usersMonitorRunning) {
            report.NotChecked(shellCheck, L"your monitor is running and a second one ends at once; stop it with "
                                          L"停\u3000止 and run VigiloCheck again to check this");
        } else if (MonitorLockHeld()) {
            report.NotChecked(shellCheck, L"the monitor the check started could not be stopped first");
        } else {
            SHELLEXECUTEINFOW execute{};
            execute.cbSize = sizeof execute;
            execute.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
            execute.lpFile = shortcut.c_str();
            execute.nShow = SW_SHOWNORMAL;
            if (!ShellExecuteExW(&execute)) {
                report.Fail(shellCheck, CallFailed("ShellExecuteExW", LastErrorAsHResult()));
            } else if (!WaitUntil(std::chrono::seconds(10), [] { return MonitorWindow() != nullptr && MonitorLockHeld(); })) {
                report.Fail(shellCheck, L"no monitor came up within 10 s");
            } else {
                report.Pass(shellCheck);
                StopMonitorThroughPanel(panel);
            }
        }
        if (const std::wstring failed = kept.Restore(); !failed.empty()) {
            report.Fail(restoreCheck, L"could not put back in " + folder + L":" + failed);
            return;
        }
    }
    report.Pass(restoreCheck, folder);
}
