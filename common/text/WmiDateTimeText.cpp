/*
 * Converts between the fixed-width WMI date-time text and its numeric fields. Parsing checks
 * length and punctuation, then reads digits by position, then checks ranges; formatting pads each
 * field back to the same widths.
 */
#include "WmiDateTimeText.h"

#include "CalendarDays.h"
#include "NumberText.h"

#include <cstdlib>
#include <initializer_list>

namespace {

constexpr size_t kLength = 25;

// Reads without a bounds check of its own: the caller must have made sure that at + count lies
// within the text.
std::optional<int> Digits(std::wstring_view text, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        const wchar_t c = text[i];
        if (c < L'0' || c > L'9') {
            return std::nullopt;
        }
        value = value * 10 + (c - L'0');
    }
    return value;
}

}  // namespace

std::optional<WmiDateTimeFields> ParseWmiDateTime(std::wstring_view text)
{
    // The length test has to stay first, since the indexing here and in Digits relies on it.
    if (text.size() != kLength || text[14] != L'.' || (text[21] != L'+' && text[21] != L'-')) {
        return std::nullopt;
    }
    const auto year = Digits(text, 0, 4);
    const auto month = Digits(text, 4, 2);
    const auto day = Digits(text, 6, 2);
    const auto hour = Digits(text, 8, 2);
    const auto minute = Digits(text, 10, 2);
    const auto second = Digits(text, 12, 2);
    const auto microsecond = Digits(text, 15, 6);
    const auto offset = Digits(text, 22, 3);
    if (!year || !month || !day || !hour || !minute || !second || !microsecond || !offset) {
        return std::nullopt;
    }
    // The month is checked before DaysInMonth is called with it. A leap second, 60, is rejected.
    if (*month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month) || *hour > 23 || *minute > 59
        || *second > 59) {
        return std::nullopt;
    }
    // "-300" at the end gives -300 minutes, and "-000" gives plain 0.
    return WmiDateTimeFields{*year, *month, *day, *hour, *minute, *second, *microsecond,
        text[21] == L'-' ? -*offset : *offset};
}

// Appended field by field, not a chain of temporaries: the monitor has room
// for 200 KB only.
std::wstring FormatWmiDateTime(const WmiDateTimeFields& f)
{
    using number_text::Decimal;
    std::wstring text;
    text.reserve(kLength);
    text += Decimal(f.year, 4);
    for (const int field : {f.month, f.day, f.hour, f.minute, f.second}) {
        text += Decimal(field, 2);
    }
    text += L'.';
    text += Decimal(f.microsecond, 6);
    // The sign is written apart because Decimal never writes a plus; zero gets one too.
    text += f.offsetMinutes < 0 ? L'-' : L'+';
    text += Decimal(std::abs(f.offsetMinutes), 3);
    return text;
}
