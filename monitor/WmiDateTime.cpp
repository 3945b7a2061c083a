/*
 * Turns a WMI date-time text into local time in two steps: SetValue parses and keeps the fields,
 * GetLocalTime converts them through UTC. SetValue must succeed first; a failed parse leaves no
 * value, so an older one cannot be read by mistake.
 */
#include "WmiDateTime.h"

#include "Win32Error.h"

#include <wbemcli.h>

namespace {

constexpr LONGLONG kTicksPerMinute = 60LL * 10'000'000;

}  // namespace

void DateTimeConverter::SetValue(std::wstring_view text)
{
    value_ = ParseWmiDateTime(text);
    if (!value_) {
        throw Win32Error(WBEM_E_INVALID_SYNTAX, "DateTimeConverter::SetValue");
    }
}

SYSTEMTIME DateTimeConverter::GetLocalTime() const
{
    if (!value_) {
        throw Win32Error(WBEM_E_INVALID_OPERATION, "DateTimeConverter::GetLocalTime");
    }
    SYSTEMTIME stated{};
    stated.wYear = static_cast<WORD>(value_->year);
    stated.wMonth = static_cast<WORD>(value_->month);
    stated.wDay = static_cast<WORD>(value_->day);
    stated.wHour = static_cast<WORD>(value_->hour);
    stated.wMinute = static_cast<WORD>(value_->minute);
    stated.wSecond = static_cast<WORD>(value_->second);
    stated.wMilliseconds = static_cast<WORD>(value_->microsecond / 1000);

    FILETIME statedTime;
    CheckWin32(SystemTimeToFileTime(&stated, &statedTime), "SystemTimeToFileTime");
    ULARGE_INTEGER ticks{};
    ticks.LowPart = statedTime.dwLowDateTime;
    ticks.HighPart = statedTime.dwHighDateTime;
    // The offset is local time minus UTC: 09:00 at +540 minutes loses 324,000,000,000 ticks of 100
    // ns and becomes 00:00 UTC.
    const LONGLONG offset = value_->offsetMinutes * kTicksPerMinute;
    // Ticks are unsigned, so a moment before 1601 in UTC would wrap to a huge value; a negative
    // offset only adds.
    if (offset > 0 && ticks.QuadPart < static_cast<ULONGLONG>(offset)) {
        throw Win32Error(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), "DateTimeConverter::GetLocalTime");
    }
    ticks.QuadPart -= offset;

    FILETIME utcTime{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME utc;
    SYSTEMTIME local;
    CheckWin32(FileTimeToSystemTime(&utcTime, &utc), "FileTimeToSystemTime");
    CheckWin32(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local), "SystemTimeToTzSpecificLocalTime");
    return local;
}
