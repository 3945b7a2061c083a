/*
 * Turns the events a stress run feeds to the monitor into script lines, and judges the monitor's
 * log against the lines those events should have produced. Each expected line becomes a key, its
 * bytes in code page 932 without the timestamp, since an event carries no time to compare.
 * CheckLog cuts the timestamp out of a log line in the same way and looks the rest up by hash,
 * moving only forward through the events. The generators at the end draw text and lengths that
 * repeat for the same random state.
 */
#include "LogExpectation.h"

#include "ScriptLine.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <unordered_map>

namespace {

// Each BMP character as code page 932 writes it, or "?" when it cannot hold
// it exactly (no best fit); made once, one character at a time.
const std::array<std::string, 0x10000>& CodePageTable()
{
    // Built on the first call and kept for the whole run. The array lives on the heap because
    // 65,536 string objects would strain a stack.
    static const auto table = [] {
        auto made = std::make_unique<std::array<std::string, 0x10000>>();
        for (unsigned unit = 0; unit < 0x10000; ++unit) {
            const wchar_t wide = static_cast<wchar_t>(unit);
            char bytes[8];
            BOOL usedDefault = FALSE;
            const int size = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, &wide, 1, bytes, sizeof bytes, "?", &usedDefault);
            (*made)[unit] = size > 0 && !usedDefault ? std::string(bytes, size) : "?";
        }
        return made;
    }();
    return *table;
}

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Writes the id as a signed 32-bit number, so ids from 2^31 up come out negative: 4294967295 gives
// "-1".
std::string Decimal(std::uint32_t number)
{
    return std::to_string(static_cast<std::int32_t>(number));
}

// The line without its timestamp: prefix and the part after the timestamp.
struct LineKey {
    std::string prefix;
    std::string tail;
};

// Stop lines start with these bytes ("停止"), a prefix one byte longer.
constexpr std::string_view kStopBytes = "\x92\xE2\x8E\x7E";

// The prefix runs up to and including the first comma, and the tail begins with the comma after
// the timestamp. A stop line has an empty tail, and a nonzero stopLine overrides the event's other
// fields.
LineKey KeyOf(const FedEvent& event)
{
    if (event.stopLine != 0) {
        return {std::string(kStopBytes) + (event.stopLine == 1 ? "1," : "2,"), ""};
    }
    const std::u16string& name = event.writtenName.empty() ? event.name : event.writtenName;
    return {event.start ? "\x8B\x4E\x93\xAE," : "\x8F\x49\x97\xB9,",
            "," + ExpectedLogText(name) + "," + Decimal(event.processId) + "," + ExpectedLogText(event.commandLine)};
}

bool ValidTimestamp(std::string_view text)
{
    // The length is tested first, so text[8] and the digit loop stay within the 15 bytes of
    // YYYYMMDD_HHMMSS.
    if (text.size() != 15 || text[8] != '_') {
        return false;
    }
    int fields[6] = {};
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        // Steps over the '_' between the day and the hour.
        if (i == 3) {
            ++at;
        }
        for (int digit = 0; digit < widths[i]; ++digit, ++at) {
            if (text[at] < '0' || text[at] > '9') {
                return false;
            }
            fields[i] = fields[i] * 10 + (text[at] - '0');
        }
    }
    const int daysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return fields[0] >= 2000 && fields[1] >= 1 && fields[1] <= 12 && fields[2] >= 1
        && fields[2] <= daysIn[fields[1] - 1] && fields[3] <= 23 && fields[4] <= 59 && fields[5] <= 59;
}

// Bytes as a report shows them: printable ASCII as is, the rest in hex, cut short.
std::string Printable(std::string_view bytes)
{
    std::string text;
    for (const char c : bytes.substr(0, 160)) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5C, so that a backslash in the result can only begin
        // an escape.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text.push_back(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
        }
    }
    return bytes.size() > 160 ? text + "..." : text;
}

}  // namespace

std::string ScriptLineOf(const FedEvent& event)
{
    std::string line = "event";
    // Raw fields replace everything after "event", so start, name, commandLine and processId play
    // no part in such a line.
    if (!event.rawFields.empty()) {
        for (const auto& field : event.rawFields) {
            line += "\t" + field;
        }
        return line + "\n";
    }
    line += event.start ? "\t__InstanceCreationEvent" : "\t__InstanceDeletionEvent";
    line += "\t" + ScriptField(event.name);
    line += "\t20240131090002.000000+540";
    line += "\t" + ScriptField(event.commandLine);
    // Unsigned here, whereas KeyOf expects the log to show the same id as signed.
    line += "\t" + std::to_string(event.processId);
    return line + "\n";
}

std::string ScriptField(std::u16string_view text)
{
    return script::EscapeField(script::FromUtf16(text));
}

std::string ExpectedLogText(std::u16string_view text)
{
    const auto& table = CodePageTable();
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // The length test keeps a high half at the end of the text from reading past it; that half
        // falls to the next branch. The ++i below consumes the low half, so it is not rendered
        // again.
        if (IsHigh(unit) && i + 1 < text.size() && IsLow(text[i + 1])) {
            // Beyond the BMP, never in code page 932: as the conversion
            // renders it (a "?" for each half, on Windows as under Wine).
            const wchar_t pair[] = {static_cast<wchar_t>(unit), static_cast<wchar_t>(text[++i])};
            char converted[8];
            const int size = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, pair, 2, converted, sizeof converted, "?", nullptr);
            // Tested before the table lookup, because code page 932 has the control characters
            // too, and a CR LF let through would split the expected line in two.
            bytes.append(converted, std::max(size, 0));
        } else if (IsHigh(unit) || IsLow(unit) || (unit < 0x20 && unit != u'\t') || unit == 0x7F) {
            bytes.push_back('?');
        } else {
            bytes += table[unit];
        }
    }
    return bytes;
}

