/*
 * Parses the one query form served into an event class and a polling interval. The text is cut
 * into tokens, which are matched by position before the interval and then the class names are
 * judged, so a malformed query reports Syntax even if its class is unknown too. Tokens are views
 * into the caller's text, which must stay alive during the parse; the result keeps none of them.
 */
#include "WqlQuery.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace wql {
namespace {

enum class TokenKind { Word, Number, Star, String };

struct Token {
    TokenKind kind;
    std::wstring_view text;  // a string literal without its quotes
};

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsWordStart(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_'; }
bool IsWordChar(wchar_t c) { return IsWordStart(c) || IsDigit(c); }

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Returns nullopt for a character that starts no token or for an unclosed string. White space only
// matters where two tokens would otherwise run together: `SELECT*FROM` gives three tokens, but
// `WITHIN2` is a single word.
std::optional<std::vector<Token>> Tokenize(std::wstring_view text)
{
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const wchar_t c = text[i];
        const std::size_t start = i;
        if (IsSpace(c)) {
            ++i;
        } else if (c == L'*') {
            tokens.push_back({TokenKind::Star, text.substr(i++, 1)});
        } else if (IsWordStart(c)) {
            while (i < text.size() && IsWordChar(text[i])) {
                ++i;
            }
            tokens.push_back({TokenKind::Word, text.substr(start, i - start)});
        } else if (IsDigit(c) || c == L'.') {
            while (i < text.size() && (IsDigit(text[i]) || text[i] == L'.')) {
                ++i;
            }
            tokens.push_back({TokenKind::Number, text.substr(start, i - start)});
        } else if (c == L'\'' || c == L'"') {
            // Only the same kind of quote closes the string, so the other kind may appear inside
            // it. There are no escapes.
            const std::size_t close = text.find(c, i + 1);
            if (close == std::wstring_view::npos) {
                return std::nullopt;
            }
            tokens.push_back({TokenKind::String, text.substr(i + 1, close - i - 1)});
            i = close + 1;
        } else {
            return std::nullopt;
        }
    }
    return tokens;
}

// Digits with at most one decimal point, as WQL writes an interval.
std::optional<double> ParseInterval(std::wstring_view text)
{
    std::string narrow;
    int points = 0;
    for (const wchar_t c : text) {
        points += c == L'.';
        // The narrowing loses nothing, as a Number token holds only ASCII digits and points.
        narrow.push_back(static_cast<char>(c));
    }
    if (points > 1 || narrow == ".") {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    // The whole text has to be consumed and fit a double. ".5" gives 0.5, while "1.2.3" and a lone
    // point were already turned away above.
    if (error != std::errc() || end != narrow.data() + narrow.size()) {
        return std::nullopt;
    }
    return value;
}

bool IsKeyword(const Token& token, std::wstring_view keyword)
{
    return token.kind == TokenKind::Word && SameClassName(token.text, keyword);
}

constexpr std::array kEventClasses = {EventClass::Operation, EventClass::Creation, EventClass::Deletion};

}  // namespace

bool SameClassName(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

std::wstring_view EventClassName(EventClass eventClass)
{
    switch (eventClass) {
    case EventClass::Creation:
        return L"__InstanceCreationEvent";
    case EventClass::Deletion:
        return L"__InstanceDeletionEvent";
    case EventClass::Operation:
        break;
    }
    return L"__InstanceOperationEvent";
}

QueryParse ParseNotificationQuery(std::wstring_view text)
{
    const QueryParse syntaxError{QueryProblem::Syntax, {}};
    const auto tokens = Tokenize(text);
    // The served form has exactly ten tokens, from SELECT to the quoted class, so the fixed
    // indexes below are in range once this check has passed.
    if (!tokens || tokens->size() != 10) {
        return syntaxError;
    }
    const auto& t = *tokens;
    if (!IsKeyword(t[0], L"SELECT") || t[1].kind != TokenKind::Star || !IsKeyword(t[2], L"FROM")
        || t[3].kind != TokenKind::Word || !IsKeyword(t[4], L"WITHIN") || t[5].kind != TokenKind::Number
        || !IsKeyword(t[6], L"WHERE") || !IsKeyword(t[7], L"TargetInstance") || !IsKeyword(t[8], L"ISA")
        || t[9].kind != TokenKind::String) {
        return syntaxError;
    }
    const auto within = ParseInterval(t[5].text);
    // Zero is the case this stops, since the tokenizer lets no minus sign through.
    if (!within || !(*within > 0)) {
        return syntaxError;
    }
    // Starts as UnknownClass and is cleared only by a matching event class; the ISA check below
    // can set it again, so None means both names were recognised.
    QueryParse result{QueryProblem::UnknownClass, {}};
    for (const EventClass candidate : kEventClasses) {
        if (SameClassName(t[3].text, EventClassName(candidate))) {
            result.problem = QueryProblem::None;
            result.query.eventClass = candidate;
        }
    }
    if (!SameClassName(t[9].text, L"Win32_Process")) {
        result.problem = QueryProblem::UnknownClass;
    }
    // Filled in even for an unknown class, so callers must look at `problem` before using the
    // query.
    result.query.withinSeconds = *within;
    return result;
}

}  // namespace wql
