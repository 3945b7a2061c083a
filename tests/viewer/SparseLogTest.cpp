#include "../portable/ViewerHarness.h"
#include "PosixFileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A log past 4 GiB: a sparse file (holes cost no disk), whose newest lines
// lie beyond 2^32 and are shown at once, before the older part is read.
TEST(ViewerSparseLog, LinesPastFourGiB)
{
    char folder[] = "/tmp/viewer-sparse.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/Vigilo.log";
    const int file = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // "起動," 8B 4E 93 AE 2C and "終了," 8F 49 97 B9 2C.
    const std::string lines = "\r\n\x8B\x4E\x93\xAE,20240131_090000,far.exe,4,far\r\n"
                              "\x8F\x49\x97\xB9,20240131_090007,far.exe,4,far\r\n";
    const std::uint64_t at = (std::uint64_t{1} << 32) + 12345;
    const bool written = ::pwrite(file, lines.data(), lines.size(), static_cast<off_t>(at))
        == static_cast<ssize_t>(lines.size());
    struct stat status {};
    ::fstat(file, &status);
    ::close(file);
    ASSERT_TRUE(written);
    ASSERT_LT(status.st_blocks * 512, 1 << 20) << "the file is sparse, not 4 GiB written";
    {
        ViewerHarness<PosixFileSystem> harness;
        harness.model->Open({path});
        ASSERT_TRUE(harness.WaitFor([&] { return harness.model->RowCount() == 2; }));
        const auto rows = harness.Rows();
        EXPECT_EQ(rows[0].raw, lines.substr(2, lines.find("far\r\n") + 3 - 2));
        EXPECT_EQ(rows[1].lifetime, log_view::Lifetime::Paired);
        EXPECT_EQ(rows[1].duration, 7);
        EXPECT_EQ(harness.model->Sources()[0].size, at + lines.size());
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
