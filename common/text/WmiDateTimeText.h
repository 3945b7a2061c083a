#pragma once

#include <optional>
#include <string>
#include <string_view>

// The fields of a WMI date-time text, "yyyymmddHHMMSS.mmmmmmsUUU": local
// date and time, microseconds, and the offset from UTC in minutes (sign s).
struct WmiDateTimeFields {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
    int microsecond;
    int offsetMinutes;
};

// Strict: exactly 25 characters, digits where digits belong, a real calendar
// date and time of day. Anything else (wildcards included) is rejected.
std::optional<WmiDateTimeFields> ParseWmiDateTime(std::wstring_view text);

std::wstring FormatWmiDateTime(const WmiDateTimeFields& fields);
