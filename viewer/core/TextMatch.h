#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text search as the filter does it, on Shift-JIS bytes: ASCII letters
// without case, and a match only where a character begins, so that "\" or
// "R" never matches the second byte of a character such as 表 (95 5C).
namespace log_view {

// Both begin on a character boundary.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

class TextMatcher {
public:
    explicit TextMatcher(std::string needle);
    bool Empty() const { return needle_.empty(); }
    bool FoundIn(std::string_view text) const;

    // Where in `bytes` (which need not begin on a boundary) the needle
    // begins, ignoring boundaries: from `from` on, or npos. The filter looks
    // for it over a whole block first, and parses only the lines it is in.
    // `from` only grows between calls with one Scan, which remembers where
    // each case of the first byte is next, so neither is looked for twice.
    struct Scan {
        std::size_t next[2] = {0, 0};
        bool known[2] = {false, false};
    };
    std::size_t NextCandidate(std::string_view bytes, std::size_t from, Scan& scan) const;

private:
    bool MatchesAt(std::string_view text, std::size_t at) const;

    std::string needle_;      // ASCII letters in lower case
    std::vector<bool> fold_;  // per byte: an ASCII letter (not a second byte)
    char first_[2]{};         // the first byte in both cases
};

}  // namespace log_view
