/*
 * Turns one row of the log into a line of text for CSV or for tab-separated copies. CsvRow and
 * TabRow both take their cells from Columns, which parses the row's raw bytes again, decodes the
 * Shift-JIS parts and leaves blank what the kind of line does not have; they differ in the
 * separator and in how a field that holds it is treated. Utf8 converts wide text apart from that
 * path. Nothing here keeps state between calls.
 */
#include "RowText.h"

#include <algorithm>
#include <array>

namespace log_view {
namespace {

// Indexed by the numeric value of LineKind, so the order must follow its enumerators.
constexpr std::string_view kKindTexts[] = {"起動", "終了", "停止1", "停止2", "解析できない行"};

// 稼働時間 as the export gives it: seconds, or what the list says instead.
std::string DurationText(const Row& row)
{
    switch (row.lifetime) {
    case Lifetime::Paired:
        return std::to_string(row.duration);
    case Lifetime::Running:
        return "実行中";
    case Lifetime::Unknown:
        return "不明";
    case Lifetime::NoStart:
        return "開始不明";
    case Lifetime::None:
        break;
    }
    return {};
}

// "yyyy/mm/dd hh:mm:ss", as the list shows it; without the C library's
// formatter, which the program has no other use for.
std::string TimeText(LogSeconds seconds)
{
    const CivilTime t = ToCivil(seconds);
    const int fields[] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
    // The character after each field: the blank at index 2 parts the date from the time.
    constexpr char kAfter[] = "// ::";
    std::string text;
    for (int i = 0; i < 6; ++i) {
        const std::string digits = std::to_string(fields[i]);
        // Pads to four digits for the year and two for the rest, so 7 becomes 07. The min keeps
        // the unsigned subtraction from wrapping when a number has more digits than its width.
        text.append((i == 0 ? 4 : 2) - std::min<std::size_t>(digits.size(), i == 0 ? 4 : 2), '0');
        text += digits;
        if (i < 5) {
            text += kAfter[i];
        }
    }
    return text;
}

// The columns of one row, in UTF-8.
std::array<std::string, 7> Columns(const RowFields& fields, const ShiftJisToUtf8& decode)
{
    const Row& row = fields.row;
    std::array<std::string, 7> columns;
    columns[1] = kKindTexts[static_cast<int>(row.kind)];
    columns[6] = fields.sourceLabel;
    // No field of such a line can be told apart, so its raw text goes into the command line's
    // column and the time stays empty.
    if (row.kind == LineKind::Unreadable) {
        columns[5] = decode(row.raw);
        return columns;
    }
    const LineFields line = ParseLine(row.raw);
    columns[0] = TimeText(line.time);
    // Stop lines belong to no process: they keep only time, kind and source.
    if (row.kind == LineKind::Start || row.kind == LineKind::End) {
        columns[2] = decode(line.name);
        columns[3] = std::to_string(line.processId);
        columns[4] = DurationText(row);
        columns[5] = decode(line.commandLine);
    }
    return columns;
}

std::string Quoted(std::string_view field)
{
    // Quotes only when needed, doubling each quote inside: a"b becomes "a""b".
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(field);
    }
    std::string quoted = "\"";
    for (const char c : field) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

}  // namespace

std::string CsvHeader(bool withSource)
{
    return withSource ? "日時,種別,名前,PID,稼働時間,コマンドライン,場所\r\n" : "日時,種別,名前,PID,稼働時間,コマンドライン\r\n";
}

std::string CsvRow(const RowFields& fields, bool withSource, const ShiftJisToUtf8& decode)
{
    const auto columns = Columns(fields, decode);
    std::string line;
    // The source is the last column, so leaving it out only shortens the loop; the header must be
    // asked for with the same withSource.
    for (std::size_t i = 0; i < (withSource ? 7u : 6u); ++i) {
        line += i == 0 ? "" : ",";
        line += Quoted(columns[i]);
    }
    return line + "\r\n";
}

std::string TabRow(const RowFields& fields, bool withSource, const ShiftJisToUtf8& decode)
{
    auto columns = Columns(fields, decode);
    std::string line;
    for (std::size_t i = 0; i < (withSource ? 7u : 6u); ++i) {
        for (char& c : columns[i]) {
            c = c == '\t' ? ' ' : c;
        }
        line += i == 0 ? "" : "\t";
        line += columns[i];
    }
    return line + "\r\n";
}

std::string Utf8(std::wstring_view text)
{
    std::string utf8;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto code = static_cast<std::uint32_t>(text[i]);
        // UTF-16 where wchar_t has 16 bits: a surrogate pair is one code point.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
            const auto low = static_cast<std::uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // Six bits go into each trailing byte and the rest into the first: U+65E5 becomes E6 97
        // A5.
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else if (code < 0x800) {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (code >> 12));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (code >> 18));
            utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

}  // namespace log_view
