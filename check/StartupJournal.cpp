/*
 * Keeps a folder's shortcuts as they were while the check lets the panel change them.
 * StartupFolderKept reads them into a snapshot and writes that to a journal before anything
 * changes; NoteLeft adds the state the panel left, and Restore undoes just that and removes the
 * journal if all went back. A journal that stays behind can be read into a snapshot again and
 * given to RestoreStartupFolder. Restores through the kept object share one lock and one stored
 * result, so whichever thread comes first does the work.
 */
#include "StartupJournal.h"

#include "FileBytes.h"
#include "PathParts.h"
#include "SlimLock.h"
#include "SpecialFolder.h"
#include "TextCodec.h"
#include "UniqueHandle.h"
#include "UiAutomation.h"
#include "Win32Error.h"

#include <shlobj.h>
#include <wrl/client.h>

#include <charconv>
#include <cstdint>
#include <cwctype>
#include <mutex>
#include <stdexcept>

namespace {

constexpr char kFirstLine[] = "VigiloCheck startup journal 2\n";
// An earlier version's journal, which knew the made shortcut's bytes only.
constexpr char kFirstLineBefore[] = "VigiloCheck startup journal 1\n";

// One record: "tag length\n", the bytes, "\n". Lengths make a journal cut
// short by a power cut tell itself apart from a whole one, whose last record
// is "end".
void AddRecord(std::string& journal, const char* tag, const std::string& bytes)
{
    // The name "Vigilo.lnk" under the tag "made" becomes "made 10\nVigilo.lnk\n". As the length is
    // given, the bytes may hold newlines or zeros without any escaping.
    journal += tag;
    journal += ' ' + std::to_string(bytes.size()) + '\n';
    journal += bytes;
    journal += '\n';
}

// Walks the journal's text record by record. at_ stands at the first byte of a record's tag
// between calls and moves only once a record has proved whole.
class JournalReader {
public:
    JournalReader(std::string text, size_t from) : text_(std::move(text)), at_(from) {}

    // The next record's tag and bytes; throws JournalNotWhole when the
    // journal ends inside it or its length is not one.
    std::pair<std::string, std::string> Next()
    {
        const size_t space = text_.find(' ', at_);
        const size_t newline = text_.find('\n', at_);
        // A newline ahead of the space means that this line has a tag and no length; the space
        // found belongs to something later.
        if (space == std::string::npos || newline == std::string::npos || newline < space) {
            throw JournalNotWhole("the journal ends inside a record");
        }
        const char* digits = text_.data() + space + 1;
        const char* digitsEnd = text_.data() + newline;
        std::uint64_t length = 0;
        const auto [stop, error] = std::from_chars(digits, digitsEnd, length);
        // The digits must fill the whole stretch up to the newline: "12x" stops early, an empty
        // length has no digits, and a number beyond 64 bits sets the error.
        if (digits == digitsEnd || error != std::errc() || stop != digitsEnd) {
            throw JournalNotWhole("the journal has a record without a length it can hold");
        }
        // Compared with what is left, never added to a position: a length
        // near 2^64 must not wrap around.
        if (length >= text_.size() - newline - 1 || text_[newline + 1 + length] != '\n') {
            throw JournalNotWhole("the journal ends inside a record");
        }
        const std::string tag = text_.substr(at_, space - at_);
        // Past the header's newline, the bytes and the closing newline. For "end 0\n\n" at the
        // start of a text, newline is 5 and at_ becomes 7, the text's size. The check above uses
        // >= because one byte more than the length must be left for that closing newline.
        at_ = newline + 2 + length;
        return {tag, text_.substr(newline + 1, length)};
    }

private:
    std::string text_;
    size_t at_;
};

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

// The program a shortcut points at, as the shell reads it; empty when it
// cannot be read as a shortcut.
std::wstring ShortcutTarget(const std::wstring& path)
{
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    Microsoft::WRL::ComPtr<IPersistFile> file;
    wchar_t target[MAX_PATH] = {};
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)))
        || FAILED(link.As(&file)) || FAILED(file->Load(path.c_str(), STGM_READ))
        || FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) {
        return {};
    }
    return target;
}

