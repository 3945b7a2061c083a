#pragma once

#include "DesktopProbe.h"
#include "FileText.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

// One running VigiloView.exe, driven as a user would: its window, its list
// read row by row as the list shows it, its status bar, its filter and its
// keys. The list and the status bar keep their texts in the viewer's
// process: they are read through a buffer made there.
class Viewer {
public:
    // Started with these command-line arguments (each quoted); none opens
    // the monitor's own log.
    explicit Viewer(const std::vector<std::wstring>& arguments = {});
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    ~Viewer();

    static std::wstring ExePath();

    HWND Window() const { return window_; }
    HWND List() const { return list_; }
    HANDLE Process() const { return process_.get(); }
    // The control a label names (the next control after it), or one by its caption.
    HWND ControlAfterLabel(const std::wstring& label) const;
    HWND ControlByCaption(const std::wstring& caption) const;

    int RowCount() const;
    int TopRow() const;
    int RowsPerPage() const;
    // The newest row is on the screen.
    bool NewestRowShown() const;
    std::wstring Text(int row, int column) const;
    // Every column of a row, tab-separated, as the list shows it.
    std::wstring RowText(int row) const;
    std::wstring StatusText(int part) const;

    // Waits until the list holds `count` rows and the newest one's text came.
    bool WaitForRows(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Types into the filter's box as a paste would (the box tells the change).
    void SetFilterText(const std::wstring& text) const;
    // Types the names into their box, one a line, in place of what it held.
    void SetHiddenNames(const std::vector<std::wstring>& names) const;
    void ClickCheckBox(const std::wstring& caption) const;
    void SelectRows(int first, int last) const;
    void ShowRow(int row) const;

    // Brings the window to the front, as a click on its title would.
    void Activate() const;
    HWND FocusedControl() const;
    // The top-level dialog the viewer shows (a file dialog, a message box), or null.
    HWND Dialog() const;

private:
    UniqueKernelHandle process_;
    HWND window_ = nullptr;
    HWND list_ = nullptr;
    HWND status_ = nullptr;
};

// Keys typed into the foreground window: the modifiers held, the key
// pressed and let go; text typed as Unicode characters.
void PressKeys(std::initializer_list<WORD> modifiers, WORD key);
void TypeText(const std::wstring& text);

// The clipboard's Unicode text, empty when it holds none.
std::wstring ClipboardText();

// The user's application-data folder and the viewer's settings file in it.
std::wstring AppDataFolder();
std::wstring SettingsPath();

// Shift-JIS bytes of a text, as the monitor writes them.
std::string Sjis(const std::wstring& text);
