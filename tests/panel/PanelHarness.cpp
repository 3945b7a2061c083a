/*
 * Sets up and drives real panel and monitor processes for the tests, from outside those processes.
 * PanelFolder lays out the executables, points the monitors at a script through environment
 * variables and cleans up after itself. Panel starts the executable, finds its window and works it
 * with window messages, reading the lamp from screen pixels. Nearly everything happens in another
 * process, so actions are followed by polling with a time limit. The free functions look at the
 * named mutex and the process list, which the whole session shares, so tests must not overlap.
 */
#include "PanelHarness.h"

#include "FileText.h"
#include "ScriptFeed.h"
#include "SpecialFolder.h"
#include "Win32Error.h"

#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <stdexcept>

namespace {

// The click is posted, not sent, so that a box slow to answer cannot block the test; the wait then
// lets the box go before the caller carries on.
void DismissMessageBox(HWND box)
{
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    WaitUntil([&] { return !IsWindow(box); }, std::chrono::seconds(10));
}

}  // namespace

COLORREF ScreenPixel(HWND window, POINT at)
{
    // Turns the client position into a screen position in place; the parameter is a copy, so the
    // caller's point stays as it was. The pixel comes from the whole screen, so a window lying
    // over this one would be read instead.
    ClientToScreen(window, &at);
    const HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, at.x, at.y);
    ReleaseDC(nullptr, screen);
    return colour;
}

PanelFolder::PanelFolder(const std::wstring& tag, Monitor monitor)
{
    folder_ = TempPathFor(L"panel-" + tag) + L"\\";
    CreateDirectoryW(folder_.c_str(), nullptr);
    folders_.push_back(folder_);
    CheckWin32(CopyFileW(WinePathOf(PANEL_EXE_UNIX_PATH).c_str(), PanelPath().c_str(), FALSE), "CopyFileW");
    files_.push_back(PanelPath());
    if (monitor == Monitor::Real) {
        CheckWin32(CopyFileW(WinePathOf(MONITOR_EXE_UNIX_PATH).c_str(), MonitorPath().c_str(), FALSE), "CopyFileW");
    } else if (monitor == Monitor::SlowToGo) {
        CheckWin32(CopyFileW(WinePathOf(SLOW_MONITOR_EXE_UNIX_PATH).c_str(), MonitorPath().c_str(), FALSE), "CopyFileW");
    } else if (monitor == Monitor::NotAProgram) {
        AppendFileText(MonitorPath(), "This is a note, not a program.\r\n");
    }
    // Listed even when no monitor was put there; deleting a file that does not exist merely fails
    // in the destructor.
    files_.push_back(MonitorPath());
    // The monitors these panels start follow a script of their own and make
    // no events unless a test feeds some.
    scriptPath_ = folder_ + L"script.txt";
    recordPath_ = folder_ + L"record.txt";
    // A script left by an earlier run would keep its old lines, since the next call only appends.
    DeleteFileW(scriptPath_.c_str());
    AppendFileText(scriptPath_, "");
    files_.push_back(scriptPath_);
    files_.push_back(recordPath_);
    // Child processes inherit the environment as it is when they start, so both variables must be
    // set before any panel or monitor is launched.
    SetEnvironmentVariableW(L"WMI_STANDIN_SCRIPT", scriptPath_.c_str());
    SetEnvironmentVariableW(L"WMI_STANDIN_RECORD", recordPath_.c_str());
    DeleteFileW(LogPath().c_str());
}

PanelFolder::~PanelFolder()
{
    // Windows does not delete the executable of a running process, so the processes are ended and
    // waited for before the files go.
    for (const UniqueKernelHandle& process : processes_) {
        TerminateProcess(process.get(), 0);
        WaitForSingleObject(process.get(), 5000);
    }
    // Monitors that panels started are ended here too, so that the next test
    // finds the lock free.
    EndMonitors();
    for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
        DeleteFileW(file->c_str());
    }
    // Goes backwards because a subfolder is listed after the folder that holds it, and
    // RemoveDirectoryW removes only empty folders.
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
        RemoveDirectoryW(folder->c_str());
    }
    DeleteFileW(LogPath().c_str());
}

std::wstring PanelFolder::LogPath()
{
    return GetSpecialFolder(CSIDL_APPDATA) + L"\\Vigilo.log";
}

std::string PanelFolder::LogBytes() const
{
    return ReadFileText(LogPath());
}

void PanelFolder::Feed(const std::string& lines) const
{
    FeedScript(scriptPath_, lines);
}

