#include "ShellLinkLayout.h"

#include <cstdint>

namespace {

constexpr std::size_t kHeaderSize = 0x4C;
constexpr std::size_t kFlagsOffset = 0x14;
constexpr std::uint32_t kHasItemList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
// The link information's fixed part, its own size field included, and where
// in it the volume record's offset is.
constexpr std::uint32_t kLinkInfoFixedSize = 0x1C;
constexpr std::size_t kVolumeOffsetField = 0x0C;
// The volume record's fixed part: size, drive type, serial, label offset.
constexpr std::uint64_t kVolumeFixedSize = 0x10;

std::uint32_t LittleEndian(std::string_view bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Items, each led by its own size, up to the two zero bytes that end the list.
bool ItemsFit(std::string_view list)
{
    std::size_t at = 0;
    while (at + 2 <= list.size()) {
        const std::uint32_t size = LittleEndian(list, at, 2);
        if (size == 0) {
            return true;
        }
        if (size < 2) {
            return false;
        }
        at += size;
    }
    return false;
}

bool LinkInfoFits(std::string_view info)
{
    const std::uint32_t volumeAt = LittleEndian(info, kVolumeOffsetField, 4);
    if (volumeAt == 0) {
        return true;
    }
    return volumeAt + kVolumeFixedSize <= info.size()
        && std::uint64_t{volumeAt} + LittleEndian(info, volumeAt, 4) <= info.size();
}

}  // namespace

bool ShellLinkLayoutFits(std::string_view file)
{
    if (file.size() < kHeaderSize) {
        return false;
    }
    const std::uint32_t flags = LittleEndian(file, kFlagsOffset, 4);
    std::size_t at = kHeaderSize;
    if (flags & kHasItemList) {
        if (file.size() - at < 2) {
            return false;
        }
        const std::size_t size = LittleEndian(file, at, 2);
        at += 2;
        if (file.size() - at < size || !ItemsFit(file.substr(at, size))) {
            return false;
        }
        at += size;
    }
    if (flags & kHasLinkInfo) {
        if (file.size() - at < 4) {
            return false;
        }
        const std::uint32_t size = LittleEndian(file, at, 4);
        if (size < kLinkInfoFixedSize || file.size() - at < size || !LinkInfoFits(file.substr(at, size))) {
            return false;
        }
    }
    return true;
}
