#include "console/model/THeapGrowthAdvice.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <fstream>
#include <sstream>
#include <string>

namespace console {
namespace {

constexpr std::uintptr_t MiB = std::uintptr_t{1} << 20;

// Whether the kernel holds the page at `address` under huge page advice
// ("hg" among the flags of its mapping in /proc/self/smaps).
bool MarkedForHugePages(std::uintptr_t address)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= address && address < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return (line + " ").find(" hg ") != std::string::npos;
        }
    }
    return false;
}

// An anonymous mapping standing for a heap, freed at the end.
class THeapGrowthAdviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        void* at = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(at, MAP_FAILED);
        base_ = reinterpret_cast<std::uintptr_t>(at);
    }
    void TearDown() override
    {
        if (base_) munmap(reinterpret_cast<void*>(base_), Size);
    }
    static constexpr std::size_t Size = 16 * MiB;
    std::uintptr_t base_ = 0;
};

// The heap grows, gives memory back and grows again: each time exactly the
// part between what was marked and the new top is marked, whole pages only.
TEST_F(THeapGrowthAdviceTest, MarksEachGrowthOnceAndStartsAgainBelowAShrink)
{
    if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").fail()) {
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    }
    THeapGrowthAdvice advice(base_ + 100);
    EXPECT_EQ(advice.MarkedEnd(), base_);
    EXPECT_FALSE(MarkedForHugePages(base_));

    advice.Advise(base_ + 6 * MiB + 100);
    EXPECT_EQ(advice.MarkedEnd(), base_ + 6 * MiB);
    EXPECT_TRUE(MarkedForHugePages(base_));
    EXPECT_TRUE(MarkedForHugePages(base_ + 6 * MiB - 1));
    EXPECT_FALSE(MarkedForHugePages(base_ + 6 * MiB));

    // Not grown: nothing more.
    advice.Advise(base_ + 6 * MiB);
    EXPECT_FALSE(MarkedForHugePages(base_ + 6 * MiB));

    // Given back down to 2 MiB: the range above would come back unmarked, so
    // a later growth marks from there.
    munmap(reinterpret_cast<void*>(base_ + 2 * MiB), 4 * MiB);
    advice.Advise(base_ + 2 * MiB);
    EXPECT_EQ(advice.MarkedEnd(), base_ + 2 * MiB);
    ASSERT_EQ(mmap(reinterpret_cast<void*>(base_ + 2 * MiB), 4 * MiB, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
              reinterpret_cast<void*>(base_ + 2 * MiB));
    EXPECT_FALSE(MarkedForHugePages(base_ + 3 * MiB));
    advice.Advise(base_ + 10 * MiB);
    EXPECT_EQ(advice.MarkedEnd(), base_ + 10 * MiB);
    for (std::uintptr_t at : {base_, base_ + 3 * MiB, base_ + 7 * MiB, base_ + 10 * MiB - 1}) {
        EXPECT_TRUE(MarkedForHugePages(at)) << (at - base_);
    }
    EXPECT_FALSE(MarkedForHugePages(base_ + 10 * MiB));

    // The contents stay as they were.
    auto* bytes = reinterpret_cast<volatile unsigned char*>(base_);
    bytes[0] = 7;
    bytes[9 * MiB] = 9;
    advice.Advise(base_ + 12 * MiB);
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[9 * MiB], 9);
}

}  // namespace
}  // namespace console
