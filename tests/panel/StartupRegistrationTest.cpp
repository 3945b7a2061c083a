/*
 * Presses the panel's register button and checks what ends up in the two Startup folders. A test
 * has StartupFolders clear both, may place older links there, then opens a Panel, clicks, and
 * waits for the finished link or a message box. PanelVersion and ShellLinkUnavailable change the
 * surroundings a panel starts in, so they are made before the Panel. The tests cover the choice of
 * folder, a monitor started from the link, a shell link that cannot be made and a folder that
 * refuses writing.
 */
#include "LinkFile.h"
#include "PanelHarness.h"

#include "ComApartment.h"
#include "SpecialFolder.h"

#include <gtest/gtest.h>

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

namespace {

constexpr wchar_t kRegister[] = L"ショートカット登録";
constexpr wchar_t kCommon[] = L"共通";
constexpr wchar_t kFailed[] = L"ショートカットの作成に失敗しました";

bool Exists(const std::wstring& path)
{
    // A folder counts as existing too, and a path whose attributes cannot be read for some other
    // reason counts as absent.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The error of creating a new file there; zero when it could be made (and is gone again).
DWORD CreateFileError(const std::wstring& path)
{
    // CREATE_NEW does not touch a file already there: that gives ERROR_FILE_EXISTS instead of
    // zero, and the file is not deleted.
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    if (!file) {
        return GetLastError();
    }
    // The file was opened without sharing, so the handle must be closed before DeleteFileW can
    // succeed.
    file.reset();
    DeleteFileW(path.c_str());
    return 0;
}

// The two Startup folders of the account, rid of the files the tests put
// there before and after, so that no shortcut starts a monitor when the
// prefix boots again.
class StartupFolders {
public:
    // The paths are declared further down but are initialised before this body runs, so Clear can
    // use them.
    StartupFolders() { Clear(); }
    // A copy's destructor would empty the folders while the original is still in use.
    StartupFolders(const StartupFolders&) = delete;
    StartupFolders& operator=(const StartupFolders&) = delete;
    ~StartupFolders() { Clear(); }

    const std::wstring user = GetSpecialFolder(CSIDL_STARTUP);
    const std::wstring common = GetSpecialFolder(CSIDL_COMMON_STARTUP);

private:
    void Clear() const
    {
        for (const std::wstring* folder : {&user, &common}) {
            for (const wchar_t* name : {L"\\Vigilo.lnk", L"\\Monitor.lnk"}) {
                // The result is ignored, since having no such file is the normal case. A refused
                // deletion goes unnoticed here as well.
                DeleteFileW((*folder + name).c_str());
            }
        }
    }
};

// The link as read back once the panel has written it completely.
bool WaitForLinkTo(const std::wstring& link, const std::wstring& target)
{
    return WaitUntil([&] {
        try {
            return ReadLink(link).target == target;
        } catch (const std::exception&) {
            // A link that is absent or not yet readable means "not yet", so the polling goes on
            // instead of ending the test.
            return false;
        }
    });
}

// A Windows version for the panels started meanwhile, as Wine lets one set per program.
class PanelVersion {
public:
    explicit PanelVersion(const wchar_t* version)
    {
        // Null leaves the registry alone and key_ null, so the destructor has nothing to undo.
        if (version != nullptr) {
            RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr);
            // The size is in bytes and includes the terminator: "winxp" takes 6 characters, 12
            // bytes.
            RegSetValueExW(key_, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t)));
        }
    }
    PanelVersion(const PanelVersion&) = delete;
    PanelVersion& operator=(const PanelVersion&) = delete;
    ~PanelVersion()
    {
        if (key_ != nullptr) {
            RegCloseKey(key_);
            RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
        }
    }

private:
    static constexpr wchar_t kKey[] = L"Software\\Wine\\AppDefaults\\Tillaro.exe";
    HKEY key_ = nullptr;
};

struct ChoiceCase {
    const char* reason;
    bool clickCommon;
    const wchar_t* windowsVersion;  // Wine's name for it; null: the prefix's own (10)
    // Whether Monitor.lnk in the chosen folder is still there after registering.
    bool oldOneStays;
};

TEST(StartupRegistration, WritesTheShortcutIntoTheChosenFolderOnly)
{
    const ComApartment apartment;
    const ChoiceCase cases[] = {
        {"パーソナル, the default, and Windows 10: the old shortcut goes", false, nullptr, false},
        {"共通 and Windows 10", true, nullptr, false},
        {"Windows XP (major version 5): no search, Vigilo.lnk overwritten", false, L"winxp", true},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.reason);
        PanelFolder folder(L"startup");
        // Made anew for each case, so links left by the previous one cannot affect the outcome.
        const StartupFolders startup;
        const std::wstring& chosen = c.clickCommon ? startup.common : startup.user;
        const std::wstring& other = c.clickCommon ? startup.user : startup.common;
        // Differs from the link to be written in its name, its target's folder and the target's
        // letter case, and must still be recognised as an old shortcut where the case expects it
        // to go.
        WriteLink(chosen + L"\\Monitor.lnk", L"C:\\Tools\\VIGILO.EXE");
        // Points elsewhere, so the wait below cannot be satisfied by this link; the panel has to
        // replace it.
        WriteLink(chosen + L"\\Vigilo.lnk", L"C:\\Old\\Other.exe");
        // Same target as the old link in the chosen folder, but here it must survive, which shows
        // that the removal keeps to the chosen folder.
        WriteLink(other + L"\\Monitor.lnk", L"C:\\Tools\\VIGILO.EXE");
        const PanelVersion version(c.windowsVersion);

        const Panel panel(folder);
        if (c.clickCommon) {
            panel.Click(kCommon);
        }
        panel.Click(kRegister);

        // The target has to match before the other fields are read; a failure here ends the whole
        // test, not just this case.
        ASSERT_TRUE(WaitForLinkTo(chosen + L"\\Vigilo.lnk", folder.MonitorPath()));
        const LinkContents written = ReadLink(chosen + L"\\Vigilo.lnk");
        EXPECT_EQ(written.workingDirectory, folder.Path());
        EXPECT_EQ(written.workingDirectory.back(), L'\\');
        EXPECT_EQ(written.arguments, L"");
        EXPECT_EQ(written.description, L"");
        EXPECT_EQ(written.iconPath, L"");
        EXPECT_EQ(written.iconIndex, 0);
        EXPECT_EQ(written.hotKey, 0);
        EXPECT_EQ(written.showCommand, SW_SHOWNORMAL);
        EXPECT_EQ(Exists(chosen + L"\\Monitor.lnk"), c.oldOneStays);
        EXPECT_TRUE(Exists(other + L"\\Monitor.lnk"));
        EXPECT_FALSE(Exists(other + L"\\Vigilo.lnk"));
        EXPECT_EQ(panel.MessageBox(), nullptr);
    }
}

