// The /proc reader of the status reports: priority levels from the nice
// value, times from the tick counts, a command name holding blanks and
// brackets, a thread that is not there; and the identity a thread leaves
// while it runs.
#include "common/platform/TProcThreadInformation.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

using namespace common;

namespace {

class ProcThreadInformation : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("procthreads-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // A stat line of thread `tid` with the given nice value, user and
    // kernel ticks and start ticks.
    void WriteStat(uint32_t tid, const std::string& command, long nice, uint64_t user, uint64_t kernel, uint64_t start)
    {
        std::filesystem::create_directories(folder_ / std::to_string(tid));
        std::ofstream out(folder_ / std::to_string(tid) / "stat");
        // Fields 1..22 of proc(5): pid (comm) state ppid pgrp session tty
        // tpgid flags minflt cminflt majflt cmajflt utime stime cutime
        // cstime priority nice threads itrealvalue starttime, then more.
        out << tid << " (" << command << ") S 1 1 1 0 -1 0 0 0 0 0 " << user << ' ' << kernel << " 0 0 20 " << nice
            << " 1 0 " << start << " 1000 10 0\n";
    }
    std::filesystem::path folder_;
};

}  // namespace

TEST_F(ProcThreadInformation, PriorityFollowsTheNiceValueOnTheReportScale)
{
    struct Case {
        long Nice;
        int32_t Priority;
        int32_t Level;
    } cases[] = {{0, 0, 3}, {-1, 1, 4}, {1, -1, 2}, {-2, 2, 5}, {2, -2, 1}, {19, -15, 0}, {15, -15, 0},
                 {-20, 15, 6}, {-15, 15, 6}, {5, -5, 3}};
    const TProcThreadInformation reader(folder_.string());
    uint32_t tid = 100;
    for (const Case& c : cases) {
        WriteStat(++tid, "worker", c.Nice, 0, 0, 0);
        EXPECT_EQ(reader.Priority(tid), c.Priority) << "nice " << c.Nice;
        EXPECT_EQ(PriorityLevel(reader.Priority(tid)), c.Level) << "nice " << c.Nice;
    }
}

TEST_F(ProcThreadInformation, TimesAreHundredNanosecondCountsAndAnOddCommandNameIsSkipped)
{
    const long ticks = ::sysconf(_SC_CLK_TCK);
    ASSERT_GT(ticks, 0);
    const uint64_t perTick = 10000000ULL / static_cast<uint64_t>(ticks);
    WriteStat(7, "a (b) c) 1 2", 0, 250, 40, 1000);
    const TProcThreadInformation reader(folder_.string());
    TThreadTimes times;
    ASSERT_TRUE(reader.Times(7, times));
    EXPECT_EQ(times.User, 250 * perTick);
    EXPECT_EQ(times.Kernel, 40 * perTick);
    EXPECT_EQ(times.Exit, 0u);
    // Boot time plus the start ticks, counted from 1601: past 1 January 2020.
    EXPECT_GT(times.Creation, 132223104000000000ULL);
    EXPECT_EQ(reader.Priority(7), 0);
}

TEST_F(ProcThreadInformation, AThreadThatIsNotThereHasNoPriorityAndNoTimes)
{
    const TProcThreadInformation reader(folder_.string());
    TThreadTimes times;
    EXPECT_THROW(reader.Priority(4242), std::runtime_error);
    EXPECT_FALSE(reader.Times(4242, times));
    EXPECT_THROW(reader.Priority(0), std::runtime_error);
    // A cut line counts as unreadable.
    std::filesystem::create_directories(folder_ / "9");
    std::ofstream(folder_ / "9" / "stat") << "9 (short) S 1 1\n";
    EXPECT_THROW(reader.Priority(9), std::runtime_error);
    EXPECT_FALSE(reader.Times(9, times));
}

TEST(ThreadIdentityCell, AThreadLeavesItsIdentityWhileItRunsAndTheRealReaderReadsIt)
{
    TThreadIdentityCell cell;
    EXPECT_FALSE(cell.Get().Present());
    TThreadIdentity seen;
    TThreadTimes times;
    bool timesRead = false;
    std::thread worker([&] {
        const TThreadIdentityCell::TScope scope(cell);
        seen = cell.Get();
        timesRead = TProcThreadInformation().Times(seen.ThreadId, times);
    });
    worker.join();
    EXPECT_TRUE(seen.Present());
    EXPECT_NE(seen.ThreadId, static_cast<uint32_t>(::gettid()));
    EXPECT_NE(seen.Handle, 0u);
    EXPECT_TRUE(timesRead);
    EXPECT_FALSE(cell.Get().Present()) << "cleared when the run ended";
}
