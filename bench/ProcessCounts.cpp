#include "ProcessCounts.h"

#include "UniqueHandle.h"

#include <psapi.h>
#include <winternl.h>

#include <optional>
#include <vector>

namespace {

// One row of SystemHandleInformation; the process id is cut to 16 bits.
struct HandleEntry {
    USHORT processId;
    USHORT creatorBackTraceIndex;
    UCHAR objectTypeIndex;
    UCHAR attributes;
    USHORT handleValue;
    PVOID object;
    ULONG grantedAccess;
};

FARPROC NtdllFunction(const char* name)
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name);
}

// The rows of one process; nothing when the table cannot be read.
std::optional<std::vector<HandleEntry>> HandlesOf(DWORD processId)
{
    struct Table {
        ULONG count;
        HandleEntry entries[1];
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(NtdllFunction("NtQuerySystemInformation")));
    constexpr ULONG kSystemHandleInformation = 16;
    std::vector<char> buffer(1 << 20);
    ULONG needed = 0;
    while (query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed) != 0) {
        buffer.resize(buffer.size() * 2);
        if (buffer.size() > (256u << 20)) {
            return std::nullopt;
        }
    }
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    std::vector<HandleEntry> handles;
    for (ULONG i = 0; i < table->count; ++i) {
        if (table->entries[i].processId == static_cast<USHORT>(processId)) {
            handles.push_back(table->entries[i]);
        }
    }
    return handles;
}

// The name of a handle's kind, asked of the system through a copy of the
// handle in this process; nothing when it cannot be copied (a handle closed
// meanwhile, or one that refuses duplication).
std::optional<std::wstring> KindName(HANDLE owner, USHORT handleValue)
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(owner, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handleValue)), GetCurrentProcess(),
            &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return std::nullopt;
    }
    const UniqueKernelHandle owned(copy);
    using Query = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(NtdllFunction("NtQueryObject")));
    constexpr ULONG kObjectTypeInformation = 2;
    // The record starts with the name; its characters follow within the buffer.
    std::vector<char> buffer(4096);
    ULONG needed = 0;
    if (query(owned.get(), kObjectTypeInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed) != 0) {
        return std::nullopt;
    }
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}

}  // namespace

long HandleCount(DWORD processId)
{
    const auto handles = HandlesOf(processId);
    return handles ? static_cast<long>(handles->size()) : -1;
}

std::map<std::wstring, long> HandleCountsByKind(DWORD processId)
{
    const auto handles = HandlesOf(processId);
    if (!handles) {
        return {};
    }
    // The table gives each handle's kind as an index; each index's name is
    // asked once, through the first handle of that kind that can be copied.
    const UniqueKernelHandle owner(OpenProcess(PROCESS_DUP_HANDLE, FALSE, processId));
    std::map<UCHAR, std::wstring> names;
    for (const HandleEntry& entry : *handles) {
        if (owner && names.count(entry.objectTypeIndex) == 0) {
            // Wine gives a few of its own objects no kind's name.
            const auto name = KindName(owner.get(), entry.handleValue);
            if (name && !name->empty()) {
                names.emplace(entry.objectTypeIndex, *name);
            }
        }
    }
    std::map<std::wstring, long> counts;
    for (const HandleEntry& entry : *handles) {
        const auto name = names.find(entry.objectTypeIndex);
        ++counts[name != names.end() ? name->second : L"kind " + std::to_wstring(entry.objectTypeIndex)];
    }
    return counts;
}

long ResidentKilobytes(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(process, &counters, sizeof counters) ? static_cast<long>(counters.WorkingSetSize / 1024) : -1;
}
