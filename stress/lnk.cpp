// Hostile Startup folder: a thousand .lnk files made by mutating valid
// shortcuts, mixed with real shortcuts to the monitor and to other programs,
// then the real panel's registration for the user's own Startup folder.
// Counted: panels that died, the slowest registration, and files deleted
// that are no shortcut to the monitor (the panel may delete one that is).
#include "ComApartment.h"
#include "FileText.h"
#include "Options.h"
#include "PanelHarness.h"
#include "SpecialFolder.h"
#include "TextCodec.h"
#include "Win32Error.h"

#include <shlobj.h>
#include <wrl/client.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

using Microsoft::WRL::ComPtr;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds a set of valid shortcuts once, then in each round fills the Startup folder with intact,
// mutated and purely random files, clicks the panel's registration button and waits for an
// outcome. The bytes of each file stay in memory, so a file the panel deletes can be rebuilt
// elsewhere and judged by its stored target. That target is read by a second run of this same
// program, which keeps the judging process alive when a file breaks the shell's reader. One panel
// serves successive rounds and is replaced only after it ends or hangs.
constexpr wchar_t kRegister[] = L"ショートカット登録";

struct LinkRecipe {
    const wchar_t* target;
    const wchar_t* arguments;
    const wchar_t* description;
    bool toMonitor;
};

// Valid shortcuts to start from: to the monitor in several spellings and
// folders, and to other programs, some with every field set.
const LinkRecipe kRecipes[] = {
    {L"C:\\Tools\\Vigilo.exe", L"", L"", true},
    {L"D:\\Old\\VIGILO.EXE", L"", L"", true},
    {L"C:\\表\\ソフト\\vigilo.exe", L"--x", L"監視", true},
    {L"C:\\windows\\notepad.exe", L"C:\\memo.txt", L"メモ帳", false},
    {L"C:\\Program Files\\Vigilo\\Vigilo.exe.bak", L"", L"", false},
    {L"C:\\VIGILO.EXE\\other.exe", L"", L"not the monitor", false},
    {L"C:\\windows\\system32\\cmd.exe", L"/c echo 表", L"", false},
    {L"\\\\server\\share\\tool.exe", L"", L"", false},
};

// Lets the shell itself write the shortcut to the file path in scratch, reads the bytes back and
// deletes the file. COM must already be initialised on the calling thread.
std::string MakeLinkBytes(const LinkRecipe& recipe, const std::wstring& scratch)
{
    ComPtr<IShellLinkW> link;
    ThrowIfFailed(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)),
        "CoCreateInstance(ShellLink)");
    ThrowIfFailed(link->SetPath(recipe.target), "IShellLinkW::SetPath");
    ThrowIfFailed(link->SetArguments(recipe.arguments), "IShellLinkW::SetArguments");
    ThrowIfFailed(link->SetDescription(recipe.description), "IShellLinkW::SetDescription");
    ThrowIfFailed(link->SetWorkingDirectory(L"C:\\windows\\"), "IShellLinkW::SetWorkingDirectory");
    ComPtr<IPersistFile> file;
    ThrowIfFailed(link.As(&file), "QueryInterface(IPersistFile)");
    ThrowIfFailed(file->Save(scratch.c_str(), TRUE), "IPersistFile::Save");
    std::string bytes = ReadFileText(scratch);
    DeleteFileW(scratch.c_str());
    return bytes;
}

