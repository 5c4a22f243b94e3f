// Logons (read thread), disconnects (accept thread) and logout completions
// (a thread of their own, as the main service thread runs them) at once.
#include "Server/Source/sessions/tests/SessionFixture.h"

namespace server::sessiontests {
namespace {

using server::testing::TTestClient;

class ClientSessionThreadsTest : public ::testing::Test, public TSessionFixture {};

// The test drives the logons and drops; this thread plays the main service thread's part.
// Completions run throughout, so a logon in a later round can arrive while the same agent's
// previous logout is still pending.
TEST_F(ClientSessionThreadsTest, LogonsDisconnectsAndCompletionsOnThreeThreads)
{
    const std::vector<std::string> names = {"ANNA", "BORIS", "CLARA", "DIRK"};
    std::vector<TICDAgentDetails*> agents;
    std::vector<TDeviceQueueItem*> devices;
    for (size_t i = 0; i < names.size(); ++i) {
        // The four names get extensions 2001 to 2004. The number has to be registered before its
        // device can be fetched for the checks below.
        const std::string extension = std::to_string(2001 + i);
        agents.push_back(AddAgent("AGT00000" + std::to_string(i + 1), names[i], "CNSLA"));
        router.Register(extension);
        devices.push_back(routing.Device(extension));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> completions{0};
    // Each pass collects the connections waiting for tidy-up, then completes them. The logon lock
    // is held from the collection to the last completion, while the list's own lock covers only
    // the walk and is released before the session code is called.
    std::thread completer([&] {
        while (!stop) {
            std::vector<TICDClientConn*> waiting;
            {
                std::scoped_lock logon(thread.LogonLogoutLock);
                List().Lock();
                for (int i = 0; i < List().Count(); ++i)
                    if (sessions::LoginStateOf(List().Items(i)) == clfLoggedOutTidyUp) waiting.push_back(List().Items(i));
                List().Unlock();
                for (TICDClientConn* c : waiting) {
                    sessions.ClientLogoutCompletion(c, ICDIT_SYSTEM, routing.Clock.Now());
                    ++completions;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int32_t invoke = 1;
    for (int round = 0; round < 6; ++round) {
        std::vector<std::unique_ptr<TTestClient>> clients;
        for (size_t i = 0; i < names.size(); ++i) {
            devices[i]->AgentICDStatus = AG_READY;  // the logout waits for its completion
            clients.push_back(std::make_unique<TTestClient>());
            ASSERT_TRUE(clients.back()->Connect(server.Listener().HostPort()));
            common::TClientLogonRecord r;
            // Counts on across all rounds, 2 to 25 for the 24 logons, so an answer can be matched
            // to its own logon.
            r.InvokeId = ++invoke;
            r.ClientType = 4;
            r.LoginName = names[i];
            r.Password = "s3cr3tPW";
            r.Extension = std::to_string(2001 + i);
            r.ExtensionPhoneType = 1;
            std::string message;
            common::AppendClientLogon(message, r);
            ASSERT_TRUE(clients.back()->Send(message));
            const auto answers = clients.back()->Drain();
            ASSERT_TRUE(answers);
            EXPECT_EQ(Answers(*answers, invoke), std::vector<int32_t>{-1}) << names[i] << " round " << round;
        }
        clients.clear();  // every console drops
        // Waits only until no agent is still logged in. A connection in tidy-up passes, which lets
        // the next round overlap with a pending completion.
        ASSERT_TRUE(WaitUntil([&] {
            std::scoped_lock logon(thread.LogonLogoutLock);
            for (TICDAgentDetails* agent : agents)
                if (agent->Connection != nullptr && sessions::LoginStateOf(agent->Connection) == clfLoggedIn)
                    return false;
            return true;
        }));
    }
    // Stricter than the wait inside the rounds: every agent must have let go of its connection.
    // The completer has to be running still, so it is stopped only afterwards.
    ASSERT_TRUE(WaitUntil([&] {
        std::scoped_lock logon(thread.LogonLogoutLock);
        for (TICDAgentDetails* agent : agents)
            if (agent->Connection != nullptr) return false;
        return true;
    }));
    stop = true;
    completer.join();
    // Shows that the completion path really ran, and that no device was left assigned after the
    // last logout.
    EXPECT_GT(completions.load(), 0);
    for (TDeviceQueueItem* device : devices) EXPECT_EQ(device->DeviceClass, dcUnknown);
}

}  // namespace
}  // namespace server::sessiontests
