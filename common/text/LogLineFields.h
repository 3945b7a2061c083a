#pragma once

#include <cstdint>
#include <string_view>

// Reading the monitor's log lines back: the one parser of the line layout
// that the check and the viewer share. Lines are Shift-JIS bytes without
// their CR LF; the fields are views into the line.
namespace log_line {

enum class LineKind : std::uint8_t { Start, End, Stop1, Stop2, Unreadable };

// Local wall-clock seconds since 2000-01-01 00:00:00 on the proleptic
// Gregorian calendar; the log's timestamps carry no zone, so neither does this.
using LogSeconds = std::int64_t;

struct CivilTime {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

CivilTime ToCivil(LogSeconds seconds);
LogSeconds FromCivil(const CivilTime& time);

struct LineFields {
    LineKind kind = LineKind::Unreadable;
    LogSeconds time = 0;
    std::string_view name;
    std::uint32_t processId = 0;
    std::string_view commandLine;
};

// Never throws; anything that is not one of the four layouts exactly (an
// unknown prefix, a broken timestamp or id, invalid Shift-JIS, a control
// character, two lines run together) is Unreadable.
//
// A name may hold commas, and so may the command line. The id is the first
// field after the name that is a plain decimal below 2^31; where several
// fields could be, the split is taken whose command line begins with an
// image whose file name is the name (with or without ".exe"), since that is
// how the monitor's lines look; failing that, the first.
LineFields ParseLine(std::string_view line);

// "yyyymmdd_hhnnss" naming a real date and time of day.
bool IsLogTimestamp(std::string_view text);

// Shift-JIS lead byte: the byte after it is the second half of one character.
constexpr bool IsLeadByte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

}  // namespace log_line
