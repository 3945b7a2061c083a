#include "Checks.h"

#include "ComApartment.h"
#include "Desktop.h"
#include "FileBytes.h"
#include "PathParts.h"
#include "SpecialFolder.h"
#include "StartupJournal.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <shellapi.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <chrono>
#include <cwctype>
#include <optional>

namespace {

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

// The shell's start of the shortcut, made by a copy of the check started in
// the job (see ShellStartOnly), so that the monitor the shell starts is in the
// job from its first instruction: a kill of the check at any moment leaves
// nothing running. The copy's exit code is the start's HRESULT; nullopt when
// it did not end within the deadline (it is then ended).
std::optional<HRESULT> StartThroughShell(const std::wstring& shortcut, const ProgramJob& job)
{
    const UniqueKernelHandle copy = StartProgram(ProgramFolder() + L"VigiloCheck.exe", job, nullptr,
        std::wstring(kShellStartSwitch) + L" \"" + shortcut + L"\"");
    if (WaitForSingleObject(copy.get(), 10000) != WAIT_OBJECT_0) {
        TerminateProcess(copy.get(), static_cast<UINT>(E_ABORT));
        return std::nullopt;
    }
    DWORD code = 0;
    CheckWin32(GetExitCodeProcess(copy.get(), &code), "GetExitCodeProcess");
    return static_cast<HRESULT>(code);
}

FILETIME WriteTime(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

// The shell's start of the made shortcut: PASS only for a monitor that comes
// up in the job from the program beside the check, which is then ended.
void CheckShellStart(CheckReport& report, const Check& check, const std::wstring& shortcut,
    const std::wstring& monitorPath, const ProgramJob& job)
{
    const std::optional<HRESULT> started = StartThroughShell(shortcut, job);
    if (!started) {
        report.Fail(check, L"ShellExecuteExW did not return within 10 s");
        return;
    }
    if (FAILED(*started)) {
        report.Fail(check, CallFailed("ShellExecuteExW", *started));
        return;
    }
    // Until the monitor is up, or one the check did not start shows its
    // window (the one the shell started then ends at once, as a second
    // monitor does).
    HWND own = nullptr;
    WaitUntil(std::chrono::seconds(10), [&] {
        own = OwnMonitorWindow(job, monitorPath);
        return own != nullptr || OtherMonitorWindow(job, monitorPath) != nullptr;
    });
    if (own != nullptr) {
        report.Pass(check);
        EndOwnMonitor(job, monitorPath);
    } else if (const std::wstring other = OtherMonitor(job, monitorPath); !other.empty()) {
        report.NotChecked(check, other + L"; the monitor the shell started ended at once, as a second one does");
    } else {
        report.Fail(check, L"no monitor came up within 10 s");
    }
}

}  // namespace

void CheckStartupShortcut(CheckReport& report, const PanelWindow& panel, const std::wstring& monitorPath,
    const ProgramJob& job)
{
    const Check registerCheck{L"shortcut", L"ショートカット登録 (パーソナル) makes Vigilo.lnk to the monitor, read through IShellLink"};
    const Check shellCheck{L"shell-start", L"the shell starts the monitor from Vigilo.lnk (ShellExecute)"};
    const Check restoreCheck{L"startup-restore", L"the Startup folder's shortcuts are put back as they were"};
    const std::wstring folder = GetSpecialFolder(CSIDL_STARTUP);
    if (folder.empty()) {
        report.Fail(registerCheck, L"the shell gives no Startup folder for this user");
        report.NotChecked(shellCheck, L"no shortcut");
        return;
    }
    const std::wstring name = path_parts::ChangeExtension(path_parts::FileNamePart(monitorPath), L".lnk");
    const std::wstring shortcut = folder + L"\\" + name;
    const FILETIME before = WriteTime(shortcut);
    std::optional<StartupFolderKept> kept;
    try {
        kept.emplace(folder, name, monitorPath);
    } catch (const Win32Error& error) {
        const std::wstring why = L"the Startup folder " + folder + L" could not be read whole before the check would "
            L"change it (" + CallFailed(error.Call(), error.Code()) + L"); nothing in it was changed";
        report.NotChecked(registerCheck, why);
        report.NotChecked(shellCheck, L"no shortcut");
        report.NotChecked(restoreCheck, L"nothing was changed");
        return;
    }
    bool registered = false;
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
    try {
        kept->NoteLeft();
    } catch (const Win32Error&) {
        // Unread now, the panel's change is still known by what it can have
        // been (StartupSnapshot::left).
    }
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
    } else if (const std::wstring other = OtherMonitor(job, monitorPath); !other.empty()) {
        report.NotChecked(shellCheck, other + L"; a second monitor ends at once: stop it with 停\u3000止 and run "
                                              L"VigiloCheck again to check this");
    } else if (OwnMonitorWindow(job, monitorPath) != nullptr) {
        report.NotChecked(shellCheck, L"the monitor the check started could not be stopped first");
    } else {
        CheckShellStart(report, shellCheck, shortcut, monitorPath, job);
    }
    const StartupRestore restored = kept->Restore();
    if (!restored.failed.empty() || restored.madeStays) {
        report.Fail(restoreCheck, L"could not put back in " + folder + L":" + restored.failed
                + (restored.madeStays ? L" " + name + L" is still there, changed by another program after the check "
                                                      L"made it, and is left as it is (delete it if you did not make it)"
                                      : L"")
                + L"; the journal " + StartupJournalPath() + L" is kept and the next run of VigiloCheck looks again");
        return;
    }
    report.Pass(restoreCheck, folder + (restored.changedByOthers.empty()
                                               ? L""
                                               : L"; changed meanwhile by another program and left as they are:"
                                                   + restored.changedByOthers));
}

HRESULT ShellStartOnly(const std::wstring& shortcut)
{
    // The shell may hand the start to extensions made through COM.
    const ComApartment apartment;
    // No zone check: a program carrying the mark of the web would otherwise
    // wait behind a security warning that nobody may answer while the
    // Startup folder is in its changed state (the mark has its own line in
    // the report). No error boxes either.
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOZONECHECKS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    execute.lpFile = shortcut.c_str();
    execute.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&execute) ? S_OK : LastErrorAsHResult();
}
