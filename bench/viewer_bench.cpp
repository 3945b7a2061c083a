// The viewer core's figures on generated logs in a temporary folder (removed
// at the end): indexing, a text filter and a merge of many logs, each beside
// the bare loop it is held against, over the same bytes in the page cache.
// Built natively without the sanitizers (scripts/bench makes that build),
// through POSIX files: the core is the code the program links.
#include "../tests/portable/ViewerHarness.h"
#include "Median.h"
#include "PosixFileSystem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr std::size_t kBlock = 4 << 20;
constexpr const char* kNeedle = "wordpad";

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A day of a busy machine again and again: starts and ends with Windows-like
// command lines, a stop now and then, a rare program the filter looks for.
std::uint64_t WriteLog(const std::string& path, std::uint64_t bytes, unsigned seed)
{
    static const char* const kPrograms[][2] = {
        {"svchost.exe", "C:\\Windows\\system32\\svchost.exe -k netsvcs -p -s Schedule"},
        {"conhost.exe", "\\??\\C:\\Windows\\system32\\conhost.exe 0xffffffff -ForceV1"},
        {"cl.exe", "\"C:\\Program Files\\Microsoft Visual Studio\\VC\\bin\\cl.exe\" /c /O2 src\\module.cpp"},
        {"git.exe", "\"C:\\Program Files\\Git\\cmd\\git.exe\" status --porcelain"},
        {"notepad.exe", "C:\\Windows\\system32\\notepad.exe C:\\Users\\user\\Documents\\memo.txt"},
    };
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    std::uint64_t written = 0;
    std::uint64_t lines = 0;
    unsigned id = seed * 7919;
    for (std::uint64_t n = 0; written < bytes; ++n) {
        const std::uint64_t second = n / 4;
        char time[32];
        std::snprintf(time, sizeof time, "2024%02u%02u_%02u%02u%02u", static_cast<unsigned>(1 + second / 2678400 % 12),
                      static_cast<unsigned>(1 + second / 86400 % 28), static_cast<unsigned>(second / 3600 % 24),
                      static_cast<unsigned>(second / 60 % 60), static_cast<unsigned>(second % 60));
        const auto& program = kPrograms[(n / 2 + seed) % 5];
        const bool rare = n % 1000 < 2;
        const std::string name = rare ? "wordpad.exe" : program[0];
        const std::string commandLine = rare ? "\"C:\\Program Files\\Windows NT\\Accessories\\wordpad.exe\"" : program[1];
        if (n % 100000 == 99999) {
            chunk += std::string("\x92\xE2\x8E\x7E" "2,2024") + (time + 4) + "\r\n";
        } else {
            chunk += (n % 2 == 0 ? "\x8B\x4E\x93\xAE," : "\x8F\x49\x97\xB9,");
            chunk += time;
            chunk += "," + name + "," + std::to_string(id + static_cast<unsigned>(n / 2) % 5000) + "," + commandLine + "\r\n";
        }
        ++lines;
        if (chunk.size() > (1 << 20)) {
            out << chunk;
            written += chunk.size();
            chunk.clear();
        }
    }
    out << chunk;
    return lines;
}

// The floors: a loop that only finds the line ends, and one that only looks
// for the text, each over the same bytes read the same way.
template <class Scan>
double BareLoop(const std::vector<std::string>& paths, Scan scan)
{
    std::vector<char> buffer(kBlock);
    const auto start = Clock::now();
    std::uint64_t found = 0;
    for (const auto& path : paths) {
        const int file = ::open(path.c_str(), O_RDONLY);
        std::uint64_t offset = 0;
        for (ssize_t got; (got = ::pread(file, buffer.data(), kBlock, static_cast<off_t>(offset))) > 0;) {
            found += scan(buffer.data(), static_cast<std::size_t>(got));
            offset += static_cast<std::uint64_t>(got);
        }
        ::close(file);
    }
    const double seconds = Seconds(start);
    if (found == 0) {
        std::cerr << "the bare loop found nothing\n";
    }
    return seconds;
}

std::size_t CountLineEnds(const char* bytes, std::size_t size)
{
    std::size_t count = 0;
    for (const char* at = bytes; (at = static_cast<const char*>(std::memchr(at, '\n', size - static_cast<std::size_t>(at - bytes))));
         ++at) {
        ++count;
    }
    return count;
}

std::size_t CountNeedles(const char* bytes, std::size_t size)
{
    std::size_t count = 0;
    const std::size_t length = std::strlen(kNeedle);
    for (const char* at = bytes; (at = static_cast<const char*>(::memmem(at, size - static_cast<std::size_t>(at - bytes), kNeedle, length)));
         ++at) {
        ++count;
    }
    return count;
}

std::uint64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    std::uint64_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

struct Indexed {
    double seconds;
    double bytesPerLine;
};

