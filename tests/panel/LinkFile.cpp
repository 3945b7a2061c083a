/*
 * Writes and reads shortcut files through the shell link COM object. Both functions create a fresh
 * link and use its IPersistFile interface for the disk side: WriteLink sets the target and then
 * saves, while ReadLink loads and then copies the fields one by one into LinkContents. COM results
 * go through ThrowIfFailed.
 */
#include "LinkFile.h"

#include "Win32Error.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

ComPtr<IShellLinkW> NewLink()
{
    ComPtr<IShellLinkW> link;
    ThrowIfFailed(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)),
        "CoCreateInstance(ShellLink)");
    return link;
}

}  // namespace

void WriteLink(const std::wstring& path, const std::wstring& target)
{
    const ComPtr<IShellLinkW> link = NewLink();
    // A target that does not exist is stored all the same (S_FALSE).
    ThrowIfFailed(link->SetPath(target.c_str()), "IShellLinkW::SetPath");
    // A second interface on the same object, so Save writes the target set above.
    ComPtr<IPersistFile> file;
    ThrowIfFailed(link.As(&file), "QueryInterface(IPersistFile)");
    ThrowIfFailed(file->Save(path.c_str(), TRUE), "IPersistFile::Save");
}

LinkContents ReadLink(const std::wstring& path)
{
    const ComPtr<IShellLinkW> link = NewLink();
    ComPtr<IPersistFile> file;
    ThrowIfFailed(link.As(&file), "QueryInterface(IPersistFile)");
    ThrowIfFailed(file->Load(path.c_str(), STGM_READ), "IPersistFile::Load");
    LinkContents contents;
    // One buffer serves all five text fields.
    wchar_t text[MAX_PATH + 1] = {};
    // SLGP_RAWPATH keeps environment variables in the target unexpanded.
    ThrowIfFailed(link->GetPath(text, MAX_PATH + 1, nullptr, SLGP_RAWPATH), "IShellLinkW::GetPath");
    contents.target = text;
    // Cleared before each reuse, so a getter that writes nothing yields an empty field and not the
    // previous one's text.
    text[0] = L'\0';
    ThrowIfFailed(link->GetWorkingDirectory(text, MAX_PATH + 1), "IShellLinkW::GetWorkingDirectory");
    contents.workingDirectory = text;
    text[0] = L'\0';
    ThrowIfFailed(link->GetArguments(text, MAX_PATH + 1), "IShellLinkW::GetArguments");
    contents.arguments = text;
    text[0] = L'\0';
    ThrowIfFailed(link->GetDescription(text, MAX_PATH + 1), "IShellLinkW::GetDescription");
    contents.description = text;
    text[0] = L'\0';
    ThrowIfFailed(link->GetIconLocation(text, MAX_PATH + 1, &contents.iconIndex), "IShellLinkW::GetIconLocation");
    contents.iconPath = text;
    ThrowIfFailed(link->GetHotkey(&contents.hotKey), "IShellLinkW::GetHotkey");
    ThrowIfFailed(link->GetShowCmd(&contents.showCommand), "IShellLinkW::GetShowCmd");
    return contents;
}
