#pragma once

#include "LogModel.h"

#include <string>
#include <string_view>

// A row as text for the export and the clipboard: the list's columns, in UTF-8.
namespace log_view {

struct RowFields {
    Row row;                  // raw holds the line's Shift-JIS bytes
    std::string sourceLabel;  // UTF-8; empty when only one file is open
};

// 日時,種別,名前,PID,稼働時間,コマンドライン (and 場所), CR LF.
std::string CsvHeader(bool withSource);
// One row, CR LF; fields quoted as RFC 4180 has it when they hold a comma,
// a quote or a line end.
std::string CsvRow(const RowFields& fields, bool withSource, const ShiftJisToUtf8& decode);
// The same columns separated by TAB, CR LF; a TAB inside a field becomes a blank.
std::string TabRow(const RowFields& fields, bool withSource, const ShiftJisToUtf8& decode);

std::string Utf8(std::wstring_view text);

}  // namespace log_view
