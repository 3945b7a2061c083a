#include "ScriptLine.h"

#include <charconv>
#include <vector>

namespace script {
namespace {

std::vector<std::string_view> SplitTabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(tab + 1);
    }
}

// nullopt (outer) when an escape is not one of \t \r \n \\ or a field-wide \N.
std::optional<Field> Unescape(std::string_view raw)
{
    if (raw == "\\N") {
        return Field{};
    }
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            text.push_back(raw[i]);
            continue;
        }
        if (++i == raw.size()) {
            return std::nullopt;
        }
        switch (raw[i]) {
        case 't': text.push_back('\t'); break;
        case 'r': text.push_back('\r'); break;
        case 'n': text.push_back('\n'); break;
        case '\\': text.push_back('\\'); break;
        default: return std::nullopt;
        }
    }
    return Field{std::move(text)};
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A process id field: decimal digits or \N. The outer nullopt means malformed.
std::optional<std::optional<std::uint32_t>> ParseProcessId(std::string_view raw)
{
    if (raw == "\\N") {
        return std::optional<std::uint32_t>{};
    }
    const auto id = ParseNumber<std::uint32_t>(raw, 10);
    if (!id) {
        return std::nullopt;
    }
    return id;
}

std::optional<CallKind> ParseCallKind(std::string_view text)
{
    if (text == "connect") return CallKind::Connect;
    if (text == "query") return CallKind::Query;
    if (text == "next") return CallKind::Next;
    return std::nullopt;
}

// class, caption, creation date, command line, process id: fields [0, 5).
std::optional<EventValues> ParseEventFields(const std::vector<std::string_view>& f, std::size_t at)
{
    auto className = Unescape(f[at]);
    auto caption = Unescape(f[at + 1]);
    auto creationDate = Unescape(f[at + 2]);
    auto commandLine = Unescape(f[at + 3]);
    const auto processId = ParseProcessId(f[at + 4]);
    if (!className || !caption || !creationDate || !commandLine || !processId) {
        return std::nullopt;
    }
    return EventValues{std::move(*className), std::move(*caption), std::move(*creationDate),
                       std::move(*commandLine), *processId};
}

Command ParseFail(const std::vector<std::string_view>& f)
{
    if (f.size() != 3 && f.size() != 4) {
        return Malformed{};
    }
    const auto kind = ParseCallKind(f[1]);
    const bool hex = f[2].size() > 2 && f[2].size() <= 10 && (f[2].substr(0, 2) == "0x" || f[2].substr(0, 2) == "0X");
    const auto code = hex ? ParseNumber<std::uint32_t>(f[2].substr(2), 16) : std::nullopt;
    if (!kind || !code) {
        return Malformed{};
    }
    Fail fail{*kind, static_cast<std::int32_t>(*code), std::nullopt};
    if (f.size() == 4) {
        fail.count = ParseNumber<std::uint32_t>(f[3], 10);
        if (!fail.count || *fail.count == 0) {
            return Malformed{};
        }
    }
    return fail;
}

void ReplaceIndex(Field& field, const std::string& index)
{
    if (!field) {
        return;
    }
    constexpr std::string_view kMarker = "{i}";
    for (std::size_t at = field->find(kMarker); at != std::string::npos; at = field->find(kMarker, at + index.size())) {
        field->replace(at, kMarker.size(), index);
    }
}

}  // namespace

EventValues Burst::At(std::uint32_t index) const
{
    EventValues values = first;
    const std::string text = std::to_string(index);
    ReplaceIndex(values.caption, text);
    ReplaceIndex(values.commandLine, text);
    if (values.processId) {
        *values.processId += index;
    }
    return values;
}

Command ParseLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') {
        return Nothing{};
    }
    const auto f = SplitTabs(line);
    if (f[0] == "event" && f.size() == 6) {
        if (auto values = ParseEventFields(f, 1)) {
            return std::move(*values);
        }
    } else if (f[0] == "burst" && f.size() == 7) {
        const auto count = ParseNumber<std::uint32_t>(f[1], 10);
        auto values = ParseEventFields(f, 2);
        if (count && *count > 0 && values
            && (!values->processId || *values->processId <= UINT32_MAX - (*count - 1))) {
            return Burst{*count, std::move(*values)};
        }
    } else if (f[0] == "fail") {
        return ParseFail(f);
    } else if (f[0] == "ok" && f.size() == 2) {
        if (const auto kind = ParseCallKind(f[1])) {
            return Ok{*kind};
        }
    } else if (f[0] == "end" && f.size() == 1) {
        return End{};
    }
    return Malformed{};
}

std::string EscapeField(const Field& field)
{
    if (!field) {
        return "\\N";
    }
    std::string text;
    for (const char c : *field) {
        switch (c) {
        case '\t': text += "\\t"; break;
        case '\r': text += "\\r"; break;
        case '\n': text += "\\n"; break;
        case '\\': text += "\\\\"; break;
        default: text.push_back(c);
        }
    }
    return text;
}

}  // namespace script
