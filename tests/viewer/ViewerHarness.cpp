/*
 * Starts the viewer as a separate process and drives it from outside, by messages to its window,
 * list and status bar and by synthesised keys. The constructor must find those three windows
 * first, because the other methods send to the handles it stored. Messages that carry plain
 * numbers go straight to a control; those that carry a structure or fetch text from the list or
 * the status bar go through a RemoteBuffer, written and read around the message. Keys reach
 * whichever window is in the foreground, so the viewer has to be activated before PressKeys or
 * TypeText.
 */
#include "ViewerHarness.h"

#include "SpecialFolder.h"
#include "Win32Error.h"

#include <commctrl.h>
#include <shlobj.h>

#include <stdexcept>

namespace {

// A buffer in another process, for the messages whose pointers the system
// does not carry across (the list's and the status bar's).
class RemoteBuffer {
public:
    RemoteBuffer(HANDLE process, std::size_t size) : process_(process), size_(size)
    {
        address_ = CheckWin32(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE),
            "VirtualAllocEx");
    }
    // A copy would release the same address a second time.
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;
    // MEM_RELEASE takes a size of 0 and gives back the whole reservation.
    ~RemoteBuffer() { VirtualFreeEx(process_, address_, 0, MEM_RELEASE); }

    // The address has a meaning in the other process alone: pass it in messages, do not
    // dereference it here. As char*, it makes the offsets of Write and Read count bytes.
    char* Address() const { return static_cast<char*>(address_); }
    void Write(const void* bytes, std::size_t size, std::size_t offset = 0) const
    {
        CheckWin32(WriteProcessMemory(process_, Address() + offset, bytes, size, nullptr), "WriteProcessMemory");
    }
    void Read(void* bytes, std::size_t size, std::size_t offset = 0) const
    {
        CheckWin32(ReadProcessMemory(process_, Address() + offset, bytes, size, nullptr), "ReadProcessMemory");
    }

private:
    // Borrowed, not closed here: the handle must outlive the buffer.
    HANDLE process_;
    std::size_t size_;
    void* address_ = nullptr;
};

// Counted in characters; at two bytes each the text takes 8192 bytes.
constexpr std::size_t kTextChars = 4096;

// One call for the whole batch, so that no other input gets in between a modifier and its key.
void SendInputs(std::vector<INPUT>& inputs)
{
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

}  // namespace

std::wstring Viewer::ExePath()
{
    return WinePathOf(VIEWER_EXE_UNIX_PATH);
}

Viewer::Viewer(const std::vector<std::wstring>& arguments)
{
    std::wstring commandLine = L"\"" + ExePath() + L"\"";
    for (const std::wstring& argument : arguments) {
        // The quotes keep an argument with spaces in one piece; quotes inside an argument are not
        // escaped.
        commandLine += L" \"" + argument + L"\"";
    }
    process_ = StartProgram(commandLine);
    const DWORD id = GetProcessId(process_.get());
    // The window can exist before its children do, so each try looks up all three again and ends
    // only when both controls are there.
    if (!WaitUntil([&] {
            window_ = FindTopLevelWindow(id, L"VigiloView");
            list_ = window_ != nullptr ? FindChild(window_, L"", WC_LISTVIEWW) : nullptr;
            status_ = window_ != nullptr ? FindChild(window_, L"", STATUSCLASSNAMEW) : nullptr;
            return list_ != nullptr && status_ != nullptr;
        })) {
        throw std::runtime_error("the viewer showed no window with its list");
    }
}

Viewer::~Viewer()
{
    // An open dialog is cancelled before the main window is asked to close. Both messages are
    // posted, so that a viewer that no longer answers cannot block the destructor.
    if (const HWND dialog = Dialog()) {
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    }
    PostMessageW(window_, WM_CLOSE, 0, 0);
    // Ten seconds to end by itself, then it is terminated. TerminateProcess returns before the
    // process is gone, hence the second wait.
    if (WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0) {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 5000);
    }
}

// Takes the label's next sibling, so it relies on the control coming right after its label in the
// window's order of children. Null when no label has this text.
HWND Viewer::ControlAfterLabel(const std::wstring& label) const
{
    const HWND found = FindChild(window_, label, nullptr);
    return found != nullptr ? GetWindow(found, GW_HWNDNEXT) : nullptr;
}

HWND Viewer::ControlByCaption(const std::wstring& caption) const
{
    return FindChild(window_, caption, nullptr);
}

