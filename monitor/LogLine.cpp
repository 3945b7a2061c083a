#include "LogLine.h"

#include <cwchar>

namespace {

constexpr size_t kTimestampLength = 15;

// Readers split the log at line ends, so one event must never span two lines.
void AppendOnOneLine(std::wstring& line, std::wstring_view text)
{
    for (const wchar_t c : text) {
        line += c == L'\r' || c == L'\n' ? L' ' : c;
    }
}

}  // namespace

std::wstring FormatTimestamp(const LogTime& time)
{
    wchar_t text[32];
    std::swprintf(text, sizeof text / sizeof text[0], L"%04u%02u%02u_%02u%02u%02u", unsigned{time.year},
        unsigned{time.month}, unsigned{time.day}, unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second});
    return text;
}

std::wstring FormatProcessLine(std::wstring_view prefix, const LogTime& time, std::int32_t processId,
    std::wstring_view name, std::wstring_view commandLine)
{
    const std::wstring id = std::to_wstring(processId);
    std::wstring line;
    line.reserve(prefix.size() + kTimestampLength + name.size() + id.size() + commandLine.size() + 5);
    line += prefix;
    line += FormatTimestamp(time);
    line += L',';
    AppendOnOneLine(line, name);
    line += L',';
    line += id;
    line += L',';
    AppendOnOneLine(line, commandLine);
    line += L"\r\n";
    return line;
}

std::wstring FormatStopLine(std::wstring_view prefix, const LogTime& time)
{
    std::wstring line(prefix);
    line += FormatTimestamp(time);
    line += L"\r\n";
    return line;
}