// Walks the log once, with next as the index of the first expected line not yet passed. With A, B,
// C expected and A, C in the log, A moves next to 1 and C is found at 2, so two lines match and
// one is lost. In the end matched plus lost equals the number of expected lines. A line repeated
// or arriving after a later one has matched finds no key from next on and counts as malformed.
LogVerdict CheckLog(std::string_view log, const std::vector<FedEvent>& events)
{
    std::vector<LineKey> keys;
    std::unordered_multimap<std::size_t, std::size_t> byHash;
    for (const auto& event : events) {
        if (event.expectsLine) {
            keys.push_back(KeyOf(event));
            byHash.emplace(std::hash<std::string>{}(keys.back().prefix + keys.back().tail), keys.size() - 1);
        }
    }
    LogVerdict verdict;
    std::size_t next = 0;
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find("\r\n", start);
        const bool terminated = end != std::string_view::npos;
        end = terminated ? end : log.size();
        const std::string_view line = log.substr(start, end - start);
        start = terminated ? end + 2 : end;

        std::size_t found = keys.size();
        const std::size_t prefixSize = line.starts_with(kStopBytes) ? 6 : 5;
        // An unterminated last line never matches, even if its bytes are complete. The size test
        // comes before substr, which throws when it starts past the end.
        if (terminated && line.size() >= prefixSize + 15 && ValidTimestamp(line.substr(prefixSize, 15))) {
            const std::string key = std::string(line.substr(0, prefixSize)) + std::string(line.substr(prefixSize + 15));
            const auto [first, last] = byHash.equal_range(std::hash<std::string>{}(key));
            // Equal keys come in no set order, so the smallest index from next on is picked, which
            // skips the fewest lines. Comparing the full key rules out hash collisions.
            for (auto it = first; it != last; ++it) {
                if (it->second >= next && it->second < found && keys[it->second].prefix + keys[it->second].tail == key) {
                    found = it->second;
                }
            }
        }
        // next stays put, so the following lines are still matched from the same place. An event
        // whose line was damaged therefore counts as malformed and also as lost.
        if (found == keys.size()) {
            if (verdict.malformed++ == 0) {
                verdict.firstMalformed = Printable(line);
                verdict.expectedThere = next < keys.size() ? Printable(keys[next].prefix + keys[next].tail) : "";
            }
            continue;
        }
        verdict.lost += static_cast<long>(found - next);
        ++verdict.matched;
        next = found + 1;
    }
    verdict.lost += static_cast<long>(keys.size() - next);
    return verdict;
}

// Of 100 kinds, 90 give at most 40, 9 at most 1000 and one up to longest. The final min matters
// when longest is below those limits.
std::size_t HostileLength(std::mt19937_64& random, std::size_t longest)
{
    const unsigned kind = random() % 100;
    const std::size_t limit = kind < 90 ? 40 : kind < 99 ? 1000 : longest;
    return std::min<std::size_t>(random() % (limit + 1), longest);
}

std::u16string HostileText(std::mt19937_64& random, std::size_t length)
{
    static constexpr char16_t kSpecials[] = {u'\0', u'\r', u'\n', u'\t', 0x7F, 0x2028, 0x2029, 0xFEFF, 0xFFFD, 0xFFFF,
                                             0xFFFE, 0x00A5, 0x203E, 0x301C, 0xFF5E, 0x2212, u',', u'"', u'\\', 0x85};
    static constexpr char16_t kJapanese[][2] = {{0x3041, 0x3096}, {0x30A1, 0x30FA}, {0x4E00, 0x9FA0}, {0xFF61, 0xFF9F}};
    std::u16string text;
    while (text.size() < length) {
        const unsigned kind = random() % 100;
        if (kind < 30) {
            text.push_back(static_cast<char16_t>(0x20 + random() % 0x5F));
        } else if (kind < 40) {
            text.push_back(static_cast<char16_t>(random() % 0x20));
        } else if (kind < 50) {
            text.push_back(kSpecials[random() % std::size(kSpecials)]);
        } else if (kind < 65) {
            // The upper bound is never drawn: the first range yields 0x3041 to 0x3095.
            const auto& range = kJapanese[random() % std::size(kJapanese)];
            text.push_back(static_cast<char16_t>(range[0] + random() % (range[1] - range[0])));
        } else if (kind < 75) {
            text.push_back(static_cast<char16_t>(0xD800 + random() % 0x800));  // lone, or a pair by chance
        } else if (kind < 85 && text.size() + 2 <= length) {
            // A pair needs room for two units. With one left, this kind falls to the last branch,
            // so the text ends at exactly length units.
            text.push_back(static_cast<char16_t>(0xD800 + random() % 0x400));
            text.push_back(static_cast<char16_t>(0xDC00 + random() % 0x400));
        } else {
            text.push_back(static_cast<char16_t>(random() % 0x10000));
        }
    }
    return text;
}