// Opens, and waits until every line of every file is indexed and merged.
// The memory per line is what the lines after the first screen added: the
// threads, their buffers and the tail's rows come once, whatever the size.
Indexed IndexAll(const std::string& what, std::uint64_t lines)
{
    ViewerHarness<PosixFileSystem> harness;
    const auto start = Clock::now();
    harness.model->Open({what});
    harness.WaitFor([&] { return harness.model->RowCount() > 0; });
    const std::uint64_t before = ResidentBytes();
    const std::size_t firstRows = harness.model->RowCount();
    harness.WaitFor([&] { return harness.model->RowCount() == lines && harness.AllFollowing(); });
    const double seconds = Seconds(start);
    return {seconds, static_cast<double>(ResidentBytes() - before) / static_cast<double>(lines - firstRows)};
}

double FilterAll(const std::string& path, std::uint64_t lines)
{
    ViewerHarness<PosixFileSystem> harness;
    harness.model->Open({path});
    harness.WaitFor([&] { return harness.model->RowCount() == lines && harness.AllFollowing(); });
    harness.updates.clear();
    const auto start = Clock::now();
    harness.model->SetFilter({.text = kNeedle});
    harness.WaitFor([&] {
        return std::any_of(harness.updates.begin(), harness.updates.end(), [](const auto& u) { return u.reset; })
            && harness.updates.back().filterDone;
    });
    return Seconds(start);
}

void Print(const char* name, double value, const char* unit)
{
    std::printf("%s: %.2f %s\n", name, value, unit);
}

}  // namespace

// `--only index|filter|merge` and `--rounds N` narrow a run while the core
// is worked on; scripts/bench runs everything, five rounds.
int main(int argc, char** argv)
{
    std::string only;
    int rounds = kRounds;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--only") == 0) {
            only = argv[i + 1];
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    const auto wanted = [&](const char* figure) { return only.empty() || only == figure; };
    char folder[] = "/tmp/viewer-bench.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return 1;
    }
    const std::string big = std::string(folder) + "/Vigilo.log";
    const std::string many = std::string(folder) + "/share";
    const std::uint64_t bigLines = wanted("index") || wanted("filter") ? WriteLog(big, std::uint64_t{1} << 30, 0) : 0;
    std::vector<std::string> manyPaths;
    std::uint64_t manyLines = 0;
    for (int user = 0; user < 100 && wanted("merge"); ++user) {
        const std::string userFolder = many + "/user" + std::to_string(user) + "/AppData/Roaming";
        std::filesystem::create_directories(userFolder);
        manyPaths.push_back(userFolder + "/Vigilo.log");
        manyLines += WriteLog(manyPaths.back(), 10 << 20, static_cast<unsigned>(user));
    }

    std::vector<double> bare, index, perLine, bareSearch, filter, bareAll, merge;
    for (int round = 0; round < rounds; ++round) {
        if (wanted("index")) {
            bare.push_back(BareLoop({big}, CountLineEnds));
            const Indexed indexed = IndexAll(big, bigLines);
            index.push_back(indexed.seconds);
            perLine.push_back(indexed.bytesPerLine);
        }
        if (wanted("filter")) {
            bareSearch.push_back(BareLoop({big}, CountNeedles));
            filter.push_back(FilterAll(big, bigLines));
        }
        if (wanted("merge")) {
            bareAll.push_back(BareLoop(manyPaths, CountLineEnds));
            merge.push_back(IndexAll(many, manyLines).seconds);
        }
    }
    const double lines = static_cast<double>(bigLines);
    if (wanted("index")) {
        Print("viewer_index_vs_bare_ratio", Median(bare) / Median(index), "ratio");
        Print("viewer_index_lines_per_s", lines / Median(index), "lines/s");
        Print("viewer_bare_line_end_lines_per_s", lines / Median(bare), "lines/s");
    }
    if (wanted("filter")) {
        Print("viewer_filter_vs_bare_ratio", Median(bareSearch) / Median(filter), "ratio");
        Print("viewer_filter_ms", Median(filter) * 1000, "ms");
        Print("viewer_bare_search_ms", Median(bareSearch) * 1000, "ms");
    }
    if (wanted("index")) {
        Print("viewer_index_bytes_per_line", Median(perLine), "bytes");
    }
    if (wanted("merge")) {
        Print("viewer_merge_vs_bare_ratio", Median(bareAll) / Median(merge), "ratio");
        Print("viewer_merge_ms", Median(merge) * 1000, "ms");
        Print("viewer_merge_bare_ms", Median(bareAll) * 1000, "ms");
    }
    if (wanted("index") || wanted("filter")) {
        std::printf("viewer_bench_log_mb: %.0f MB\n", static_cast<double>(std::filesystem::file_size(big)) / (1 << 20));
    }
    std::filesystem::remove_all(folder);
    return 0;
}
