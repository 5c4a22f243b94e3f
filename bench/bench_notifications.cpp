// The router notification handlers writing call history into the update
// journal.
//
//   BM_NotificationSequences: 1,000 concurrent queue calls, each routed,
//     alerting, offered to an agent, connected, cleared, wrapped up and
//     finished; the notifications of all calls interleaved step by step as
//     the router raises them, through the handlers into the journal file
//     (counter rows/s: Call_Details_002 rows journaled per second; six per
//     call).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/BenchIterations.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/notifications/TRouterNotifications.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/TempProgramFolder.h"

namespace {

using namespace server;
using common::TDateTime;

constexpr int Calls = 1000;
// This figure is multiplied, not counted from the journal: an iteration adds 1,000 x 6 = 6,000
// rows. If the handlers come to write a different number per call, change it here or rows/s will
// be wrong.
constexpr int RowsPerCall = 6;

void BM_NotificationSequences(benchmark::State& state)
{
    // Declared first so that it is destroyed last, after the objects that use files in it.
    common::testsupport::TTempProgramFolder folder;
    TICDMainServiceThread thread(nullptr, true, {}, {}, true, (folder.Path() / "registry.reg").string());
    thread.Databases = std::make_unique<TICDDatabases>();
    TICDDatabases& db = *thread.Databases;
    db.StaticDetails = thread.StaticDetails.get();
    common::testing::FillSQLite(*db.DynamicDatabase, "logging.db");
    db.DynamicDatabase->Disabled = false;
    db.PrepareUpdatesFolder();
    // A non-zero result ends the case before the loop, so no timing is reported without an open
    // journal. Database updates are switched on only after this succeeds.
    if (db.PrepareUpdateJournal([] { return true; }) != 0) {
        state.SkipWithError("cannot open the journal");
        return;
    }
    thread.DatabaseUpdates = true;

    server::testing::TRoutingFixture routing;
    TICDServer clients;
    TRouterNotifications n(thread, *routing.Env, clients);
    int64_t sent = 0;
    // Both sends are replaced by a counter, so the time of delivering to clients through them
    // stays out of the measurement.
    n.Sends.AgentCallInfoStream = [&](TICDClientConn*, std::string&) { ++sent; };
    n.Sends.Tappers = [&](TGenericPointerList<TICDClientConn>&, const std::string&) { ++sent; };
    n.Bind();

    TICDQueueDetails details;
    details.Queue_Unique_Ref = "Q1";
    details.GOS1_AGR_Percent_Calls = 100;
    TICDQueue* queue = routing.Queue("Q1");
    queue->KindCode = 3;
    queue->Details = &details;
    // The list takes ownership of the item; the pointer it returns is used only to tie the item to
    // the queue.
    TRealtimeDeliveryItem* stats =
        thread.RealtimeDetails->DeliveryLists[0]->Add(std::make_unique<TRealtimeDeliveryItem>(rcdICDQueue, 0));
    stats->Queue = queue;
    TICDAgentDetails agent;
    agent.Agent_Unique_Ref = "AGT000001";
    agent.HandlingItem = thread.RealtimeDetails->HandlingList->Add(std::make_unique<TRealtimeHandlingItem>());
    TICDClientConn* client = routing.Client();
    client->Agent = &agent;
    client->LoginState = clfLoggedIn;
    client->Connected = true;
    client->Extension = "2001";
    TDeviceQueueItem* device = routing.Device("2001");
    device->LogonClient = client;
    TRealtimeQueueAgentHandlingItem membershipStats;
    // One membership serves every call, so all 1,000 calls are offered to the same agent on device
    // 2001. It holds plain pointers to objects that must outlive the loop.
    TQueueAgentDeviceInstance membership;
    membership.Queue = queue;
    membership.Device = device;
    membership.Client = client;
    membership.RealtimeItem = &membershipStats;

    std::vector<std::unique_ptr<TICDCallInformation>> calls(Calls);
    const TDateTime start = server::testing::TRoutingFixture::At(10, 0, 0);
    // Event times are simulated offsets from 10:00:00, so at(70) is 10:01:10 and nothing waits.
    // The seconds are widened to 64 bits before the multiplication.
    auto at = [&](int seconds) { return common::IncMilliSeconds(start, static_cast<int64_t>(seconds) * 1000); };
    int64_t rows = 0;
    // Never reset between iterations, so identifiers stay unique: the second iteration uses 1001
    // to 2000.
    int32_t id = 0;
    for (auto _ : state) {
        for (auto& c : calls) {
            // The assignment also frees the previous iteration's call, and both costs fall inside
            // the timed loop.
            c = std::make_unique<TICDCallInformation>();
            c->CallIdentifier = ++id;
            c->CallCLI = "01632960001";
            c->CallDDI = "2000";
            c->CallType = true;
        }
        // Each step finishes for all calls before the next begins, keeping 1,000 calls open
        // together. Per call the times give 3 seconds from offer to answer, 52 connected and 10 of
        // wrap-up.
        for (auto& c : calls) n.RQNE(queue, at(0), 0, c.get());
        for (auto& c : calls) n.CSNE(false, at(1), csAlerting, c.get());
        for (auto& c : calls) n.AgentCallNE(&membership, at(5), -1, 0, aceCallDelivered, c.get(), false);
        for (auto& c : calls) n.AgentCallNE(&membership, at(8), -1, 0, aceCallConnected, c.get(), false);
        for (auto& c : calls) n.CSNE(false, at(60), csDisconnect, c.get());
        for (auto& c : calls) n.AgentCallNE(&membership, at(60), -1, 0, aceCallWorkNotReady, c.get(), false);
        for (auto& c : calls) n.AgentCallNE(&membership, at(70), -1, 0, aceCallFinish, c.get(), false);
        rows += static_cast<int64_t>(Calls) * RowsPerCall;
    }
    // Checked once, after the last iteration: a call still listed means its sequence did not run
    // to the end.
    if (thread.RealtimeDetails->CallsInProgress->Count() != 0) state.SkipWithError("calls left in progress");
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    // The handlers are detached before the databases they write through are disconnected.
    n.Unbind();
    db.DisconnectDatabases(false);
    benchmark::DoNotOptimize(sent);
}

// Wall-clock time also counts waiting on the journal file, and rows/s is divided by that same
// time.
BENCHMARK(BM_NotificationSequences)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::FixedIterations(5));

}  // namespace

BENCHMARK_MAIN();
