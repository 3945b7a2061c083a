#pragma once

#include "LogLineFields.h"

#include <string>
#include <string_view>

// What the check looks for in the log: the lines the monitor wrote for the
// one process the check started, byte for byte as the log holds them
// (Shift-JIS). No windows.h: built natively too.
namespace log_lines {

struct ExpectedProcess {
    std::string name;         // as WMI reports it, e.g. "cmd.exe"
    std::string processId;    // decimal
    std::string commandLine;  // Shift-JIS bytes, holding the mark
    std::string mark;         // the check's unique text, ASCII
};

struct Found {
    bool start = false;
    bool end = false;
    // The first line that holds the mark but is not one of the two expected
    // lines (a wrong field, a cut line, another encoding); empty when none.
    std::string strayLine;
};

// Searches the lines appended to the log since the check began.
Found FindProcessLines(std::string_view appended, const ExpectedProcess& expected);

using log_line::IsLogTimestamp;

}  // namespace log_lines
