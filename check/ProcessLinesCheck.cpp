#include "Checks.h"

#include "Desktop.h"
#include "LogTail.h"
#include "LogLines.h"
#include "SystemFacts.h"
#include "TextCodec.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr auto kLineLimit = std::chrono::seconds(5);

// Reading the earlier part whole, before and after: a year's log is some
// hundreds of MB, read at the disk's or the network's pace.
constexpr auto kEarlierReadLimit = std::chrono::seconds(30);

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

void CheckProcessLines(CheckReport& report, const std::wstring& mark, const std::wstring& logPath, const ProgramJob& job)
{
    const Check startCheck{L"wmi-start", L"WMI delivers a process start: a 起動 line with its PID and command line within 5 s"};
    const Check endCheck{L"wmi-end", L"WMI delivers a process end: a 終了 line with its PID and command line within 5 s"};
    const Check bytesCheck{L"log-bytes", L"the log's lines are Shift-JIS whatever the ANSI code page"};
    const Check earlierCheck{L"log-earlier", L"the log's earlier lines are untouched"};
    const LogTail tail(logPath);
    std::wstring error;
    const std::optional<std::uint64_t> earlierSize = tail.EarlierSize(kLineLimit, error);
    if (!earlierSize) {
        for (const Check& check : {startCheck, endCheck, bytesCheck, earlierCheck}) {
            report.Fail(check, logPath + L" could not be read: " + error);
        }
        return;
    }
    std::optional<std::uint64_t> earlierDigest;
    std::wstring earlierError;
    try {
        earlierDigest = *earlierSize > 0 ? LogTail::DigestOfFirst(logPath, *earlierSize, kEarlierReadLimit) : 0;
        if (!earlierDigest) {
            earlierError = L"its first " + std::to_wstring(*earlierSize) + L" bytes could not be read within 30 s";
        }
    } catch (const Win32Error& failed) {
        earlierError = CallFailed(failed.Call(), failed.Code());
    }

    wchar_t system[MAX_PATH] = {};
    CheckWin32(GetSystemDirectoryW(system, MAX_PATH), "GetSystemDirectoryW");
    const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
    // A kanji that the ANSI code page may lack (1252, 65001): the log holds
    // it in Shift-JIS all the same.
    const std::wstring commandLine = L"\"" + cmd + L"\" /c rem " + mark + L" 監視";
    // Suspended, so that it lives until its start is logged: WMI polls the
    // process list once a second and never sees a process that ends sooner.
    // In the job before it runs, so that however the check ends it does not
    // outlive it.
    const SuspendedProcess started = StartSuspended(cmd, commandLine, job, CREATE_NO_WINDOW, nullptr);
    const auto startedAt = std::chrono::steady_clock::now();

    log_lines::ExpectedProcess expected{
        "cmd.exe", std::to_string(started.processId), ToShiftJis(commandLine), ToUtf8(mark)};
    log_lines::Found found;
    std::wstring readError;
    // Only the bytes appended since the start, as far as the reader has them.
    const auto look = [&] {
        found = log_lines::FindProcessLines(tail.Appended(readError), expected);
        return !found.strayLine.empty() || !readError.empty();
    };
    const std::wstring which = L"cmd.exe, PID " + std::to_wstring(started.processId) + L", in " + logPath;
    const auto none = [&] { return readError.empty() ? L"none for " + which : L"the log's read failed: " + readError; };
    if (WaitUntil(kLineLimit, [&] { return look() || found.start; }) && found.start) {
        report.Pass(startCheck, Milliseconds(std::chrono::steady_clock::now() - startedAt));
    } else {
        report.Fail(startCheck, none());
    }

    started.Resume();
    WaitForSingleObject(started.process.get(), 5000);
    const auto endedAt = std::chrono::steady_clock::now();
    if (found.start && WaitUntil(kLineLimit, [&] { return look() || found.end; }) && found.end) {
        report.Pass(endCheck, Milliseconds(std::chrono::steady_clock::now() - endedAt));
    } else if (found.start) {
        report.Fail(endCheck, none());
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

    if (*earlierSize == 0) {
        report.NotChecked(earlierCheck, L"there were no earlier lines: " + logPath + L" was empty or not there yet");
        return;
    }
    if (!earlierDigest) {
        report.NotChecked(earlierCheck, logPath + L": " + earlierError);
        return;
    }
    std::optional<std::uint64_t> after;
    try {
        after = LogTail::DigestOfFirst(logPath, *earlierSize, kEarlierReadLimit);
    } catch (const Win32Error& failed) {
        report.NotChecked(earlierCheck, logPath + L" could not be read again: " + CallFailed(failed.Call(), failed.Code()));
        return;
    }
    if (!after) {
        report.NotChecked(earlierCheck, logPath + L" could not be read again within 30 s");
    } else if (*after == *earlierDigest) {
        report.Pass(earlierCheck, std::to_wstring(*earlierSize) + L" bytes as before");
    } else {
        report.Fail(earlierCheck, L"the first " + std::to_wstring(*earlierSize) + L" bytes of " + logPath
                + L" changed while the check ran (another program may have moved or emptied the log)");
    }
}
