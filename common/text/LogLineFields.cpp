#include "LogLineFields.h"

#include "CalendarDays.h"

#include <bit>
#include <cstring>

namespace log_line {
namespace {

// The fixed prefixes in Shift-JIS, the log's encoding on every system.
constexpr std::string_view kStart = "\x8B\x4E\x93\xAE,";
constexpr std::string_view kEnd = "\x8F\x49\x97\xB9,";
constexpr std::string_view kStop1 = "\x92\xE2\x8E\x7E" "1,";
constexpr std::string_view kStop2 = "\x92\xE2\x8E\x7E" "2,";
constexpr size_t kTimestampLength = 15;
constexpr std::uint32_t kIdLimit = 0x80000000u;

// Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's
// days_from_civil), and back.
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr std::int64_t kEpochDays = DaysFromCivil(2000, 1, 1);

int Digits(std::string_view text, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool AllDigits(const char* text, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (static_cast<unsigned>(text[i] - '0') > 9) {
            return false;
        }
    }
    return true;
}

// The timestamp as seconds, or false when it is not one. A log holds
// thousands of lines a day: the last date's check and day count are kept
// per thread, so most lines check only their time of day.
bool ReadTimestamp(std::string_view text, LogSeconds& seconds)
{
    if (text.size() != kTimestampLength || text[8] != '_' || !AllDigits(text.data() + 9, 6)) {
        return false;
    }
    struct Day {
        char digits[8];
        bool valid;
        std::int64_t days;
    };
    thread_local Day last{{}, false, 0};
    if (std::memcmp(last.digits, text.data(), 8) != 0) {
        std::memcpy(last.digits, text.data(), 8);
        const int year = Digits(text, 0, 4);
        const int month = Digits(text, 4, 2);
        const int day = Digits(text, 6, 2);
        last.valid = AllDigits(text.data(), 8) && month >= 1 && month <= 12 && day >= 1
            && day <= DaysInMonth(year, month);
        last.days = last.valid ? DaysFromCivil(year, month, day) - kEpochDays : 0;
    }
    const int hour = Digits(text, 9, 2);
    const int minute = Digits(text, 11, 2);
    const int second = Digits(text, 13, 2);
    seconds = last.days * 86400 + hour * 3600 + minute * 60 + second;
    return last.valid && hour <= 23 && minute <= 59 && second <= 59;
}

// Byte classes of Shift-JIS text as the monitor writes it: printable ASCII
// and TAB, half-width katakana, lead bytes; the rest never appears in a
// line the monitor wrote (controls, 0x80, 0xA0, 0xFD-0xFF alone).
enum ByteClass : std::uint8_t { kPlain, kLead, kInvalid };

struct ByteClasses {
    std::uint8_t of[256];
    constexpr ByteClasses() : of{}
    {
        for (int b = 0; b < 256; ++b) {
            const bool control = (b < 0x20 && b != '\t') || b == 0x7F;
            const bool loneHigh = b == 0x80 || b == 0xA0 || b >= 0xFD;
            of[b] = IsLeadByte(static_cast<unsigned char>(b)) ? kLead : (control || loneHigh) ? kInvalid : kPlain;
        }
    }
};
constexpr ByteClasses kClasses;

constexpr bool IsTrailByte(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}

bool StartsWithLinePrefix(std::string_view text)
{
    for (const std::string_view prefix : {kStart, kEnd, kStop1, kStop2}) {
        if (text.starts_with(prefix)) {
            LogSeconds ignored;
            return ReadTimestamp(text.substr(prefix.size(), kTimestampLength), ignored);
        }
    }
    return false;
}

// Valid Shift-JIS without controls, and not two lines run together (a line
// cut short by a failed write, then the next line): the ASCII run is checked
// eight bytes at a time, since most of a log is ASCII.
bool IsCleanText(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            constexpr std::uint64_t kHigh = 0x8080808080808080ull;
            constexpr std::uint64_t kSpace = 0x2020202020202020ull;
            constexpr std::uint64_t kDel = 0x7F7F7F7F7F7F7F7Full;
            // No byte with its top bit, below 0x20 or equal to 0x7F.
            const bool plain = (word & kHigh) == 0 && ((word - kSpace) & ~word & kHigh) == 0
                && (((word ^ kDel) - 0x0101010101010101ull) & ~(word ^ kDel) & kHigh) == 0;
            if (plain) {
                i += 8;
                continue;
            }
        }
        const unsigned char byte = bytes[i];
        switch (kClasses.of[byte]) {
        case kPlain:
            ++i;
            break;
        case kLead:
            if (i + 1 >= size || !IsTrailByte(bytes[i + 1])) {
                return false;
            }
            if ((byte == 0x8B || byte == 0x8F || byte == 0x92) && StartsWithLinePrefix(text.substr(i))) {
                return false;
            }
            i += 2;
            break;
        default:
            return false;
        }
    }
    return true;
}

