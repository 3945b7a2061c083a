/*
 * Lists a process's living threads and ties each start address to the module that holds it. The
 * modules are read first, then the system's threads are filtered by owner and asked one by one for
 * their start. Failing snapshots or queries raise, while a thread that has ended or cannot be
 * opened is left out.
 */
#include "ProcessThreads.h"

#include "UniqueHandle.h"
#include "Win32Error.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <cwctype>
#include <optional>

namespace {

struct ModuleRange {
    ULONG_PTR base;
    ULONG_PTR size;
    std::wstring name;
};

std::vector<ModuleRange> ModulesOf(DWORD processId)
{
    UniqueFileHandle snapshot;
    // A snapshot taken while the process loads a module fails with
    // ERROR_BAD_LENGTH and may be taken again.
    for (int attempt = 0; attempt < 10 && !snapshot; ++attempt) {
        // Failure comes back as INVALID_HANDLE_VALUE, as from CreateFileW, hence the same handle
        // type.
        snapshot.reset(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
    }
    if (!snapshot) {
        ThrowLastError("CreateToolhelp32Snapshot");
    }
    std::vector<ModuleRange> modules;
    MODULEENTRY32W entry{};
    // The size must be set before the first call, which fails without it.
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot.get(), &entry); more; more = Module32NextW(snapshot.get(), &entry)) {
        std::wstring name = entry.szModule;
        for (wchar_t& c : name) {
            c = static_cast<wchar_t>(std::towupper(c));
        }
        modules.push_back({reinterpret_cast<ULONG_PTR>(entry.modBaseAddr), entry.modBaseSize, name});
    }
    return modules;
}

// Nothing for a thread that has ended: one whose object a handle still keeps
// may be in the list.
std::optional<ULONG_PTR> StartOf(DWORD threadId)
{
    const UniqueKernelHandle thread(OpenThread(THREAD_QUERY_INFORMATION | SYNCHRONIZE, FALSE, threadId));
    // A thread object is signalled once its thread has ended, so a time-out of this zero wait
    // means it still runs. The wait needs the SYNCHRONIZE right asked for above.
    if (!thread || WaitForSingleObject(thread.get(), 0) != WAIT_TIMEOUT) {
        return std::nullopt;
    }
    using Query = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    // ThreadQuerySetWin32StartAddress: the routine given to CreateThread.
    constexpr ULONG kStartAddressClass = 9;
    ULONG_PTR start = 0;
    const LONG status = query(thread.get(), kStartAddressClass, &start, sizeof start, nullptr);
    // This is an NTSTATUS, not a Win32 code, so it needs its own conversion to an HRESULT.
    if (status != 0) {
        throw Win32Error(HRESULT_FROM_NT(status), "NtQueryInformationThread");
    }
    return start;
}

}  // namespace

std::vector<ProcessThread> ThreadsOf(DWORD processId)
{
    // A module loaded after this list is taken is not in it, and a thread that starts there gets
    // an empty module name.
    const auto modules = ModulesOf(processId);
    // The thread snapshot covers the whole system whatever process id is given, so the loop has to
    // compare the owner.
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) {
        ThrowLastError("CreateToolhelp32Snapshot");
    }
    std::vector<ProcessThread> threads;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != processId) {
            continue;
        }
        const auto start = StartOf(entry.th32ThreadID);
        if (!start) {
            continue;
        }
        ProcessThread thread{entry.th32ThreadID, *start, {}, 0};
        for (const ModuleRange& module : modules) {
            // The first test keeps the unsigned subtraction from wrapping. With base 0x400000 and
            // size 0x1000, 0x400FFF lies inside and 0x401000 does not.
            if (thread.start >= module.base && thread.start - module.base < module.size) {
                thread.module = module.name;
                thread.offset = thread.start - module.base;
            }
        }
        threads.push_back(thread);
    }
    return threads;
}

std::wstring Describe(const ProcessThread& thread)
{
    wchar_t text[64];
    if (thread.module.empty()) {
        swprintf(text, 64, L"0x%llx", static_cast<unsigned long long>(thread.start));
        return text;
    }
    // At most 16 hex digits follow the prefix, well within the 64 characters.
    swprintf(text, 64, L"+0x%llx", static_cast<unsigned long long>(thread.offset));
    return thread.module + text;
}