std::wstring PanelFolder::PlaceLookAlike(const std::wstring& relativePath)
{
    const std::wstring path = folder_ + relativePath;
    // For "copy\\vigilo.EXE" the last backslash is at index 4, so the subfolder is "copy".
    // CreateDirectoryW makes one level only: a path may name one new subfolder, not a chain of
    // them.
    const size_t slash = relativePath.rfind(L'\\');
    if (slash != std::wstring::npos) {
        const std::wstring subfolder = folder_ + relativePath.substr(0, slash);
        CreateDirectoryW(subfolder.c_str(), nullptr);
        folders_.push_back(subfolder);
    }
    CheckWin32(CopyFileW(WinePathOf(SLEEPER_EXE_UNIX_PATH).c_str(), path.c_str(), FALSE), "CopyFileW");
    files_.push_back(path);
    return path;
}

HANDLE PanelFolder::StartLookAlike(const std::wstring& relativePath)
{
    return Launch(PlaceLookAlike(relativePath), L" 60000");
}

HANDLE PanelFolder::StartMonitor()
{
    const HANDLE process = Launch(MonitorPath(), L"");
    WaitForInputIdle(process, 20000);
    return process;
}

HANDLE PanelFolder::Launch(const std::wstring& exe, const std::wstring& arguments)
{
    // The list owns the process handle; callers get a borrowed one that is valid while the
    // PanelFolder lives and that they must not close.
    processes_.push_back(StartProgram(L"\"" + exe + L"\"" + arguments, folder_));
    return processes_.back().get();
}

Panel::Panel(const PanelFolder& folder) : Panel(folder.PanelPath())
{
}

Panel::Panel(const std::wstring& exePath, const std::wstring& currentDirectory)
{
    // The default directory is the path up to and including its last backslash. Without a
    // backslash, npos + 1 wraps to 0 and the directory is an empty string.
    process_ = StartProgram(L"\"" + exePath + L"\"",
        currentDirectory.empty() ? exePath.substr(0, exePath.rfind(L'\\') + 1) : currentDirectory);
    processId_ = GetProcessId(process_.get());
    // The controls come after the window; a loaded machine may show the one
    // without the other for a moment.
    if (!WaitUntil([&] {
            window_ = FindTopLevelWindow(processId_, L"TTillaroF");
            return window_ != nullptr && ::ControlByCaption(window_, L"起\u3000動") != nullptr;
        })) {
        throw std::runtime_error("the panel showed no window with its buttons");
    }
    WaitForInputIdle(process_.get(), 20000);
}

Panel::~Panel()
{
    // An open box is dismissed first, so that WM_CLOSE meets a panel that is no longer inside the
    // box's modal loop. A panel that has not ended after ten seconds is terminated, so none stays
    // behind for the next test.
    if (const HWND box = MessageBox()) {
        DismissMessageBox(box);
    }
    PostMessageW(window_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0) {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 5000);
    }
}

HWND Panel::ControlByCaption(const std::wstring& caption) const
{
    return ::ControlByCaption(window_, caption);
}

HWND Panel::Lamp() const
{
    return LampOf(window_);
}

