#pragma once

#include "DesignedForm.h"

#include <optional>

// The control panel's window. The names are the design's own: T…F for the
// form class and ButtonNClick for its handlers, as the rest of the team and
// the documents know them.
class TTillaroF : public DesignedForm {
public:
    TTillaroF();

    // Start, stop and startup registration, one command per button.
    void Button1Click();
    void Button2Click();
    void Button3Click();

    // Paints the status lamp: a filled square with a one-pixel black outline.
    void PaintLamp(COLORREF colour);

protected:
    WindowSpec Spec() const override;
    void FormCreate() override;
    void FormRescaled() override;
    void OnCommand(WORD code, int id, HWND control) override;
    void OnTimer(UINT_PTR id) override;

private:
    // Looks at the lock and, when what it says changed, shows it: the lamp's
    // colour, its text (read by screen readers) and its tooltip.
    void RefreshLamp();

    // Whether a monitor ran at the last look; empty before the first.
    std::optional<bool> monitorRunning_;
};
