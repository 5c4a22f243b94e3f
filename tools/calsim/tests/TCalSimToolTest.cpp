/*
 * Checks the simulated calendar server at two levels: the data file loader is called in process,
 * while the fixture starts a daemon and talks to it as its users do. A client connects to the
 * calendar port and records its events, and control commands go to the same daemon to change what
 * that client receives. Tests therefore set a fault or send a command first, then pump the message
 * loop until the expected number of events has arrived.
 */
#include "Server/Source/calendar/TVexaClient.h"
#include "common/platform/TMessageLoop.h"
#include "tools/calsim/TCalSimDaemon.h"
#include "tools/calsim/TCalSimServer.h"
#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace server::calendar;

std::string WriteFile(const std::string& text)
{
    // mkstemp fills in the X's in place, so the name has to be a writable array.
    char name[] = "/tmp/calsim-tool.XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(name) << text;
    return name;
}

// Runs the calsim tool against the daemon's socket; its output and exit status.
std::pair<std::string, int> Tool(const std::string& socket, const std::string& args)
{
    // The shell splits args at spaces, and 2>&1 puts error text into the same output the tests
    // search.
    const std::string command = std::string(CALSIM_TOOL_PATH) + " --socket " + socket + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // A tool ended by a signal has no exit status and yields -1.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(CalSimData, BadLinesAreRefusedWithTheirLineNumber)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"profile name=NoRef\n", ":1: ref is required"},
        {"# comment\n\nmeeting ref=M1 start=soon\n", ":3: start is not a number"},
        {"link meeting=M1 profile=P1\n", ":1: link names a profile or meeting not defined above"},
        {"person ref=X\n", ":1: expected profile, meeting or link"},
        {"profile ref=P1 busy=yes\n", ":1: busy is not a number"},
    };
    for (const auto& [text, error] : cases) {
        const std::string path = WriteFile(text);
        calsim::TCalSimData data;
        std::string why;
        EXPECT_FALSE(calsim::LoadCalSimData(path, data, why)) << text;
        EXPECT_NE(why.find(error), std::string::npos) << why;
        ::unlink(path.c_str());
    }
    calsim::TCalSimData data;
    std::string why;
    EXPECT_FALSE(calsim::LoadCalSimData("/nonexistent/calendars.txt", data, why));
}

class CalSimFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(daemon.Start(error)) << error;
        // The type is read inside the callback, while the client still holds the event being
        // reported.
        client.OnVexaClientEvent = [this](int32_t e) { seen.push_back({e, client.EventType()}); };
        ASSERT_EQ(client.Connect(2, "127.0.0.1", daemon.Port()), 0);
        ASSERT_TRUE(Pump(1));
        int32_t invoke = 0;
        ASSERT_EQ(client.Register("CT Server", 2, "Test", invoke), 0);
        ASSERT_TRUE(Pump(2));
        seen.clear();
    }
    void TearDown() override { ::unlink(dataPath.c_str()); }
    // n is the total in seen since it was last cleared, not a number of further events.
    bool Pump(size_t n, int ms = 60000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (seen.size() < n && std::chrono::steady_clock::now() < until) loop.ProcessPending(10);
        return seen.size() >= n;
    }

    // Members are constructed in declaration order, so the file must be declared, and thereby
    // written, before the daemon that takes its path.
    std::string dataPath = WriteFile("profile ref=P1 email=a@example.com\nprofile ref=P2 email=b@example.com\n");
    common::TMessageLoop loop;
    calsim::TCalSimDaemon daemon{CALSIMD_PATH, dataPath, {"--confirm"}};
    TVexaClient client;
    std::vector<std::pair<int32_t, int32_t>> seen;  // event, event type
};

// Five events are the confirmation, the start, two profiles and the end; one event means the walk
// stopped right after the confirmation.
TEST_F(CalSimFrames, BadRecordsEndTheClientsWalkOfTheirFrame)
{
    struct TCase {
        const char* Mode;
        size_t Events;  // client events of one profile download
    };
    // --confirm: 505, 501, 553, 553, 502 in one frame.
    for (const TCase& c : {TCase{"normal", 5}, TCase{"split", 5}, TCase{"unknown", 1}, TCase{"short", 5},
                           TCase{"lying511", 1}}) {
        ASSERT_EQ(daemon.Command({"fault", "kind=frame", std::string("mode=") + c.Mode}).Rc, 0);
        seen.clear();
        int32_t invoke = 0;
        ASSERT_EQ(client.ConfigRequest(VEXA_CFG_PROFILES, 9999, "", invoke), 0);
        Pump(c.Events);
        // Pump returns once the count is reached, so this extra wait lets surplus events show up,
        // such as a second one where one is expected.
        loop.ProcessPending(50);
        EXPECT_EQ(seen.size(), c.Events) << c.Mode;
        if (!seen.empty()) EXPECT_EQ(seen[0].first, vceConfirmation) << c.Mode;
        EXPECT_TRUE(client.Connected()) << c.Mode;
    }
}

TEST_F(CalSimFrames, KeepAliveUnregisterAndFailuresReachTheClient)
{
    ASSERT_EQ(daemon.Command({"keepalive"}).Rc, 0);
    ASSERT_EQ(daemon.Command({"fault", "kind=fail", "request=603", "reason=108"}).Rc, 0);
    int32_t invoke = 0;
    ASSERT_EQ(client.ConfigRequest(VEXA_CFG_MEETINGS, 9999, "", invoke), 0);
    ASSERT_TRUE(Pump(1));
    EXPECT_EQ(seen.back().first, vceFailure);
    EXPECT_EQ(client.ReasonCode(), VEXAEC_INVALIDREFERENCE);
    EXPECT_EQ(client.InvokeIdentifier(), invoke);
    ASSERT_EQ(daemon.Command({"unregister"}).Rc, 0);
    // seen is not cleared after the failure, so the ended registration is event two.
    ASSERT_TRUE(Pump(2));
    EXPECT_EQ(seen.back().first, vceRegistrationEnded);
    EXPECT_FALSE(client.LoggedIn());
    EXPECT_EQ(client.ConfigRequest(VEXA_CFG_MEETINGS, 9999, "", invoke), 4);
    // The server's keep-alive was echoed before all that.
    bool echoed = false;
    // The state has request lines by type; a 503 among them shows the client's reply was counted.
    for (const auto& l : daemon.StateLines("request")) echoed = echoed || l.Text("type") == "503";
    EXPECT_TRUE(echoed);
    const auto [out, rc] = Tool(daemon.SocketPath(), "change type=900");
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("type is 801 to 809"), std::string::npos) << out;
    const auto [state, stateRc] = Tool(daemon.SocketPath(), "state");
    EXPECT_EQ(stateRc, 0);
    EXPECT_NE(state.find("profile ref=P2"), std::string::npos) << state;
}

}  // namespace
