/*
 * Checks the wide text that number_text makes of integers, in decimal and in hexadecimal.
 */
#include "NumberText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(NumberText, Decimal)
{
    const struct {
        // The smallest value has no positive counterpart in 64 bits, so negating it as a signed
        // number before taking digits would overflow.
        std::int64_t value;
        int minDigits;
        const wchar_t* text;
    } cases[] = {
        {0, 1, L"0"},
        {4312, 1, L"4312"},
        {7, 2, L"07"},          // timestamp fields
        {2024, 4, L"2024"},
        {123, 2, L"123"},       // never cut
        {-5, 1, L"-5"},
        {std::numeric_limits<std::int32_t>::max(), 1, L"2147483647"},
        {std::numeric_limits<std::int64_t>::min(), 1, L"-9223372036854775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_text::Decimal(c.value, c.minDigits), c.text) << c.value;
    }
}

TEST(NumberText, Hex)
{
    EXPECT_EQ(number_text::Hex(0x80041001u, 8), L"80041001");
    EXPECT_EQ(number_text::Hex(0x5u, 8), L"00000005");
    // Without a width, no leading zeros are added.
    EXPECT_EQ(number_text::Hex(0xABCDEFu), L"ABCDEF");
}

}  // namespace
