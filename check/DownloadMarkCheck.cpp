#include "Checks.h"

#include "FileBytes.h"
#include "UiAutomation.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <windows.h>

#include <string>

namespace {

enum class Streams { Listed, NotKept, NotListed };

// Whether marks can be on `file` and be seen: its own volume keeps named
// streams (a FAT stick keeps none, so no file there carries a mark), and
// this system lists them (every file of such a volume has its unnamed
// stream, "::$DATA"). Asks the file's volume, not the temporary folder's.
Streams StreamsOf(const std::wstring& file, std::wstring& fileSystem)
{
    const UniqueFileHandle handle(CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    wchar_t name[MAX_PATH + 1] = {};
    DWORD flags = 0;
    if (handle
        && GetVolumeInformationByHandleW(handle.get(), nullptr, 0, nullptr, nullptr, &flags, name, MAX_PATH + 1)
        && !(flags & FILE_NAMED_STREAMS)) {
        fileSystem = name;
        return Streams::NotKept;
    }
    WIN32_FIND_STREAM_DATA entry{};
    const UniqueFindHandle search(FindFirstStreamW(file.c_str(), FindStreamInfoStandard, &entry, 0));
    if (!search) {
        return Streams::NotListed;
    }
    do {
        if (std::wstring(entry.cStreamName) == L"::$DATA") {
            return Streams::Listed;
        }
    } while (FindNextStreamW(search.get(), &entry));
    return Streams::NotListed;
}

}  // namespace

void CheckDownloadMarks(CheckReport& report, const std::vector<std::wstring>& files)
{
    const Check check{L"zone", L"no mark of the web (Zone.Identifier) on the programs"};
    std::wstring fileSystem;
    switch (StreamsOf(files.front(), fileSystem)) {
    case Streams::NotKept:
        report.Pass(check, L"their volume (" + fileSystem + L") keeps no named streams, so none of them can carry the "
                                                            L"mark");
        return;
    case Streams::NotListed:
        report.NotChecked(check, L"this system lists no streams of " + files.front() + L" (FindFirstStreamW), not "
                                 L"even its unnamed one, and Windows keeps the mark in a stream");
        return;
    case Streams::Listed:
        break;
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
