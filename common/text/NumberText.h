#pragma once

#include <cstdint>
#include <string>

// Numbers as text without the C library's formatter: std::swprintf and
// std::to_wstring bring its floating-point code (tens of kilobytes) into
// programs that never print a fraction.
namespace number_text {

// Decimal, with a minus sign when negative, zero-padded to at least minDigits digits.
std::wstring Decimal(std::int64_t value, int minDigits = 1);

// Upper-case hexadecimal, zero-padded to at least minDigits digits.
std::wstring Hex(std::uint64_t value, int minDigits = 1);

}  // namespace number_text
