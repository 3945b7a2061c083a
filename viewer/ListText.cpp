/*
 * Turns one row of the log model into the strings of the list's columns. Of fills them in stages
 * and stops early: first kind and source, then time and lifetime, then what needs the row's bytes
 * parsed. Columns it does not reach stay empty strings, so a result can be shown at whatever stage
 * it ended.
 */
#include "ListText.h"

#include "NumberText.h"
#include "TextCodec.h"

namespace list_text {

std::wstring TimeText(log_view::LogSeconds time)
{
    using number_text::Decimal;
    const log_view::CivilTime civil = log_view::ToCivil(time);
    return Decimal(civil.year, 4) + L"/" + Decimal(civil.month, 2) + L"/" + Decimal(civil.day, 2) + L" "
        + Decimal(civil.hour, 2) + L":" + Decimal(civil.minute, 2) + L":" + Decimal(civil.second, 2);
}

std::wstring KindText(log_view::LineKind kind)
{
    switch (kind) {
    case log_view::LineKind::Start:
        return L"起動";
    case log_view::LineKind::End:
        return L"終了";
    case log_view::LineKind::Stop1:
        return L"停止1";
    case log_view::LineKind::Stop2:
        return L"停止2";
    case log_view::LineKind::Unreadable:
        break;
    }
    return L"解析できない行";
}

std::wstring LifetimeText(log_view::Lifetime lifetime, log_view::LogSeconds duration)
{
    switch (lifetime) {
    case log_view::Lifetime::Paired: {
        // A clock set back between the two lines gives an end before its start.
        using number_text::Decimal;
        // The sign is taken off here and put back as text, since / and % on a negative number
        // would carry a minus into the minutes and seconds. So 3725 gives 1:02:05 and -65 gives
        // -0:01:05.
        const log_view::LogSeconds length = duration < 0 ? -duration : duration;
        return (duration < 0 ? L"-" : L"") + Decimal(length / 3600) + L":" + Decimal(length / 60 % 60, 2) + L":"
            + Decimal(length % 60, 2);
    }
    case log_view::Lifetime::Running:
        return L"実行中";
    case log_view::Lifetime::Unknown:
        return L"不明";
    case log_view::Lifetime::NoStart:
        return L"開始不明";
    case log_view::Lifetime::None:
        break;
    }
    return {};
}

Texts Of(const log_view::Row& row, const std::wstring& sourceLabel)
{
    Texts texts;
    texts[Kind] = KindText(row.kind);
    texts[Source] = sourceLabel;
    if (row.kind == log_view::LineKind::Unreadable) {
        texts[CommandLine] = FromShiftJis(row.raw);
        return texts;
    }
    texts[Time] = TimeText(row.time);
    texts[Lifetime] = LifetimeText(row.lifetime, row.duration);
    // Kind, time and lifetime come from the row's own fields, so they can be shown before its
    // bytes arrive.
    if (!row.textReady) {
        return texts;
    }
    const log_view::LineFields fields = log_view::ParseLine(row.raw);
    texts[Name] = FromShiftJis(fields.name);
    // The stop kinds show no process id; their column stays empty.
    if (row.kind == log_view::LineKind::Start || row.kind == log_view::LineKind::End) {
        texts[ProcessId] = number_text::Decimal(fields.processId);
    }
    texts[CommandLine] = FromShiftJis(fields.commandLine);
    return texts;
}

}  // namespace list_text
