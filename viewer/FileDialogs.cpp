#include "FileDialogs.h"

#include "UniqueHandle.h"
#include "Win32Error.h"

#include <shobjidl.h>
#include <wrl/client.h>

namespace file_dialogs {

namespace {

using Microsoft::WRL::ComPtr;

template <class Dialog>
ComPtr<Dialog> MakeDialog(const CLSID& kind, FILEOPENDIALOGOPTIONS options, const wchar_t* title)
{
    ComPtr<Dialog> dialog;
    ThrowIfFailed(CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)), "CoCreateInstance");
    FILEOPENDIALOGOPTIONS current = 0;
    ThrowIfFailed(dialog->GetOptions(&current), "IFileDialog::GetOptions");
    ThrowIfFailed(dialog->SetOptions(current | options | FOS_FORCEFILESYSTEM), "IFileDialog::SetOptions");
    ThrowIfFailed(dialog->SetTitle(title), "IFileDialog::SetTitle");
    return dialog;
}

// False when the user cancelled.
bool ShowDialog(IFileDialog* dialog, HWND owner)
{
    const HRESULT shown = dialog->Show(owner);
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
    const UniqueCoTaskMem owned(name);
    return name;
}

}  // namespace

std::vector<std::wstring> OpenLogs(HWND owner)
{
    const ComPtr<IFileOpenDialog> dialog = MakeDialog<IFileOpenDialog>(
        CLSID_FileOpenDialog, FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST, L"ログを開く");
    const COMDLG_FILTERSPEC types[] = {{L"ログ (*.log)", L"*.log"}, {L"すべてのファイル (*.*)", L"*.*"}};
    ThrowIfFailed(dialog->SetFileTypes(2, types), "IFileDialog::SetFileTypes");
    if (!ShowDialog(dialog.Get(), owner)) {
        return {};
    }
    ComPtr<IShellItemArray> items;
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
        = MakeDialog<IFileOpenDialog>(CLSID_FileOpenDialog, FOS_PICKFOLDERS, L"ログのフォルダーを開く");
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
        = MakeDialog<IFileSaveDialog>(CLSID_FileSaveDialog, FOS_OVERWRITEPROMPT, L"CSV に書き出す");
    const COMDLG_FILTERSPEC types[] = {{L"CSV (*.csv)", L"*.csv"}};
    ThrowIfFailed(dialog->SetFileTypes(1, types), "IFileDialog::SetFileTypes");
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
