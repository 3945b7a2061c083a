#pragma once

#include <string>

// A local time in WMI's date-time text, yyyymmddHHMMSS.mmmmmm+UUU, where UUU
// is the local offset from UTC in minutes (with its sign).
struct LocalTimeParts {
    int year, month, day, hour, minute, second, microsecond;
    int utcOffsetMinutes;
};

std::wstring FormatCimDateTime(const LocalTimeParts& time);
