#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

// What the check changes in a Startup folder, kept on disk before it changes
// anything, so that whatever ends the check (its end, Ctrl+C, the console's
// close, the session's end, a kill, a power cut) it or its next run puts the
// folder back; and, once it has seen its change, the state it left each
// shortcut in, so that a restore puts back only what is still the check's
// doing and leaves what anyone changed since.

// A shortcut as found in the folder: its bytes, or nullopt for no such file.
using ShortcutState = std::optional<std::string>;

struct StartupSnapshot {
    std::wstring folder;
    // Every shortcut (*.lnk) of the folder before the change, whole.
    std::map<std::wstring, std::string> shortcuts;
    // The shortcut the check has the panel make and the program it points at.
    std::wstring madeName;
    std::wstring madeTarget;
    // Those of `shortcuts` that point at a program of the monitor's file
    // name: the panel deletes one of them before it makes its own.
    std::set<std::wstring> monitorShortcuts;
    // The state the check left each shortcut it changed in, once it has seen
    // it. Until then a restore takes for the check's doing only the made
    // shortcut (known by the program it points at) and a missing shortcut of
    // `monitorShortcuts`.
    std::optional<std::map<std::wstring, ShortcutState>> left;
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

// A journal that is not whole or not one this check wrote; never applied.
class JournalNotWhole : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The journal an earlier run left; nullopt when there is none. Throws
// Win32Error when it cannot be read, JournalNotWhole when it is not whole.
std::optional<StartupSnapshot> ReadStartupJournal();

void RemoveStartupJournal();

struct StartupRestore {
    // What could not be put back, and why, each name with a blank before it;
    // a shortcut still as the check left it after the restore is one.
    std::wstring failed;
    // Shortcuts someone else added, deleted or changed since the check
    // looked: left as they are, and named here.
    std::wstring changedByOthers;
    // The made shortcut is in the folder after the restore, other than it
    // was before the check.
    bool madeStays = false;
};

// Puts back every shortcut the check changed that is still as the check left
// it, leaves every other file alone, then lists the folder again to say
// what it holds.
StartupRestore RestoreStartupFolder(const StartupSnapshot& snapshot);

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

    // The panel's change is over: the state it left the shortcuts it may
    // change in, journalled, so that a later restore undoes that and nothing
    // that anyone else did.
    void NoteLeft();
    // Puts the folder back; the journal goes only when nothing of the check's
    // is left in the folder (not even a made shortcut that another program
    // changed meanwhile).
    StartupRestore Restore();

private:
    friend std::wstring RestoreKeptStartupFolder();
    StartupRestore RestoreHeld();

    StartupSnapshot snapshot_;
    std::optional<StartupRestore> restored_;
};

// Puts back the folder of the StartupFolderKept alive now, if any, and keeps
// any other from being made: for the console's control handler and the
// session's end, which run on threads of their own while the check ends.
// Empty when there was nothing to do or all went back; else what is left.
std::wstring RestoreKeptStartupFolder();
