#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// One line of a stand-in script (UTF-8, TAB-separated; README.md has the format).
namespace script {

// A text field; nullopt is the null value "\N".
using Field = std::optional<std::string>;

// The values of one event, as the script gives them.
struct EventValues {
    Field className;
    Field caption;
    Field creationDate;
    Field commandLine;
    std::optional<std::uint32_t> processId;
};

struct Burst {
    std::uint32_t count = 0;
    EventValues first;  // "{i}" not yet replaced; processId is the first id

    // Event number `index`: "{i}" in caption and command line becomes the
    // index, and the process id is the first one plus the index.
    EventValues At(std::uint32_t index) const;
};

enum class CallKind { Connect, Query, Next };

struct Fail {
    CallKind kind = CallKind::Connect;
    std::int32_t code = 0;                // an HRESULT
    std::optional<std::uint32_t> count;   // nullopt: until "ok"
};

struct Ok {
    CallKind kind = CallKind::Connect;
};

// The enumerations of the subscriptions that exist now end.
struct End {};

struct Nothing {};  // an empty line or a comment

struct Malformed {};

using Command = std::variant<Nothing, EventValues, Burst, Fail, Ok, End, Malformed>;

// `line` without its line feed; a trailing carriage return is ignored.
Command ParseLine(std::string_view line);

// A field as a record line writes it: the script's escapes, "\N" for null.
std::string EscapeField(const Field& field);

}  // namespace script
