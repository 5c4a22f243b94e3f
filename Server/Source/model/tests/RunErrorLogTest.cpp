/*
 * Runs the run error log against a real folder and compares the file's bytes. The fixture points
 * the log at a new folder and installs a fake clock before each test, so the date and time in a
 * record are known in advance. The tests cover the record format, escaping, failures to write,
 * which must not reach the caller, and several threads writing at once.
 */
#include "Server/Source/model/RunErrorLog.h"
#include "common/tests/TempProgramFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace server;
namespace fs = std::filesystem;
using common::EncodeDate;
using common::EncodeTime;
using common::TDateTime;

namespace {

using common::testsupport::ReadFile;

// A fresh program folder (BRENVO_HOME) and a fake clock per test.
class RunErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = folder_.Path();
        clock_.Set(TDateTime(EncodeDate(2026, 3, 7).Value + EncodeTime(9, 5, 3, 450).Value));
        common::SetClock(&clock_);
    }
    // The clock is installed by address and is a member of the fixture, so it must be taken out
    // before the fixture is destroyed.
    void TearDown() override { common::SetClock(nullptr); }

    common::testsupport::TTempProgramFolder folder_;
    fs::path home_;
    common::TFakeClock clock_;
};

}  // namespace

TEST_F(RunErrorLogTest, AppendsOneQuotedRecordPerLine)
{
    EXPECT_EQ(RunErrorLogPath(), home_.string() + "/icdrun.log");
    WriteRunErrorLog("1040", "D.30", "Access violation", "DCEx=30");
    // 61 seconds after 09:05:03.450 is 09:06:04.450; the record shows whole seconds only.
    clock_.AdvanceMs(61000);
    WriteRunErrorLog("7", "", "", "");
    EXPECT_EQ(ReadFile(home_ / "icdrun.log"),
              "\"ErrorCode:1040\",\"SubCode:D.30\",\"Date:07/03/2026\",\"Time:09:05:03\","
              "\"Description:Access violation\",\"Information:DCEx=30\"\r\n"
              "\"ErrorCode:7\",\"SubCode:\",\"Date:07/03/2026\",\"Time:09:06:04\","
              "\"Description:\",\"Information:\"\r\n");
}

TEST_F(RunErrorLogTest, ControlCharactersInsideAValueAreEscaped)
{
    // The length of 8 is given so that the closing zero byte becomes part of the value; without it
    // the text would end at that byte.
    WriteRunErrorLog("1", "D.10", "first line\r\nsecond line", std::string("a\nb\x1b[2J\x00", 8));
    EXPECT_EQ(ReadFile(home_ / "icdrun.log"),
              "\"ErrorCode:1\",\"SubCode:D.10\",\"Date:07/03/2026\",\"Time:09:05:03\","
              "\"Description:first line\\r\\nsecond line\",\"Information:a\\nb\\x1B[2J\\x00\"\r\n");
    // Made for the owner alone.
    EXPECT_EQ(std::filesystem::status(home_ / "icdrun.log").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(RunErrorLogTest, WritesNothingWithoutTheFolder)
{
    setenv("BRENVO_HOME", (home_ / "absent").c_str(), 1);
    EXPECT_NO_THROW(WriteRunErrorLog("1", "D.10", "x", "y"));
    EXPECT_FALSE(fs::exists(home_ / "absent"));
    EXPECT_FALSE(fs::exists(home_ / "icdrun.log"));
}

TEST_F(RunErrorLogTest, AFileThatCannotBeOpenedIsSwallowed)
{
    // A folder under the log's own name makes the open fail whatever rights the test runs with.
    fs::create_directory(home_ / "icdrun.log");
    EXPECT_NO_THROW(WriteRunErrorLog("1", "D.10", "x", "y"));
    EXPECT_TRUE(fs::is_directory(home_ / "icdrun.log"));
}

TEST_F(RunErrorLogTest, ConcurrentRecordsStayWhole)
{
    constexpr int kThreads = 4, kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) WriteRunErrorLog(std::to_string(t), std::to_string(i), "d", "i");
        });
    }
    for (auto& th : threads) th.join();
    std::istringstream in(ReadFile(home_ / "icdrun.log"));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ASSERT_EQ(line.rfind("\"ErrorCode:", 0), 0u) << line;
        // getline takes off the line feed but leaves the carriage return, so the record's end is
        // looked for with it. A right start and end on each line, and 4 * 100 = 400 lines in all,
        // show that no record was split or lost.
        ASSERT_NE(line.find("\"Information:i\"\r"), std::string::npos) << line;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kEach);
}
