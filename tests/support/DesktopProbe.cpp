/*
 * Starts programs and examines their windows from outside, with time limits on the waits. The two
 * find functions hand a search record on their own stack to an enumeration callback, which stores
 * the first match and returns FALSE to stop. They look only once, so a window that is yet to
 * appear needs WaitUntil around them. AnswerSampler measures on a thread of its own from
 * construction until Stop.
 */
#include "DesktopProbe.h"

#include "Win32Error.h"

#include <algorithm>
#include <thread>

namespace {

struct ChildSearch {
    std::wstring caption;
    const wchar_t* className;
    HWND found;
};

// A given class name decides alone, ignoring case, and the caption is not looked at; only with a
// null class must the caption match exactly. Captions are cut at 255 characters, so a longer one
// cannot match.
BOOL CALLBACK MatchChild(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<ChildSearch*>(parameter);
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if ((search->className == nullptr && search->caption == text)
        || (search->className != nullptr && _wcsicmp(className, search->className) == 0)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

struct TopLevelSearch {
    DWORD processId;
    const wchar_t* className;
    const wchar_t* title;
    HWND found;
};

// Unlike MatchChild, this compares the class with case and needs a non-null one; a null title
// accepts any window of that process and class.
BOOL CALLBACK MatchTopLevel(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<TopLevelSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    if (owner == search->processId && std::wstring(className) == search->className
        && (search->title == nullptr || std::wstring(title) == search->title)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

std::wstring WinePathOf(const wchar_t* unixPath)
{
    // `/tmp/a` becomes `Z:\tmp\a`, while `C:/x` keeps its drive and becomes `C:\x`. Testing the
    // first character keeps an empty string from being read past its end.
    const bool hasDrive = unixPath[0] != L'\0' && unixPath[1] == L':';
    std::wstring path = hasDrive ? std::wstring(unixPath) : std::wstring(L"Z:") + unixPath;
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path;
}

UniqueKernelHandle StartProgram(const std::wstring& commandLine, const std::wstring& folder)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    std::wstring mutableLine = commandLine;
    // With no application name the program is taken from the command line, so a path with spaces
    // needs quotes. An empty folder means the caller's current one.
    CheckWin32(CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                   folder.empty() ? nullptr : folder.c_str(), &startup, &created),
        "CreateProcessW");
    CloseHandle(created.hThread);
    return UniqueKernelHandle(created.hProcess);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the clock, so the condition runs at least once even with a limit of zero.
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

DWORD WaitForExit(HANDLE process, std::chrono::milliseconds limit)
{
    WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    // After a time-out the result is STILL_ACTIVE (259), so a program that exits with 259 looks as
    // if it were still running.
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process, &code);
    return code;
}

HWND FindTopLevelWindow(DWORD processId, const wchar_t* className, const wchar_t* title)
{
    TopLevelSearch search{processId, className, title, nullptr};
    EnumWindows(&MatchTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring MessageBoxText(HWND box)
{
    wchar_t text[512] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 512);
    return text;
}

bool Answers(HWND window, std::chrono::milliseconds limit)
{
    DWORD_PTR answer = 0;
    // WM_NULL asks nothing of the window, so only its ability to answer counts. Zero means a
    // time-out or a failed send, such as to a destroyed window.
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, static_cast<UINT>(limit.count()), &answer) != 0;
}

// The thread starts inside the initializer list, so the members Run uses must be declared before
// `thread_`.
AnswerSampler::AnswerSampler(HWND window, std::chrono::milliseconds every)
    : window_(window), every_(every), thread_([this] { Run(); })
{
}

void AnswerSampler::Stop()
{
    // Set before joining, or Run would never end. A sample in progress is finished first, which
    // can take up to 30 s plus the pause; a second call does nothing more.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void AnswerSampler::Run()
{
    while (!stop_) {
        const auto start = std::chrono::steady_clock::now();
        DWORD_PTR result = 0;
        SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result);
        const double waited =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Load and store are separate steps, which is enough as long as Run is the only writer.
        longest_ = std::max(longest_.load(), waited);
        std::this_thread::sleep_for(every_);
    }
}

HWND FindChild(HWND parent, const std::wstring& caption, const wchar_t* className)
{
    ChildSearch search{caption, className, nullptr};
    EnumChildWindows(parent, &MatchChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
