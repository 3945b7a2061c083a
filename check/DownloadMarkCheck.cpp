#include "Checks.h"

#include "FileBytes.h"
#include "UiAutomation.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <windows.h>

#include <string>

namespace {

// True when a stream written beside a file of the check's own is listed as
// that file's stream: the system then shows a mark of the web too. A file
// system without streams (FAT on a USB stick) or a system that only names
// files with a colon in them cannot.
bool ShowsStreams(const std::wstring& tempFolder)
{
    const std::wstring probe = tempFolder + L"\\stream-probe.txt";
    {
        const UniqueFileHandle file(
            CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        const UniqueFileHandle stream(CreateFileW((probe + L":VigiloCheck").c_str(), GENERIC_WRITE, 0, nullptr,
            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file || !stream || !WriteFile(stream.get(), "probe", 5, &written, nullptr)) {
            return false;
        }
    }
    WIN32_FIND_STREAM_DATA entry{};
    HANDLE search = FindFirstStreamW(probe.c_str(), FindStreamInfoStandard, &entry, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    const UniqueFindHandle owned(search);
    do {
        if (std::wstring(entry.cStreamName) == L":VigiloCheck:$DATA") {
            return true;
        }
    } while (FindNextStreamW(search, &entry));
    return false;
}

}  // namespace

void CheckDownloadMarks(CheckReport& report, const std::wstring& tempFolder, const std::vector<std::wstring>& files)
{
    const std::wstring check = L"no mark of the web (Zone.Identifier) on the programs";
    if (!ShowsStreams(tempFolder)) {
        report.NotChecked(check, L"this system shows no alternate data streams of files, where Windows keeps the mark "
                                 L"(a stream written on a file of the check's own was not listed)");
        return;
    }
    std::wstring marked;
    std::wstring unread;
    for (const std::wstring& file : files) {
        const std::wstring name = file.substr(file.rfind(L'\\') + 1);
        std::string zone;
        try {
            zone = ReadFileBytes(file + L":Zone.Identifier");
        } catch (const Win32Error& error) {
            // No stream is no mark; a stream that is there but cannot be read
            // may be one.
            if (!IsNoSuchFile(error.Code())) {
                unread += (unread.empty() ? L"" : L", ") + name + L" (" + CallFailed(error.Call(), error.Code()) + L")";
            }
            continue;
        }
        const size_t at = zone.find("ZoneId=");
        const std::wstring id = at == std::string::npos ? L"?" : std::wstring(1, static_cast<wchar_t>(zone[at + 7]));
        marked += (marked.empty() ? L"" : L", ") + name + L" (ZoneId " + id + L")";
    }
    if (!unread.empty()) {
        report.Fail(check, L"the Zone.Identifier stream of " + unread + L" could not be read: it may carry the mark");
        return;
    }
    if (marked.empty()) {
        report.Pass(check);
        return;
    }
    report.Fail(check, marked + L" carry the mark of a download: Windows may warn or block them at logon. As the "
                       L"guide says: right-click the downloaded zip, プロパティ, tick 許可する, OK, and unpack it again");
}
