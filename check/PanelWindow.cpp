/*
 * Starts the panel in the caller's job and drives it through window messages. The constructor
 * returns only once the window, the start button and the lamp can be found, so the other methods
 * begin from a window_ that is set. Buttons and the lamp are looked up anew at each call, and
 * clicks are posted, not sent.
 */
#include "PanelWindow.h"

#include "Desktop.h"
#include "Win32Error.h"

#include <stdexcept>

PanelWindow::PanelWindow(const std::wstring& exePath, const ProgramJob& job)
{
    process_ = StartProgram(exePath, job, &processId_);
    const bool up = WaitUntil(std::chrono::seconds(10), [this] {
        window_ = FindProcessWindow(processId_, L"TTillaroF");
        return window_ != nullptr && Button(kStartCaption) != nullptr && Lamp() != nullptr;
    });
    if (!up) {
        throw std::runtime_error("the panel showed no window with its buttons within 10 s");
    }
    WaitForInputIdle(process_.get(), 10000);
}

PanelWindow::~PanelWindow()
{
    // An open box goes first, since its modal loop would still be running when the close arrives.
    // The process then has 5 s to leave by itself before it is ended.
    AnswerMessageBox();
    PostMessageW(window_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.get(), 5000) != WAIT_OBJECT_0) {
        TerminateProcess(process_.get(), 0);
    }
}

HWND PanelWindow::Button(const std::wstring& caption) const
{
    return FindChildByCaption(window_, caption);
}

HWND PanelWindow::Lamp() const
{
    return FindChildByClass(window_, L"VigiloImage");
}

void PanelWindow::Press(const std::wstring& caption) const
{
    const HWND button = Button(caption);
    if (button == nullptr) {
        throw std::runtime_error("the panel has no button to press");
    }
    // A sent click would return only after the button's handler, and a handler that shows a
    // message box waits for an answer which this same thread has to give through AnswerMessageBox.
    PostMessageW(button, BM_CLICK, 0, 0);
}

std::optional<std::wstring> PanelWindow::AnswerMessageBox() const
{
    const HWND box = FindProcessWindow(processId_, L"#32770");
    if (box == nullptr) {
        return std::nullopt;
    }
    // The box's text is its one static control with text; the icon's static has none.
    std::wstring text;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[16] = {};
        GetClassNameW(child, name, 16);
        if (std::wstring(name) == L"Static" && !WindowText(child).empty()) {
            text = WindowText(child);
        }
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // Keeps the next call from finding the same box again. The text is returned even if the box is
    // still up after 2 s.
    WaitUntil(std::chrono::seconds(2), [box] { return !IsWindow(box); });
    return text;
}
