/*
 * Times the viewer's window on a generated log of 1 GiB: how soon the newest rows show, the
 * longest wait for an answer during indexing and filtering, and how soon an appended line is
 * listed. The executable first starts itself a few times with a switch that makes it show only a
 * bare window, which gives a floor for the first figure. The sampler runs from the viewer's
 * opening until the filter has settled, and the follow rounds come after it. Figures are printed
 * only at the end, so an exception leaves an error line and no figures.
 */
#include "Median.h"
#include "ViewerHarness.h"
#include "Win32Error.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kLogBytes = 1ull << 30;
constexpr int kFollowRounds = 5;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A log of the monitor's lines, a busy machine's: starts and ends of many
// programs over many days, written in large pieces.
void WriteLog(const std::wstring& path)
{
    const UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        ThrowLastError("CreateFileW");
    }
    // Encoded once, outside a loop that makes about ten million lines.
    const std::string start = Sjis(L"起動,");
    const std::string end = Sjis(L"終了,");
    std::string chunk;
    std::uint64_t written = 0;
    // `written` grows only when a piece goes out, so the loop ends right after a write with
    // `chunk` empty: no line is lost or cut, and the file may pass kLogBytes by part of a piece.
    for (std::uint64_t line = 0; written < kLogBytes; ++line) {
        const std::uint64_t second = line / 4;
        char stamp[32];
        snprintf(stamp, sizeof stamp, "2024%02u%02u_%02u%02u%02u", static_cast<unsigned>(second / 2678400 % 12 + 1),
            static_cast<unsigned>(second / 86400 % 28 + 1), static_cast<unsigned>(second / 3600 % 24),
            static_cast<unsigned>(second / 60 % 60), static_cast<unsigned>(second % 60));
        const std::string name = "program" + std::to_string(line / 2 % 5000) + ".exe";
        const std::string id = std::to_string(line / 2 % 100000 + 4);
        chunk += (line % 2 == 0 ? start : end) + stamp + "," + name + "," + id + ",C:\\Program Files\\Vendor\\" + name
            + " --option=value --other\r\n";
        if (chunk.size() >= (4u << 20)) {
            DWORD done = 0;
            CheckWin32(WriteFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &done, nullptr), "WriteFile");
            written += done;
            chunk.clear();
        }
    }
}

// A folder of the bench's own, removed with everything in it.
class BenchFolder {
public:
    BenchFolder() : folder_(TempPathFor(L"viewer-bench")) { CreateDirectoryW(folder_.c_str(), nullptr); }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    // RemoveDirectoryW removes only an empty folder, so the log goes first.
    ~BenchFolder()
    {
        DeleteFileW(Log().c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    std::wstring Log() const { return folder_ + L"\\Vigilo.log"; }

private:
    std::wstring folder_;
};

bool Indexing(const Viewer& viewer)
{
    return viewer.StatusText(2).find(L"読み込み中") != std::wstring::npos;
}

// Wine's own part of the first rows: a process of this benchmark that shows
// a bare window, from its start to its first paint, which it tells by an
// event and then ends.
constexpr char kBareWindowSwitch[] = "--bare-window";
constexpr wchar_t kBarePaintedEvent[] = L"VigiloViewerBenchBarePainted";
constexpr int kBareRounds = 3;

// BeginPaint and EndPaint validate the window; without them WM_PAINT would keep coming. With no
// event to open, the window still closes after its first paint.
LRESULT CALLBACK BareWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        const UniqueKernelHandle painted(OpenEventW(EVENT_MODIFY_STATE, FALSE, kBarePaintedEvent));
        if (painted) {
            SetEvent(painted.get());
        }
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int ShowBareWindow()
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = BareWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VigiloViewerBenchBare";
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&windowClass);
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"bare", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
        CW_USEDEFAULT, 640, 480, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) {
        return 1;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    MSG message;
    // Zero is WM_QUIT and -1 an error; either ends the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    DestroyWindow(window);
    return 0;
}

