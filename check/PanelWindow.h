#pragma once

#include "Desktop.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

// Tillaro.exe started from beside the check, driven as a user would: its
// buttons by caption, its message boxes read and answered. Closed with the
// check.
class PanelWindow {
public:
    // Started in `job`. Throws when the panel shows no window with its
    // buttons within 10 s.
    PanelWindow(const std::wstring& exePath, const ProgramJob& job);
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;
    ~PanelWindow();

    HWND Window() const { return window_; }
    HWND Button(const std::wstring& caption) const;
    HWND Lamp() const;

    // Presses a button as a click does, without waiting for its command.
    void Press(const std::wstring& caption) const;
    // The text of a message box the panel shows, once one is up; pressed OK.
    std::optional<std::wstring> AnswerMessageBox() const;

private:
    UniqueKernelHandle process_;
    DWORD processId_ = 0;
    HWND window_ = nullptr;
};

// The panel's captions, full-width spaces included.
inline constexpr wchar_t kStartCaption[] = L"起\u3000動";
inline constexpr wchar_t kStopCaption[] = L"停\u3000止";
inline constexpr wchar_t kPersonalCaption[] = L"パーソナル";
inline constexpr wchar_t kRegisterCaption[] = L"ショートカット登録";