TEST(StartupRegistration, MonitorStartsFromTheShortcutAsAtLogon)
{
    const ComApartment apartment;
    PanelFolder folder(L"logon");
    const StartupFolders startup;
    const std::wstring link = startup.user + L"\\Vigilo.lnk";
    {
        const Panel panel(folder);
        panel.Click(kRegister);
        ASSERT_TRUE(WaitForLinkTo(link, folder.MonitorPath()));
    }
    // Nothing may hold the lock yet, or the wait after opening the link would pass without the
    // link having started a monitor.
    ASSERT_FALSE(InstanceLockHeld());

    // The shell opens what the Startup folder holds.
    SHELLEXECUTEINFOW open{};
    open.cbSize = sizeof open;
    // Has the call finish the launch before it returns, as this thread runs no message loop to
    // complete it later.
    open.fMask = SEE_MASK_NOASYNC;
    open.lpFile = link.c_str();
    open.nShow = SW_SHOWNORMAL;
    ASSERT_TRUE(ShellExecuteExW(&open));
    ASSERT_TRUE(WaitUntil([] { return InstanceLockHeld(); }));
    ASSERT_EQ(MonitorProcessIds().size(), 1u);

    // The command line comes before the id 4242 in the event, but after it in the log line
    // expected below.
    folder.Feed("event\t__InstanceCreationEvent\tnotepad.exe\t20240131090002.000000+540\tnotepad.exe a.txt\t4242\n");
    // "起動," then the time, the name, the id and the command line.
    const std::string line = ",notepad.exe,4242,notepad.exe a.txt\r\n";
    ASSERT_TRUE(WaitUntil([&] { return folder.LogBytes().find(line) != std::string::npos; })) << folder.LogBytes();
    // Searching backwards from position 0 can match at the very start alone, so this tests that
    // the log begins with these bytes.
    EXPECT_EQ(folder.LogBytes().rfind("\x8B\x4E\x93\xAE,", 0), 0u);
}

TEST(StartupRegistration, AShellLinkThatCannotBeMadeReachesTheErrorReportAndChangesNothing)
{
    const ComApartment apartment;
    PanelFolder folder(L"nolink");
    const StartupFolders startup;
    // Written while shell links can still be made, that is, before ShellLinkUnavailable is
    // constructed.
    WriteLink(startup.user + L"\\Monitor.lnk", L"C:\\Tools\\VIGILO.EXE");
    {
        const ShellLinkUnavailable unavailable;
        const Panel panel(folder);
        panel.Click(kRegister);
        const auto box = panel.AnswerMessageBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->caption, kPanelTitle);
        // REGDB_E_CLASSNOTREG; a closing parenthesis gets no full stop.
        const std::wstring code = L"(0x80040154)";
        // Compares the last 12 characters. The smaller of the two lengths keeps the start from
        // going below zero: a text of 5 characters is compared whole and simply differs.
        EXPECT_EQ(box->text.substr(box->text.size() - std::min(box->text.size(), code.size())), code);
        EXPECT_TRUE(box->icon);
        EXPECT_EQ(panel.WaitForMessageBox(std::chrono::seconds(1)), nullptr) << "no message of its own after it";
    }
    EXPECT_TRUE(Exists(startup.user + L"\\Monitor.lnk"));
    EXPECT_FALSE(Exists(startup.user + L"\\Vigilo.lnk"));
}

// A Startup folder for all users that this account may not write to.
TEST(StartupRegistrationReadOnly, AllUsersFolderNotWritableGivesTheMessageAndWritesNothing)
{
    PanelFolder folder(L"denied");
    const StartupFolders startup;
    // Checked before the panel opens: with an account that may write there, the refusal tested
    // here could not occur.
    ASSERT_EQ(CreateFileError(startup.common + L"\\probe.tmp"), static_cast<DWORD>(ERROR_ACCESS_DENIED))
        << "this account must not be able to write into the all-users Startup folder";

    const Panel panel(folder);
    panel.Click(kCommon);
    panel.Click(kRegister);
    const auto box = panel.AnswerMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, kPanelTitle);
    EXPECT_EQ(box->text, kFailed);
    // Tells this message from the error report in the test above, which carries an icon.
    EXPECT_FALSE(box->icon);
    EXPECT_FALSE(Exists(startup.common + L"\\Vigilo.lnk"));
    // The refusal must not make the panel fall back to the user's own folder.
    EXPECT_FALSE(Exists(startup.user + L"\\Vigilo.lnk"));
}

}  // namespace
