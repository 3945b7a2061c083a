#pragma once

#include <windows.h>

#include <optional>
#include <string_view>

#include "WmiDateTimeText.h"

// Checks the creation dates of process events: a text must be a WMI
// date-time, and the moment it names must exist as a local date and time.
class DateTimeConverter {
public:
    // Throws when the text is not a WMI date-time.
    void SetValue(std::wstring_view text);

    // The value as a local date and time; throws when it has none (no value,
    // or a moment outside what the system's calendar functions cover).
    SYSTEMTIME GetLocalTime() const;

    void Clear() noexcept { value_.reset(); }

private:
    std::optional<WmiDateTimeFields> value_;
};
