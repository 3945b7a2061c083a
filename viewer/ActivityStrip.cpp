/*
 * Draws a strip of activity over time, with bars for the programs running and started in each
 * bucket and a labelled time axis below, and lets the user drag out a range of it. Show stores the
 * buckets and their span and asks for a repaint; OnPaint draws from that state into a bitmap and
 * copies it to the screen. PlotArea is worked out afresh from the window's size, and both painting
 * and TimeAt go by it, so a drag picks the times that are drawn under it. The finished drag goes
 * to the parent as a WM_NOTIFY. Register must run before such a window is created.
 */
#include "ActivityStrip.h"

#include "Gdi.h"
#include "NumberText.h"
#include "WindowClass.h"
#include "WindowObject.h"

#include <windowsx.h>

#include <algorithm>
#include <cstdlib>

namespace {

using log_view::LogSeconds;

constexpr COLORREF kBackground = RGB(255, 255, 255);
constexpr COLORREF kRunning = RGB(190, 215, 240);
constexpr COLORREF kStarted = RGB(30, 80, 160);
constexpr COLORREF kAxis = RGB(96, 96, 96);
constexpr COLORREF kPicked = RGB(255, 200, 0);
// Room for the axis's labels below the plot, and a label's least distance
// to the next, in pixels at 96 dots per inch.
constexpr int kAxisHeight = 16;
// Both widths are scaled to the screen's resolution before use; this one limits the number of
// ticks, the next the number of buckets.
constexpr int kLabelSpacing = 110;
constexpr int kBucketWidth = 4;

constexpr LogSeconds kMinute = 60;
constexpr LogSeconds kHour = 60 * kMinute;
constexpr LogSeconds kDay = 24 * kHour;

// Steps of the axis below a month, in seconds; counted from 2000-01-01 00:00,
// so that each falls on a whole minute, hour or day.
constexpr LogSeconds kSteps[] = {kMinute, 5 * kMinute, 15 * kMinute, 30 * kMinute, kHour, 3 * kHour, 6 * kHour,
    12 * kHour, kDay, 7 * kDay};
// Longer steps go by the calendar's months.
constexpr int kMonthSteps[] = {1, 3, 6, 12, 60, 120};

// At 144 dots per inch, 16 pixels become 24.
int ScaledPixels(HWND window, int pixels)
{
    const WindowDc dc(window);
    return MulDiv(pixels, GetDeviceCaps(dc.get(), LOGPIXELSY), 96);
}

// A tick below a day names its day only where the day changes (and at the first).
std::wstring Label(LogSeconds time, LogSeconds step, bool newDay)
{
    using number_text::Decimal;
    const log_view::CivilTime civil = log_view::ToCivil(time);
    const std::wstring clock = Decimal(civil.hour, 2) + L":" + Decimal(civil.minute, 2);
    // Below a day: "01/31 09:00" at a new day, "09:00" otherwise.
    if (step < kDay) {
        return newDay ? Decimal(civil.month, 2) + L"/" + Decimal(civil.day, 2) + L" " + clock : clock;
    }
    const std::wstring month = Decimal(civil.year, 4) + L"/" + Decimal(civil.month, 2);
    // The steps in seconds go up to 7 days and show the full date; the month steps count at least
    // 30 days and show year and month.
    return step < 28 * kDay ? month + L"/" + Decimal(civil.day, 2) : month;
}

// The ticks of the axis between from and to, at most `most` of them.
std::vector<std::pair<LogSeconds, LogSeconds>> Ticks(LogSeconds from, LogSeconds to, int most)
{
    std::vector<std::pair<LogSeconds, LogSeconds>> ticks;
    const LogSeconds span = to - from;
    // No span or no room gives no ticks; the divisions and loops below rely on both being
    // positive.
    if (span <= 0 || most <= 0) {
        return ticks;
    }
    for (const LogSeconds step : kSteps) {
        // The first step that fits is the finest. For a span of a day and most = 7, three hours
        // give 8 and are passed over; six hours give 4 and are taken.
        if (span / step <= most) {
            // The first multiple of the step at or after from: 100 with a step of 60 gives 120.
            // For a negative from, the division already rounds towards zero, that is upwards: -100
            // gives -60, so nothing is added.
            for (LogSeconds tick = (from / step + (from % step > 0 ? 1 : 0)) * step; tick < to; tick += step) {
                ticks.emplace_back(tick, step);
            }
            return ticks;
        }
    }
    for (const int months : kMonthSteps) {
        // Months count as 30 days for the choice alone. For 365 days and most = 7, one month gives
        // 12 and is passed over; three months give 4.
        if (span / (months * 30 * kDay) > most) {
            continue;
        }
        log_view::CivilTime civil = log_view::ToCivil(from);
        // Starts at the first of from's month, which may lie before from; such a tick is skipped
        // below, but the count of months goes on from it.
        civil = {civil.year, civil.month, 1, 0, 0, 0};
        for (;;) {
            const LogSeconds tick = log_view::FromCivil(civil);
            if (tick >= to) {
                break;
            }
            if (tick >= from) {
                ticks.emplace_back(tick, months * 30 * kDay);
            }
            // Months are counted from 0 here, so that the year carries over: November plus 3 is 10
            // + 3 = 13, hence one year on and month 13 % 12 + 1 = 2.
            const int month = civil.month - 1 + months;
            civil.year += month / 12;
            civil.month = month % 12 + 1;
        }
        return ticks;
    }
    // The span is too long even for ten-year steps: the axis stays without ticks.
    return ticks;
}

}  // namespace

