/*
 * Times the log writer against a bare open-append-close loop that writes the same line, and prints
 * both rates and their ratio. Each side appends to its own file in the temp folder, in alternating
 * blocks whose times are summed separately. Figures are printed only when both files have the size
 * that the line count predicts.
 */
#include "EventLog.h"
#include "LogLine.h"
#include "TextCodec.h"
#include "UniqueHandle.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

constexpr int kLines = 10000;
// The two writers take turns in blocks so that drift in the machine's load
// falls on both alike.
constexpr int kBlocks = 10;

using Clock = std::chrono::steady_clock;

const std::wstring kName = L"notepad.exe";
const std::wstring kCommandLine = L"C:\\Windows\\system32\\notepad.exe C:\\表\\memo.txt";

// FILE_APPEND_DATA without general write access puts each write at the end of the file, so no seek
// is needed; OPEN_ALWAYS creates the file on the first call.
void BareAppend(const std::wstring& path, const std::string& line)
{
    const UniqueFileHandle file(
        CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        ThrowLastError("CreateFileW");
    }
    DWORD written = 0;
    CheckWin32(WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr), "WriteFile");
}

ULONGLONG FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    CheckWin32(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data), "GetFileAttributesExW");
    // The high half is widened before the shift, which would otherwise lose it: high 1 and low 5
    // give 4294967301.
    return (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

}  // namespace

int main()
{
    wchar_t temp[MAX_PATH + 1];
    CheckWin32(GetTempPathW(MAX_PATH + 1, temp), "GetTempPathW");
    const std::wstring stem = std::wstring(temp) + L"vigilo-bench-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring barePath = stem + L"-bare.log";
    LogFileName = stem + L"-writer.log";

    // The bare loop writes the writer's own bytes; the timestamp's length never changes.
    const std::string line = ToShiftJis(FormatProcessLine(kStartPrefix, LogTime{2024, 1, 31, 9, 0, 2}, 4312, kName, kCommandLine));

    Clock::duration logTime{};
    Clock::duration bareTime{};
    for (int block = 0; block < kBlocks; ++block) {
        const Clock::time_point logStart = Clock::now();
        // kLines must be a multiple of kBlocks: 10000 / 10 gives 1000 lines a block, while a
        // dropped remainder would fail the size check below.
        for (int i = 0; i < kLines / kBlocks; ++i) {
            WriteStartLine(4312, kName, kCommandLine);
        }
        const Clock::time_point bareStart = Clock::now();
        for (int i = 0; i < kLines / kBlocks; ++i) {
            BareAppend(barePath, line);
        }
        const Clock::time_point end = Clock::now();
        logTime += bareStart - logStart;
        bareTime += end - bareStart;
    }

    const bool sameBytes = FileSize(LogFileName) == FileSize(barePath) && FileSize(barePath) == ULONGLONG{kLines} * line.size();
    DeleteFileW(LogFileName.c_str());
    DeleteFileW(barePath.c_str());
    if (!sameBytes) {
        std::fprintf(stderr, "the two logs differ in size\n");
        return 1;
    }

    const double logSeconds = std::chrono::duration<double>(logTime).count();
    const double bareSeconds = std::chrono::duration<double>(bareTime).count();
    std::printf("log_lines_per_s: %.0f lines/s\n", kLines / logSeconds);
    std::printf("bare_lines_per_s: %.0f lines/s\n", kLines / bareSeconds);
    // Time over time, so above 1 the writer is slower: 2.5 s against 2.0 s prints 1.250.
    std::printf("log_vs_bare_ratio: %.3f x\n", logSeconds / bareSeconds);
    return 0;
}
