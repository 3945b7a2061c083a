// Soak: one monitor for a quarter of an hour, fed mixed events at a steady
// pace, one in twenty hostile; meanwhile its event source fails three times,
// its log is held twice, moved away once and deleted once. Every event that
// should have a line must have exactly its line, the monitor must keep its
// handles and memory, and its window must keep answering.
#include "DesktopProbe.h"
#include "LogExpectation.h"
#include "LogReader.h"
#include "MonitorHarness.h"
#include "Options.h"
#include "ProcessCounts.h"
#include "UniqueHandle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char16_t* const kNames[] = {u"notepad.exe", u"cmd.exe", u"表計算.exe", u"ソフト　開発.exe", u"svchost.exe"};
const char16_t* const kCommandLines[] = {u"C:\\Windows\\system32\\notepad.exe C:\\表\\memo.txt",
                                         u"cmd.exe /c echo ok", u"\"C:\\Program Files\\表計算\\表計算.exe\" /n", u""};

// One in twenty events is hostile: line breaks and commas in its fields,
// characters outside Shift-JIS, a 32,000-character command line, a null value
// or a value of the wrong type.
FedEvent MakeEvent(std::mt19937_64& random, std::uint32_t processId)
{
    FedEvent event;
    event.start = random() % 2 == 0;
    event.name = kNames[random() % std::size(kNames)];
    event.commandLine = kCommandLines[random() % std::size(kCommandLines)];
    event.processId = processId;
    if (random() % 20 != 0) {
        return event;
    }
    const std::string eventClass = event.start ? "__InstanceCreationEvent" : "__InstanceDeletionEvent";
    const std::string date = "20240131090002.000000+540";
    const std::string id = std::to_string(processId);
    const std::string name = ScriptField(event.name);
    const std::string commandLine = ScriptField(event.commandLine);
    switch (random() % 9) {
    case 0: event.name = u"a\rb.exe"; event.commandLine = u"line one\rline two\r"; break;
    case 1: event.name = u"\nx.exe"; event.commandLine = u"one\ntwo\r\nthree"; break;
    case 2: event.name = u"a,b,,c.exe"; event.commandLine = u",a.exe,--x=1,2,"; break;
    case 3: event.name = u"caf\u00E9\u2028.exe"; event.commandLine = u"\U0001F600 \u00A5 \uFEFF \u20AC end"; break;
    case 4: event.commandLine = std::u16string(32000, u'x') + u"表"; break;
    case 5: {
        // A null value in one of the four properties: no line.
        std::vector<std::string> fields = {eventClass, name, date, commandLine, id};
        fields[1 + random() % 4] = "\\N";
        event.rawFields = fields;
        event.expectsLine = false;
        break;
    }
    case 6:
        // A numeric caption converts to its decimal text.
        event.rawFields = {eventClass, "\\=i4:" + id, date, commandLine, id};
        event.writtenName = std::u16string(id.begin(), id.end());
        break;
    case 7:
        // A process id that is text: digits convert, anything else does not.
        if (random() % 2 == 0) {
            event.rawFields = {eventClass, name, date, commandLine, "\\=bstr:" + id};
        } else {
            event.rawFields = {eventClass, name, date, commandLine, "\\=bstr:pid" + id};
            event.expectsLine = false;
        }
        break;
    default:
        // A creation date that is a number, or an event class that is one: no line.
        event.rawFields = random() % 2 == 0
            ? std::vector<std::string>{eventClass, name, "\\=i4:20240131", commandLine, id}
            : std::vector<std::string>{"\\=i4:1", name, date, commandLine, id};
        event.expectsLine = false;
        break;
    }
    return event;
}

// Opens the log with no sharing at all, as a backup tool might; retried
// while the monitor has it open for a line.
UniqueFileHandle HoldLog(const std::wstring& path, DWORD access)
{
    const auto limit = Clock::now() + 10s;
    for (;;) {
        UniqueFileHandle file(CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file || GetLastError() != ERROR_SHARING_VIOLATION || Clock::now() > limit) {
            return file;
        }
        Sleep(1);
    }
}

