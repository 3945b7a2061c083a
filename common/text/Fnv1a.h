#pragma once

#include <cstdint>
#include <string_view>

// FNV-1a, 64 bits: cheap, and a change of any byte shows. For finding and
// comparing bytes, not against an adversary.
inline constexpr std::uint64_t kFnv1aStart = 14695981039346656037ull;

// Goes on from `hash`, so that bytes read in pieces give the hash of the whole.
constexpr std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash = kFnv1aStart)
{
    for (const char byte : bytes) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    }
    return hash;
}
