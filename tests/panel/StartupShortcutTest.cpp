#include "StartupShortcut.h"

#include "ComApartment.h"
#include "FileText.h"
#include "LinkFile.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <algorithm>
#include <vector>

namespace {

using namespace std::string_literals;

// A folder of the test's own in the temporary folder, named without a
// trailing backslash as the shell names the Startup folders; emptied and
// removed at the end.
class Folder {
public:
    explicit Folder(const std::wstring& name) : path_(TempPathFor(name)) { CreateDirectoryW(path_.c_str(), nullptr); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder()
    {
        for (const std::wstring& name : Names()) {
            SetFileAttributesW(At(name).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(At(name).c_str());
        }
        RemoveDirectoryW(path_.c_str());
    }

    const std::wstring& Path() const { return path_; }
    std::wstring At(const std::wstring& name) const { return path_ + L"\\" + name; }

    // The files in the order the file system lists them, spelt as stored.
    std::vector<std::wstring> Names() const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW entry{};
        const UniqueFindHandle search(FindFirstFileW(At(L"*").c_str(), &entry));
        if (!search) {
            return names;
        }
        do {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                names.push_back(entry.cFileName);
            }
        } while (FindNextFileW(search.get(), &entry));
        return names;
    }

private:
    std::wstring path_;
};

std::vector<std::wstring> Sorted(std::vector<std::wstring> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// What a file in the fixture is.
struct Entry {
    std::wstring name;
    std::wstring linkTarget;  // empty: not a shortcut, the bytes below instead
    std::string bytes;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
};

Entry Link(const std::wstring& name, const std::wstring& target, DWORD attributes = FILE_ATTRIBUTE_ARCHIVE)
{
    return Entry{name, target, {}, attributes};
}

Entry Bytes(const std::wstring& name, const std::string& bytes)
{
    return Entry{name, {}, bytes, FILE_ATTRIBUTE_ARCHIVE};
}

void Make(const Folder& folder, const Entry& entry)
{
    const std::wstring path = folder.At(entry.name);
    if (!entry.linkTarget.empty()) {
        WriteLink(path, entry.linkTarget);
    } else {
        AppendFileText(path, entry.bytes);
    }
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), entry.attributes));
    // Wine reports every file as archived; what matters is that the rest sticks.
    ASSERT_EQ(GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_ARCHIVE, entry.attributes | FILE_ATTRIBUTE_ARCHIVE);
}

class StartupShortcut : public testing::Test {
protected:
    // The monitor the shortcuts are made for exists, as it does beside the panel.
    StartupShortcut() { AppendFileText(exePath_, "MZ"); }

    ComApartment apartment_;
    Folder install_{L"startup-install"};
    const std::wstring exePath_ = install_.At(L"Vigilo.exe");
};

struct SearchCase {
    const char* reason;
    std::vector<Entry> entries;
    const wchar_t* found;  // the name the search returns, or empty
};

TEST_F(StartupShortcut, SearchMatchesPlainFilesByTheirTargetsFileName)
{
    // The first bytes of a link's header, then nonsense.
    const std::string corrupt = "L\0\0\0\x01\x14\x02\0garbage, not a link"s;
    const SearchCase cases[] = {
        {"another name, a target in capitals that is gone: read, not resolved",
            {Link(L"Monitor.lnk", L"C:\\Tools\\VIGILO.EXE")}, L"monitor.lnk"},
        {"hidden and system files are skipped",
            {Link(L"Hidden.lnk", L"C:\\Tools\\Vigilo.exe", FILE_ATTRIBUTE_HIDDEN),
                Link(L"System.lnk", L"C:\\Tools\\Vigilo.exe", FILE_ATTRIBUTE_SYSTEM)},
            L""},
        {"a text file and a corrupt shortcut are read as links and give no target",
            {Bytes(L"notes.txt", "C:\\Tools\\Vigilo.exe\r\n"), Bytes(L"Broken.lnk", corrupt)}, L""},
        {"only the target's file name counts, whole",
            {Link(L"InFolder.lnk", L"C:\\Vigilo.exe\\Other.exe"), Link(L"Longer.lnk", L"C:\\Tools\\Vigilo.exe.old"),
                Link(L"Prefixed.lnk", L"C:\\Tools\\NotVigilo.exe")},
            L""},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.reason);
        const Folder startup(L"startup-search");
        std::vector<std::wstring> kept;
        for (const Entry& entry : c.entries) {
            Make(startup, entry);
            if (_wcsicmp(entry.name.c_str(), c.found) != 0) {
                kept.push_back(entry.name);
            }
        }
        const std::wstring expected = *c.found == L'\0' ? L"" : startup.At(c.found);
        EXPECT_EQ(FindStartupShortcut(exePath_, startup.Path()), expected);

        DeleteStartupShortcut(exePath_, startup.Path());
        EXPECT_EQ(Sorted(startup.Names()), Sorted(kept));
    }
}