// Turns "not in the folder" into a value that can be compared like any other state. An empty file
// is a state with no bytes, which is not equal to an absent one.
ShortcutState StateIn(const std::map<std::wstring, std::string>& shortcuts, const std::wstring& name)
{
    const auto found = shortcuts.find(name);
    return found != shortcuts.end() ? ShortcutState(found->second) : std::nullopt;
}

std::wstring Reason(const Win32Error& error)
{
    return CallFailed(error.Call(), error.Code());
}

}  // namespace

// File name to whole contents, for the folder's .lnk files. A listing or a read that fails throws
// instead of giving a part: the callers take a name that is missing from the map as a shortcut
// that does not exist, and a partial map would look like deletions.
std::map<std::wstring, std::string> ReadShortcuts(const std::wstring& folder)
{
    std::map<std::wstring, std::string> shortcuts;
    WIN32_FIND_DATAW entry;
    const UniqueFindHandle search(FindFirstFileW((folder + L"\\*.lnk").c_str(), &entry));
    if (!search) {
        // An empty folder answers "no file": anything else is a listing that failed.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return shortcuts;
        }
        ThrowLastError("FindFirstFileW");
    }
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            shortcuts[entry.cFileName] = ReadFileBytes(folder + L"\\" + entry.cFileName);
        }
    } while (FindNextFileW(search.get(), &entry));
    // FindNextFileW returns false both at the end of the listing and on a failure; only the error
    // code tells them apart.
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        ThrowLastError("FindNextFileW");
    }
    return shortcuts;
}

std::wstring StartupJournalPath()
{
    const std::wstring local = GetSpecialFolder(CSIDL_LOCAL_APPDATA);
    if (local.empty()) {
        throw Win32Error(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "SHGetFolderPathW(CSIDL_LOCAL_APPDATA)");
    }
    return local + L"\\VigiloCheck\\startup-journal.txt";
}

// Writes the snapshot in the order the reader relies on: each name comes just before its bytes,
// and "end" comes last. It is called again when the snapshot gains its `left` part, and then
// writes the whole journal anew.
void WriteStartupJournal(const StartupSnapshot& snapshot)
{
    std::string journal = kFirstLine;
    AddRecord(journal, "folder", ToUtf8(snapshot.folder));
    AddRecord(journal, "made", ToUtf8(snapshot.madeName));
    AddRecord(journal, "target", ToUtf8(snapshot.madeTarget));
    for (const auto& [name, bytes] : snapshot.shortcuts) {
        AddRecord(journal, "name", ToUtf8(name));
        AddRecord(journal, "bytes", bytes);
    }
    for (const std::wstring& name : snapshot.monitorShortcuts) {
        AddRecord(journal, "monitor-link", ToUtf8(name));
    }
    // The "left" record is written even when the map is empty. "Looked, and nothing had changed"
    // must stay distinct from "not looked yet", for which a restore has to work out the likely
    // changes.
    if (snapshot.left) {
        AddRecord(journal, "left", "");
        for (const auto& [name, state] : *snapshot.left) {
            AddRecord(journal, "left-name", ToUtf8(name));
            if (state) {
                AddRecord(journal, "left-bytes", *state);
            } else {
                AddRecord(journal, "left-absent", "");
            }
        }
    }
    AddRecord(journal, "end", "");
    const std::wstring path = StartupJournalPath();
    if (!CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        ThrowLastError("CreateDirectoryW");
    }
    WriteFileBytes(path, journal);
}