double BareWindowMilliseconds()
{
    // Made before the child starts, so that the child finds it by name. It is manual-reset and
    // begins unsignalled.
    const UniqueKernelHandle painted(CreateEventW(nullptr, TRUE, FALSE, kBarePaintedEvent));
    if (!painted) {
        ThrowLastError("CreateEventW");
    }
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto started = Clock::now();
    // The switch is plain ASCII, widened character by character; the `- 1` leaves out its
    // terminating null.
    const UniqueKernelHandle process = StartProgram(
        L"\"" + std::wstring(self) + L"\" " + std::wstring(std::begin(kBareWindowSwitch), std::end(kBareWindowSwitch) - 1));
    if (WaitForSingleObject(painted.get(), 30000) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        throw std::runtime_error("the bare window was not painted");
    }
    const double elapsed = MillisecondsSince(started);
    // The child must be gone before the next round: a handle still open in it would keep the
    // signalled event alive under its name, and the next wait would end at once. The time is
    // already taken, so the child's exit is not in it.
    WaitForSingleObject(process.get(), 10000);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv)
{
    // Comes before all else, or each child would run the whole benchmark and start children of its
    // own.
    if (argc > 1 && std::string(argv[1]) == kBareWindowSwitch) {
        return ShowBareWindow();
    }
    try {
        std::vector<double> bareWindows;
        for (int round = 0; round < kBareRounds; ++round) {
            bareWindows.push_back(BareWindowMilliseconds());
        }
        // Declared before the viewer and the sampler, so its clean-up runs after both are
        // destroyed.
        const BenchFolder folder;
        WriteLog(folder.Log());

        // Start to the newest rows on the screen, while the rest is indexed.
        const auto started = Clock::now();
        Viewer viewer({folder.Log()});
        AnswerSampler sampler(viewer.Window(), 10ms);
        // The row count is tested first, since an empty list would make the last row's index -1.
        WaitUntil([&] { return viewer.RowCount() > 0 && viewer.NewestRowShown() && !viewer.Text(viewer.RowCount() - 1, 5).empty(); }, 60s);
        const double firstRows = MillisecondsSince(started);

        // Indexing, then a filter over every line, while the window is asked to answer.
        WaitUntil([&] { return !Indexing(viewer); }, 600s);
        // Matches two lines in every 10000, so the whole log has to be searched for some two
        // thousand rows.
        viewer.SetFilterText(L"program1234.exe");
        int settled = -1;
        // Rows may still be arriving, so one count proves nothing: it must be above zero, equal to
        // the look before, and free of the loading text in the status. Counts of 0, 800, 2000,
        // 2000 end the wait at the fourth look; the initial -1 equals no count.
        WaitUntil([&] {
            const int count = viewer.RowCount();
            const bool same = count == settled;
            settled = count;
            return same && count > 0 && viewer.StatusText(2).find(L"読み込み中") == std::wstring::npos;
        }, 600s);
        std::this_thread::sleep_for(1s);
        sampler.Stop();
        // The appended names do not contain the filter's text, so the rounds below need the full
        // list back.
        viewer.SetFilterText(L"");

        // A line appended to the log, at the newest line, until the list shows it.
        std::vector<double> follows;
        for (int round = 0; round < kFollowRounds; ++round) {
            std::this_thread::sleep_for(1500ms);
            const int before = viewer.RowCount();
            viewer.ShowRow(before - 1);
            // A name of its own for each round, so that a row from an earlier round cannot end the
            // wait.
            const std::wstring name = L"follow" + std::to_wstring(round) + L".exe";
            const auto appended = Clock::now();
            AppendFileText(folder.Log(), Sjis(L"起動,20241231_235959," + name + L",4," + name + L"\r\n"));
            WaitUntil([&] { return viewer.RowCount() > before && viewer.Text(viewer.RowCount() - 1, 2) == name; }, 30s);
            follows.push_back(MillisecondsSince(appended));
        }

        std::printf("viewer_first_rows_ms: %.0f ms\n", firstRows);
        std::printf("viewer_first_rows_wine_floor_ms: %.0f ms\n", Median(bareWindows));
        std::printf("viewer_follow_ms: %.0f ms\n", Median(follows));
        std::printf("viewer_longest_unanswered_ms: %.0f ms\n", sampler.LongestMilliseconds());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "viewer_bench: %s\n", error.what());
        return 1;
    }
}
