/*
 * Lists processes with a Toolhelp snapshot and reads a command line out of another process's
 * memory. TakeProcessSnapshot opens each named process for its creation time; ReadCommandLine is
 * separate and makes up to three remote reads: the parameters pointer in the PEB, the command
 * line's UNICODE_STRING, then its characters. Failing to open or read one process leaves 0 or
 * nullopt for it, while failing to create the snapshot throws.
 */
#include "ProcessSnapshot.h"

#include "UniqueHandle.h"
#include "Win32Error.h"
#include "WmiDateTimeText.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <cstddef>

namespace {

ULONGLONG Ticks(const FILETIME& time)
{
    // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::optional<std::wstring> WmiDateTimeOf(const FILETIME& utc)
{
    FILETIME local;
    SYSTEMTIME parts;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &parts)) {
        return std::nullopt;
    }
    constexpr long long kTicksPerMinute = 600000000;
    // Signed, since local time may be behind UTC. Two hours ahead is 72000000000 ticks, which
    // gives 120 minutes.
    const long long offset = static_cast<long long>(Ticks(local)) - static_cast<long long>(Ticks(utc));
    // A tick is 100 ns, so a remainder of 1234567 within the second becomes 123456 microseconds.
    return FormatWmiDateTime({parts.wYear, parts.wMonth, parts.wDay, parts.wHour, parts.wMinute, parts.wSecond,
                              static_cast<int>(Ticks(local) % 10000000 / 10),
                              static_cast<int>(offset / kTicksPerMinute)});
}

template <typename T>
bool ReadRemote(HANDLE process, const void* address, T& value)
{
    SIZE_T read = 0;
    // A short read counts as failure, so callers use value only when it was filled completely.
    return ReadProcessMemory(process, address, &value, sizeof value, &read) && read == sizeof value;
}

}  // namespace

std::vector<ProcessEntry> TakeProcessSnapshot()
{
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        ThrowLastError("CreateToolhelp32Snapshot");
    }
    std::vector<ProcessEntry> entries;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        // Wine lists a process it has just made before it knows its name;
        // Windows never gives WMI a process without one. Such a process is
        // seen at the next poll, named.
        if (entry.szExeFile[0] == L'\0') {
            continue;
        }
        ProcessEntry process{entry.th32ProcessID, 0, entry.szExeFile, std::nullopt};
        // Limited rights suffice for GetProcessTimes and are granted for more processes than full
        // query rights.
        const UniqueKernelHandle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        FILETIME created, exited, kernel, user;
        if (handle && GetProcessTimes(handle.get(), &created, &exited, &kernel, &user)) {
            process.creationTime = Ticks(created);
            process.creationDate = WmiDateTimeOf(created);
        }
        entries.push_back(std::move(process));
    }
    return entries;
}

std::optional<std::wstring> ReadCommandLine(DWORD processId)
{
    const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process) {
        return std::nullopt;
    }
    PROCESS_BASIC_INFORMATION basic{};
    ULONG length = 0;
    if (NtQueryInformationProcess(process.get(), ProcessBasicInformation, &basic, sizeof basic, &length) != 0
        || basic.PebBaseAddress == nullptr) {
        return std::nullopt;
    }
    // An address in the other process: it serves to compute offsets here and must not be
    // dereferenced.
    const auto* peb = reinterpret_cast<const std::byte*>(basic.PebBaseAddress);
    RTL_USER_PROCESS_PARAMETERS* parameters = nullptr;
    if (!ReadRemote(process.get(), peb + offsetof(PEB, ProcessParameters), parameters) || parameters == nullptr) {
        return std::nullopt;
    }
    UNICODE_STRING commandLine{};
    const auto* parametersBytes = reinterpret_cast<const std::byte*>(parameters);
    if (!ReadRemote(process.get(), parametersBytes + offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine), commandLine)
        || commandLine.Buffer == nullptr) {
        return std::nullopt;
    }
    // Length counts bytes without a terminator: 20 bytes make 10 characters.
    std::wstring text(commandLine.Length / sizeof(wchar_t), L'\0');
    SIZE_T read = 0;
    // An empty command line skips the read and returns empty text, not nullopt.
    if (!text.empty()
        && (!ReadProcessMemory(process.get(), commandLine.Buffer, text.data(), commandLine.Length, &read)
            || read != commandLine.Length)) {
        return std::nullopt;
    }
    return text;
}