std::string ReadAll(HANDLE file)
{
    std::string bytes;
    char buffer[1 << 16];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

long CountLines(const std::string& bytes)
{
    long lines = 0;
    for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) {
        ++lines;
    }
    return lines;
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

enum class Action { Fail, Hold, Move, Delete };

struct Scheduled {
    double at;  // share of the run
    Action action;
    const char* code;
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    try {
        const Options options(argc, argv);
        const std::uint64_t seed = options.Number(L"seed", 1515);
        const auto duration = std::chrono::seconds(options.Number(L"seconds", 900));
        const std::uint64_t total = options.Number(L"events", 20000);
        std::printf("# soak seed: %llu\n", static_cast<unsigned long long>(seed));
        std::fflush(stdout);
        std::mt19937_64 random(seed);

        MonitorHarness harness(L"Soak");
        const HANDLE process = harness.StartAndWaitForWatch();
        const DWORD processId = GetProcessId(process);
        AnswerSampler sampler(MonitorHarness::AppWindowOf(processId));

        const Scheduled schedule[] = {
            {0.10, Action::Fail, "0x80041033"}, {0.20, Action::Hold, nullptr}, {0.33, Action::Move, nullptr},
            {0.45, Action::Fail, "0x80041015"}, {0.60, Action::Hold, nullptr}, {0.75, Action::Fail, "0x800706BA"},
            {0.85, Action::Delete, nullptr},
        };
        std::size_t nextAction = 0;
        std::vector<FedEvent> events;
        // What left the log's place, in order: bytes read through a holding
        // handle, or a file moved away (read at the end).
        std::vector<std::string> removedBytes;
        std::vector<std::wstring> movedFiles;
        std::vector<int> archiveOrder;  // 0: next of removedBytes, 1: next of movedFiles
        UniqueFileHandle held;
        Clock::time_point heldUntil;
        long failuresSeen = 0;
        long handlesWarm = -1;
        long residentWarm = 0;

        const auto start = Clock::now();
        while (events.size() < total) {
            const double share = std::chrono::duration<double>(Clock::now() - start) / duration;
            // Events at a steady pace; a pause is made up afterwards.
            const auto due = std::min<std::uint64_t>(total, static_cast<std::uint64_t>(share * total) + 1);
            std::string script;
            while (events.size() < due) {
                events.push_back(MakeEvent(random, static_cast<std::uint32_t>(10000 + events.size())));
                script += ScriptLineOf(events.back());
            }
            if (!script.empty()) {
                harness.Feed(script);
            }
            if (handlesWarm < 0 && events.size() >= 1000) {
                Sleep(1000);
                handlesWarm = HandleCount(processId);
                residentWarm = ResidentKilobytes(process);
            }
            if (held && Clock::now() >= heldUntil) {
                held.reset();
            }
            if (nextAction < std::size(schedule) && share >= schedule[nextAction].at) {
                const Scheduled& action = schedule[nextAction++];
                const std::wstring log = harness.LogPath();
                switch (action.action) {
                case Action::Fail: {
                    // Events fed while the source fails are not the monitor's
                    // to log: none is fed until it has subscribed again. Nor
                    // are those still queued in the failing subscription, which
                    // go with it: the failure comes once all fed were delivered.
                    WaitUntil([&] { return Occurrences(harness.Record(), "Next\t10\t1\t1\t") >= events.size(); }, 30s);
                    const std::size_t before = Occurrences(harness.Record(), "ExecNotificationQuery\t");
                    harness.Feed(std::string("fail\tnext\t") + action.code + "\t1\n");
                    if (WaitUntil([&] { return Occurrences(harness.Record(), "ExecNotificationQuery\t") > before; }, 30s)) {
                        ++failuresSeen;
                    }
                    break;
                }
                case Action::Hold:
                    held = HoldLog(log, GENERIC_READ);
                    heldUntil = Clock::now() + 5s;
                    break;
                case Action::Move: {
                    const std::wstring moved = log + L".moved";
                    WaitUntil([&] { return MoveFileExW(log.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; }, 10s);
                    movedFiles.push_back(moved);
                    archiveOrder.push_back(1);
                    break;
                }
                case Action::Delete: {
                    // Read through the handle that keeps the monitor out, so
                    // that no line falls between the read and the deletion.
                    const UniqueFileHandle file = HoldLog(log, GENERIC_READ | DELETE);
                    removedBytes.push_back(ReadAll(file.get()));
                    FILE_DISPOSITION_INFO disposition{TRUE};
                    SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
                    archiveOrder.push_back(0);
                    break;
                }
                }
            }
            Sleep(50);
        }
        held.reset();

        const long expected = static_cast<long>(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.expectsLine; }));
        std::string archived;
        std::size_t removedAt = 0;
        std::size_t movedAt = 0;
        for (const int kind : archiveOrder) {
            archived += kind == 0 ? removedBytes[removedAt++] : ReadFileText(movedFiles[movedAt++]);
        }
        LogReader current(harness.LogPath());
        const long archivedLines = CountLines(archived);
        long seen = 0;
        auto lastGrowth = Clock::now();
        while (seen < expected && Clock::now() - lastGrowth < 30s) {
            const long now = archivedLines + current.Lines();
            if (now != seen) {
                seen = now;
                lastGrowth = Clock::now();
            }
            Sleep(100);
        }
        Sleep(2000);
        const long handlesEnd = HandleCount(processId);
        const long residentEnd = ResidentKilobytes(process);
        sampler.Stop();
        current.Lines();
        const LogVerdict verdict = CheckLog(archived + current.Bytes(), events);
        for (const auto& moved : movedFiles) {
            DeleteFileW(moved.c_str());
        }

        std::printf("soak_lines_lost: %ld lines\n", verdict.lost);
        std::printf("soak_lines_malformed: %ld lines\n", verdict.malformed);
        std::printf("soak_handle_drift: %ld handles\n", handlesEnd - handlesWarm);
        std::printf("soak_rss_drift_pct: %.1f %%\n", 100.0 * (residentEnd - residentWarm) / residentWarm);
        std::printf("soak_longest_unanswered_ms: %.0f ms\n", sampler.LongestMilliseconds());
        std::printf("# soak: %zu events fed, %ld with a line expected, %ld matched; %ld of 3 source failures "
                    "followed by a new subscription; rss %ld -> %ld kB\n",
            events.size(), expected, verdict.matched, failuresSeen, residentWarm, residentEnd);
        if (verdict.malformed > 0) {
            std::printf("# soak: first malformed line: %s\n# soak: expected there: %s\n", verdict.firstMalformed.c_str(),
                verdict.expectedThere.c_str());
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stress_soak: %s\n", error.what());
        return 1;
    }
}
