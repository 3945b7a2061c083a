#include "LogLines.h"

namespace log_lines {
namespace {

// "起動," and "終了," in Shift-JIS, the log's encoding on every system.
constexpr std::string_view kStartPrefix = "\x8B\x4E\x93\xAE,";
constexpr std::string_view kEndPrefix = "\x8F\x49\x97\xB9,";
constexpr size_t kTimestampLength = 15;

bool InRange(std::string_view text, size_t at, int low, int high)
{
    const int value = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return value >= low && value <= high;
}

// The line's fields after its prefix: timestamp, name, id, command line.
bool IsLineOf(std::string_view line, std::string_view prefix, const ExpectedProcess& expected)
{
    if (!line.starts_with(prefix)) {
        return false;
    }
    const std::string_view rest = line.substr(prefix.size());
    if (rest.size() < kTimestampLength || !IsLogTimestamp(rest.substr(0, kTimestampLength))) {
        return false;
    }
    const std::string fields = "," + expected.name + "," + expected.processId + "," + expected.commandLine;
    return rest.substr(kTimestampLength) == fields;
}

}  // namespace

bool IsLogTimestamp(std::string_view text)
{
    if (text.size() != kTimestampLength || text[8] != '_') {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != 8 && (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    return InRange(text, 4, 1, 12) && InRange(text, 6, 1, 31) && InRange(text, 9, 0, 23) && InRange(text, 11, 0, 59)
        && InRange(text, 13, 0, 59);
}

Found FindProcessLines(std::string_view appended, const ExpectedProcess& expected)
{
    Found found;
    size_t begin = 0;
    while (begin < appended.size()) {
        const size_t lineEnd = appended.find("\r\n", begin);
        // A last line without its CR LF is not finished: the monitor writes
        // every line whole, so it is a fault if it holds the mark.
        const std::string_view line
            = appended.substr(begin, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - begin);
        const bool whole = lineEnd != std::string_view::npos;
        if (whole && !found.start && IsLineOf(line, kStartPrefix, expected)) {
            found.start = true;
        } else if (whole && found.start && !found.end && IsLineOf(line, kEndPrefix, expected)) {
            found.end = true;
        } else if (found.strayLine.empty() && line.find(expected.mark) != std::string_view::npos) {
            found.strayLine = std::string(line);
        }
        if (!whole) {
            break;
        }
        begin = lineEnd + 2;
    }
    return found;
}

}  // namespace log_lines