// Gives nullopt only when there is no journal file. Any other failed read is thrown on, and a text
// that is cut short or has records out of order throws JournalNotWhole, so that a restore never
// starts from half a snapshot.
std::optional<StartupSnapshot> ReadStartupJournal()
{
    std::string text;
    try {
        text = ReadFileBytes(StartupJournalPath());
    } catch (const Win32Error& error) {
        if (IsNoSuchFile(error.Code())) {
            return std::nullopt;
        }
        throw;
    }
    const bool earlier = text.starts_with(kFirstLineBefore);
    if (!earlier && !text.starts_with(kFirstLine)) {
        throw JournalNotWhole("the journal is not one this check wrote");
    }
    // The two first lines differ in one digit and have the same length, so this start position
    // fits either.
    JournalReader reader(std::move(text), sizeof kFirstLine - 1);
    StartupSnapshot snapshot;
    std::optional<std::wstring> name;
    std::optional<std::wstring> leftName;
    for (;;) {
        auto [tag, bytes] = reader.Next();
        // An "end" while a name still waits for its bytes matches no branch and falls through to
        // the throw at the bottom.
        if (tag == "end" && !name && !leftName) {
            return snapshot;
        } else if (tag == "folder") {
            snapshot.folder = FromUtf8(bytes);
        } else if (tag == "made") {
            snapshot.madeName = FromUtf8(bytes);
        } else if (tag == "target") {
            snapshot.madeTarget = FromUtf8(bytes);
        } else if (tag == "made-bytes" && earlier) {
            // The earlier form has no "left" records. Its one known change is filed under
            // madeName, so the "made" record must have come before this one.
            snapshot.left.emplace()[snapshot.madeName] = std::move(bytes);
        } else if (tag == "name" && !name) {
            name = FromUtf8(bytes);
        } else if (tag == "bytes" && name) {
            snapshot.shortcuts[*name] = std::move(bytes);
            name.reset();
        } else if (tag == "monitor-link") {
            snapshot.monitorShortcuts.insert(FromUtf8(bytes));
        } else if (tag == "left" && !snapshot.left) {
            snapshot.left.emplace();
        } else if (tag == "left-name" && snapshot.left && !leftName) {
            leftName = FromUtf8(bytes);
        } else if ((tag == "left-bytes" || tag == "left-absent") && leftName) {
            (*snapshot.left)[*leftName] = tag == "left-bytes" ? ShortcutState(std::move(bytes)) : std::nullopt;
            leftName.reset();
        } else {
            throw JournalNotWhole("the journal has a record it does not expect");
        }
    }
}

void RemoveStartupJournal()
{
    const std::wstring path = StartupJournalPath();
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        ThrowLastError("DeleteFileW");
    }
    // The result is not looked at: Windows removes a directory only when it is empty, so a folder
    // with other files in it stays.
    RemoveDirectoryW(path.substr(0, path.rfind(L'\\')).c_str());
}

namespace {

// Before the check has seen the panel's change, what the panel may have done
// by now: made its shortcut (known by the program it points at) and deleted
// one to the monitor.
std::map<std::wstring, ShortcutState> LikelyChanges(
    const StartupSnapshot& snapshot, const std::map<std::wstring, std::string>& now)
{
    std::map<std::wstring, ShortcutState> changes;
    // Three things must hold: the shortcut is there, it differs from the snapshot, and it points
    // at madeTarget. A file of that name which leads to another program is not counted as the
    // panel's.
    const ShortcutState made = StateIn(now, snapshot.madeName);
    if (made && made != StateIn(snapshot.shortcuts, snapshot.madeName)
        && Lower(ShortcutTarget(snapshot.folder + L"\\" + snapshot.madeName)) == Lower(snapshot.madeTarget)) {
        changes[snapshot.madeName] = made;
    }
    // A shortcut to the monitor that was there before and is gone now is put down to the panel.
    // Its state is nullopt, equal to what the folder shows, so the restore will write it back.
    for (const std::wstring& name : snapshot.monitorShortcuts) {
        if (!now.contains(name)) {
            changes[name] = std::nullopt;
        }
    }
    return changes;
}

// A shortcut back as it was: written whole, or deleted where there was none.
void PutBack(const std::wstring& folder, const std::wstring& name, const ShortcutState& before, std::wstring& failed)
{
    const std::wstring path = folder + L"\\" + name;
    if (!before) {
        // A file that is already gone is the wanted result, not a failure. Real failures are added
        // to `failed` and the caller goes on to the next name.
        if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            failed += L" " + name + L" (" + CallFailed("DeleteFileW", LastErrorAsHResult()) + L")";
        }
        return;
    }
    try {
        WriteFileBytes(path, *before);
    } catch (const Win32Error& error) {
        failed += L" " + name + L" (" + Reason(error) + L")";
    }
}

}  // namespace