void ActivityStrip::Register()
{
    // The style has no redraw flags and the class no background brush; Receive makes up for both,
    // in WM_SIZE and WM_ERASEBKGND.
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc
        = &window_object::Procedure<ActivityStrip, &ActivityStrip::Receive, window_object::Owner::Window>;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
    windowClass.lpszClassName = kClassName;
    RegisterWindowClassOnce(windowClass);
}

ActivityStrip* ActivityStrip::Of(HWND strip) noexcept
{
    return window_object::Of<ActivityStrip>(strip);
}

RECT ActivityStrip::PlotArea() const
{
    RECT area;
    GetClientRect(window_, &area);
    InflateRect(&area, -1, -1);
    // Where the strip is lower than the axis needs, the plot becomes empty instead of turning
    // upside down.
    area.bottom = std::max(area.top, area.bottom - ScaledPixels(window_, kAxisHeight));
    return area;
}

int ActivityStrip::BucketCount() const noexcept
{
    RECT area;
    GetClientRect(window_, &area);
    // How many buckets are worth asking for at the present width: 800 pixels give 200 at 96 dots
    // per inch. At least 1, even for a window without width.
    return std::max(1, static_cast<int>(area.right / ScaledPixels(window_, kBucketWidth)));
}

void ActivityStrip::Show(std::vector<log_view::ActivityBucket> buckets, LogSeconds from, LogSeconds to)
{
    buckets_ = std::move(buckets);
    from_ = from;
    to_ = to;
    InvalidateRect(window_, nullptr, FALSE);
}

LogSeconds ActivityStrip::TimeAt(int x) const
{
    const RECT plot = PlotArea();
    const int width = std::max(1, static_cast<int>(plot.right - plot.left));
    // A drag may end outside the plot; it then counts as its nearest edge. For a span of 1000 to
    // 2000 on 200 pixels, pixel 50 gives 1250.
    const int within = std::clamp(x - static_cast<int>(plot.left), 0, width);
    return from_ + static_cast<LogSeconds>(static_cast<double>(to_ - from_) * within / width);
}

// Drawn into a bitmap first: a strip that follows a growing log repaints
// often, and would flicker drawn straight onto the screen.
void ActivityStrip::OnPaint()
{
    PAINTSTRUCT paint;
    const HDC screen = BeginPaint(window_, &paint);
    RECT area;
    GetClientRect(window_, &area);
    const UniqueMemoryDc memory(CreateCompatibleDC(screen));
    // Made to match the screen: a new memory context holds a monochrome bitmap, and one made to
    // match that would lose the colours. The size is kept at 1 or more for an empty window.
    const UniqueBitmap bitmap(CreateCompatibleBitmap(screen, std::max(1L, area.right), std::max(1L, area.bottom)));
    if (memory && bitmap) {
        // In a scope of its own, so that the selection ends before the bitmap and its context are
        // destroyed.
        const SelectedObject selectedBitmap(memory.get(), bitmap.get());
        Paint(memory.get(), area);
        BitBlt(screen, 0, 0, area.right, area.bottom, memory.get(), 0, 0, SRCCOPY);
    }
    // Runs even if the bitmap could not be made; a window left unvalidated would be sent WM_PAINT
    // again and again.
    EndPaint(window_, &paint);
}

