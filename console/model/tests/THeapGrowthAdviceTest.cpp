#include "console/model/THeapGrowthAdvice.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// How many pages of [from, to) are present in memory.
size_t PresentPages(std::uintptr_t from, std::uintptr_t to)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> present((to - from) / page);
    if (mincore(reinterpret_cast<void*>(from), to - from, present.data()) != 0) return 0;
    size_t n = 0;
    for (unsigned char flags : present) n += flags & 1;
    return n;
}

// Waits (a minute at most) until every page of [from, to) is present.
bool AllPresentSoon(std::uintptr_t from, std::uintptr_t to)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (PresentPages(from, to) != (to - from) / page) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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

// Populating: each growth is faulted in by the helper as it is marked, and
// nothing beyond it; what was written stays; after the heap gave memory back
// and grew again, the new part is faulted in too.
TEST_F(THeapGrowthAdviceTest, FaultsEachGrowthInAheadAndKeepsItsContents)
{
    if (madvise(reinterpret_cast<void*>(base_ + 15 * MiB), MiB, MADV_POPULATE_WRITE) != 0) {
        GTEST_SKIP() << "this kernel cannot fault memory in on advice";
    }
    munmap(reinterpret_cast<void*>(base_ + 15 * MiB), MiB);
    auto* bytes = reinterpret_cast<volatile unsigned char*>(base_);
    bytes[MiB + 5] = 7;
    {
        THeapGrowthAdvice advice(base_, true);
        EXPECT_EQ(PresentPages(base_ + 2 * MiB, base_ + 6 * MiB), 0u);

        advice.Advise(base_ + 6 * MiB);
        EXPECT_TRUE(AllPresentSoon(base_, base_ + 6 * MiB));
        EXPECT_EQ(bytes[MiB + 5], 7);
        EXPECT_EQ(bytes[MiB + 6], 0);
        EXPECT_EQ(bytes[5 * MiB], 0);

        // Given back to 2 MiB and grown to 10 MiB: the new part comes in.
        munmap(reinterpret_cast<void*>(base_ + 2 * MiB), 4 * MiB);
        advice.Advise(base_ + 2 * MiB);
        ASSERT_EQ(mmap(reinterpret_cast<void*>(base_ + 2 * MiB), 4 * MiB, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
                  reinterpret_cast<void*>(base_ + 2 * MiB));
        advice.Advise(base_ + 10 * MiB);
        EXPECT_TRUE(AllPresentSoon(base_ + 2 * MiB, base_ + 10 * MiB));
        EXPECT_EQ(bytes[MiB + 5], 7);
        EXPECT_EQ(bytes[9 * MiB], 0);
        // The destructor ends the helper (a growth it may still be at).
        advice.Advise(base_ + 14 * MiB);
    }
    // Beyond the last growth nothing was faulted in.
    EXPECT_EQ(PresentPages(base_ + 14 * MiB, base_ + 15 * MiB), 0u);
}

}  // namespace
}  // namespace console