bool ReadId(std::string_view field, std::uint32_t& id)
{
    if (field.empty() || field.size() > 10 || (field[0] == '0' && field.size() > 1)) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : field) {
        if (static_cast<unsigned>(c - '0') > 9) {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    id = static_cast<std::uint32_t>(value);
    return value < kIdLimit;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The image a command line begins with: its first token, quoted or up to a blank.
std::string_view Image(std::string_view commandLine)
{
    if (commandLine.starts_with('"')) {
        commandLine.remove_prefix(1);
        return commandLine.substr(0, commandLine.find('"'));
    }
    size_t end = 0;
    while (end < commandLine.size() && commandLine[end] != ' ' && commandLine[end] != '\t') {
        ++end;
    }
    return commandLine.substr(0, end);
}

// Whether the image's file name, after its last separator, is `name`: the
// image ends with it, and what comes before is a separator that is not the
// second byte of a character (only a lead byte before it makes that
// possible, and only then is the image walked from its start).
bool EndsWithFileName(std::string_view image, std::string_view name)
{
    if (image.size() < name.size() || !EqualNoCase(image.substr(image.size() - name.size()), name)) {
        return false;
    }
    const size_t at = image.size() - name.size();
    if (at == 0) {
        return true;
    }
    const char separator = image[at - 1];
    if (separator != '\\' && separator != '/' && separator != ':') {
        return false;
    }
    if (at < 2 || !IsLeadByte(static_cast<unsigned char>(image[at - 2]))) {
        return true;
    }
    size_t i = 0;
    while (i < at - 1) {
        i += IsLeadByte(static_cast<unsigned char>(image[i])) ? 2 : 1;
    }
    return i == at - 1;
}

bool IsImageOf(std::string_view name, std::string_view commandLine)
{
    const std::string_view image = Image(commandLine);
    if (EndsWithFileName(image, name)) {
        return true;
    }
    return name.size() > 4 && EqualNoCase(name.substr(name.size() - 4), ".exe")
        && EndsWithFileName(image, name.substr(0, name.size() - 4));
}

// The common line: after its timestamp only printable ASCII (no control,
// no Shift-JIS, so nothing that IsCleanText could refuse) with exactly the
// two commas around the id, so that only one split exists. False when the
// full rule has to decide. Eight bytes at a time, commas found in the same
// pass (a byte's place in a word is little-endian's).
bool SplitPlainFields(std::string_view rest, LineFields& fields)
{
    static_assert(std::endian::native == std::endian::little);
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(rest.data());
    const size_t size = rest.size();
    size_t commas[2];
    int count = 0;
    const auto addCommas = [&](std::uint64_t hits, size_t base) {
        for (; hits != 0; hits &= hits - 1) {
            if (count == 2) {
                return false;
            }
            commas[count++] = base + static_cast<size_t>(std::countr_zero(hits)) / 8;
        }
        return true;
    };
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        const std::uint64_t low = word & kLow7;
        // A byte's top bit: set where it is 0x7F or above, or below 0x20.
        const std::uint64_t odd = (word | (low + 0x0101010101010101ull) | ~(low + 0x6060606060606060ull)) & kHigh;
        const std::uint64_t comma = word ^ 0x2C2C2C2C2C2C2C2Cull;
        const std::uint64_t hits = ~(((comma & kLow7) + kLow7) | comma | kLow7);
        if (odd != 0 || (hits != 0 && !addCommas(hits, i))) {
            return false;
        }
    }
    for (; i < size; ++i) {
        if (bytes[i] < 0x20 || bytes[i] >= 0x7F || (bytes[i] == ',' && !addCommas(1, i))) {
            return false;
        }
    }
    if (count != 2 || !ReadId(rest.substr(commas[0] + 1, commas[1] - commas[0] - 1), fields.processId)) {
        return false;
    }
    fields.name = rest.substr(0, commas[0]);
    fields.commandLine = rest.substr(commas[1] + 1);
    return true;
}

// name "," id "," command line, where both name and command line may hold commas.
bool SplitProcessFields(std::string_view rest, LineFields& fields)
{
    bool found = false;
    for (size_t nameEnd = rest.find(','); nameEnd != std::string_view::npos; nameEnd = rest.find(',', nameEnd + 1)) {
        const size_t idEnd = rest.find(',', nameEnd + 1);
        if (idEnd == std::string_view::npos) {
            break;
        }
        std::uint32_t id;
        if (!ReadId(rest.substr(nameEnd + 1, idEnd - nameEnd - 1), id)) {
            continue;
        }
        const std::string_view name = rest.substr(0, nameEnd);
        const std::string_view commandLine = rest.substr(idEnd + 1);
        if (!found) {
            fields.name = name;
            fields.processId = id;
            fields.commandLine = commandLine;
            found = true;
        }
        if (IsImageOf(name, commandLine)) {
            fields.name = name;
            fields.processId = id;
            fields.commandLine = commandLine;
            return true;
        }
    }
    return found;
}

}  // namespace

