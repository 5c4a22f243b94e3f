// The reports against the threads that change what they read: exceptions
// release every lock, the server's own stop waits for a running report, and
// handlers change the lists while reports walk them (meant for the
// ThreadSanitizer build as much as for the plain one).
#include "Server/Source/service/tests/ReportConfiguration.h"
#include "Server/Source/service/tests/ReportFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace server::testing {
namespace {

using namespace common;
using namespace std::chrono_literals;

class ReportsConcurrencyTest : public TReportFixture {};

// True when another thread can take and leave the list's lock.
bool LockableElsewhere(const TListLock& list)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([&list, done] {
        list.Lock();
        list.Unlock();
        *done = true;
    }).detach();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !*done && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    return *done;
}

bool RoutingLockFree(TFakeMainThread& server)
{
    bool free = false;
    std::thread([&] {
        free = server.Routing.try_lock();
        if (free) server.Routing.unlock();
    }).join();
    return free;
}

TEST_F(ReportsConcurrencyTest, AMissingEntryEndsTheSectionAndReleasesItsLocks)
{
    TFakeMainThread& server = StartServer();
    FillStaticConfiguration(*server.Details);
    auto& properties = *server.Details->EnvironmentPropertyList;
    properties.AddOrReplaceObject("ZZZ", nullptr);
    TReportAnswer a = Ask(22, 27);
    EXPECT_EQ(a.Lines, (std::vector<std::string>{" ", "Environment Properties Static Information: [2]", "{",
                                                 " Name:\"Sales\", Unique:\"JOB000001\", Data:\"Sales staff\", "
                                                 "Value:4, Type:\"JOB\""}));
    EXPECT_EQ(a.Failure, 0);
    EXPECT_TRUE(LockableElsewhere(properties));

    // Under the routing lock and a queue's message list.
    TICDQueueDetails& queue = *server.Details->QueueList->Items(0);
    queue.Messages.AddPointer(std::unique_ptr<TICDQueueMessageDetails>());
    a = Ask(22, 17);
    ASSERT_GE(a.Lines.size(), 6u);
    EXPECT_EQ(a.Lines.back(), "   {");
    EXPECT_TRUE(RoutingLockFree(server));
    EXPECT_TRUE(LockableElsewhere(queue.Messages));

    // The community reports let the exception reach the event thread.
    server.Details->CommunityDetailList->AddOrReplaceObject("ZZZ", nullptr);
    a = Ask(33);
    EXPECT_TRUE(a.Confirmed);
    EXPECT_EQ(a.Lines, (std::vector<std::string>{" ", " Community Details Runtime Information: [1]", " {"}));
    EXPECT_TRUE(LockableElsewhere(*server.Details->CommunityDetailList));

    // The next requests are answered.
    ExpectGolden(Ask(22, 28).Lines, "resource_groups");
    EXPECT_TRUE(Ask(32).Confirmed);
}

TEST_F(ReportsConcurrencyTest, AThrowingThreadBlockEndsOnlyThatBlock)
{
    TFakeMainThread& server = StartServer();
    server.ServerStatus.Threads = {{"Main", true, 1, 2, false}, {"Router", true, 3, 4, false}};
    Info->FailingThread = "Main";
    const auto lines = Ask(etFirstReport).Lines;
    const std::string text = Joined(lines);
    EXPECT_NE(text.find("  Thread - Main\n  {\n    Handle: 1\n    ThreadID: 2\n  Thread - Router\n  {\n    Handle: 3\n"),
              std::string::npos);
    EXPECT_EQ(lines.back(), " ");
    EXPECT_EQ(lines[lines.size() - 2], "}");
}

TEST_F(ReportsConcurrencyTest, TheServersOwnStopWaitsForARunningReport)
{
    TFakeMainThread& server = StartServer();
    server.Calendar = TCalendarClientSnapshot{7, 1, 1, 0, 0, 0, 0};
    std::atomic<bool> inReport{false}, release{false}, stopped{false};
    server.OnReadCalendar = [&] {
        inReport = true;
        while (!release) std::this_thread::sleep_for(1ms);
    };
    std::thread stopper([&] {
        while (!inReport) std::this_thread::sleep_for(1ms);
        server.EndBySelf(1);
        stopped = true;
    });
    std::thread releaser([&] {
        while (!inReport) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(100ms);
        // The stop is still waiting for the gate.
        EXPECT_FALSE(stopped);
        EXPECT_EQ(server.Status, ssRunning);
        release = true;
    });
    const TReportAnswer a = Ask(32);
    releaser.join();
    stopper.join();
    EXPECT_TRUE(a.Confirmed);
    EXPECT_EQ(a.Lines.size(), 12u);
    EXPECT_EQ(server.Status, ssStopped);
    server.OnReadCalendar = nullptr;
}

TEST_F(ReportsConcurrencyTest, HandlersChangeTheListsWhileReportsWalkThem)
{
    TFakeMainThread& server = StartServer();
    FillStaticConfiguration(*server.Details);
    FillCommunities(*server.Details);
    TICDStaticDetails& s = *server.Details;
    std::atomic<bool> done{false};
    std::thread handlers([&] {
        TICDAgentDetails* lastAgent = nullptr;
        TICDQueueMessageDetails* lastMessage = nullptr;
        for (int round = 0; !done || round % 2 == 1; ++round) {
            const std::string key = "COM9" + std::to_string(round % 7);
            auto community = std::make_unique<TCommunityDetail>();
            community->Community_Unique = key;
            s.CommunityDetailList->AddCommunity(std::move(community));
            s.CommunityDetailList->DeleteCommunity(key);  // handed back and freed
            auto property = std::make_unique<TEnvironmentProperty>();
            property->Property_Unique = key;
            s.EnvironmentPropertyList->AddOrReplaceObject(key, std::move(property));
            if (round % 2) s.EnvironmentPropertyList->DeleteObject(key);
            // The lists without a lock of their own change under the routing lock.
            server.LockRouter();
            // Even rounds add an agent and a message, odd rounds remove them.
            TICDQueueDetails& queue = *s.QueueList->Items(0);
            if (round % 2 == 0) {
                auto agent = std::make_unique<TICDAgentDetails>();
                agent->Agent_Unique_Ref = key;
                lastAgent = agent.get();
                s.AgentList->AddAgent(std::move(agent));
                auto message = std::make_unique<TICDQueueMessageDetails>();
                message->Message_Unique_Ref = key;
                lastMessage = message.get();
                queue.Messages.AddPointer(std::move(message));
            } else {
                s.AgentList->DeleteAgent(lastAgent);  // handed back and freed
                queue.Messages.RemovePointer(lastMessage);
            }
            server.UnlockRouter();
        }
    });
    for (int round = 0; round < 40; ++round) {
        EXPECT_TRUE(Ask(33).Confirmed);
        EXPECT_FALSE(Ask(22, 27).Lines.empty());
        EXPECT_FALSE(Ask(22, 13).Lines.empty());
        EXPECT_FALSE(Ask(22, 17).Lines.empty());
    }
    done = true;
    handlers.join();
}

}  // namespace
}  // namespace server::testing
