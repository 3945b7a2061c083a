/*
 * Builds the fixed-width date-time text; the sign is printed separately from the absolute offset,
 * so -90 becomes -090.
 */
#include "CimDateTime.h"

#include <cstdio>
#include <cstdlib>

std::wstring FormatCimDateTime(const LocalTimeParts& t)
{
    wchar_t text[40];
    std::swprintf(text, sizeof text / sizeof text[0], L"%04d%02d%02d%02d%02d%02d.%06d%lc%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.microsecond, t.utcOffsetMinutes < 0 ? L'-' : L'+',
                  std::abs(t.utcOffsetMinutes));
    return text;
}
