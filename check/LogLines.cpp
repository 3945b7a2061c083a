#include "LogLines.h"

namespace log_lines {
namespace {

// A whole line of the expected process, read by the log's own parser.
bool IsLineOf(std::string_view line, log_line::LineKind kind, const ExpectedProcess& expected)
{
    const log_line::LineFields fields = log_line::ParseLine(line);
    return fields.kind == kind && fields.name == expected.name && std::to_string(fields.processId) == expected.processId
        && fields.commandLine == expected.commandLine;
}

}  // namespace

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
        if (whole && !found.start && IsLineOf(line, log_line::LineKind::Start, expected)) {
            found.start = true;
        } else if (whole && found.start && !found.end && IsLineOf(line, log_line::LineKind::End, expected)) {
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
