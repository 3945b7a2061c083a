#pragma once

#include "Controls.h"
#include "Form.h"
#include "Gdi.h"

#include <string>
#include <vector>

// A form built from a stored description: its child controls, made in tab
// order, and design scaling. The font is scaled by the screen's resolution,
// then the client size and every control by the run-time text height against
// the designed 12 pixels; a change of resolution lays everything out anew.
// Controls anchored to the right or bottom follow a form the user resizes.
class DesignedForm : public Form {
public:
    DesignedForm(const FormDesign& design, std::vector<ControlSpec> controls);

    // The child control with the id of its description row, or null.
    HWND Control(int id) const noexcept;

    // Shows the text as the control's tooltip, replacing the one it had.
    void SetToolTip(HWND control, const std::wstring& text);

    // A length of the design (pixels at 96 dots per inch, text height 12) as
    // the form shows it now; the form's font.
    int Scaled(int designPixels) const noexcept;
    HFONT Font() const noexcept;

protected:
    // Runs after the controls were laid out anew (window made, resolution changed).
    virtual void FormRescaled() {}

    // A notification from a child control (WM_COMMAND, also when the control
    // sits in a group box).
    virtual void OnCommand(WORD code, int id, HWND control) = 0;

    void HandleCreated() override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    struct Child {
        ControlSpec spec;
        HWND window;
    };

    const Child* ChildOf(int id) const noexcept;
    void CreateControls();
    bool IsPushButton(int id) const noexcept;
    void OnButtonFocus(HWND button, bool gained);
    void LayOut(UINT dpi);
    void PlaceControls();
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    void SetClientSize(int width, int height);

    FormDesign design_;
    std::vector<Child> children_;
    UniqueFont font_;
    // The font's text height, by which the design is scaled; 0 before the first layout.
    int textHeight_ = 0;
    HWND toolTip_ = nullptr;
};