void ActivityStrip::Paint(HDC dc, const RECT& area) const
{
    const UniqueBrush background(CreateSolidBrush(kBackground));
    FillRect(dc, &area, background.get());
    FrameRect(dc, &area, GetSysColorBrush(COLOR_BTNSHADOW));
    const RECT plot = PlotArea();
    const int plotWidth = plot.right - plot.left;
    const int plotHeight = plot.bottom - plot.top;
    if (!buckets_.empty() && plotWidth > 0 && plotHeight > 0) {
        // Both start at 1, since they divide below and the counts may all be 0.
        std::uint32_t mostRunning = 1;
        std::uint32_t mostStarted = 1;
        for (const log_view::ActivityBucket& bucket : buckets_) {
            mostRunning = std::max(mostRunning, bucket.running);
            mostStarted = std::max(mostStarted, bucket.started);
        }
        const UniqueBrush running(CreateSolidBrush(kRunning));
        const UniqueBrush started(CreateSolidBrush(kStarted));
        const int count = static_cast<int>(buckets_.size());
        for (int i = 0; i < count; ++i) {
            // A bar's right edge is computed like the next one's left, so rounding leaves no gaps:
            // three buckets on 100 pixels have edges at 0, 33, 67 and 100. With more buckets than
            // pixels, a bar is still one pixel wide.
            const int left = plot.left + MulDiv(i, plotWidth, count);
            const int right = std::max(left + 1, static_cast<int>(plot.left + MulDiv(i + 1, plotWidth, count)));
            const log_view::ActivityBucket& bucket = buckets_[static_cast<size_t>(i)];
            const RECT runningBar{left, plot.bottom - MulDiv(static_cast<int>(bucket.running), plotHeight,
                                                 static_cast<int>(mostRunning)),
                right, plot.bottom};
            FillRect(dc, &runningBar, running.get());
            if (bucket.started > 0) {
                // Scaled to its own maximum, not to that of the running bars, so the two heights
                // cannot be compared; the legend names both maxima. At least one pixel, so that 1
                // start against a maximum of 200 still shows.
                const int height = std::max(1, MulDiv(static_cast<int>(bucket.started), plotHeight,
                                                   static_cast<int>(mostStarted)));
                // The middle half of the running bar: of 8 pixels, 2 are left free on each side.
                const RECT startedBar{left + (right - left) / 4, plot.bottom - height,
                    std::max(left + (right - left) / 4 + 1, right - (right - left) / 4), plot.bottom};
                FillRect(dc, &startedBar, started.get());
            }
        }
        const std::wstring legend = L"実行中 最大 " + number_text::Decimal(mostRunning) + L" / 起動 最大 "
            + number_text::Decimal(mostStarted);
        const SelectedObject font(dc, font_);
        // On white, so that the bars behind do not run through the text.
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, kBackground);
        SetTextColor(dc, kAxis);
        RECT legendArea = plot;
        InflateRect(&legendArea, -4, -2);
        DrawTextW(dc, legend.c_str(), -1, &legendArea, DT_RIGHT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    }
    PaintAxis(dc, plot);
    if (dragging_) {
        // The drag may run leftwards, hence min and max; a rectangle's right edge is not drawn,
        // hence the + 1.
        const RECT picked{std::min(dragStart_, dragEnd_), plot.top, std::max(dragStart_, dragEnd_) + 1, plot.bottom};
        const UniqueBrush brush(CreateSolidBrush(kPicked));
        FrameRect(dc, &picked, brush.get());
    }
}