CivilTime ToCivil(LogSeconds seconds)
{
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Hinnant's civil_from_days.
    const std::int64_t z = days + kEpochDays + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
    return {year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
            static_cast<int>(rest % 60)};
}

LogSeconds FromCivil(const CivilTime& time)
{
    return (DaysFromCivil(time.year, time.month, time.day) - kEpochDays) * 86400 + time.hour * 3600
        + time.minute * 60 + time.second;
}

bool IsLogTimestamp(std::string_view text)
{
    LogSeconds ignored;
    return ReadTimestamp(text, ignored);
}

LineFields ParseLine(std::string_view line)
{
    LineFields fields;
    LineKind kind;
    std::string_view prefix;
    if (line.starts_with(kStart)) {
        kind = LineKind::Start;
        prefix = kStart;
    } else if (line.starts_with(kEnd)) {
        kind = LineKind::End;
        prefix = kEnd;
    } else if (line.starts_with(kStop1)) {
        kind = LineKind::Stop1;
        prefix = kStop1;
    } else if (line.starts_with(kStop2)) {
        kind = LineKind::Stop2;
        prefix = kStop2;
    } else {
        return fields;
    }
    LogSeconds time;
    const std::string_view rest = line.substr(prefix.size());
    if (!ReadTimestamp(rest.substr(0, kTimestampLength), time)) {
        return fields;
    }
    if (kind == LineKind::Stop1 || kind == LineKind::Stop2) {
        if (rest.size() != kTimestampLength) {
            return fields;
        }
    } else if (rest.size() <= kTimestampLength || rest[kTimestampLength] != ','
               || (!SplitPlainFields(rest.substr(kTimestampLength + 1), fields)
                   && (!IsCleanText(rest.substr(kTimestampLength + 1))
                       || !SplitProcessFields(rest.substr(kTimestampLength + 1), fields)))) {
        fields = {};
        return fields;
    }
    fields.kind = kind;
    fields.time = time;
    return fields;
}

}  // namespace log_line
