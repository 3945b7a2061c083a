#pragma once

#include "UniqueHandle.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// What the Wine tests look at from outside the programs they drive.

// A file of the build by the path CMake gave it: a Unix path as Wine shows it
// on drive Z:, a Windows path (a build on Windows itself) as it is.
std::wstring WinePathOf(const wchar_t* unixPath);

// Starts a program from a command line (the program quoted where its path
// has blanks) in a folder (empty: this process's); raises when it cannot.
UniqueKernelHandle StartProgram(const std::wstring& commandLine, const std::wstring& folder = {});

// Polls until the condition holds or the generous limit passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Exit code of a process once it has ended, or STILL_ACTIVE after the limit.
DWORD WaitForExit(HANDLE process, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A top-level window of the process with that class and, when one is given, that title.
HWND FindTopLevelWindow(DWORD processId, const wchar_t* className, const wchar_t* title = nullptr);

// A child window, at any depth, with that caption (className null) or of
// that class (compared without case, as Windows compares class names).
HWND FindChild(HWND parent, const std::wstring& caption, const wchar_t* className);

// The text of a message box (kept in its static control 0xFFFF).
std::wstring MessageBoxText(HWND box);

// Whether the window's thread takes a sent WM_NULL within the limit: it is
// dispatching messages, not stuck in a command or a loop.
bool Answers(HWND window, std::chrono::milliseconds limit);

// The longest wait for a window to answer WM_NULL, sampled on a thread of its
// own from construction until Stop, a sample at every `every`.
class AnswerSampler {
public:
    explicit AnswerSampler(HWND window, std::chrono::milliseconds every = std::chrono::milliseconds(100));
    AnswerSampler(const AnswerSampler&) = delete;
    AnswerSampler& operator=(const AnswerSampler&) = delete;
    ~AnswerSampler() { Stop(); }

    void Stop();
    double LongestMilliseconds() const { return longest_; }

private:
    void Run();

    HWND window_;
    std::chrono::milliseconds every_;
    std::atomic<bool> stop_{false};
    std::atomic<double> longest_{0};
    std::thread thread_;
};
