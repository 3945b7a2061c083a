/*
 * Both number forms share one digit loop. The decimal form takes the sign off first and puts it
 * back after padding, so -5 with two digits becomes -05.
 */
#include "NumberText.h"

#include <algorithm>

namespace number_text {

namespace {

std::wstring Digits(std::uint64_t value, unsigned base, int minDigits)
{
    constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    // The test comes last so that zero still yields one digit. Digits come out lowest first: 26 in
    // base 16 gives A, then 1.
    do {
        text += kDigits[value % base];
        value /= base;
    } while (value != 0);
    // The text is still reversed here, so zeros appended now end up in front.
    if (static_cast<int>(text.size()) < minDigits) {
        text.append(static_cast<size_t>(minDigits) - text.size(), L'0');
    }
    std::reverse(text.begin(), text.end());
    return text;
}

}  // namespace

std::wstring Decimal(std::int64_t value, int minDigits)
{
    // The magnitude in unsigned arithmetic, so that the most negative value has one too.
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::wstring digits = Digits(magnitude, 10, minDigits);
    return value < 0 ? L"-" + digits : digits;
}

std::wstring Hex(std::uint64_t value, int minDigits)
{
    return Digits(value, 16, minDigits);
}

}  // namespace number_text
