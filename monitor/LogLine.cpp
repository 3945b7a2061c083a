#include "LogLine.h"

#include "NumberText.h"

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

std::wstring FormatTimestamp(const LogTime& time)
{
    using number_text::Decimal;
    return Decimal(time.year, 4) + Decimal(time.month, 2) + Decimal(time.day, 2) + L'_' + Decimal(time.hour, 2)
        + Decimal(time.minute, 2) + Decimal(time.second, 2);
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
