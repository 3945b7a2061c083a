#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Local date and time of a log line, field for field as the system clock gives it.
struct LogTime {
    std::uint16_t year;
    std::uint16_t month;
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
};

// One process's fields, from the watch's read to the line's format.
struct ProcessEvent {
    std::int32_t processId = 0;
    std::wstring name;
    std::wstring commandLine;
};

// Line prefixes; the first field of every line says what happened.
inline constexpr wchar_t kStartPrefix[] = L"起動,";
inline constexpr wchar_t kEndPrefix[] = L"終了,";
inline constexpr wchar_t kStop1Prefix[] = L"停止1,";  // the Windows session is ending
inline constexpr wchar_t kStop2Prefix[] = L"停止2,";  // the main window was asked to close

// "yyyymmdd_hhnnss", every field zero-padded.
std::wstring FormatTimestamp(const LogTime& time);

// A finished process line: prefix, timestamp, name, id, command line, CR LF.
std::wstring FormatProcessLine(std::wstring_view prefix, const LogTime& time, const ProcessEvent& event);

// A finished stop line: prefix, timestamp, CR LF.
std::wstring FormatStopLine(std::wstring_view prefix, const LogTime& time);
