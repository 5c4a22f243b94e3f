#include "BrenvoTestPaths.h"
#include "Server/Source/calendar/TVexaClient.h"
#include "common/platform/TMessageLoop.h"
#include "tools/calsim/TCalSimDaemon.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace server::calendar;

// 12,000 meetings with their long texts make an answer of more than 10 MB:
// above what a client takes in one frame, and above what one write of the
// simulator used to queue. The client must still receive every meeting.
TEST(CalSimLargeAnswer, ADownloadAboveTheClientsFrameLimitArrivesWhole)
{
    constexpr int kMeetings = 12000;
    char name[] = "/tmp/calsim-large.XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string path = name;
    {
        std::ofstream out(path);
        const std::string text(200, 'x');
        for (int i = 0; i < kMeetings; ++i)
            out << "meeting ref=M" << i << " location=" << text << " subject=" << text << " pattern=" << text
                << " extratext=" << text << "\n";
    }
    common::TMessageLoop loop;
    calsim::TCalSimDaemon daemon(CALSIMD_PATH, path);
    std::string error;
    ASSERT_TRUE(daemon.Start(error)) << error;
    TVexaClient client;
    std::vector<int32_t> types;
    client.OnVexaClientEvent = [&](int32_t) { types.push_back(client.EventType()); };
    // Waits for n events; the deadline only bounds a hang (a loaded machine
    // under a sanitizer takes long for the 10 MB).
    const auto pump = [&](size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (types.size() < n && std::chrono::steady_clock::now() < until) loop.ProcessPending(10);
        return types.size() >= n;
    };
    ASSERT_EQ(client.Connect(2, "127.0.0.1", daemon.Port()), 0);
    ASSERT_TRUE(pump(1));
    int32_t invoke = 0;
    ASSERT_EQ(client.Register("CT Server", 2, "Test", invoke), 0);
    ASSERT_TRUE(pump(2));
    types.clear();
    ASSERT_EQ(client.ConfigRequest(VEXA_CFG_MEETINGS, 99999, "", invoke), 0);
    // The start, every meeting, the end.
    EXPECT_TRUE(pump(kMeetings + 2)) << types.size();
    loop.ProcessPending(50);
    EXPECT_EQ(types.size(), static_cast<size_t>(kMeetings + 2));
    size_t meetings = 0;
    for (int32_t t : types) meetings += t == vetMeeting ? 1 : 0;
    EXPECT_EQ(meetings, static_cast<size_t>(kMeetings));
    EXPECT_TRUE(client.Connected());
    ::unlink(path.c_str());
}

}  // namespace
