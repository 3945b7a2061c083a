#pragma once

#include "LogModel.h"

#include <windows.h>

#include <vector>

// The picture of activity above the list: for each stretch of time, how many
// processes ran (a pale area) and how many started (dark bars), with the time
// axis labelled in the log's local time. Dragging over it picks a time range,
// which it tells its parent in a WM_NOTIFY of code kRangePicked.
class ActivityStrip {
public:
    static constexpr wchar_t kClassName[] = L"VigiloActivityStrip";
    static constexpr UINT kRangePicked = 1;

    struct RangePicked {
        NMHDR header;
        log_view::LogSeconds from;
        log_view::LogSeconds to;
    };

    // The window makes its strip object itself; the form reaches it with Of.
    static void Register();
    static ActivityStrip* Of(HWND strip) noexcept;

    // How many stretches the strip's width has room for.
    int BucketCount() const noexcept;

    // Shows the buckets of [from, to); an empty list draws the axis only.
    void Show(std::vector<log_view::ActivityBucket> buckets, log_view::LogSeconds from, log_view::LogSeconds to);

    LRESULT Receive(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    void OnPaint();
    void Paint(HDC dc, const RECT& area) const;
    void PaintAxis(HDC dc, const RECT& plot) const;
    void OnButtonDown(int x);
    void OnMouseMove(int x);
    void OnButtonUp(int x);
    log_view::LogSeconds TimeAt(int x) const;
    RECT PlotArea() const;

    HWND window_ = nullptr;
    // The form's font, which the form owns (WM_SETFONT).
    HFONT font_ = nullptr;
    std::vector<log_view::ActivityBucket> buckets_;
    log_view::LogSeconds from_ = 0;
    log_view::LogSeconds to_ = 0;
    bool dragging_ = false;
    int dragStart_ = 0;
    int dragEnd_ = 0;
};
