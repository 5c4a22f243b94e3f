// The calendar client as the service port sees it: the program's main
// service thread against calsimd, its status and events thread in the server
// status, its counts, and a changed calendar server name stopping and
// starting it.
#include "BrenvoTestPaths.h"
#include "Server/Source/service/TServerMainServiceThread.h"

#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/service/tests/ServiceTestSupport.h"
#include "common/platform/TMessageLoop.h"
#include "tools/calsim/TCalSimDaemon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace server::testing {
namespace {

constexpr uint8_t kVexaRunning = 7;
constexpr uint8_t kVexaStopped = 10;

class ServiceCalendarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteText(data_, "profile ref=P001 email=ann@example.com\nprofile ref=P002 email=bob@example.com\n"
                         "meeting ref=M001 subject=Plan\nlink meeting=M001 profile=P001\n");
        std::string error;
        ASSERT_TRUE(daemon_.Start(error)) << error;
        char port[16];
        std::snprintf(port, sizeof port, "%08x", daemon_.Port());
        WriteText(folder_.Path() / "registry.reg",
                  std::string("Windows Registry Editor Version 5.00\n\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Calendar Settings]\n"
                              "\"Server Name\"=\"127.0.0.1\"\n\"Server Port No.\"=dword:") +
                      port +
                      "\n\n"
                      // No PBX here: the first supervision pass's gateway check finds no gateway,
                      // which must not restart the server under the test.
                      "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                      "\"Automatic Server Restart\"=\"NO\"\n");
        setenv("BRENVO_HOME", folder_.Path().c_str(), 1);
        setenv("BRENVO_REGISTRY", (folder_.Path() / "registry.reg").c_str(), 1);
    }
    void TearDown() override
    {
        // The thread pointed the error file at this test's folder.
        SetRunErrorLogFolder("");
        unsetenv("BRENVO_HOME");
        unsetenv("BRENVO_REGISTRY");
    }
    // Pumps the application loop (the calendar client's socket lives there)
    // until `done` holds.
    bool PumpUntil(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            loop_.ProcessPending(10);
        }
        return true;
    }
    static bool Status(TServerMainServiceThread& thread, uint8_t expected, int32_t profiles)
    {
        TCalendarClientSnapshot c;
        return thread.ReadCalendarClient(c) && c.ServiceStatus == expected && c.ProfilesCount == profiles;
    }

    TTempFolder folder_;
    std::filesystem::path data_ = folder_.Path() / "calendars.txt";
    calsim::TCalSimDaemon daemon_{CALSIMD_PATH, data_.string()};
    common::TMessageLoop loop_;
};

TEST_F(ServiceCalendarTest, TheStatusShowsTheRunningClientAndAServerChangeStopsAndStartsIt)
{
    std::atomic<int32_t> state{0};
    TServerMainServiceThread thread(&loop_, [&](IMainServiceThread*, int32_t s, int32_t) { state = s; });
    ASSERT_TRUE(PumpUntil([&] { return state.load() == ssRunning; }));
    ASSERT_TRUE(PumpUntil([&] { return Status(thread, kVexaRunning, 2); }));

    TCalendarClientSnapshot counts;
    ASSERT_TRUE(thread.ReadCalendarClient(counts));
    EXPECT_EQ(counts.MeetingsCount, 1);
    // A keep-alive counts from its sending to its answer: one may be out.
    EXPECT_LE(counts.KeepAliveRetries, 1);
    EXPECT_EQ(counts.ConnectionRetries, 0);
    TServerStatusSnapshot status;
    thread.ReadServerStatus(status);
    ASSERT_TRUE(status.CalendarClientStatus.has_value());
    EXPECT_EQ(*status.CalendarClientStatus, kVexaRunning);
    ASSERT_EQ(status.Threads.size(), 4u);
    EXPECT_EQ(status.Threads[3].Name, "Calendar Client");
    EXPECT_TRUE(status.Threads[3].Present);
    EXPECT_NE(status.Threads[3].ThreadId, 0u);
    EXPECT_NE(status.Threads[3].ThreadId, status.Threads[0].ThreadId);

    // The registry commit writes the settings, then tells the server (on the
    // service event thread; here the test's): no name stops the client, its
    // data and its events thread ...
    TICDCfgDetails* cfg = thread.CfgDetails();
    ASSERT_NE(cfg, nullptr);
    cfg->CalendarServerName = "";
    thread.CalendarServerChanged();
    ASSERT_TRUE(PumpUntil([&] { return Status(thread, kVexaStopped, 0); }));
    TServerStatusSnapshot stopped;
    thread.ReadServerStatus(stopped);
    EXPECT_EQ(stopped.CalendarClientStatus, std::optional<uint8_t>(kVexaStopped));
    EXPECT_EQ(stopped.Threads.size(), 3u);
    // ... and a name again starts it with a new download.
    cfg->CalendarServerName = "127.0.0.1";
    thread.CalendarServerChanged();
    ASSERT_TRUE(PumpUntil([&] { return Status(thread, kVexaRunning, 2); }));

    thread.Terminate();
    std::thread waiter([&] { thread.WaitFor(); });
    EXPECT_TRUE(PumpUntil([&] { return state.load() == ssStopped; }));
    waiter.join();
    // The stop freed the client.
    EXPECT_FALSE(thread.ReadCalendarClient(counts));
}

}  // namespace
}  // namespace server::testing
