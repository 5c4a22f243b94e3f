// The XML message service on the routing thread, with the simulated paging
// library loaded into this process (dlopen):
//
//   BM_LoadDevices: the phone load of 20,000 directory entries, none with a
//     MAC address, each asked of ctisimd through the real CTI driver
//     (target: under 2 s).
//   BM_Failover: the library's restart with 10,000 open messages, every one
//     answered and ended (target: under 100 ms).
//
// Under the brief pass (scripts/bench.sh --smoke) each runs once, on 200
// phones and 100 messages.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/BenchIterations.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/telephony/TTPAGING.h"
#include "Server/Source/telephony/CommonTelephony.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/ctisim/client/TCtiSimDaemon.h"
#include "tools/pagingsim/TPagingSimControl.h"

#include "bench/BenchSimulatedDriver.h"

#include "BrenvoTestPaths.h"

namespace {

using namespace server;

const int kPhones = bench::SmokeSize(20000, 200);
const int kMessages = bench::SmokeSize(10000, 100);

// Every index gives six digits, from 300000 up to 319999 in the full run, so no phone shares a
// number with gateway 2000.
std::string PhoneNumber(int i) { return std::to_string(300000 + i); }

// Does the routing work on the calling thread, one RunPass after another, until `done` holds.
// `done` is tested before the clock, so a condition already met returns true without a pass, and
// one met by the last pass still counts. The limit is looked at between passes and cannot cut a
// long pass short.
bool PassUntil(TICDEnvironment& env, const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        env.RouteThread()->RunPass(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Posts the start request as an ordinary event and runs passes until the paging status reads
// running; false after 120 seconds. Both callers set PagingLibrary on the environment before they
// come here.
bool StartMessageService(TICDEnvironment& env)
{
    auto start = std::make_unique<TMessageEventRequest>();
    start->RequestType = mrtStartUp;
    auto event = env.NewEvent(teMessageRequest);
    event->Value.Set(std::move(start));
    env.PostEvent(std::move(event));
    return PassUntil(env, [&] { return env.PagingStatus.load() == paging::mssRunning; }, std::chrono::seconds(120));
}

// ctisimd with 20,000 phones, the real driver in a program folder, the CT
// link logged on, the directory holding every phone without MAC address and
// the message service running.
struct TPhoneLoad {
    pagingsim::TPagingSimControl Paging;  // outlives the environment
    std::unique_ptr<ctisim::TCtiSimDaemon> Daemon;
    testing::TManualClock Clock;
    TICDStaticDetails Details;
    std::unique_ptr<TICDEnvironment> Env;
    std::unique_ptr<TICDCTLink> Link;
    // Empty after a successful construction. On failure the constructor fills it and returns
    // early, possibly with Env and Link still null, so it has to be tested before anything else is
    // used.
    std::string Error;

    // The steps depend on each other: the daemon runs before the driver folder is set up for it,
    // the directory is filled before the environment is built on Details, and the link is up
    // before the message service starts.
    TPhoneLoad()
    {
        std::string devices = "user name=CTSUSER password=pw\ndevice number=2000 kind=gateway\n";
        for (int i = 0; i < kPhones; ++i) devices += "device number=" + PhoneNumber(i) + " kind=phone\n";
        Daemon = std::make_unique<ctisim::TCtiSimDaemon>(CTISIMD_PATH, devices);
        if (!Daemon->Start(Error)) return;
        const std::string folder = benchsupport::UseSimulatedDriver(*Daemon, *Details.CfgDetails);
        for (int i = 0; i < kPhones; ++i) {
            auto node = std::make_unique<TExtensionDirectoryNode>("CON" + PhoneNumber(i));
            node->Extension = PhoneNumber(i);
            Details.ExtensionDirectory->AddNode(std::move(node), true);
        }
        TEnvironmentOptions options;
        options.Clock = &Clock;
        // No background thread makes passes; PassUntil makes them during the set-up, so none of
        // them overlaps the timed part.
        options.StartRoutingThread = false;
        // The folder is captured by copy because the local variable is gone once this constructor
        // returns, while the factory lives on in the options.
        options.CreateTTSAPI = [folder] { return std::make_unique<TTSAPI>(folder); };
        Env = std::make_unique<TICDEnvironment>(&Details, options);
        Env->PagingLibrary = XMLMESSAGESERVICE_PATH;
        Link = std::make_unique<TICDCTLink>(*Env);
        TDeviceQueueItem* gateway = Env->DeviceList().GetDevice("2000");
        gateway->DeviceClass = dcGateway;
        gateway->DeviceKinds = dtGateway;
        Env->RouteThread()->Initialize();
        if (!PassUntil(*Env, [&] { return gateway->MonitorInd && gateway->ServiceInd; }, std::chrono::seconds(20))) {
            Error = "the CT link did not come up";
            return;
        }
        if (!StartMessageService(*Env)) Error = "the message service did not start";
    }
    // Link was built on *Env, and Env on the addresses of Details and Clock, so the link goes
    // first, then the environment, and the other members after both. A reset of a pointer left
    // null by a failed construction does nothing.
    ~TPhoneLoad()
    {
        Link.reset();
        Env.reset();
    }
    // Puts the directory back to its starting state, so that every iteration has the same load to
    // do and not just the first.
    void ForgetAddresses()
    {
        TExtensionDirectory& directory = *Details.ExtensionDirectory;
        directory.Lock();
        for (int i = 0; i < directory.Count(); ++i) directory.Items(i)->MACAddress.clear();
        directory.Unlock();
    }
    // Stops at the first node with an empty address. The lock is released by hand, so a return
    // added inside the loop would leave the directory locked.
    bool AllAddressesKnown()
    {
        TExtensionDirectory& directory = *Details.ExtensionDirectory;
        directory.Lock();
        bool known = true;
        for (int i = 0; i < directory.Count() && known; ++i) known = !directory.Items(i)->MACAddress.empty();
        directory.Unlock();
        return known;
    }
};

// The costly set-up is done once and shared by the iterations; clearing the addresses is kept out
// of the measured time. The check after the loop sees the addresses that the last iteration left.
void BM_LoadDevices(benchmark::State& state)
{
    TPhoneLoad load;
    if (!load.Error.empty()) {
        state.SkipWithError(load.Error.c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        load.ForgetAddresses();
        state.ResumeTiming();
        // Held to the end of the iteration, so LoadDevices runs under the routing lock and taking
        // the lock counts as part of the time.
        std::scoped_lock guard(load.Env->RouteThread()->RoutingLock());
        load.Env->LoadDevices();
    }
    if (!load.AllAddressesKnown()) state.SkipWithError("a phone was left without MAC address");
    state.counters["phones"] = kPhones;
}
// Wall-clock time is what counts here: CPU time would leave out the waiting for answers from
// ctisimd.
BENCHMARK(BM_LoadDevices)->Unit(benchmark::kMillisecond)->Iterations(bench::FixedIterations(3))->UseRealTime();

// The routing fixture (a recording driver), the library running and phone
// 2002 capable and in service, with 10,000 messages to it open.
struct TOpenMessages {
    pagingsim::TPagingSimControl Paging;  // outlives the environment
    testing::TRoutingFixture F;
    std::string Error;

    TOpenMessages()
    {
        F.Env->PagingLibrary = XMLMESSAGESERVICE_PATH;
        if (!StartMessageService(*F.Env)) {
            Error = "the message service did not start";
            return;
        }
        TDeviceQueueItem* phone = F.Device("2002");
        // The three conditions run in this order and the first failure ends the chain: configure
        // the device, make the simulated phone capable and in service, then run passes until the
        // environment has noticed.
        if (F.Env->Paging()->TPGUpdateDeviceConfiguration("2002", "", "", "") != 0 ||
            Paging.Command({"phone", "number=2002", "capable=1", "service=1"}).Rc != 0 ||
            !PassUntil(*F.Env, [&] { return phone->MessageReplyFlags[1]; }, std::chrono::seconds(10))) {
            Error = "phone 2002 did not come into service";
            return;
        }
        for (int i = 0; i < kMessages; ++i) {
            auto r = std::make_unique<TMessageEventRequest>();
            r->RequestType = mrtSendFFT;
            r->Client = F.Client();
            r->TransactionNumber = i + 1;
            r->SenderName = "Ann";
            r->SenderExtension = "2001";
            r->SenderDevice = F.Device("2001");
            r->DestinationExtension = "2002";
            r->Lines = {"Call me", "", "", ""};
            r->Timeout = 30;
            auto e = F.Env->NewEvent(teMessageRequest);
            e->Value.Set(std::move(r));
            F.Env->PostEvent(std::move(e));
            // A pass after every hundredth message (i = 99, 199, ...) works on the queue as it
            // fills, instead of leaving all events to the final wait.
            if (i % 100 == 99) F.Pass();
        }
        if (!PassUntil(*F.Env, [&] { return F.Env->XMLTransactionCount() == static_cast<size_t>(kMessages); },
                       std::chrono::seconds(60)))
            Error = "the messages were not all open";
    }
};

// The fail-over uses up the open messages, so each iteration needs a fresh TOpenMessages. Building
// it, checking the count and tearing it down all happen while the timer is paused.
void BM_Failover(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto open = std::make_unique<TOpenMessages>();
        if (!open->Error.empty()) {
            state.SkipWithError(open->Error.c_str());
            return;
        }
        state.ResumeTiming();
        {
            // The inner block ends the guard before `open` is destroyed below; otherwise the guard
            // would release a lock whose owner no longer exists.
            std::scoped_lock guard(open->F.Thread().RoutingLock());
            open->F.Env->Failover();
        }
        state.PauseTiming();
        if (open->F.Env->XMLTransactionCount() != 0) {
            state.SkipWithError("a message outlived the fail-over");
            return;
        }
        // Destroyed explicitly while the timer is paused; left to the end of the loop body, the
        // teardown would be timed.
        open.reset();
        state.ResumeTiming();
    }
    state.counters["messages"] = kMessages;
}
BENCHMARK(BM_Failover)->Unit(benchmark::kMillisecond)->Iterations(bench::FixedIterations(3))->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
