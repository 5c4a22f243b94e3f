/*
 * Tests the simulated voice server from both of its sides. A voice client on the test's own
 * message loop connects, registers and allocates ports, while control commands go through the
 * command-line tool or the daemon object. The client's events are collected in one list in order
 * of arrival, and the tests wait on its length before they look at the results.
 */
#include "Server/Source/telephony/voice/TVPClient.h"
#include "common/platform/TMessageLoop.h"
#include "tools/voicesim/TVoiceSimDaemon.h"
#include "BrenvoTestPaths.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// Runs the voicesim tool against the daemon's socket; its output and exit status.
std::pair<std::string, int> Tool(const std::string& socket, const std::string& args)
{
    // Error output is joined to normal output, so a test can look for the reason of a refusal in
    // one string.
    const std::string command = std::string(VOICESIM_TOOL_PATH) + " --socket " + socket + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // -1 stands for a tool that did not exit normally, which keeps it apart from the exit status 1
    // of a refused command.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class TVoiceSimTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(daemon.Start(error)) << error;
        client.OnVPSClientEvent = [this](int32_t e) { events.push_back(e); };
    }
    // n is the total since the test began, not the number of new events. The 60 seconds only bound
    // a failing run.
    bool Pump(size_t n)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (events.size() < n && std::chrono::steady_clock::now() < until) loop.ProcessPending(10);
        return events.size() >= n;
    }

    common::TMessageLoop loop;
    voicesim::TVoiceSimDaemon daemon{VOICESIMD_PATH, {"4001"}};
    server::TVPClient client;
    std::vector<int32_t> events;
};

TEST_F(TVoiceSimTool, StateShowsSessionPortsAndRequestsReceived)
{
    ASSERT_EQ(client.VPSConnect(2, "127.0.0.1", daemon.Port()), 0);
    // The connection itself raises the first event, so the answers to requests start at events[1].
    ASSERT_TRUE(Pump(1));
    int32_t invoke = 0;
    ASSERT_EQ(client.VPSRegister("Quarn Server", invoke), 0);
    ASSERT_TRUE(Pump(2));
    // One port: the second allocation is refused with a failure.
    ASSERT_EQ(client.VPSPortAllocation(invoke), 0);
    ASSERT_EQ(client.VPSPortAllocation(invoke), 0);
    ASSERT_TRUE(Pump(4));
    EXPECT_EQ(events[2], server::vceConfirmation);
    EXPECT_EQ(events[3], server::vceFailure);

    const auto [state, rc] = Tool(daemon.SocketPath(), "state");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(state.find("session connected=1 registered=1 session=1 name=Quarn%20Server\n"), std::string::npos) << state;
    EXPECT_NE(state.find("port id=4001 state=allocated\n"), std::string::npos) << state;
    // One registration and two allocations; the refused allocation counts too.
    EXPECT_NE(state.find("requests total=3\n"), std::string::npos) << state;
    EXPECT_NE(state.find("request type=3 count=2\n"), std::string::npos) << state;

    ASSERT_EQ(client.VPSPortFree("4001", invoke), 0);
    ASSERT_TRUE(Pump(5));
    EXPECT_EQ(daemon.StateLines("port").at(0).Text("state"), "free");
}

TEST_F(TVoiceSimTool, BadCommandsAreRefusedWithAReason)
{
    struct TCase {
        const char* Args;
        const char* Error;
    };
    // Type 3 is a client request and 999 is unknown, so the two event cases fail the same check
    // for different reasons.
    for (const TCase& c : {TCase{"fault kind=bogus", "kind"}, TCase{"fault kind=frame mode=odd", "mode"},
                           TCase{"event type=3", "type"}, TCase{"event type=999", "type"},
                           TCase{"script outcome=x", "outcome"}, TCase{"dance", "unknown command"},
                           TCase{"fault kind", "key=value"}}) {
        SCOPED_TRACE(c.Args);
        const auto [out, rc] = Tool(daemon.SocketPath(), c.Args);
        EXPECT_EQ(rc, 1);
        EXPECT_NE(out.find(c.Error), std::string::npos) << out;
    }
    const auto [out, rc] = Tool(daemon.SocketPath(), "fault kind=silent");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "rc=0\n");
}

TEST_F(TVoiceSimTool, SilentAndDelayedServersAnswerLateOrNever)
{
    ASSERT_EQ(client.VPSConnect(2, "127.0.0.1", daemon.Port()), 0);
    ASSERT_TRUE(Pump(1));
    ASSERT_EQ(daemon.Command({"fault", "kind=silent"}).Rc, 0);
    int32_t invoke = 0;
    ASSERT_EQ(client.VPSRegister("Quarn Server", invoke), 0);
    // A missing event cannot be waited for, so the loop runs for a fixed 300 ms and the list must
    // still hold only the connection event.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) loop.ProcessPending(10);
    EXPECT_EQ(events.size(), 1u);
    // Faults add up, so silence has to be cleared before the delay is set, or no answer would ever
    // come.
    ASSERT_EQ(daemon.Command({"fault", "kind=none"}).Rc, 0);
    ASSERT_EQ(daemon.Command({"fault", "kind=delay", "ms=300"}).Rc, 0);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(client.VPSRegister("Quarn Server", invoke), 0);
    ASSERT_TRUE(Pump(2));
    // The bound is 50 ms below the delay to leave room for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(250));
    EXPECT_TRUE(client.Registered());
}

}  // namespace