// Writes value little-endian, lowest byte first, and stops at the end of bytes, so the string
// never grows. Width may be at most 4, as value has 32 bits: 0x10000 with width 2 writes 00 00,
// with width 4 it writes 00 00 01 00.
void Poke(std::string& bytes, std::size_t at, std::uint32_t value, int width)
{
    for (int i = 0; i < width && at + i < bytes.size(); ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

// Bit flips, truncations, random runs, absurd sizes and offsets in the
// header, the item list, the link info and the string data.
std::string Mutate(std::string bytes, std::mt19937_64& random)
{
    // With a width of 2 only the low half is written: 0xFFFFFFFF becomes FFFF and 0x80000000
    // becomes 0.
    static constexpr std::uint32_t kAbsurd[] = {0, 1, 0xFFFF, 0x7FFF, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x10000};
    const int mutations = 1 + static_cast<int>(random() % 4);
    // A truncation can leave nothing, and the modulo by bytes.size() in the cases below would then
    // divide by zero, so an empty string ends the loop.
    for (int m = 0; m < mutations && !bytes.empty(); ++m) {
        switch (random() % 6) {
        case 0:
            for (int flips = 1 + static_cast<int>(random() % 16); flips > 0; --flips) {
                bytes[random() % bytes.size()] ^= static_cast<char>(1u << (random() % 8));
            }
            break;
        case 1:
            bytes.resize(random() % bytes.size());
            break;
        case 2: {
            const std::size_t at = random() % bytes.size();
            // The condition draws a new number before each byte, so at least one byte is replaced,
            // never more than 64, and short runs are the more likely ones.
            for (std::size_t i = at; i < std::min(bytes.size(), at + 1 + random() % 64); ++i) {
                bytes[i] = static_cast<char>(random());
            }
            break;
        }
        case 3: {
            // The header's size, flags and the item list's size, or a size
            // field further on: the link info's and the strings' counts.
            static constexpr std::size_t kFields[] = {0x00, 0x14, 0x18, 0x4C};
            const std::size_t at = random() % 2 == 0 ? kFields[random() % std::size(kFields)] : random() % bytes.size();
            Poke(bytes, at, kAbsurd[random() % std::size(kAbsurd)], random() % 2 == 0 ? 2 : 4);
            break;
        }
        case 4: {
            // An extra data block that claims more than the file holds.
            std::string block(8, '\0');
            Poke(block, 0, kAbsurd[random() % std::size(kAbsurd)], 4);
            Poke(block, 4, 0xA0000000u + static_cast<std::uint32_t>(random() % 16), 4);
            // The position may equal the size, which puts the block at the very end.
            bytes.insert(random() % (bytes.size() + 1), block);
            break;
        }
        default:
            bytes.append(random() % 4096, static_cast<char>(random()));
            break;
        }
    }
    return bytes;
}

// Replaces the file at path; the old one must go first because the write appends.
void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    DeleteFileW(path.c_str());
    AppendFileText(path, bytes);
    // Older than any registration, so that the panel's own Vigilo.lnk is told apart.
    const UniqueFileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FILETIME old{};
    // The fields are year, month, day of week, day: 1 January 2020. The conversion ignores the day
    // of week.
    SYSTEMTIME when{2020, 1, 0, 1, 0, 0, 0, 0};
    SystemTimeToFileTime(&when, &old);
    SetFileTime(file.get(), &old, &old, &old);
}

// Names without their folder, directories left out, which also drops "." and "..". A folder that
// cannot be searched gives an empty list.
std::vector<std::wstring> FolderEntries(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    const UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (find) {
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                names.push_back(entry.cFileName);
            }
        } while (FindNextFileW(find.get(), &entry));
    }
    return names;
}

// A missing file counts as not written, and a write time equal to since counts as written.
bool WrittenSince(const std::wstring& path, FILETIME since)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)
        && CompareFileTime(&data.ftLastWriteTime, &since) >= 0;
}

// The stored target of a shortcut file, read in a process of its own (this
// program run with --target-of), since a hostile file may bring the reader
// down: "" when it cannot be read.
std::string TargetInChild(const std::wstring& linkPath)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring output = linkPath + L".target";
    // A leftover output file would otherwise be taken for the answer of a child that died before
    // writing its own.
    DeleteFileW(output.c_str());
    const UniqueKernelHandle child = StartProgram(
        L"\"" + std::wstring(self) + L"\" --target-of \"" + linkPath + L"\" --into \"" + output + L"\"");
    WaitForExit(child.get());
    const std::string target = ReadFileText(output);
    DeleteFileW(output.c_str());
    return target;
}

// Compares only what follows the last backslash or colon, without regard to case.
// "D:\Old\VIGILO.EXE" gives true, "C:\VIGILO.EXE\other.exe" gives false because its last part is
// other.exe, and an empty target gives false.
bool NamesTheMonitor(const std::string& target)
{
    const std::size_t slash = target.find_last_of("\\:");
    std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name == "vigilo.exe";
}

