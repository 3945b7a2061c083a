#pragma once

#include <map>
#include <optional>
#include <string>

// What the check changes in a Startup folder, kept on disk before it changes
// anything, so that whatever ends the check (its end, Ctrl+C, the console's
// close, a kill, a power cut) it or its next run puts the folder back.
struct StartupSnapshot {
    std::wstring folder;
    // Every shortcut (*.lnk) of the folder before the change, whole.
    std::map<std::wstring, std::string> shortcuts;
    // The shortcut the check has the panel make, the program it points at,
    // and its bytes once the check has seen them.
    std::wstring madeName;
    std::wstring madeTarget;
    std::optional<std::string> madeBytes;
};

// The shortcuts of a folder, each read whole. Throws Win32Error when the
// folder cannot be listed or a shortcut cannot be read: a snapshot is never
// missing a file or holding part of one.
std::map<std::wstring, std::string> ReadShortcuts(const std::wstring& folder);

// The journal's place: a folder of the check's own under the user's local
// application-data folder.
std::wstring StartupJournalPath();

// Writes the journal anew, flushed to the disk before it replaces the old
// one. Throws Win32Error.
void WriteStartupJournal(const StartupSnapshot& snapshot);

// The journal an earlier run left; nullopt when there is none. Throws
// Win32Error when it cannot be read, std::runtime_error when it is not whole.
std::optional<StartupSnapshot> ReadStartupJournal();

void RemoveStartupJournal();

// Puts the folder back: deletes the shortcut the check made (only when it is
// still the check's: its bytes, or before they were seen the program it
// points at), writes back every shortcut of the snapshot that is missing or
// changed, and leaves every other file alone. Empty when the folder is as it
// was; else what could not be put back, and why.
std::wstring RestoreStartupFolder(const StartupSnapshot& snapshot);

// A Startup folder the check is about to change, kept: read whole and
// journalled on construction (throws Win32Error when that fails, before
// anything changes), put back once, by Restore, on destruction, or by
// RestoreKeptStartupFolder from another thread.
class StartupFolderKept {
public:
    StartupFolderKept(std::wstring folder, std::wstring madeName, std::wstring madeTarget);
    StartupFolderKept(const StartupFolderKept&) = delete;
    StartupFolderKept& operator=(const StartupFolderKept&) = delete;
    ~StartupFolderKept();

    // The bytes of the shortcut the check made, journalled so that a later
    // restore deletes that file and no other.
    void NoteMade(const std::string& bytes);
    // Empty when the folder is as it was (the journal is then gone); else
    // what could not be put back (the journal stays for the next run).
    std::wstring Restore();

private:
    friend std::wstring RestoreKeptStartupFolder();
    std::wstring RestoreHeld();

    StartupSnapshot snapshot_;
    std::optional<std::wstring> restored_;
};

// Puts back the folder of the StartupFolderKept alive now, if any: for the
// console's control handler, which runs on a thread of its own. Empty when
// there was nothing to do or all went back.
std::wstring RestoreKeptStartupFolder();
