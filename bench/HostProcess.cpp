/*
 * Finds a process by scanning the numbered folders under Z:\proc for a command line that holds the
 * program's path, then sums its threads' scheduler times on request. The folder is settled once,
 * at construction, so each later reading goes to the same process id.
 */
#include "HostProcess.h"

#include "FileText.h"
#include "TextCodec.h"
#include "UniqueHandle.h"

#include <stdexcept>
#include <string_view>

namespace {

// Drops ".", ".." and named entries such as "self"; an empty name is no number either.
bool IsNumber(const wchar_t* name)
{
    return *name != L'\0' && std::wstring_view(name).find_first_not_of(L"0123456789") == std::wstring_view::npos;
}

}  // namespace

HostProcess::HostProcess(const std::wstring& exePath)
{
    const std::string wanted = ToUtf8(exePath);
    WIN32_FIND_DATAW entry;
    const UniqueFindHandle find(FindFirstFileW(L"Z:\\proc\\*", &entry));
    if (find) {
        do {
            const std::wstring folder = std::wstring(L"Z:\\proc\\") + entry.cFileName;
            if (IsNumber(entry.cFileName) && ReadFileText(folder + L"\\cmdline").find(wanted) != std::string::npos) {
                folder_ = folder;
                return;
            }
        } while (FindNextFileW(find.get(), &entry));
    }
    throw std::runtime_error("no host process runs " + wanted);
}

double HostProcess::CpuMilliseconds() const
{
    // The first field of each thread's schedstat is its time on a CPU in ns.
    double nanoseconds = 0;
    WIN32_FIND_DATAW entry;
    const UniqueFindHandle find(FindFirstFileW((folder_ + L"\\task\\*").c_str(), &entry));
    if (!find) {
        throw std::runtime_error("the host process has ended");
    }
    do {
        // A thread that ended meanwhile reads as empty.
        const std::string schedstat =
            IsNumber(entry.cFileName) ? ReadFileText(folder_ + L"\\task\\" + entry.cFileName + L"\\schedstat") : "";
        if (!schedstat.empty()) {
            // stod stops at the space after the first field, so the figures that follow it are
            // left out.
            nanoseconds += std::stod(schedstat);
        }
    } while (FindNextFileW(find.get(), &entry));
    // 2,500,000 ns gives 2.5 ms.
    return nanoseconds / 1e6;
}
