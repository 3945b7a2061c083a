/*
 * Shows the shell's dialogs for opening files, choosing a folder and saving, and turns the choice
 * into file system paths. The three functions build their dialog with MakeDialog, add what is
 * particular to them, run it with ShowDialog and read the result after that has returned true,
 * since a dialog has none before it is accepted. COM must already be initialized on the calling
 * thread, because nothing here does it.
 */
#include "FileDialogs.h"

#include "UniqueHandle.h"
#include "Win32Error.h"

#include <shobjidl.h>
#include <wrl/client.h>

namespace file_dialogs {

namespace {

using Microsoft::WRL::ComPtr;

// The dialogs' class identifiers, as the SDK publishes them: MinGW-w64 keeps
// them in one object of libuuid with every other identifier (40 KB).
constexpr CLSID kFileOpenDialog = {0xdc1c5a9c, 0xe88a, 0x4dde, {0xa5, 0xa1, 0x60, 0xf8, 0x2a, 0x20, 0xae, 0xf7}};
constexpr CLSID kFileSaveDialog = {0xc0b4e2f3, 0xba21, 0x4773, {0x8d, 0xba, 0x33, 0x5e, 0xc9, 0x46, 0xeb, 0x8b}};

// Dialog must be an interface that the class named by kind implements; a mismatched pair fails in
// CoCreateInstance.
template <class Dialog>
ComPtr<Dialog> MakeDialog(const CLSID& kind, FILEOPENDIALOGOPTIONS options, const wchar_t* title)
{
    ComPtr<Dialog> dialog;
    ThrowIfFailed(CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)), "CoCreateInstance");
    FILEOPENDIALOGOPTIONS current = 0;
    ThrowIfFailed(dialog->GetOptions(&current), "IFileDialog::GetOptions");
    // SetOptions replaces the whole set, so the dialog's defaults are read first and kept.
    // FOS_FORCEFILESYSTEM keeps out items without a path, such as virtual folders, for which
    // PathOf would fail.
    ThrowIfFailed(dialog->SetOptions(current | options | FOS_FORCEFILESYSTEM), "IFileDialog::SetOptions");
    ThrowIfFailed(dialog->SetTitle(title), "IFileDialog::SetTitle");
    return dialog;
}

// False when the user cancelled.
bool ShowDialog(IFileDialog* dialog, HWND owner)
{
    const HRESULT shown = dialog->Show(owner);
    // Show reports a cancel as a failed HRESULT, so it is picked out before ThrowIfFailed can turn
    // it into an exception.
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        return false;
    }
    ThrowIfFailed(shown, "IFileDialog::Show");
    return true;
}

std::wstring PathOf(IShellItem* item)
{
    wchar_t* name = nullptr;
    ThrowIfFailed(item->GetDisplayName(SIGDN_FILESYSPATH, &name), "IShellItem::GetDisplayName");
    // The shell hands over memory that the caller must free. The returned string is built from
    // name before owned goes out of scope.
    const UniqueCoTaskMem owned(name);
    return name;
}

}  // namespace

std::vector<std::wstring> OpenLogs(HWND owner)
{
    const ComPtr<IFileOpenDialog> dialog = MakeDialog<IFileOpenDialog>(
        kFileOpenDialog, FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST, L"ログを開く");
    const COMDLG_FILTERSPEC types[] = {{L"ログ (*.log)", L"*.log"}, {L"すべてのファイル (*.*)", L"*.*"}};
    ThrowIfFailed(dialog->SetFileTypes(2, types), "IFileDialog::SetFileTypes");
    if (!ShowDialog(dialog.Get(), owner)) {
        return {};
    }
    ComPtr<IShellItemArray> items;
    // With FOS_ALLOWMULTISELECT the choice is read as an array; GetResult is for a single item.
    ThrowIfFailed(dialog->GetResults(&items), "IFileOpenDialog::GetResults");
    DWORD count = 0;
    ThrowIfFailed(items->GetCount(&count), "IShellItemArray::GetCount");
    std::vector<std::wstring> paths;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        ThrowIfFailed(items->GetItemAt(i, &item), "IShellItemArray::GetItemAt");
        paths.push_back(PathOf(item.Get()));
    }
    return paths;
}

std::optional<std::wstring> OpenFolder(HWND owner)
{
    const ComPtr<IFileOpenDialog> dialog
        = MakeDialog<IFileOpenDialog>(kFileOpenDialog, FOS_PICKFOLDERS, L"ログのフォルダーを開く");
    if (!ShowDialog(dialog.Get(), owner)) {
        return std::nullopt;
    }
    ComPtr<IShellItem> item;
    ThrowIfFailed(dialog->GetResult(&item), "IFileDialog::GetResult");
    return PathOf(item.Get());
}

std::optional<std::wstring> SaveCsv(HWND owner)
{
    const ComPtr<IFileSaveDialog> dialog
        = MakeDialog<IFileSaveDialog>(kFileSaveDialog, FOS_OVERWRITEPROMPT, L"CSV に書き出す");
    const COMDLG_FILTERSPEC types[] = {{L"CSV (*.csv)", L"*.csv"}};
    ThrowIfFailed(dialog->SetFileTypes(1, types), "IFileDialog::SetFileTypes");
    // Added to a name typed without an extension: "report" is saved as report.csv.
    ThrowIfFailed(dialog->SetDefaultExtension(L"csv"), "IFileDialog::SetDefaultExtension");
    ThrowIfFailed(dialog->SetFileName(L"Vigilo.csv"), "IFileDialog::SetFileName");
    if (!ShowDialog(dialog.Get(), owner)) {
        return std::nullopt;
    }
    ComPtr<IShellItem> item;
    ThrowIfFailed(dialog->GetResult(&item), "IFileDialog::GetResult");
    return PathOf(item.Get());
}

}  // namespace file_dialogs
