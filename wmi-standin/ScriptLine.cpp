/*
 * Turns script lines into commands, and field text into its escaped form and back. ParseLine
 * splits a line at its tabs, picks the command by the first field and, for most words, the field
 * count, and leaves the values to the helpers above it. They report bad input as nullopt or
 * Malformed, and either way the caller gets Malformed. Text passes through UTF-16 while escapes
 * are resolved, so ToUtf16 and FromUtf16 decide what a field can hold. No state is kept between
 * calls.
 */
#include "ScriptLine.h"

#include <charconv>
#include <type_traits>
#include <cstdio>
#include <vector>

namespace script {
namespace {

// The result has at least one element, so f[0] exists even without a tab. Neighbouring tabs
// enclose an empty field. The views point into the line and must not outlive it.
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

// The whole text as a number, no sign for an unsigned one; a double takes no base.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base = 10)
{
    // from_chars skips no blanks and takes neither a plus sign nor a 0x prefix. A value too large
    // for Number is an error: decimal 65536 fails for a uint16_t.
    Number value{};
    const auto [end, error] = [&] {
        if constexpr (std::is_floating_point_v<Number>) {
            return std::from_chars(text.data(), text.data() + text.size(), value);
        } else {
            return std::from_chars(text.data(), text.data() + text.size(), value, base);
        }
    }();
    // The end check refuses "12x", of which from_chars alone would accept the 12.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// nullopt (outer) when an escape is not one of \t \r \n \\ \uXXXX or a
// field-wide \N.
std::optional<Field> Unescape(std::string_view raw)
{
    // Null only as the whole field; within longer text "\N" reaches the default case below and
    // fails. An empty field is an empty string, not null.
    if (raw == "\\N") {
        return Field{};
    }
    std::u16string text;
    std::size_t plain = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            continue;
        }
        // A backslash byte is never inside a multi-byte sequence.
        text += ToUtf16(raw.substr(plain, i - plain));
        if (++i == raw.size()) {
            return std::nullopt;
        }
        switch (raw[i]) {
        case 't': text.push_back(u'\t'); break;
        case 'r': text.push_back(u'\r'); break;
        case 'n': text.push_back(u'\n'); break;
        case '\\': text.push_back(u'\\'); break;
        case 'u': {
            // i + 1 is at most raw.size(), so substr cannot throw; a cut-off escape just gives
            // fewer digits. The length is checked because "41" alone would parse as well.
            const std::string_view digits = raw.substr(i + 1, 4);
            const auto unit = ParseNumber<std::uint16_t>(digits, 16);
            if (digits.size() != 4 || !unit) {
                return std::nullopt;
            }
            text.push_back(static_cast<char16_t>(*unit));
            i += 4;
            break;
        }
        default: return std::nullopt;
        }
        // Unescaped text is copied in stretches; the next one starts after the escape, whose last
        // character i is on now.
        plain = i + 1;
    }
    text += ToUtf16(raw.substr(plain));
    return Field{FromUtf16(text)};
}

// Cannot clash with plain text, because Unescape refuses "\=" as an unknown escape.
constexpr std::string_view kTypedMarker = "\\=";

bool IsTyped(std::string_view raw)
{
    return raw.starts_with(kTypedMarker);
}

// "\=empty", "\=bstr:text", "\=i4:-12", "\=r8:1.5", "\=bool:true|false".
std::optional<TypedValue> ParseTyped(std::string_view raw)
{
    raw.remove_prefix(kTypedMarker.size());
    if (raw == "empty") {
        return TypedValue{};
    }
    // Only the first colon separates, so "bstr:a:b" carries the text "a:b".
    const std::size_t colon = raw.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view type = raw.substr(0, colon);
    const std::string_view value = raw.substr(colon + 1);
    if (type == "bstr") {
        auto text = Unescape(value);
        // "\N" is refused too: the string alternative of a TypedValue cannot be null.
        if (!text || !*text) {
            return std::nullopt;
        }
        return TypedValue{std::move(**text)};
    }
    if (type == "i4") {
        if (const auto number = ParseNumber<std::int32_t>(value)) {
            return TypedValue{*number};
        }
    } else if (type == "r8") {
        if (const auto number = ParseNumber<double>(value)) {
            return TypedValue{*number};
        }
    } else if (type == "bool" && (value == "true" || value == "false")) {
        return TypedValue{value == "true"};
    }
    // Also reached by a known type whose value does not parse, such as "i4:2147483648", one above
    // the largest int32_t.
    return std::nullopt;
}

// A process id field: decimal digits or \N. The outer nullopt means malformed.
std::optional<std::optional<std::uint32_t>> ParseProcessId(std::string_view raw)
{
    if (raw == "\\N") {
        // The outer optional is set and the inner one empty: a valid null id. A plain nullopt here
        // would make the line malformed.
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
    EventValues values;
    // Same order as Property, since the index i is also cast to a Property below. Index 4, the
    // process id, has no text field.
    Field* texts[] = {&values.className, &values.caption, &values.creationDate, &values.commandLine};
    for (std::size_t i = 0; i < 5; ++i) {
        // The caller must have made sure that at + 5 fields exist; ParseLine does so by its size
        // checks.
        const std::string_view raw = f[at + i];
        if (IsTyped(raw)) {
            auto typed = ParseTyped(raw);
            if (!typed) {
                return std::nullopt;
            }
            values.retyped.push_back({static_cast<Property>(i), std::move(*typed)});
        } else if (i < 4) {
            auto text = Unescape(raw);
            if (!text) {
                return std::nullopt;
            }
            *texts[i] = std::move(*text);
        } else {
            const auto processId = ParseProcessId(raw);
            if (!processId) {
                return std::nullopt;
            }
            values.processId = *processId;
        }
    }
    return values;
}

Command ParseFail(const std::vector<std::string_view>& f)
{
    if (f.size() != 3 && f.size() != 4) {
        return Malformed{};
    }
    const auto kind = ParseCallKind(f[1]);
    // One to eight digits after the prefix, which has to be cut off because from_chars does not
    // take it.
    const bool hex = f[2].size() > 2 && f[2].size() <= 10 && (f[2].substr(0, 2) == "0x" || f[2].substr(0, 2) == "0X");
    const auto code = hex ? ParseNumber<std::uint32_t>(f[2].substr(2), 16) : std::nullopt;
    if (!kind || !code) {
        return Malformed{};
    }
    // Read as unsigned because codes with the top bit set exceed int32_t; the cast keeps the bits:
    // 0x80041003 becomes -2147217405.
    Fail fail{*kind, static_cast<std::int32_t>(*code), std::nullopt};
    if (f.size() == 4) {
        fail.count = ParseNumber<std::uint32_t>(f[3], 10);
        // Zero must not get through: Session decrements the count before comparing it with 0, so
        // it would wrap to UINT32_MAX.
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
    // The search goes on behind the inserted digits: with index 12, "{i}-{i}" becomes "12-12".
    for (std::size_t at = field->find(kMarker); at != std::string::npos; at = field->find(kMarker, at + index.size())) {
        field->replace(at, kMarker.size(), index);
    }
}

}  // namespace

// Works on a copy, so `first` keeps its markers for the next index. Retyped values are the same in
// each event of the burst.
EventValues Burst::At(std::uint32_t index) const
{
    EventValues values = first;
    const std::string text = std::to_string(index);
    ReplaceIndex(values.caption, text);
    ReplaceIndex(values.commandLine, text);
    // Cannot wrap for an index below count, because ParseLine checked the last id of the burst.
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
    // A known word with the wrong number of fields, or with a value that fails to parse, falls
    // through to Malformed at the end.
    if (f[0] == "event" && f.size() == 6) {
        if (auto values = ParseEventFields(f, 1)) {
            return std::move(*values);
        }
    } else if (f[0] == "burst" && f.size() == 7) {
        const auto count = ParseNumber<std::uint32_t>(f[1], 10);
        auto values = ParseEventFields(f, 2);
        // The last id is the first plus count - 1 and must fit: from 4294967290 a count of 6 ends
        // at 4294967295, and 7 is refused. Testing for 0 first keeps count - 1 from wrapping.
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
    const std::string_view bytes = *field;
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // ED A0..BF xx is a lone surrogate, which plain UTF-8 cannot carry.
        const bool surrogate =
            c == 0xED && i + 2 < bytes.size() && (static_cast<unsigned char>(bytes[i + 1]) & 0xE0) == 0xA0;
        if (c == 0 || surrogate) {
            const char16_t unit = ToUtf16(bytes.substr(i, surrogate ? 3 : 1)).front();
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            text += escaped;
            // The loop adds the third step.
            i += surrogate ? 2 : 0;
            continue;
        }
        switch (c) {
        case '\t': text += "\\t"; break;
        case '\r': text += "\\r"; break;
        case '\n': text += "\\n"; break;
        case '\\': text += "\\\\"; break;
        default: text.push_back(bytes[i]);
        }
    }
    return text;
}

// Decodes by hand because three-byte surrogates, which a strict UTF-8 decoder refuses, must come
// through as single units. Units never outnumber bytes, so the reserved size suffices.
std::u16string ToUtf16(std::string_view text)
{
    std::u16string units;
    units.reserve(text.size());
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const auto continuation = [&](std::size_t at) { return at < text.size() && (byte(at) & 0xC0) == 0x80; };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            units.push_back(lead);
            ++i;
        } else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
            // Leads C0 and C1 are left out above, as they could only encode ASCII in too many
            // bytes.
            units.push_back(static_cast<char16_t>(((lead & 0x1F) << 6) | (byte(i + 1) & 0x3F)));
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1) && continuation(i + 2)
                   && (lead != 0xE0 || byte(i + 1) >= 0xA0)) {
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC. After E0 a second byte below A0 would
            // be an overlong form.
            units.push_back(static_cast<char16_t>(((lead & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6)
                                                  | (byte(i + 2) & 0x3F)));
            i += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)
                   && (lead != 0xF0 || byte(i + 1) >= 0x90) && (lead != 0xF4 || byte(i + 1) <= 0x8F)) {
            // The limits on the second byte keep the point within 0x10000 to 0x10FFFF, the range a
            // surrogate pair can express.
            const char32_t point = ((lead & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6)
                | (byte(i + 3) & 0x3F);
            units.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
            i += 4;
        } else {
            // Skips one byte only, so a valid character right after a broken sequence is still
            // read: E2 41 gives U+FFFD and "A".
            units.push_back(u'\uFFFD');
            ++i;
        }
    }
    return units;
}

std::string FromUtf16(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t point = text[i];
        // Only a high surrogate directly followed by a low one is joined; the ++i below consumes
        // the second unit.
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (point < 0x80) {
            bytes.push_back(static_cast<char>(point));
        } else if (point < 0x800) {
            bytes.push_back(static_cast<char>(0xC0 | (point >> 6)));
            bytes.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            // An unpaired surrogate lands here as well: D800 becomes ED A0 80, the form that
            // EscapeField looks for.
            bytes.push_back(static_cast<char>(0xE0 | (point >> 12)));
            bytes.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(0xF0 | (point >> 18)));
            bytes.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        }
    }
    return bytes;
}

}  // namespace script
