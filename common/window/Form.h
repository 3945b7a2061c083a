#pragma once

#include <windows.h>

#include <string>

// A program's form: its handlers run as the window framework runs them. The
// form's own window is made only when it is first needed (CreateHandle), not
// while the form is being created. Its controls keep the keyboard as a
// dialog's do: the focused control is remembered when the form is
// deactivated and gets the focus back when it is activated again (the first
// control in tab order the first time).
class Form {
public:
    Form() = default;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    virtual ~Form();

    // Runs the creation handler. An error that escapes it is shown in the
    // standard error report; the form is then shown as the main form, so
    // that the message loop has something to run.
    void Create();

    // Makes the window (and its controls) if it has none yet, shows it and
    // makes it the application's main form: its close ends the message loop.
    // Once shown, later calls do nothing.
    void Show();

    HWND Window() const noexcept { return window_; }

    // Asks the close-query handler; closes the window when it consents. The
    // main form's close ends the message loop.
    void Close();

protected:
    struct WindowSpec {
        std::wstring caption;
        int left;
        int top;
        int width;
        int height;
        DWORD style;
        DWORD exStyle;
        int showCommand;
        const wchar_t* className;
    };

    virtual WindowSpec Spec() const = 0;
    virtual void FormCreate() {}
    virtual void FormShow() {}
    virtual void FormCloseQuery(bool& canClose) { (void)canClose; }

    // Runs once the form's window exists, before it is shown.
    virtual void HandleCreated() {}

    // A timer of the form's window (SetTimer with the form's window) went off.
    virtual void OnTimer(UINT_PTR id) { (void)id; }

    // Messages a form handles itself; the rest go to the default processing.
    virtual bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // One of the program's own messages, owned by the form while it is on
    // the screen, so that the form is active again once the box is closed.
    void ShowMessage(const std::wstring& text) const;

    // Runs the close query; true when the form may close.
    bool CloseQuery();

    void CreateHandle();

private:
    LRESULT Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The owner of the form's boxes: its window while shown and not
    // minimized (a minimized owner would hide them), otherwise none.
    HWND BoxOwner() const noexcept;
    void OnActivate(WORD state, bool minimized);
    void RestoreFocus();
    void OnNextControl(WPARAM target, bool targetIsWindow);

    HWND window_ = nullptr;
    // The control that had the focus when the form was last deactivated.
    HWND focus_ = nullptr;
    bool isMain_ = false;
};
