/*
 * Finds a needle in two stages: a byte scan proposes places where its bytes occur, and a walk over
 * the text's characters drops those that fall inside one. The constructor folds the needle once,
 * so a comparison lowers only bytes of the text. NextCandidate alone leaves boundaries unchecked;
 * FoundIn adds that check.
 */
#include "TextMatch.h"

#include "LogLineFields.h"

#include <algorithm>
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
            // A second byte can have a letter's value, so the pair is compared exactly; a lead
            // byte that ends the text stands alone.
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
        // Equal entries tell NextCandidate that one search is enough.
        first_[1] = fold_[0] ? static_cast<char>(needle_[0] - 'a' + 'A') : needle_[0];
    }
}

bool TextMatcher::MatchesAt(std::string_view text, std::size_t at) const
{
    // Needs `at` no greater than the text's size, or the unsigned subtraction wraps.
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

std::size_t TextMatcher::NextCandidate(std::string_view bytes, std::size_t from, Scan& scan) const
{
    const int cases = first_[1] == first_[0] ? 1 : 2;
    while (from < bytes.size()) {
        std::size_t at = std::string_view::npos;
        for (int c = 0; c < cases; ++c) {
            // A remembered hit at or after `from` still holds, and npos stays final because `from`
            // only grows.
            if (!scan.known[c] || (scan.next[c] < from && scan.next[c] != std::string_view::npos)) {
                const void* hit = std::memchr(bytes.data() + from, first_[c], bytes.size() - from);
                scan.next[c] = hit == nullptr ? std::string_view::npos
                                              : static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
                scan.known[c] = true;
            }
            at = std::min(at, scan.next[c]);
        }
        if (at == std::string_view::npos) {
            return at;
        }
        if (MatchesAt(bytes, at)) {
            return at;
        }
        from = at + 1;
    }
    return std::string_view::npos;
}

bool TextMatcher::FoundIn(std::string_view text) const
{
    // An empty needle has no first byte to scan for, so it is answered here.
    if (needle_.empty()) {
        return true;
    }
    std::size_t boundary = 0;
    Scan scan;
    for (std::size_t at = NextCandidate(text, 0, scan); at != std::string_view::npos;
         at = NextCandidate(text, at + 1, scan)) {
        // The walk resumes where the last candidate left it, so the text is walked once at most.
        // For "\" in 95 5C the candidate is 1, but the boundary steps from 0 to 2: no match.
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
