// The failed offline logins counted in the file beside the registry: two
// counters on one file stand for two processes of the library.
#include "admin/configpath/offline/TSharedLoginFailures.h"

#include "common/tests/TempProgramFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace admin::tests {
namespace {

using namespace std::chrono_literals;
using TTime = std::chrono::steady_clock::time_point;

class SharedLoginFailures : public ::testing::Test {
protected:
    std::chrono::milliseconds DelayOf(const TSharedLoginFailures& counter, const std::string& name)
    {
        std::chrono::milliseconds delay{-1};
        EXPECT_TRUE(counter.Delay(name, delay));
        return delay;
    }
    std::string Text() const
    {
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    common::testsupport::TTempProgramFolder folder_;
    std::string file_ = (folder_.Path() / "registry.reg.logins").string();
    TTime now_ = TTime(1000h);
    TSharedLoginFailures::TClock clock_ = [this] { return now_; };
};

TEST_F(SharedLoginFailures, EveryProcessSeesTheFailuresOfTheOthers)
{
    const TSharedLoginFailures first(file_, clock_), second(file_, clock_);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE((i % 2 ? first : second).NoteFailure("SUP 1"));
        now_ += 1s;
    }
    EXPECT_EQ(DelayOf(first, "SUP 1"), 0ms);
    ASSERT_TRUE(second.NoteFailure("SUP 1"));
    // Five in a minute, counted by both: the next attempt waits, whichever
    // process makes it, and each further failure doubles the wait.
    EXPECT_EQ(DelayOf(first, "SUP 1"), 1000ms);
    EXPECT_EQ(DelayOf(TSharedLoginFailures(file_, clock_), "SUP 1"), 1000ms);
    ASSERT_TRUE(first.NoteFailure("SUP 1"));
    EXPECT_EQ(DelayOf(second, "SUP 1"), 2000ms);
    EXPECT_EQ(DelayOf(second, "other"), 0ms);
    // A success anywhere forgets the name everywhere.
    ASSERT_TRUE(second.NoteSuccess("SUP 1"));
    EXPECT_EQ(DelayOf(first, "SUP 1"), 0ms);
    EXPECT_EQ(Text(), "");
}

TEST_F(SharedLoginFailures, AMinuteWithoutAFailureForgetsTheName)
{
    const TSharedLoginFailures counter(file_, clock_);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(counter.NoteFailure("boss"));
    ASSERT_TRUE(counter.NoteFailure("other"));
    EXPECT_GT(DelayOf(counter, "boss"), 0ms);
    now_ += 61s;
    EXPECT_EQ(DelayOf(counter, "boss"), 0ms);
    // Pruned from the file as the next failure is written.
    ASSERT_TRUE(counter.NoteFailure("third"));
    EXPECT_EQ(Text().find('\n'), Text().size() - 1) << Text();
    // A count from before a restart of the machine (times ahead of the
    // clock) does not hold anyone.
    now_ = TTime(1h);
    EXPECT_EQ(DelayOf(counter, "third"), 0ms);
}

TEST_F(SharedLoginFailures, NamesOfAnyTextAndATornFile)
{
    const TSharedLoginFailures counter(file_, clock_);
    const std::string odd = "a b\n\tc";
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(counter.NoteFailure(odd));
    ASSERT_TRUE(counter.NoteFailure(""));
    EXPECT_EQ(DelayOf(counter, odd), 1000ms);
    EXPECT_EQ(DelayOf(counter, "a b"), 0ms);
    // A line cut short by a crash is dropped, the others are kept.
    std::ofstream(file_, std::ios::app) << "N4";
    EXPECT_EQ(DelayOf(counter, odd), 1000ms);
}

TEST_F(SharedLoginFailures, AFileThatCannotBeOpenedCountsNothing)
{
    std::filesystem::create_directory(file_);
    const TSharedLoginFailures counter(file_, clock_);
    EXPECT_FALSE(counter.NoteFailure("boss"));
    std::chrono::milliseconds delay{-1};
    EXPECT_FALSE(counter.Delay("boss", delay));
    EXPECT_EQ(delay, 0ms);
    EXPECT_FALSE(counter.NoteSuccess("boss"));
}

}  // namespace
}  // namespace admin::tests
