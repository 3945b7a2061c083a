#include "ShellLinkLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string Le(std::uint32_t value, int width)
{
    std::string bytes;
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<char>(value >> (8 * i)));
    }
    return bytes;
}

// A shell link header (size 0x4C, the link class, the flags given, zeros),
// then the rest as given.
std::string Link(std::uint32_t flags, const std::string& rest)
{
    std::string bytes = Le(0x4C, 4);
    bytes += std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
    bytes += Le(flags, 4);
    bytes.resize(0x4C, '\0');
    return bytes + rest;
}

// An item list: its size, then the items given, then the two zero bytes.
std::string Items(const std::string& items)
{
    return Le(static_cast<std::uint32_t>(items.size() + 2), 2) + items + Le(0, 2);
}

// Link information: size, header size 0x1C, flags 1, the volume record's
// offset, the local path's offset, zeros, then the tail given; size as given
// or, when 0, the true one.
std::string Info(std::uint32_t volumeAt, const std::string& tail, std::uint32_t size = 0)
{
    std::string body = Le(0x1C, 4) + Le(1, 4) + Le(volumeAt, 4) + Le(0, 4) + Le(0, 4) + Le(0, 4) + tail;
    return Le(size != 0 ? size : static_cast<std::uint32_t>(body.size() + 4), 4) + body;
}

// A volume record as the shell writes it: size, fixed drive, serial, label at 0x10.
std::string Volume(std::uint32_t size)
{
    return Le(size, 4) + Le(3, 4) + Le(0x1234, 4) + Le(0x10, 4) + std::string("C\0", 2);
}

struct Case {
    const char* why;
    std::string file;
    bool fits;
};

TEST(ShellLinkLayout, DeclaredPartsMustFitWhatHoldsThem)
{
    const std::string items = Items(Le(6, 2) + "abcd" + Le(4, 2) + "ef");
    const std::string info = Info(0x1C, Volume(0x12) + "C:\\Tools\\Vigilo.exe" + std::string(2, '\0'));
    const Case cases[] = {
        {"header only, nothing declared", Link(0, ""), true},
        {"items, link information with its volume record, strings", Link(0x3, items + info + "strings"), true},
        {"link information without a volume record", Link(0x2, Info(0, "path")), true},
        {"an empty item list", Link(0x1, Items("")), true},

        {"empty", "", false},
        {"shorter than the header", Link(0, "").substr(0, 0x4B), false},

        {"item list longer than the file", Link(0x1, Le(0x40, 2) + std::string(0x3F, 'i')), false},
        {"item list size cut off", Link(0x1, std::string(1, '\x06')), false},
        {"an item past the end of the list", Link(0x1, Le(8, 2) + Le(7, 2) + "abcd" + Le(0, 2) + "xyz"), false},
        {"an item of size 1", Link(0x1, Le(6, 2) + Le(1, 2) + Le(0, 2) + "xx"), false},
        {"a list without its two zero bytes", Link(0x1, Le(4, 2) + Le(4, 2) + "ab"), false},

        {"link information of 2 GB", Link(0x2, Info(0, "", 0x7FFFFFFF)), false},
        {"link information of 4 GB after the items", Link(0x3, items + Info(0, "", 0xFFFFFFFF)), false},
        {"link information one byte past the end", Link(0x2, Info(0, "tail", 0x1C + 4 + 1)), false},
        {"link information smaller than its fixed part", Link(0x2, Info(0, "", 4)), false},
        {"link information size cut off", Link(0x3, items + std::string(1, '\x1C')), false},

        {"volume record claiming more than the link information", Link(0x2, Info(0x1C, Volume(0x1000))), false},
        {"volume record just fitting", Link(0x2, Info(0x1C, Volume(0x12))), true},
        {"volume record one byte over", Link(0x2, Info(0x1C, Volume(0x13))), false},
        {"volume record of 4 GB at an offset near 4 GB", Link(0x2, Info(0xFFFFFFF0, Volume(0x20))), false},
        {"volume offset inside but the record's fixed part past it", Link(0x2, Info(0x1C, Le(0x10, 4))), false},

        {"parts not asked for by the flags are not read", Link(0x4, Le(0xFFFFFFFF, 4)), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShellLinkLayoutFits(c.file), c.fits) << c.why;
    }
}

}  // namespace
