#include "ProcessCounts.h"

#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// What a process holds more of, kind by kind, between two counts.
std::map<std::wstring, long> Gained(const std::map<std::wstring, long>& before, const std::map<std::wstring, long>& after)
{
    std::map<std::wstring, long> gained;
    for (const auto& [kind, count] : after) {
        const auto old = before.find(kind);
        const long difference = count - (old != before.end() ? old->second : 0);
        if (difference != 0) {
            gained[kind] = difference;
        }
    }
    for (const auto& [kind, count] : before) {
        if (after.count(kind) == 0) {
            gained[kind] = -count;
        }
    }
    return gained;
}

// The stress figures split the panel's handles into events and the rest:
// handles opened here must be counted under their own kind and no other.
TEST(HandleCountsByKind, CountsNewHandlesUnderTheirKind)
{
    const DWORD self = GetCurrentProcessId();
    const auto before = HandleCountsByKind(self);
    ASSERT_FALSE(before.empty());
    const long totalBefore = HandleCount(self);

    std::vector<UniqueKernelHandle> opened;
    for (int i = 0; i < 3; ++i) {
        opened.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }
    for (int i = 0; i < 2; ++i) {
        opened.emplace_back(CreateMutexW(nullptr, FALSE, nullptr));
    }
    opened.emplace_back(CreateSemaphoreW(nullptr, 0, 1, nullptr));
    for (const auto& handle : opened) {
        ASSERT_TRUE(handle);
    }

    const auto after = HandleCountsByKind(self);
    const std::map<std::wstring, long> expected{{L"Event", 3}, {L"Mutant", 2}, {L"Semaphore", 1}};
    EXPECT_EQ(Gained(before, after), expected);
    EXPECT_EQ(HandleCount(self), totalBefore + 6);

    opened.clear();
    EXPECT_EQ(Gained(before, HandleCountsByKind(self)), (std::map<std::wstring, long>{}));
}

}  // namespace
