// The client connection locks rank after a queue's agent list and before
// the device pools: the connection list's destroy handle, the list, then one
// connection. A queue message collects its recipients under the queue's
// agent list, taking each one's connection lock; a system message collects
// them under the client list; the colleague posts walk the client list and
// read each connection under its lock, and their broadcast to the
// information subscribers takes the realtime lock, which ranks before the
// list's, so it waits until the list is let go. A debug build stops at the
// first lock taken against the order; a ThreadSanitizer build reports an
// inverted order between the threads.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/broadcasts/tests/AgentListFixture.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRankedMutex.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "Server/Source/sessions/TEnvironmentSessionRouter.h"
#include "common/protocol/ClientRecords.h"
#include "common/tests/TempProgramFolder.h"

namespace server::testing {
namespace {

// The head of a user message request (record 26) from the agent to the
// recipient type (1 everyone, 2 a queue) and reference.
std::string MessageHead(int32_t invokeId, const std::string& sender, uint16_t recipientType,
                        const std::string& recipient)
{
    common::TUserMessageRequestHead head;
    head.Header = {common::crtUserMessage, common::rscRequest, static_cast<uint32_t>(invokeId)};
    head.RecipientType = recipientType;
    head.RecipientReference = recipient;
    head.SenderReference = sender;
    head.MessageType = 4;
    std::string out;
    common::AppendUserMessageRequestHead(out, head);
    return out;
}

#if BRENVO_LOCK_ORDER_CHECKED

// The client locks taken against the order on the server's own objects, one
// case each: the thread stops before it can block, naming both locks.
TEST(ClientLockOrderDeathTest, ALockTakenAgainstTheOrderIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each child makes the fixture's folders and dies with them: they go
    // with this scope's folder.
    common::testsupport::TScopedTempDir temp;
    struct TCase {
        const char* Name;
        void (*Inverted)(TBroadcastFixture&);
        const char* Message;
    };
    const TCase cases[] = {
        {"the realtime lock under the client list",
         [](TBroadcastFixture& f) {
             TLockHold listHold(f.Clients());
             f.Main.Thread.RealtimeDetails->Lock();
         },
         "the realtime details' lock taken while this thread holds the client list's lock"},
        {"the information broadcast under the client list, with nobody subscribed",
         [](TBroadcastFixture& f) {
             f.Server.RealtimeDetails = f.Main.Thread.RealtimeDetails.get();
             TLockHold listHold(f.Clients());
             f.Server.SendGeneralInformationServerBroadcast("x", 1);
         },
         "the realtime details' lock taken while this thread holds the client list's lock"},
        {"an agent list under a connection",
         [](TBroadcastFixture& f) {
             TICDQueue* sales = f.Routing.Queue("QUE000001");
             TICDClientConn* client = f.Client(ctAgent);
             TLockHold clientHold(*client);
             sales->Agents.Lock();
         },
         "a queue's agent list lock taken while this thread holds a client connection's lock"},
        {"the client list under a connection",
         [](TBroadcastFixture& f) {
             TICDClientConn* client = f.Client(ctAgent);
             TLockHold clientHold(*client);
             f.Clients().Contains(client);
         },
         "the client list's lock taken while this thread holds a client connection's lock"},
        {"the destroy handle under the client list",
         [](TBroadcastFixture& f) {
             TLockHold listHold(f.Clients());
             f.Clients().ReleaseHandle();
         },
         "the client list's handle lock taken while this thread holds the client list's lock"},
        {"a connection under a pool",
         [](TBroadcastFixture& f) {
             TICDClientConn* client = f.Client(ctAgent);
             TDeviceDistributionList pool(f.Routing.Env.get());
             TLockHold poolHold(pool);
             client->TakesEvents();
         },
         "a client connection's lock taken while this thread holds a device pool's lock"},
        {"a connection read again under its own lock",
         [](TBroadcastFixture& f) {
             TICDClientConn* client = f.Client(ctAgent);
             TLockHold clientHold(*client);
             client->TakesEvents();
         },
         "a client connection's lock taken again by the thread that holds it"},
    };
    for (const TCase& c : cases) {
        EXPECT_DEATH(
            {
                TBroadcastFixture f;
                c.Inverted(f);
            },
            c.Message)
            << c.Name;
    }
}

#endif

// Queue and system messages collect their recipients, and colleague posts
// walk the client list and broadcast to a subscriber, while the routing
// passes give waiting calls to the queues' agents and another thread runs
// the statistics broadcasts over the same lists. Every call is given, every
// message finds its recipients, and every use a collection counted is let
// go.
TEST(ClientLockOrder, MessagesAndColleaguePostsRunWhileCallsAreGivenAndStatisticsRun)
{
    TAgentListFixture f;
    f.Server.Configuration = f.Main.Thread.StaticDetails.get();
    f.Server.RealtimeDetails = f.Main.Thread.RealtimeDetails.get();
    TEnvironmentSessionRouter sessionRouter(*f.Routing.Env, nullptr);
    TClientSessions sessions(f.Main.Thread, f.Server, sessionRouter);
    TClientRequests requests(f.Main.Thread, f.Server, *f.Routing.Env);
    TICDRealtimeDetails& rt = *f.Main.Thread.RealtimeDetails;
    const common::TDateTime now = f.Routing.Clock.Now();

    TICDQueue* sales = f.Routing.Queue("QUE000001");
    TConsoleQueue* reception = nullptr;
    {
        std::scoped_lock guard(f.Routing.Thread().RoutingLock());
        reception = static_cast<TConsoleQueue*>(f.Routing.Env->QueueList().GetQueue("QUE000002", qtConsole));
    }
    for (TBaseQueue* queue : {static_cast<TBaseQueue*>(sales), static_cast<TBaseQueue*>(reception)}) {
        TICDQueueList& configured = *f.Main.Thread.StaticDetails->QueueList;
        TICDQueueDetails* details = configured.FindQueue(queue->QueueRef);
        if (details == nullptr) {
            auto created = std::make_unique<TICDQueueDetails>();
            created->Queue_Unique_Ref = queue->QueueRef;
            details = created.get();
            configured.AddQueue(std::move(created));
        }
        details->RoutingQueue = queue;
    }
    f.Counted(sales, 0);
    f.Counted(reception, 4);
    struct TCase {
        const char* Name;
        TBaseQueue* Queue;
        TDeviceQueueItem* Device;
        int32_t CallId;
    };
    const TCase cases[] = {
        {"ICD agent", sales, f.Routing.Agent(sales, "2001", 1, common::IncMilliSeconds(now, -60000)), 1},
        {"console operator", reception, f.Operator(reception->Operators, "3001", true)->Device, 2},
    };
    std::vector<TICDCallItem*> calls;
    for (const TCase& c : cases) {
        f.LogOn(c.Device);
        calls.push_back(f.Routing.Waiting(c.Queue, c.CallId, common::IncMilliSeconds(now, -20000)));
    }
    TICDClientConn* sender = f.Client(ctSupervisor);
    sender->Agent = f.Agent("AGT009001", "Sender");
    {
        TLockHold rtHold(rt);
        rt.InformationSubscribers.push_back(f.Client(ctSupervisor));
    }
    f.Broadcasts.BroadcastDP(f.Client(ctSupervisor), 0x20);
    TICDClientConn* colleague = cases[1].Device->LogonClient;

    std::atomic<bool> done{false};
    std::atomic<int> runs{0};
    std::atomic<int> posts{0};
    std::atomic<int> walks{0};
    std::atomic<int> undelivered{0};
    std::thread statistics([&] {
        while (!done.load() || runs.load() < 3) {
            f.Main.Thread.DispatchRuntimeEvent(f.Main.Item(rteBroadcast, betFullSummary));
            ++runs;
            std::this_thread::yield();
        }
    });
    std::thread messages([&] {
        int32_t invoke = 1000;
        while (!done.load() || posts.load() < 3) {
            ++invoke;
            if (!requests.PostQueueMessage(sender, sender, MessageHead(invoke, "AGT009001", 2, "QUE000001"), invoke))
                ++undelivered;
            if (!requests.PostQueueMessage(sender, sender, MessageHead(invoke, "AGT009001", 2, "QUE000002"), invoke))
                ++undelivered;
            if (!requests.PostSystemMessage(sender, sender, MessageHead(invoke, "AGT009001", 1, ""), invoke))
                ++undelivered;
            ++posts;
            std::this_thread::yield();
        }
    });
    std::thread colleagues([&] {
        bool available = false;
        while (!done.load() || walks.load() < 3) {
            available = !available;
            sessions.ICDPostAgentColleagueAvailableInfo(colleague, available);
            ++walks;
            std::this_thread::yield();
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) f.Accept(cases[i].Queue, cases[i].Device, calls[i]->CallIndex());
    done = true;
    statistics.join();
    messages.join();
    colleagues.join();

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].Name);
        EXPECT_EQ(calls[i]->RouteProcess, rpSystemAllocation);
        EXPECT_EQ(cases[i].Device->AgentICDStatus.load(), AG_PROCESSING);
        EXPECT_EQ(cases[i].Device->LogonClient->UseCount(), 0u) << "a collected recipient was never let go";
    }
    EXPECT_EQ(undelivered.load(), 0) << "a message found none of the queue's agents";
    EXPECT_GE(runs.load(), 3);
    EXPECT_GE(posts.load(), 3);
    EXPECT_GE(walks.load(), 3);
    if constexpr (lockorder::kChecked) EXPECT_TRUE(lockorder::HeldByThisThread().empty());
}

}  // namespace
}  // namespace server::testing