void Panel::MoveTo(int left, int top) const
{
    SetWindowPos(window_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    WaitUntil([&] {
        RECT at;
        GetWindowRect(window_, &at);
        return at.left == left && at.top == top;
    });
}

void Panel::Click(const std::wstring& caption) const
{
    const HWND button = ControlByCaption(caption);
    if (button == nullptr) {
        throw std::runtime_error("no such button");
    }
    // Posted, because a sent click would return only after the button's handler, which may be
    // showing a message box that the test has yet to answer.
    PostMessageW(button, BM_CLICK, 0, 0);
}

HWND Panel::MessageBox() const
{
    const HWND box = FindTopLevelWindow(processId_, L"#32770");
    // #32770 is the system's dialog class. A box that exists but is not yet visible counts as
    // none, so callers do not act on it too early.
    return box != nullptr && IsWindowVisible(box) ? box : nullptr;
}

HWND Panel::WaitForMessageBox(std::chrono::milliseconds limit) const
{
    HWND box = nullptr;
    // The condition stores each look's result in box, so after a timeout it holds null from the
    // last look.
    WaitUntil([&] { return (box = MessageBox()) != nullptr; }, limit);
    return box;
}

std::optional<Panel::BoxContents> Panel::AnswerMessageBox(std::chrono::milliseconds limit) const
{
    const HWND box = WaitForMessageBox(limit);
    if (box == nullptr) {
        return std::nullopt;
    }
    wchar_t caption[128] = {};
    GetWindowTextW(box, caption, 128);
    // Wine's message box shows its icon in the static control 0x440.
    const bool icon = SendDlgItemMessageW(box, 0x440, STM_GETICON, 0, 0) != 0;
    BoxContents contents{caption, MessageBoxText(box), icon};
    DismissMessageBox(box);
    return contents;
}

COLORREF Panel::LampCentre() const
{
    RECT client;
    // A client rectangle starts at 0, 0, so right and bottom are its width and height: a lamp of
    // 40 by 40 is read at 20, 20.
    GetClientRect(Lamp(), &client);
    return ScreenPixel(Lamp(), POINT{client.right / 2, client.bottom / 2});
}

COLORREF Panel::LampCorner() const
{
    return ScreenPixel(Lamp(), POINT{0, 0});
}

bool Panel::WaitForLamp(COLORREF colour, std::chrono::milliseconds limit) const
{
    return WaitUntil([&] { return LampCentre() == colour; }, limit);
}

std::wstring Panel::LampText() const
{
    wchar_t text[64] = {};
    GetWindowTextW(Lamp(), text, 64);
    return text;
}

namespace {

GUITHREADINFO GuiThreadOf(HWND window)
{
    GUITHREADINFO info{};
    // GetGUIThreadInfo fails unless the size is filled in. After a failure the zeroed structure
    // gives null handles, which callers read as no active window or focus.
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info;
}

}  // namespace

HWND Panel::ActiveWindow() const
{
    return GuiThreadOf(window_).hwndActive;
}

HWND Panel::FocusedControl() const
{
    return GuiThreadOf(window_).hwndFocus;
}

void Panel::Activate() const
{
    SetForegroundWindow(window_);
    WaitUntil([&] { return GetForegroundWindow() == window_; });
}

void PressKey(WORD key, bool shift)
{
    std::vector<INPUT> inputs;
    const auto add = [&](WORD code, DWORD flags) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = code;
        input.ki.dwFlags = flags;
        inputs.push_back(input);
    };
    if (shift) {
        add(VK_SHIFT, 0);
    }
    add(key, 0);
    add(key, KEYEVENTF_KEYUP);
    if (shift) {
        add(VK_SHIFT, KEYEVENTF_KEYUP);
    }
    // One call inserts the events as a block, so no other input gets between them: four events
    // with Shift, two without. Shift's release comes last, or it would stay down for later keys.
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

HeldInstanceLock::HeldInstanceLock() : mutex_(CreateMutexW(nullptr, FALSE, L"Vigilo"))
{
    const DWORD result = WaitForSingleObject(mutex_.get(), 5000);
    // An abandoned mutex has still been acquired; that is the result when its last holder was
    // terminated without releasing it.
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
        throw std::runtime_error("the lock could not be taken");
    }
}

HeldInstanceLock::~HeldInstanceLock()
{
    // Only the owning thread can release a mutex, so this object must be destroyed on the thread
    // that created it.
    ReleaseMutex(mutex_.get());
}

HWND ControlByCaption(HWND form, const std::wstring& caption)
{
    return FindChild(form, caption, nullptr);
}

HWND LampOf(HWND form)
{
    return FindChild(form, L"", L"VigiloImage");
}

bool InstanceLockHeld()
{
    // Waiting needs SYNCHRONIZE and releasing needs MUTEX_MODIFY_STATE. When the mutex does not
    // exist, opening it fails and the answer is false.
    const UniqueKernelHandle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, L"Vigilo"));
    if (!mutex) {
        return false;
    }
    // A zero wait tells at once: a timeout means another thread owns the lock. Success means this
    // probe now owns it and must give it back. A mutex admits its owner again, so the calling
    // thread's own hold does not count here.
    const DWORD result = WaitForSingleObject(mutex.get(), 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        ReleaseMutex(mutex.get());
    }
    return result == WAIT_TIMEOUT;
}

std::vector<DWORD> MonitorProcessIds()
{
    std::vector<DWORD> ids;
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, L"Vigilo.exe") == 0) {
            ids.push_back(entry.th32ProcessID);
        }
    }
    return ids;
}

bool MonitorWindowUp()
{
    const HWND window = FindWindowW(nullptr, L"プロセス起動終了監視");
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    const std::vector<DWORD> monitors = MonitorProcessIds();
    // The title alone is not enough, since another program could show the same one; the window's
    // process must also be named Vigilo.exe.
    return window != nullptr && std::find(monitors.begin(), monitors.end(), owner) != monitors.end();
}

void EndMonitors()
{
    for (const DWORD id : MonitorProcessIds()) {
        const UniqueKernelHandle monitor(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        TerminateProcess(monitor.get(), 0);
        WaitForSingleObject(monitor.get(), 5000);
    }
}