void ActivityStrip::PaintAxis(HDC dc, const RECT& plot) const
{
    const int plotWidth = plot.right - plot.left;
    // The position of a tick is divided by the span, which must not be 0.
    if (to_ <= from_ || plotWidth <= 0) {
        return;
    }
    const SelectedObject font(dc, font_);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kAxis);
    const UniqueBrush axis(CreateSolidBrush(kAxis));
    // 880 pixels have room for 8 labels at 96 dots per inch; a narrow strip still asks for one.
    const int most = std::max(1, plotWidth / ScaledPixels(window_, kLabelSpacing));
    // No day has this number, so the first label names its day.
    int lastDay = -1;
    for (const auto& [tick, step] : Ticks(from_, to_, most)) {
        const int x = plot.left + static_cast<int>(static_cast<double>(tick - from_) * plotWidth / (to_ - from_));
        const RECT mark{x, plot.bottom, x + 1, plot.bottom + 3};
        FillRect(dc, &mark, axis.get());
        // The day of the month is enough to notice a change: where the flag matters, ticks lie
        // less than a day apart and cannot skip to the same number in another month.
        const int day = log_view::ToCivil(tick).day;
        const std::wstring label = Label(tick, step, day != lastDay);
        lastDay = day;
        TextOutW(dc, x + 2, plot.bottom + 1, label.c_str(), static_cast<int>(label.size()));
    }
}

void ActivityStrip::OnButtonDown(int x)
{
    if (to_ <= from_) {
        return;
    }
    dragging_ = true;
    dragStart_ = dragEnd_ = x;
    // With the mouse captured, moves and the release arrive even when the pointer has left the
    // strip.
    SetCapture(window_);
}

void ActivityStrip::OnMouseMove(int x)
{
    if (dragging_) {
        dragEnd_ = x;
        InvalidateRect(window_, nullptr, FALSE);
    }
}

// A click without a drag picks nothing.
void ActivityStrip::OnButtonUp(int x)
{
    if (!dragging_) {
        return;
    }
    // Cleared before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED back
    // to this window.
    dragging_ = false;
    ReleaseCapture();
    InvalidateRect(window_, nullptr, FALSE);
    const LogSeconds first = TimeAt(std::min(dragStart_, x));
    const LogSeconds last = TimeAt(std::max(dragStart_, x));
    // Under 3 pixels counts as a click. The times can also be equal after a longer drag: both ends
    // beyond the same edge, or several pixels to one second.
    if (std::abs(x - dragStart_) < 3 || last <= first) {
        return;
    }
    RangePicked picked{};
    picked.header.hwndFrom = window_;
    picked.header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(window_));
    picked.header.code = kRangePicked;
    picked.from = first;
    picked.to = last;
    // Sent, not posted: the structure lives on this stack, so the parent must take the times out
    // before it returns.
    SendMessageW(GetParent(window_), WM_NOTIFY, picked.header.idFrom, reinterpret_cast<LPARAM>(&picked));
}

LRESULT ActivityStrip::Receive(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
        // The other handlers work on window_, so it is set by this early message. The break lets
        // DefWindowProcW answer; a 0 returned here would stop the window's creation.
        window_ = window;
        break;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_ERASEBKGND:
        // Claims the background as erased, because OnPaint covers the whole area; erasing first
        // would flicker.
        return 1;
    case WM_SETFONT:
        // The font remains its sender's, who must keep it as long as the strip draws with it. The
        // low word of lParam asks for a redraw.
        font_ = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam) != 0) {
            InvalidateRect(window_, nullptr, FALSE);
        }
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font_);
    case WM_SIZE:
        // Bars and axis scale with the size, so the whole strip is redrawn, not just the part that
        // was uncovered.
        InvalidateRect(window_, nullptr, FALSE);
        return 0;
    case WM_LBUTTONDOWN:
        // Read as a signed number: during a captured drag, x is negative to the left of the strip.
        OnButtonDown(GET_X_LPARAM(lParam));
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(GET_X_LPARAM(lParam));
        return 0;
    case WM_LBUTTONUP:
        OnButtonUp(GET_X_LPARAM(lParam));
        return 0;
    case WM_CAPTURECHANGED:
        // lParam is the window that gains the capture. If that is another one, the drag is given
        // up and the later button release picks nothing.
        dragging_ = dragging_ && reinterpret_cast<HWND>(lParam) == window_;
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
