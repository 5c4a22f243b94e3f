// The guard of the files left out of the ThreadSanitizer tree, run as CTest
// runs a test program: the fixture program with the counter preloaded (or
// not), its listed file's cases chosen by filter.

#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct TRun {
    int exitCode = -1;
    std::string output;
};

// The fixture with the cases FILTER, LD_PRELOAD set to the counter or not,
// and ENV (assignments) added; what it prints on both streams.
TRun RunFixture(const std::string& filter, bool preload, const std::string& env = "")
{
    std::string command = "env -u LD_PRELOAD -u BRENVO_THREAD_START_REPORT ";
    if (preload) command += "LD_PRELOAD='" BRENVO_THREAD_COUNTER "' ";
    command += env + " '" BRENVO_GUARD_FIXTURE "' --gtest_brief=1 --gtest_filter='" + filter + "' 2>&1";
    TRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

constexpr const char* kListed = "tools/threadguard/fixture/ListedCases.cpp";

TEST(ThreadGuard, AListedCaseThatStartsAThreadOrAProcessFailsTheRunNamingItsFile)
{
    const struct {
        const char* filter;
        const char* named;  // what the message names as the starter
    } cases[] = {
        {"ListedCases.StartsAThread", "ListedCases.StartsAThread started 1 thread(s) or process(es)"},
        {"ListedCases.ForksAProcess", "ListedCases.ForksAProcess started 1"},
        {"ListedCases.SpawnsAProcess", "ListedCases.SpawnsAProcess started 1"},
        {"ListedCases.RunsACommand", "ListedCases.RunsACommand started 1"},
        {"ListedCasesDeath.DiesInAChild", "ListedCasesDeath.DiesInAChild started"},
        {"ListedSuiteSetUp.*", "ListedSuiteSetUp.StartsNothingItself started 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const TRun run = RunFixture(c.filter, true);
        EXPECT_NE(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(c.named), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(std::string("take ") + kListed + " off that list"), std::string::npos)
            << run.output;
    }
}

TEST(ThreadGuard, ListedCasesThatStartNoneAndUnlistedCasesPass)
{
    const TRun run = RunFixture("ListedCases.StartsNothing:UnlistedCases.StartsAThread", true);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("off that list"), std::string::npos) << run.output;
}

TEST(ThreadGuard, WithoutTheCounterAListedCaseFailsTheRunAndSaysHowToRunIt)
{
    const TRun listed = RunFixture("ListedCases.StartsNothing", false);
    EXPECT_NE(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find("The thread-start counter is not loaded"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(std::string("LD_PRELOAD=") + BRENVO_THREAD_COUNTER), std::string::npos)
        << listed.output;

    // Nothing to check without a listed case (the ThreadSanitizer tree's
    // programs, which compile no listed file).
    const TRun unlisted = RunFixture("UnlistedCases.*", false);
    EXPECT_EQ(unlisted.exitCode, 0) << unlisted.output;
}

TEST(ThreadGuard, TheReportGivesEachCasesStartsForTheListsMeasurement)
{
    const std::filesystem::path report =
        std::filesystem::temp_directory_path() / ("brenvo-thread-report-" + std::to_string(::getpid()));
    std::filesystem::remove(report);
    const TRun run = RunFixture("ListedCases.StartsNothing:UnlistedCases.StartsAThread", true,
                                "BRENVO_THREAD_START_REPORT='" + report.string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(report);
    EXPECT_NE(text.str().find("ListedCases.cpp\tListedCases.StartsNothing\t0\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("UnlistedCases.cpp\tUnlistedCases.StartsAThread\t1\n"), std::string::npos)
        << text.str();
}

}  // namespace
