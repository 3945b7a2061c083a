#include "Fnv1a.h"

#include <gtest/gtest.h>

// The published test vectors of 64-bit FNV-1a: a typo in a constant shows.
TEST(Fnv1a, KnownVectorsAndPiecesGiveTheWhole)
{
    EXPECT_EQ(Fnv1a(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(Fnv1a("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(Fnv1a("foobar"), 0x85944171f73967e8ull);
    EXPECT_EQ(Fnv1a("bar", Fnv1a("foo")), Fnv1a("foobar")) << "a log read in pieces";
    EXPECT_NE(Fnv1a(std::string_view("\x80", 1)), Fnv1a(std::string_view("\x00", 1))) << "bytes are unsigned";
}