// Compares three states of each shortcut: before, as the panel left it, and now. If it was A
// before and was left as B, a B found now is replaced by A, while a C found now is another
// program's change and stays. The folder is then listed a second time, and the result is drawn
// from what is really there.
StartupRestore RestoreStartupFolder(const StartupSnapshot& snapshot)
{
    StartupRestore result;
    std::map<std::wstring, std::string> now;
    try {
        now = ReadShortcuts(snapshot.folder);
    } catch (const Win32Error& error) {
        result.failed = L" the folder could not be read (" + Reason(error) + L"), so nothing in it was touched";
        return result;
    }
    // A `left` that is set but empty means that nothing is to be undone; only an unset one leads
    // to the likely changes.
    const std::map<std::wstring, ShortcutState> changes = snapshot.left ? *snapshot.left : LikelyChanges(snapshot, now);
    std::set<std::wstring> notPutBack;
    for (const auto& [name, leftState] : changes) {
        const ShortcutState current = StateIn(now, name);
        // Anything else is someone else's doing since: theirs to keep.
        if (current == leftState && current != StateIn(snapshot.shortcuts, name)) {
            // PutBack reports a failure only by making the text longer, so a changed length marks
            // this name as not put back.
            const size_t before = result.failed.size();
            PutBack(snapshot.folder, name, StateIn(snapshot.shortcuts, name), result.failed);
            if (result.failed.size() != before) {
                notPutBack.insert(name);
            }
        }
    }
    // Listed again: a delete or a write can be undone at once by another
    // program (a synchronising folder, a panel of the user's).
    std::map<std::wstring, std::string> after;
    try {
        after = ReadShortcuts(snapshot.folder);
    } catch (const Win32Error& error) {
        result.failed += L" the folder could not be listed again (" + Reason(error) + L")";
        return result;
    }
    // Names from both listings: one that is only in the snapshot was deleted, one that is only in
    // the folder was added.
    std::set<std::wstring> names;
    for (const auto& [name, bytes] : snapshot.shortcuts) {
        names.insert(name);
    }
    for (const auto& [name, bytes] : after) {
        names.insert(name);
    }
    for (const std::wstring& name : names) {
        const ShortcutState before = StateIn(snapshot.shortcuts, name);
        const ShortcutState current = StateIn(after, name);
        if (current == before) {
            continue;
        }
        // Set for the made name whenever it exists in a state other than the one before, whoever
        // caused that. RestoreHeld keeps the journal in this case.
        if (name == snapshot.madeName && current) {
            result.madeStays = true;
        }
        const auto change = changes.find(name);
        if (change != changes.end() && current == change->second) {
            // A name whose PutBack failed is already in `failed` with its reason and is not
            // reported twice. Left here are those that were put back and then returned to the
            // state the panel had left.
            if (!notPutBack.contains(name)) {
                result.failed += L" " + name + L" (still as the check left it after the restore)";
            }
        } else {
            result.changedByOthers += L" " + name
                + (!before ? L" (added)" : !current ? L" (deleted)" : L" (changed)");
        }
    }
    return result;
}

namespace {

// The folder being kept now, for the threads that restore it as the check
// ends; the lock makes a restore on one thread wait for one on another, and
// once the check ends no folder is kept anew.
SlimLock keptLock;
// Points at an object owned elsewhere. It is set and cleared under keptLock, and the destructor
// clears it, so a thread that holds the lock never finds a pointer to a folder object that is
// gone.
StartupFolderKept* keptNow = nullptr;
// Goes from false to true once, under keptLock, and is not set back.
bool ending = false;

}  // namespace

