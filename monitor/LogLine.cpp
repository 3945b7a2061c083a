#include "LogLine.h"

#include "NumberText.h"

#include <iterator>

namespace {

constexpr size_t kTimestampLength = 15;

// Readers split the log at line ends and read it as text, so a field may
// hold no control character but TAB: one event stays one line, and no zero
// byte reaches the file. "?" is what the conversion writes for anything else
// that has no place in the line.
void AppendOnOneLine(std::wstring& line, std::wstring_view text)
{
    for (const wchar_t c : text) {
        const bool isControl = (c < L'\x20' && c != L'\t') || c == L'\x7F';
        line += isControl ? L'?' : c;
    }
}

}  // namespace

// One loop over the fields, not a chain of temporaries: the monitor has room
// for 200 KB only.
std::wstring FormatTimestamp(const LogTime& time)
{
    const std::uint16_t fields[] = {time.year, time.month, time.day, time.hour, time.minute, time.second};
    std::wstring text;
    text.reserve(kTimestampLength);
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (i == 3) {
            text += L'_';
        }
        text += number_text::Decimal(fields[i], i == 0 ? 4 : 2);
    }
    return text;
}

std::wstring FormatProcessLine(std::wstring_view prefix, const LogTime& time, const ProcessEvent& event)
{
    const std::wstring id = number_text::Decimal(event.processId);
    std::wstring line;
    line.reserve(prefix.size() + kTimestampLength + event.name.size() + id.size() + event.commandLine.size() + 5);
    line += prefix;
    line += FormatTimestamp(time);
    line += L',';
    AppendOnOneLine(line, event.name);
    line += L',';
    line += id;
    line += L',';
    AppendOnOneLine(line, event.commandLine);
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
