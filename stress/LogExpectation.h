#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// What the monitor is to write for each event fed to it, and a check of its
// log against that, line by line.

// One event as fed through the stand-in's script. A null or unconvertible
// property drops the event by design: such an event expects no line.
struct FedEvent {
    bool start = true;
    std::u16string name;
    std::u16string commandLine;
    std::uint32_t processId = 0;
    // The script's own spelling of the five fields when they are not the
    // plain values above (nulls, retyped values); empty for plain events.
    std::vector<std::string> rawFields;
    bool expectsLine = true;
    // The name written when the caption is delivered as a number.
    std::u16string writtenName;
    // Not an event but the stop line expected at this place: 1 for "停止1,"
    // (the session ends), 2 for "停止2,"; never fed.
    int stopLine = 0;
};

// The script line that feeds the event (UTF-8, LF at its end).
std::string ScriptLineOf(const FedEvent& event);

// Text as a field of that line: UTF-8 with the script's escapes.
std::string ScriptField(std::u16string_view text);

// Name or command line as the log holds them: code page 932, and "?" for
// every C0 control but TAB, for DEL, for an unpaired surrogate and for every
// character that code page 932 cannot hold exactly (a pair of surrogates as
// the conversion renders it, "??").
std::string ExpectedLogText(std::u16string_view text);

struct LogVerdict {
    long matched = 0;
    long lost = 0;       // expected lines never found
    long malformed = 0;  // lines that are no expected line, or not Shift-JIS
    std::string firstMalformed;  // for the report: that line, escaped and cut short
    std::string expectedThere;   // the line expected at its place, without its timestamp
};

// The log's lines (split at CR LF) against the expected events, in order.
// A line that is not the next expected one is looked for further on (the
// events between were lost); one found nowhere is malformed, as is each
// half of an event split over two lines.
LogVerdict CheckLog(std::string_view log, const std::vector<FedEvent>& events);

// Text drawn from all of UTF-16: controls, NUL, CR, LF, separators, the
// byte-order mark, lone and paired surrogates, Japanese, and any code unit.
std::u16string HostileText(std::mt19937_64& random, std::size_t length);
// A length up to `longest`, mostly short, now and then very long.
std::size_t HostileLength(std::mt19937_64& random, std::size_t longest);
