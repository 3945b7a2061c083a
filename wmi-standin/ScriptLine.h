#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One line of a stand-in script (UTF-8, TAB-separated; README.md has the format).
namespace script {

// A text field; nullopt is the null value "\N". The text is UTF-8, widened
// so that any UTF-16 code unit fits ("\uXXXX"): a NUL is a zero byte, an
// unpaired surrogate its own three-byte sequence (ED A0..BF xx).
using Field = std::optional<std::string>;

// The properties of an event, in script order.
enum class Property { ClassName, Caption, CreationDate, CommandLine, ProcessId };

// A value delivered as another VARIANT type than WMI's own for that property:
// VT_EMPTY, VT_BSTR (UTF-8 as in a Field), VT_I4, VT_R8 or VT_BOOL.
using TypedValue = std::variant<std::monostate, std::string, std::int32_t, double, bool>;

struct Retyped {
    Property property;
    TypedValue value;

    bool operator==(const Retyped&) const = default;
};

// The values of one event, as the script gives them. A retyped property is
// delivered as its typed value; its field above is then null.
struct EventValues {
    Field className;
    Field caption;
    Field creationDate;
    Field commandLine;
    std::optional<std::uint32_t> processId;
    std::vector<Retyped> retyped;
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

// A field as a record line writes it: the script's escapes, "\N" for null,
// "\uXXXX" for a NUL and an unpaired surrogate.
std::string EscapeField(const Field& field);

// Field text and UTF-16 both ways. Every code unit survives the round trip;
// a byte that starts no sequence becomes U+FFFD.
std::u16string ToUtf16(std::string_view text);
std::string FromUtf16(std::u16string_view text);

}  // namespace script