// Must be finished before the panel is allowed to change the folder. Throws Win32Error when the
// folder cannot be read whole, and the folder is then still as it was.
StartupFolderKept::StartupFolderKept(std::wstring folder, std::wstring madeName, std::wstring madeTarget)
{
    snapshot_.folder = std::move(folder);
    snapshot_.madeName = std::move(madeName);
    snapshot_.madeTarget = std::move(madeTarget);
    snapshot_.shortcuts = ReadShortcuts(snapshot_.folder);
    // Only the file name counts, in lower case and without its folder, so a shortcut to a copy of
    // the monitor elsewhere is noted as well.
    const std::wstring monitorName = Lower(std::wstring(path_parts::FileNamePart(snapshot_.madeTarget)));
    for (const auto& [name, bytes] : snapshot_.shortcuts) {
        const std::wstring target = ShortcutTarget(snapshot_.folder + L"\\" + name);
        if (!target.empty() && Lower(std::wstring(path_parts::FileNamePart(target))) == monitorName) {
            snapshot_.monitorShortcuts.insert(name);
        }
    }
    const std::lock_guard held(keptLock);
    if (ending) {
        throw std::runtime_error("the check is ending: the Startup folder is not changed any more");
    }
    // The journal is written before keptNow is set and before the caller can go on to a change: if
    // the process is killed after that, the next run has what it needs. If the write throws, no
    // folder counts as kept.
    WriteStartupJournal(snapshot_);
    keptNow = this;
}

StartupFolderKept::~StartupFolderKept()
{
    // Restore takes keptLock itself and has let go of it again before the next line takes it. A
    // thread that comes in between gets the stored result and touches nothing in the folder.
    Restore();
    const std::lock_guard held(keptLock);
    keptNow = nullptr;
}

// To be called after the panel has acted and before the restore. It replaces the guess of
// LikelyChanges by what is seen in the folder, in memory and in the journal.
void StartupFolderKept::NoteLeft()
{
    const std::lock_guard held(keptLock);
    // After a restore, which another thread may have done, the journal may be gone, and writing
    // one now would leave it behind with nothing to undo.
    if (restored_) {
        return;
    }
    // If this throws, `left` stays unset and the restore falls back on LikelyChanges.
    const std::map<std::wstring, std::string> now = ReadShortcuts(snapshot_.folder);
    std::map<std::wstring, ShortcutState> left;
    std::set<std::wstring> mayChange = snapshot_.monitorShortcuts;
    mayChange.insert(snapshot_.madeName);
    // Only the made name and the shortcuts to the monitor are looked at, and only those that
    // differ from the snapshot are noted. Changes to other shortcuts are never undone.
    for (const std::wstring& name : mayChange) {
        if (const ShortcutState state = StateIn(now, name); state != StateIn(snapshot_.shortcuts, name)) {
            left[name] = state;
        }
    }
    // Set before the journal is written, so that a write that throws still leaves this run's own
    // restore with the observed state.
    snapshot_.left = std::move(left);
    WriteStartupJournal(snapshot_);
}

StartupRestore StartupFolderKept::Restore()
{
    const std::lock_guard held(keptLock);
    return RestoreHeld();
}

// The caller must hold keptLock. The first call does the work and stores the result, a failed one
// too; later calls return the same result without trying again.
StartupRestore StartupFolderKept::RestoreHeld()
{
    if (!restored_) {
        restored_ = RestoreStartupFolder(snapshot_);
        // The journal goes only when nothing failed and the made shortcut is not left over.
        // Changes by other programs alone do not keep it.
        if (restored_->failed.empty() && !restored_->madeStays) {
            try {
                RemoveStartupJournal();
            } catch (const Win32Error& error) {
                restored_->failed = L" the journal " + StartupJournalPath() + L" could not be removed (" + Reason(error)
                    + L")";
            }
        }
    }
    return *restored_;
}

// For a thread that ends the check while another may still be in it. Returns what could not be put
// back, or an empty text when there is nothing to report.
std::wstring RestoreKeptStartupFolder()
{
    const std::lock_guard held(keptLock);
    // Set even when no folder is kept: a StartupFolderKept still waiting for the lock in its
    // constructor then throws before it writes a journal.
    ending = true;
    if (keptNow == nullptr) {
        return {};
    }
    const StartupRestore restored = keptNow->RestoreHeld();
    return restored.failed + (restored.madeStays ? L" " + keptNow->snapshot_.madeName
                                      + L" (changed by another program since the check made it: left as it is)"
                                                 : L"");
}
