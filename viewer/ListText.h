#pragma once

#include "LogModel.h"

#include <array>
#include <string>

// A row of the list as a person reads it, one text per column. Only rows on
// the screen are made into text: the Shift-JIS bytes are decoded here, with
// code page 932, whatever the system's own code page.
namespace list_text {

enum Column : int { Time, Kind, Name, ProcessId, Lifetime, CommandLine, Source, kColumnCount };

using Texts = std::array<std::wstring, kColumnCount>;

// "yyyy/mm/dd hh:mm:ss" of the log's local time.
std::wstring TimeText(log_view::LogSeconds time);
std::wstring KindText(log_view::LineKind kind);
// "h:mm:ss" when paired; 実行中, 不明 or 開始不明 otherwise.
std::wstring LifetimeText(log_view::Lifetime lifetime, log_view::LogSeconds duration);

// The texts of a row; an unreadable line shows its raw text in the command
// line's column. Name, id and command line are empty while the row's text
// has not arrived.
Texts Of(const log_view::Row& row, const std::wstring& sourceLabel);

}  // namespace list_text