TEST_F(StartupShortcut, OfTwoOldShortcutsOnlyTheFirstListedGoes)
{
    const Folder startup(L"startup-two");
    WriteLink(startup.At(L"First.lnk"), L"C:\\Tools\\Vigilo.exe");
    WriteLink(startup.At(L"Second.lnk"), L"E:\\vigilo.EXE");
    const std::vector<std::wstring> listed = startup.Names();
    ASSERT_EQ(listed.size(), 2u);

    DeleteStartupShortcut(exePath_, startup.Path());
    EXPECT_EQ(startup.Names(), std::vector<std::wstring>{listed[1]});
}

TEST_F(StartupShortcut, AFolderGivenWithATrailingBackslashIsNotDoubled)
{
    const Folder startup(L"startup-slash");
    WriteLink(startup.At(L"Monitor.lnk"), L"C:\\Tools\\Vigilo.exe");
    EXPECT_EQ(FindStartupShortcut(exePath_, startup.Path() + L"\\"), startup.At(L"monitor.lnk"));
}

// The shell link's path buffer holds MAX_PATH characters with the final NUL.
TEST_F(StartupShortcut, AnEntryWhosePathPassesTheLimitDoesNotMatch)
{
    const Folder startup(L"startup-long");
    const std::wstring prefix = startup.Path() + L"\\";
    const std::wstring longName = std::wstring(MAX_PATH - prefix.size() - 4, L'x') + L".lnk";
    const std::wstring justFitting = longName.substr(1);
    WriteLink(startup.At(justFitting), L"C:\\Tools\\Vigilo.exe");
    ASSERT_EQ((prefix + justFitting).size(), static_cast<size_t>(MAX_PATH - 1));
    EXPECT_EQ(FindStartupShortcut(exePath_, startup.Path()), prefix + justFitting);
    ASSERT_TRUE(MoveFileW((prefix + justFitting).c_str(), (prefix + longName).c_str()));
    ASSERT_EQ(ReadLink(prefix + longName).target, L"C:\\Tools\\Vigilo.exe") << "the platform reads it all the same";

    EXPECT_EQ(FindStartupShortcut(exePath_, startup.Path()), L"");
}

// Files of a hundred bytes with a header of the link class and link
// information that a loader trusting its sizes takes at their word: one
// that claims 2 GB (it takes the gigabytes first), one whose volume record
// claims 256 MB with its label at the far end (it reads there, and the
// process ends). Both are passed over; the monitor's shortcut beside them
// is still found.
TEST_F(StartupShortcut, DamagedShortcutsArePassedOverBeforeTheLoaderTrustsTheirSizes)
{
    std::string header = "L\0\0\0\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46\x02\0\0\0"s;
    header.resize(0x4C, '\0');
    // Link information: size, header size, flags, volume offset 0x1C, three offsets of 0.
    const std::string info = "\x30\0\0\0\x1C\0\0\0\x01\0\0\0\x1C\0\0\0"s + std::string(12, '\0');
    // Volume record: size 0x10000010, fixed drive, a serial, label at 0x10000000.
    const std::string volume = "\x10\0\0\x10\x03\0\0\0\x34\x12\0\0\0\0\0\x10" "C\0\0\0"s;
    const Folder startup(L"startup-damaged");
    Make(startup, Bytes(L"Huge.lnk", header + "\xFF\xFF\xFF\x7F"s + std::string(0x18, '\0')));
    Make(startup, Bytes(L"FarLabel.lnk", header + info + volume));
    WriteLink(startup.At(L"Monitor.lnk"), L"C:\\Tools\\Vigilo.exe");

    PROCESS_MEMORY_COUNTERS before{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
    EXPECT_EQ(GetShortcutTarget(startup.At(L"Huge.lnk")), L"");
    EXPECT_EQ(GetShortcutTarget(startup.At(L"FarLabel.lnk")), L"");
    EXPECT_EQ(FindStartupShortcut(exePath_, startup.Path()), startup.At(L"monitor.lnk"));
    PROCESS_MEMORY_COUNTERS after{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after));
    EXPECT_LT(after.PeakWorkingSetSize - before.PeakWorkingSetSize, 256u << 20) << "the claimed size was taken";
}

struct VersionCase {
    DWORD majorVersion;
    bool oldOneStays;
};

TEST_F(StartupShortcut, RegistrationRemovesTheOldShortcutFromVersion6AndAlwaysWritesTheNewOne)
{
    const VersionCase cases[] = {{5, true}, {6, false}, {10, false}};
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.majorVersion);
        const Folder startup(L"startup-version");
        WriteLink(startup.At(L"Monitor.lnk"), L"C:\\Tools\\VIGILO.EXE");
        WriteLink(startup.At(L"Vigilo.lnk"), L"C:\\Old\\Other.exe");

        EXPECT_TRUE(RegisterStartupShortcut(exePath_, startup.Path(), c.majorVersion));
        using Names = std::vector<std::wstring>;
        const Names expected = c.oldOneStays ? Names{L"Monitor.lnk", L"Vigilo.lnk"} : Names{L"Vigilo.lnk"};
        EXPECT_EQ(Sorted(startup.Names()), expected);
        EXPECT_EQ(ReadLink(startup.At(L"Vigilo.lnk")).target, exePath_) << "overwritten";
    }
}

}  // namespace