int Viewer::RowCount() const
{
    return static_cast<int>(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
}

int Viewer::TopRow() const
{
    return static_cast<int>(SendMessageW(list_, LVM_GETTOPINDEX, 0, 0));
}

int Viewer::RowsPerPage() const
{
    return static_cast<int>(SendMessageW(list_, LVM_GETCOUNTPERPAGE, 0, 0));
}

// With 123 rows and 20 to a page, a top row of 103 gives 103 + 20 = 123 and passes, while 102 does
// not. An empty list has no newest row and gives false.
bool Viewer::NewestRowShown() const
{
    const int count = RowCount();
    return count > 0 && TopRow() + RowsPerPage() >= count;
}

std::wstring Viewer::Text(int row, int column) const
{
    // One block holds both: the LVITEMW at the start and the text's characters right behind it.
    const RemoteBuffer buffer(process_.get(), sizeof(LVITEMW) + kTextChars * sizeof(wchar_t));
    LVITEMW item{};
    item.iSubItem = column;
    // The list follows this pointer in its own process, so it must be an address of the remote
    // block, not of a local string.
    item.pszText = reinterpret_cast<wchar_t*>(buffer.Address() + sizeof(LVITEMW));
    item.cchTextMax = static_cast<int>(kTextChars);
    buffer.Write(&item, sizeof item);
    const wchar_t nothing = L'\0';
    buffer.Write(&nothing, sizeof nothing, sizeof(LVITEMW));
    const auto length = static_cast<std::size_t>(
        SendMessageW(list_, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(buffer.Address())));
    // The message returns the number of characters it wrote; that many are read back from behind
    // the structure, and no more than the block has room for.
    std::wstring text(std::min(length, kTextChars), L'\0');
    buffer.Read(text.data(), text.size() * sizeof(wchar_t), sizeof(LVITEMW));
    return text;
}

std::wstring Viewer::RowText(int row) const
{
    // The header control knows the number of columns, so a column added to the viewer shows up
    // here by itself. Empty cells keep their tabs: a stop line with six columns ends in four empty
    // ones.
    const HWND header = reinterpret_cast<HWND>(SendMessageW(list_, LVM_GETHEADER, 0, 0));
    const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    std::wstring text;
    for (int column = 0; column < columns; ++column) {
        text += (column > 0 ? L"\t" : L"") + Text(row, column);
    }
    return text;
}

std::wstring Viewer::StatusText(int part) const
{
    const RemoteBuffer buffer(process_.get(), kTextChars * sizeof(wchar_t));
    // The low word is the length, the high word the part's drawing style. SB_GETTEXTW is told no
    // buffer size, so the length has to be asked first. A text that changes between the two
    // messages can come back cut; callers that expect a change poll.
    const auto length = LOWORD(SendMessageW(status_, SB_GETTEXTLENGTHW, static_cast<WPARAM>(part), 0));
    std::wstring text(std::min<std::size_t>(length, kTextChars - 1), L'\0');
    SendMessageW(status_, SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(buffer.Address()));
    buffer.Read(text.data(), text.size() * sizeof(wchar_t));
    return text;
}

// A row's text has come once its name or command line shows; a stop line has neither.
bool Viewer::WaitForRows(int count, std::chrono::milliseconds limit) const
{
    return WaitUntil(
        [&] {
            // The count is compared first, so that row count - 1 exists when its text is read; a
            // count of 0 has no row to read. rfind from position 0 tests for a prefix, which 停止2
            // passes too.
            return RowCount() == count
                && (count == 0 || Text(count - 1, 1).rfind(L"停止", 0) == 0 || !Text(count - 1, 2).empty()
                    || !Text(count - 1, 5).empty());
        },
        limit);
}

void Viewer::SetFilterText(const std::wstring& text) const
{
    // WM_SETTEXT is a message whose string the system carries to the other process, so no remote
    // buffer is needed.
    SendMessageW(ControlAfterLabel(L"検索(&S):"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Typed, not set: a multi-line edit tells its parent of no change its text
// gets by WM_SETTEXT.
void Viewer::SetHiddenNames(const std::vector<std::wstring>& names) const
{
    Activate();
    const HWND edit = ControlAfterLabel(L"隠す名前(&H):");
    // Alt+H is the mnemonic in the label's text and moves the focus to the box behind it. The
    // viewer handles keys in its own time: without the wait below, Delete and the names could land
    // in another control.
    PressKeys({VK_MENU}, 'H');
    WaitUntil([&] { return FocusedControl() == edit; });
    // 0 to -1 selects the whole text, and the typed Delete clears it. With no names the box stays
    // empty.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    PressKeys({}, VK_DELETE);
    for (const std::wstring& name : names) {
        TypeText(name);
        PressKeys({}, VK_RETURN);
    }
}

void Viewer::ClickCheckBox(const std::wstring& caption) const
{
    // BM_CLICK toggles the box and tells its parent, as a real click does; setting the check state
    // would not notify.
    SendMessageW(ControlByCaption(caption), BM_CLICK, 0, 0);
}

void Viewer::SelectRows(int first, int last) const
{
    const RemoteBuffer buffer(process_.get(), sizeof(LVITEMW));
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = 0;
    buffer.Write(&item, sizeof item);
    // Index -1 addresses all items: with both bits in the mask and a state of 0, the old selection
    // and focus go first.
    SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(buffer.Address()));
    // Both ends are included. SelectRows(0, 1) selects rows 0 and 1 and puts the focus on row 0.
    for (int row = first; row <= last; ++row) {
        item.state = LVIS_SELECTED | (row == first ? LVIS_FOCUSED : 0);
        buffer.Write(&item, sizeof item);
        SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(buffer.Address()));
    }
}

void Viewer::ShowRow(int row) const
{
    SendMessageW(list_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

void Viewer::Activate() const
{
    SetForegroundWindow(window_);
    WaitUntil([&] { return GetForegroundWindow() == window_; });
}

HWND Viewer::FocusedControl() const
{
    // GetFocus would tell only of the calling thread's windows; this asks the viewer's thread. If
    // the call fails, the zeroed structure gives null.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &info);
    return info.hwndFocus;
}

HWND Viewer::Dialog() const
{
    // #32770 is the system's window class for dialogs. One that exists but is not visible counts
    // as none.
    const HWND dialog = FindTopLevelWindow(GetProcessId(process_.get()), L"#32770");
    return dialog != nullptr && IsWindowVisible(dialog) ? dialog : nullptr;
}

void PressKeys(std::initializer_list<WORD> modifiers, WORD key)
{
    std::vector<INPUT> inputs;
    const auto add = [&](WORD code, DWORD flags) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = code;
        input.ki.dwFlags = flags;
        inputs.push_back(input);
    };
    for (const WORD modifier : modifiers) {
        add(modifier, 0);
    }
    // These keys share their codes with the numeric keypad; the flag marks the separate ones, and
    // the release must carry it like the press.
    const bool extended = key == VK_END || key == VK_HOME || key == VK_PRIOR || key == VK_NEXT;
    add(key, extended ? KEYEVENTF_EXTENDEDKEY : 0);
    add(key, KEYEVENTF_KEYUP | (extended ? KEYEVENTF_EXTENDEDKEY : 0));
    // Released in reverse, as fingers would: Ctrl down, S down, S up, Ctrl up.
    for (auto modifier = std::rbegin(modifiers); modifier != std::rend(modifiers); ++modifier) {
        add(*modifier, KEYEVENTF_KEYUP);
    }
    SendInputs(inputs);
}

void TypeText(const std::wstring& text)
{
    std::vector<INPUT> inputs;
    for (const wchar_t character : text) {
        for (const DWORD flags : {DWORD{KEYEVENTF_UNICODE}, DWORD{KEYEVENTF_UNICODE | KEYEVENTF_KEYUP}}) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            // With KEYEVENTF_UNICODE the scan code carries the UTF-16 unit and the virtual key
            // stays 0, so Japanese names can be typed under any keyboard layout.
            input.ki.wScan = character;
            input.ki.dwFlags = flags;
            inputs.push_back(input);
        }
    }
    SendInputs(inputs);
}

std::wstring ClipboardText()
{
    // Fails while another program has the clipboard open; the result is then the same as for no
    // text, so callers poll.
    if (!OpenClipboard(nullptr)) {
        return {};
    }
    std::wstring text;
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* characters = static_cast<const wchar_t*>(GlobalLock(data))) {
            // The handle stays the clipboard's own: its text is copied before the clipboard
            // closes, and it is not freed.
            text = characters;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

std::wstring AppDataFolder()
{
    return GetSpecialFolder(CSIDL_APPDATA);
}

std::wstring SettingsPath()
{
    return AppDataFolder() + L"\\VigiloView.ini";
}

std::string Sjis(const std::wstring& text)
{
    // The first call only measures the bytes, the second writes them. 表 is one character but two
    // bytes, so text.size() would be too small. The explicit length leaves the terminator out.
    const int size
        = WideCharToMultiByte(932, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(932, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}
