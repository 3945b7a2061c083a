#include "TextMatch.h"

#include "LogLineFields.h"

#include <cstring>

namespace log_view {
namespace {

constexpr bool IsUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

constexpr char Lower(char c)
{
    return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool IsLead(char c)
{
    return log_line::IsLeadByte(static_cast<unsigned char>(c));
}

}  // namespace

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (IsLead(a[i])) {
            if (a[i] != b[i] || (i + 1 < a.size() && a[i + 1] != b[i + 1])) {
                return false;
            }
            ++i;
        } else if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

TextMatcher::TextMatcher(std::string needle) : needle_(std::move(needle)), fold_(needle_.size())
{
    for (std::size_t i = 0; i < needle_.size(); ++i) {
        if (IsLead(needle_[i])) {
            ++i;
        } else {
            fold_[i] = IsUpper(needle_[i]) || (needle_[i] >= 'a' && needle_[i] <= 'z');
            needle_[i] = Lower(needle_[i]);
        }
    }
    if (!needle_.empty()) {
        first_[0] = needle_[0];
        first_[1] = fold_[0] ? static_cast<char>(needle_[0] - 'a' + 'A') : needle_[0];
    }
}

bool TextMatcher::MatchesAt(std::string_view text, std::size_t at) const
{
    if (text.size() - at < needle_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < needle_.size(); ++i) {
        const char c = text[at + i];
        if ((fold_[i] ? Lower(c) : c) != needle_[i]) {
            return false;
        }
    }
    return true;
}

std::size_t TextMatcher::NextCandidate(std::string_view bytes, std::size_t from) const
{
    while (from < bytes.size()) {
        const char* start = bytes.data() + from;
        const std::size_t rest = bytes.size() - from;
        const void* a = std::memchr(start, first_[0], rest);
        const void* b = first_[1] == first_[0] ? nullptr : std::memchr(start, first_[1], rest);
        const char* hit = static_cast<const char*>(a == nullptr ? b : b == nullptr ? a : (a < b ? a : b));
        if (hit == nullptr) {
            return std::string_view::npos;
        }
        const std::size_t at = static_cast<std::size_t>(hit - bytes.data());
        if (MatchesAt(bytes, at)) {
            return at;
        }
        from = at + 1;
    }
    return std::string_view::npos;
}

bool TextMatcher::FoundIn(std::string_view text) const
{
    if (needle_.empty()) {
        return true;
    }
    std::size_t boundary = 0;
    for (std::size_t at = NextCandidate(text, 0); at != std::string_view::npos; at = NextCandidate(text, at + 1)) {
        while (boundary < at) {
            boundary += IsLead(text[boundary]) ? 2 : 1;
        }
        if (boundary == at) {
            return true;
        }
    }
    return false;
}

}  // namespace log_view
