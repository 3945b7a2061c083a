#include "Checks.h"

#include "Desktop.h"
#include "FileBytes.h"
#include "LogLines.h"
#include "SystemFacts.h"
#include "TextCodec.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr auto kLineLimit = std::chrono::seconds(5);

// Read with every kind of sharing, so that the monitor can open it for its
// next line while the check reads.
std::string ReadLog(const std::wstring& path)
{
    return ReadFileBytes(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

std::wstring Milliseconds(std::chrono::steady_clock::duration duration)
{
    return std::to_wstring(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + L" ms";
}

// A line as the log holds it, for a person: Shift-JIS decoded, and its bytes.
std::wstring ShowLine(const std::string& line)
{
    const std::wstring text = FromShiftJis(line);
    std::wstring hex;
    for (unsigned char byte : line.substr(0, 40)) {
        wchar_t pair[4];
        std::swprintf(pair, 4, L"%02X", byte);
        hex += pair;
    }
    return L"\"" + text + L"\" (bytes " + hex + (line.size() > 40 ? L"..." : L"") + L")";
}

}  // namespace

void CheckProcessLines(CheckReport& report, const std::wstring& mark)
{
    const std::wstring startCheck = L"WMI delivers a process start: a 起動 line with its PID and command line within 5 s";
    const std::wstring endCheck = L"WMI delivers a process end: a 終了 line with its PID and command line within 5 s";
    const std::wstring bytesCheck = L"the log's lines are Shift-JIS whatever the ANSI code page";
    const std::wstring earlierCheck = L"the log's earlier lines are untouched";
    const std::wstring logPath = AppDataFolder() + L"\\Vigilo.log";
    const std::string before = ReadLog(logPath);

    wchar_t system[MAX_PATH] = {};
    CheckWin32(GetSystemDirectoryW(system, MAX_PATH), "GetSystemDirectoryW");
    const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
    // A kanji that the ANSI code page may lack (1252, 65001): the log holds
    // it in Shift-JIS all the same.
    std::wstring commandLine = L"\"" + cmd + L"\" /c rem " + mark + L" 監視";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Suspended, so that it lives until its start is logged: WMI polls the
    // process list once a second and never sees a process that ends sooner.
    CheckWin32(CreateProcessW(cmd.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                   CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started),
        "CreateProcessW");
    const UniqueKernelHandle process(started.hProcess);
    const UniqueKernelHandle thread(started.hThread);
    const auto startedAt = std::chrono::steady_clock::now();

    log_lines::ExpectedProcess expected{
        "cmd.exe", std::to_string(started.dwProcessId), ToShiftJis(commandLine), ToUtf8(mark)};
    log_lines::Found found;
    std::string now;
    const auto look = [&] {
        now = ReadLog(logPath);
        found = now.starts_with(before) ? log_lines::FindProcessLines(std::string_view(now).substr(before.size()), expected)
                                        : log_lines::Found{};
        return !found.strayLine.empty();
    };
    const std::wstring which = L"cmd.exe, PID " + std::to_wstring(started.dwProcessId) + L", in " + logPath;
    if (WaitUntil(kLineLimit, [&] { return look() || found.start; }) && found.start) {
        report.Pass(startCheck, Milliseconds(std::chrono::steady_clock::now() - startedAt));
    } else {
        report.Fail(startCheck, L"none for " + which);
    }

    ResumeThread(thread.get());
    WaitForSingleObject(process.get(), 5000);
    const auto endedAt = std::chrono::steady_clock::now();
    if (found.start && WaitUntil(kLineLimit, [&] { return look() || found.end; }) && found.end) {
        report.Pass(endCheck, Milliseconds(std::chrono::steady_clock::now() - endedAt));
    } else if (found.start) {
        report.Fail(endCheck, L"none for " + which);
    } else {
        report.NotChecked(endCheck, L"no start line came first");
    }

    look();
    if (!found.strayLine.empty()) {
        report.Fail(bytesCheck, L"a line with the mark is not the expected line: " + ShowLine(found.strayLine)
                + L"; expected, after 起動/終了 and the time: " + ShowLine("," + expected.name + "," + expected.processId
                + "," + expected.commandLine));
    } else if (found.start) {
        report.Pass(bytesCheck, L"ANSI code page " + std::to_wstring(GetACP()) + L", the mark " + mark
                + L" and 監視 in Shift-JIS");
    } else {
        report.NotChecked(bytesCheck, L"the monitor wrote no line for the check's process");
    }
    if (now.starts_with(before)) {
        report.Pass(earlierCheck, std::to_wstring(before.size()) + L" bytes as before");
    } else {
        report.Fail(earlierCheck, L"the first " + std::to_wstring(before.size()) + L" bytes of " + logPath
                + L" changed while the check ran (another program may have moved or emptied the log)");
    }
}