// The child's side of TargetInChild. A file that fails to load is not an error here: the zeroed
// buffer simply yields an empty target.
int PrintTarget(const std::wstring& linkPath, const std::wstring& into)
{
    const ComApartment apartment;
    ComPtr<IShellLinkW> link;
    ThrowIfFailed(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)),
        "CoCreateInstance(ShellLink)");
    ComPtr<IPersistFile> file;
    ThrowIfFailed(link.As(&file), "QueryInterface(IPersistFile)");
    wchar_t target[MAX_PATH] = {};
    if (SUCCEEDED(file->Load(linkPath.c_str(), STGM_READ))) {
        link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
    }
    std::string bytes;
    for (const wchar_t* c = target; *c != L'\0'; ++c) {
        bytes.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    }
    AppendFileText(into, bytes);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    try {
        // Must come before the options are parsed. The count of 5 is the program name plus the
        // four arguments that TargetInChild passes, so both places change together.
        if (argc == 5 && std::wstring(argv[1]) == L"--target-of") {
            return PrintTarget(argv[2], argv[4]);
        }
        const Options options(argc, argv);
        const std::uint64_t seed = options.Number(L"seed", 777);
        const int rounds = static_cast<int>(options.Number(L"rounds", 5));
        const int files = static_cast<int>(options.Number(L"files", 1000));
        std::printf("# lnk seed: %llu\n", static_cast<unsigned long long>(seed));
        // Flushed at once so that the seed is known even if the run dies later.
        std::fflush(stdout);

        // Needed before MakeLinkBytes creates its shell link objects, and kept until the end of
        // the run.
        const ComApartment apartment;
        PanelFolder folder(L"lnk");
        const std::wstring startup = GetSpecialFolder(CSIDL_STARTUP);
        CreateDirectoryW(startup.c_str(), nullptr);
        const std::wstring scratch = TempPathFor(L"lnk-scratch");
        CreateDirectoryW(scratch.c_str(), nullptr);
        std::vector<std::string> bases;
        for (const auto& recipe : kRecipes) {
            bases.push_back(MakeLinkBytes(recipe, scratch + L"\\base.lnk"));
        }

        auto panel = std::make_unique<Panel>(folder);
        long crashes = 0;
        long wrongDeletions = 0;
        double slowest = 0;
        for (int round = 0; round < rounds; ++round) {
            // Each round has its own generator, so it can be repeated alone: round 3 of seed 777
            // uses 780, and a run with seed 780 draws the same sequence in its round 0.
            std::mt19937_64 random(seed + round);
            // Empties the folder of files, including the Vigilo.lnk of the round before.
            for (const auto& name : FolderEntries(startup)) {
                DeleteFileW((startup + L"\\" + name).c_str());
            }
            // name -> its bytes, kept to judge it should the panel delete it.
            std::map<std::wstring, std::string> made;
            for (int i = 0; i < files; ++i) {
                const std::size_t base = random() % bases.size();
                // About 20 of 1000 files stay valid, so the panel also meets shortcuts it may
                // rightly delete.
                const bool intact = random() % 50 == 0;
                std::string bytes = intact ? bases[base] : Mutate(bases[base], random);
                // About one in 40 of the others drops its shortcut structure altogether and
                // becomes 0 to 2047 random bytes.
                if (!intact && random() % 40 == 0) {
                    bytes.assign(random() % 2048, '\0');
                    for (char& c : bytes) {
                        c = static_cast<char>(random());
                    }
                }
                const std::wstring name = L"s" + std::to_wstring(round) + L"_" + std::to_wstring(i) + L".lnk";
                WriteBytes(startup + L"\\" + name, bytes);
                // The move comes after the write because it empties bytes.
                made[name] = std::move(bytes);
            }

            FILETIME clicked;
            // Taken before the click, so that a Vigilo.lnk written by this registration compares
            // as newer.
            GetSystemTimeAsFileTime(&clicked);
            const auto start = Clock::now();
            panel->Click(kRegister);
            const std::wstring written = startup + L"\\Vigilo.lnk";
            // Ends when the panel exits, shows a message box, or has written Vigilo.lnk and its
            // window answers again. False means that none of these happened within 120 seconds.
            const bool done = WaitUntil([&] {
                return WaitForSingleObject(panel->Process(), 0) == WAIT_OBJECT_0 || panel->MessageBox() != nullptr
                    || (WrittenSince(written, clicked) && Answers(panel->Window(), 100ms));
            }, 120s);
            const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            slowest = std::max(slowest, milliseconds);
            std::printf("# lnk: round %d (seed %llu): registration took %.0f ms\n", round,
                static_cast<unsigned long long>(seed + round), milliseconds);
            // A message box alone is no crash. A round that fails here still counts towards the
            // slowest time, but its deletions are not judged.
            if (WaitForSingleObject(panel->Process(), 0) == WAIT_OBJECT_0 || !done) {
                ++crashes;
                std::printf("# lnk: round %d: the panel %s (seed %llu)\n", round, done ? "ended" : "hung",
                    static_cast<unsigned long long>(seed + round));
                TerminateProcess(panel->Process(), 1);
                panel = std::make_unique<Panel>(folder);
                continue;
            }
            // No waiting is needed, as a box that ended the wait above is already on screen.
            if (const auto box = panel->AnswerMessageBox(0ms)) {
                std::printf("# lnk: round %d: the panel said \"%s\"\n", round, ToUtf8(box->text).c_str());
            }

            const auto left = FolderEntries(startup);
            for (const auto& [name, bytes] : made) {
                if (std::find(left.begin(), left.end(), name) != left.end()) {
                    continue;
                }
                // Gone: only a shortcut whose stored target is vigilo.exe may go.
                const std::wstring copy = scratch + L"\\judge.lnk";
                // Rebuilt in the scratch folder, so the Startup folder stays as the panel left it.
                WriteBytes(copy, bytes);
                const std::string target = TargetInChild(copy);
                DeleteFileW(copy.c_str());
                // A file whose target cannot be read gives "", so its deletion counts as wrong.
                const bool wrong = !NamesTheMonitor(target);
                wrongDeletions += wrong;
                std::printf("# lnk: round %d: %s (target \"%s\") was deleted%s\n", round, ToUtf8(name).c_str(),
                    target.c_str(), wrong ? ", wrongly" : "");
            }
        }
        std::printf("lnk_fuzz_panel_crashes: %ld crashes\n", crashes);
        std::printf("lnk_fuzz_slowest_registration_ms: %.0f ms\n", slowest);
        std::printf("lnk_fuzz_wrong_deletions: %ld files\n", wrongDeletions);
        for (const auto& name : FolderEntries(startup)) {
            DeleteFileW((startup + L"\\" + name).c_str());
        }
        // Succeeds only on an empty folder, which is why the helpers delete each scratch file
        // after use.
        RemoveDirectoryW(scratch.c_str());
        // Crashes and wrong deletions do not change the exit code; they are reported only in the
        // printed result lines.
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stress_lnk: %s\n", error.what());
        return 1;
    }
}
