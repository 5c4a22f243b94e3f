// The system start-up's steps on the rig's main service thread (never
// started): each step is run by the test on its own thread.
#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/clients/TGatewayTransactionObject.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TResourcePool.h"
#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/routing/TVoiceMessageList.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/TRuntimeTimerEventItem.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/core/startup/demo/DemoRows.h"
#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TICDCallList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/routing/TFilterItem.h"
#include "Server/Source/routing/TFilterGroupList.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TOutboundQueue.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "Server/Source/routing/TRouterQueue.h"
#include "Server/Source/routing/TOutOfHoursObject.h"
#include "Server/Source/model/TICDBHBreak.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/model/TRealtimeQueueAgentActivityList.h"
#include "Server/Source/model/TICDQueueMessageDetails.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include <cmath>
#include <tuple>
#include "Server/Source/routing/testing/TRecordingTTSAPI.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/LoopbackPeer.h"
#include "common/tests/TempProgramFolder.h"
#include "common/HexText.h"
#include "common/protocol/ClientRecords.h"
#include "tools/recsim/client/TRecSimDaemon.h"
#include "tools/voicesim/TVoiceSimDaemon.h"
#include "tools/calsim/TCalSimDaemon.h"
#include "Server/Source/calendar/TVexaCalendarHooks.h"
#include "Server/Source/model/TMailboxAddressObject.h"
#include "Server/Source/core/TVoiceServerHandlers.h"
#include "common/platform/TMessageLoop.h"
#include "common/platform/TRegistry.h"
#include "BrenvoTestPaths.h"
#include "Server/Source/core/startup/tests/StartupTestRig.h"

namespace server {
namespace {

using namespace startup_tests;

// Runs the system start-up, whole or step by step, against a TStartupRig and checks what it leaves
// behind: queues, filters, devices, statistics items, database rows and report codes. Tests of the
// whole start call rig.Start() after arranging settings or databases. Tests of the configuration
// fill the thread's StaticDetails first and then call CreateRouter, WaitForLogin and
// ActivateRouterConfiguration in that order, because activation turns the records it finds into
// router queues. Problems show as report codes, and many tests compare the whole list, so one
// extra entry fails them. Work done on other threads is waited for with time-limited polling; the
// voice and calendar tests also have to pump the message loop while they wait.
TEST(TICDSystemStartup, AStartWithoutProblemsListensAndReportsNothing)
{
    TStartupRig rig;
    rig.Start();
    // The streamed front() is evaluated only when the expectation fails, so only when there is at
    // least one code; it is not reached with an empty list.
    EXPECT_TRUE(rig.Codes().empty()) << rig.Codes().front();
    EXPECT_FALSE(rig.Thread->Terminated());
    // A fatal assertion, because the next line dereferences the pointer; the same pattern guards
    // pointers throughout these tests.
    ASSERT_NE(rig.Startup->Server(), nullptr);
    EXPECT_TRUE(rig.Startup->Server()->IsListening());
    EXPECT_TRUE(rig.Thread->StaticDetails->ConfigurationLoaded);
    // The five broadcasts, summary, status, end of day, throttle, reset and
    // service start are posted; no tidy-up without a reconnect delay.
    // (The queues of the fresh configuration add their out-of-hours events.)
    int events = 0;
    // The horizon is ten days, 10 * 24 * 3600 * 1000 = 864,000,000 ms from now, so that events
    // timed for later today or for the coming days are popped as well. Out-of-hours events are
    // left out of the count because their number depends on the queues in the configuration.
    while (auto event =
               rig.Thread->RuntimeEvents().PopDue(common::IncMilliSeconds(common::Now(), int64_t{10} * 24 * 3600 * 1000)))
        if (event->EventType != rteOutOfHoursEvent) ++events;
    // Five broadcasts plus summary, status, end of day, throttle, reset and service start: 5 + 6 =
    // 11. A new event posted by the start-up has to be added to this sum.
    EXPECT_EQ(events, 11);

    // The router stops before the client protocol server.
    rig.Startup->ShutdownComponents(*rig.Thread);
    // Both accessors give null after the shutdown, so a router or server pointer taken earlier
    // must not be used past this point.
    EXPECT_EQ(rig.Startup->Router(), nullptr);
    EXPECT_EQ(rig.Startup->Server(), nullptr);
}

// After its CT login the routing thread asks the PBX to monitor every device
// in one pass, under its routing lock. The start does not wait for that pass
// to bind the device broadcasts: both databases connect meanwhile, and the
// broadcasts are bound once the pass is over, before the configuration
// counts as loaded.
TEST(TICDSystemStartup, TheStartGoesOnWhileTheRoutingThreadIsInALongPass)
{
    TStartupRig rig;
    TMainServiceHooks hooks;
    // The steps are called one by one instead of through rig.Start(), because the test has to
    // occupy the routing thread between the making of the router and InitializeSystem.
    rig.Startup->Install(hooks);
    hooks.CreateRouter(*rig.Thread);
    hooks.CreateClientProtocolServer(*rig.Thread);
    rig.WaitForLogin();
    ASSERT_NE(rig.Api.load(), nullptr);
    TICDEnvironment& router = *rig.Startup->Router();
    // A pass that lasts until the test ends it.
    std::mutex passLock;
    std::condition_variable passChanged;
    bool inPass = false, endPass = false;
    // The closure runs on the routing thread and keeps it busy until endPass is set. It captures
    // the test's locals by reference, so the pass has to end before this function returns.
    router.RouteThread()->PostCTMessage([&] {
        std::unique_lock lock(passLock);
        inPass = true;
        passChanged.notify_all();
        // The wait gives up passLock while it sleeps, which lets the test thread take the lock to
        // set endPass. The predicate keeps a spurious wake-up from ending the pass early.
        passChanged.wait(lock, [&] { return endPass; });
    });
    {
        std::unique_lock lock(passLock);
        // The start may only begin once the routing thread is known to be inside the pass;
        // otherwise InitializeSystem could bind the broadcasts first and the test would prove
        // nothing.
        ASSERT_TRUE(passChanged.wait_for(lock, std::chrono::seconds(60), [&] { return inPass; }));
    }
    // Read while the routing thread is still held and before InitializeSystem runs. Being false
    // here shows that the binding found at the end was made by the start itself.
    const bool boundBefore = static_cast<bool>(router.OnCTCallEvent);
    // Plays the successful CT login, so that the start is held up by the long pass alone and not
    // by the wait for the link.
    rig.Api.load()->SystemEvent(SEVT_LOGIN, EEVT_ON);
    // InitializeSystem cannot finish before the pass ends, and only this thread ends the pass.
    // Calling it here directly would block both, so it gets a thread of its own.
    std::thread start([&] { hooks.InitializeSystem(*rig.Thread); });
    // The atomic pointer is loaded once into a local, so the null check and the use see the same
    // connection. Null means the start has not made it yet. The connection's own lock is taken
    // because the start thread is working with it at the same time.
    const auto connected = [&](const std::atomic<common::TSQLDatabaseConnectionItem*>& item) {
        common::TSQLDatabaseConnectionItem* c = item.load();
        if (c == nullptr) return false;
        std::scoped_lock lock(*c);
        return c->IsConnected();
    };
    // The result is kept and checked only after the join. A fatal assertion here would return with
    // the thread still joinable, and destroying a joinable std::thread ends the whole process; the
    // routing thread would also stay in its pass.
    const bool startWentOn = common::testsupport::WaitUntil([&] {
        return connected(rig.Thread->Databases->StaticConnection) && connected(rig.Thread->Databases->DynamicConnection);
    });
    {
        // endPass is changed under the lock, so the change cannot fall between the waiter's look
        // at the predicate and its going to sleep, where the notification would be lost.
        std::scoped_lock lock(passLock);
        endPass = true;
    }
    passChanged.notify_all();
    // The checks below read what the start thread wrote, so they have to come after the join.
    start.join();
    EXPECT_TRUE(startWentOn);
    EXPECT_FALSE(boundBefore);
    EXPECT_TRUE(static_cast<bool>(router.OnCTCallEvent));
    EXPECT_TRUE(rig.Thread->StaticDetails->ConfigurationLoaded);
    ASSERT_NE(rig.Startup->Server(), nullptr);
    EXPECT_TRUE(rig.Startup->Server()->IsListening());
    hooks.ShutdownComponents(*rig.Thread);
    rig.Thread->Hooks = {};
}

// Runs the start against a real recsimd process and expects two things: that the start itself asks
// for the connection, read from the runtime log, and that the connection comes up.
TEST(TICDSystemStartup, ConnectsTheCallRecordingInterfaceWhenOneIsConfigured)
{
    recsim::TRecSimDaemon daemon(RECSIMD_PATH);
    std::string error;
    ASSERT_TRUE(daemon.Start(error)) << error;
    TStartupRig rig;
    char port[16];
    // The port is written as the eight hex digits that a dword value has in registry text: port
    // 9000 becomes 00002328. With the terminator that takes 9 of the 16 bytes.
    std::snprintf(port, sizeof port, "%08x", daemon.Port());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads the settings. The retry delay at the end, 000003e8, is 1000 ms.
    std::ofstream(rig.Folder.Path() / "registry.json")
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Call Recording]\n"
           "\"Recording Type\"=\"Eyretel\"\n\"Server Address\"=\"127.0.0.1\"\n\"Server Port No.\"=dword:"
        << port << "\n\"Connection Retry Delay\"=dword:000003e8\n";
    rig.Cfg().RecordingType = 1;
    rig.Cfg().LoggingFileName = (rig.Folder.Path() / "run.log").string();
    rig.Cfg().MainProcess = true;
    // The log has to be open and its switches applied before the start, because the check below
    // looks for a line that the start writes.
    rig.Thread->InitializeRuntimeLogging();
    rig.Thread->ApplyLogSwitches();
    // The first argument has the rig play the CT login. The second is work handed to the rig for
    // the start, here the making of the recording interface, whose thread is asserted next.
    rig.Start(true, [&rig] { rig.Thread->InitialiseRecordingInterface(); });
    ASSERT_NE(rig.Thread->RecordingThread(), nullptr);
    // The start-up asks for the connection itself (the recorder would also
    // try again on its own after its retry delay).
    std::ifstream log(rig.Thread->RuntimeTraceLog().FilePath());
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // This line tells a connection asked for by the start from one that the recorder makes on its
    // own after its retry delay; RecordingConnected alone could not tell them apart.
    EXPECT_NE(text.find("\"InitializeICDSystem\",\"Initialise\",\"Call Record Interface\",\"Connect\""),
              std::string::npos);
    // Connecting goes on in the background, so the state is polled every 5 ms for up to a minute.
    // The loop ends quietly at the limit and the expectation after it reports the failure.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !rig.Thread->RecordingConnected() && std::chrono::steady_clock::now() < until;)
        ::usleep(5000);
    EXPECT_TRUE(rig.Thread->RecordingConnected());
    rig.Thread->ShutdownRecordingInterface();
    rig.Thread->UninitializeRuntimeLogging();
}

// The client protocol server's socket server takes its debug level from
// "Communications Level"; with "Communications Process" on its debug lines
// reach the runtime log with the "|C|" prefix, among them its own connection
// report when the connection report asks for it.
TEST(TICDSystemStartup, TheClientProtocolServersDebugOutputFollowsTheCommunicationsSettings)
{
    TStartupRig rig;
    rig.Cfg().LoggingFileName = (rig.Folder.Path() / "run.log").string();
    rig.Cfg().CommunicationsProcess = true;
    rig.Cfg().CommunicationsLevel = 0x1FF;
    TMainServiceHooks hooks;
    rig.Startup->Install(hooks);
    // The test puts just this one hook on the thread; the rest of the set stays in the local
    // variable and is called from there. The hook has to be in place before the log switches are
    // applied.
    rig.Thread->Hooks.SwitchComponentLog = hooks.SwitchComponentLog;
    rig.Thread->InitializeRuntimeLogging();
    rig.Start();
    rig.Thread->ApplyLogSwitches();  // as the thread's system initialisation does first
    ASSERT_NE(rig.Startup->Server(), nullptr);
    // 0x1FF is the value set in Communications Level above; it has to reach the socket server
    // unchanged, with all nine low bits set.
    EXPECT_EQ(rig.Startup->Server()->Listener().DebugLevel(), 0x1FFu);
    // Opens and reads the whole file anew on each call, so a later call also sees the lines
    // written since the one before.
    const auto logged = [&] {
        std::ifstream log(rig.Thread->RuntimeTraceLog().FilePath());
        return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(hooks.ClientServerOutput);
    hooks.ClientServerOutput();
    // The report is matched by the port the server really uses, which the rig chooses, rather than
    // by a fixed number.
    const std::string port = std::to_string(rig.Cfg().ServerPortNo);
    std::string text = logged();
    EXPECT_NE(text.find("|C|GenIPS.Output, [REPORT]"), std::string::npos) << text;
    EXPECT_NE(text.find(":" + port + ", IPN:"), std::string::npos) << text;
    EXPECT_NE(text.find("|C|GenIPS.Output, [END OF REPORT]"), std::string::npos) << text;
    // Switched off: nothing more reaches the log.
    hooks.SwitchComponentLog(TLogCategory::Communications, false);
    // The baseline is counted after the switch-off and compared with a second count after another
    // report is asked for. Comparing two counts keeps the check independent of how many reports
    // were logged earlier. Searching on from at + 1 counts each match once.
    const size_t reports = [&] {
        const std::string t = logged();
        size_t n = 0;
        for (size_t at = t.find("[END OF REPORT]"); at != std::string::npos; at = t.find("[END OF REPORT]", at + 1)) ++n;
        return n;
    }();
    hooks.ClientServerOutput();
    text = logged();
    size_t after = 0;
    for (size_t at = text.find("[END OF REPORT]"); at != std::string::npos; at = text.find("[END OF REPORT]", at + 1))
        ++after;
    EXPECT_EQ(after, reports);
    // The hook is taken off before the log is closed, so that nothing switches component logging
    // through it during the clean-up.
    rig.Thread->Hooks.SwitchComponentLog = nullptr;
    rig.Thread->UninitializeRuntimeLogging();
}

// The start-up check names each needed hook or seam nobody bound (and the
// objects not made yet) and stops the server; a hook marked optional is
// never named.
TEST(TICDSystemStartup, TheStartupCheckNamesEveryNeededHookLeftEmpty)
{
    TStartupRig rig;
    TMainServiceHooks hooks;
    rig.Startup->Install(hooks);
    // The list of unbound seams is worked out anew on each call, so clearing a hook between two
    // calls shows at once. An entry must match the full name, including the TMainServiceHooks
    // prefix for hooks.
    const auto named = [&](const std::string& name) {
        const auto unbound = rig.Startup->UnboundSeams(hooks);
        return std::find(unbound.begin(), unbound.end(), name) != unbound.end();
    };
    EXPECT_TRUE(named("TICDEnvironment"));  // the router is made by the first step
    // Install has bound these, so they must not be named; together with the cleared hook below
    // this shows that the check follows the real state of the set.
    EXPECT_FALSE(named("TMainServiceHooks.GetSystemStatus"));
    EXPECT_FALSE(named("TMainServiceHooks.ConfirmRequest"));
    EXPECT_FALSE(named("TMainServiceHooks.CheckStartup"));
    hooks.GetSystemStatus = nullptr;
    hooks.BroadcastServiceStatusReason = nullptr;  // optional: the plain status serves
    EXPECT_TRUE(named("TMainServiceHooks.GetSystemStatus"));
    EXPECT_FALSE(named("TMainServiceHooks.BroadcastServiceStatusReason"));
    // CheckSeams is given just the thread, so the changed set has to be on the thread first. At
    // this point GetSystemStatus is empty and the router has not been made, and either is a reason
    // to stop.
    rig.Thread->Hooks = hooks;
    EXPECT_FALSE(rig.Thread->Terminated());
    rig.Startup->CheckSeams(*rig.Thread);
    EXPECT_TRUE(rig.Thread->Terminated());  // the start stops
    rig.Thread->Hooks = {};
}

// With flag 0x10000 of "Communications Level" the client protocol server
// dumps the bytes it receives into the runtime log; a logon's password never
// stands there, in one read or cut over two, while the rest of the record does.
TEST(TICDSystemStartup, TheReceivedBytesDumpOfTheClientServerMasksTheLogonPassword)
{
    TStartupRig rig;
    rig.Cfg().LoggingFileName = (rig.Folder.Path() / "run.log").string();
    rig.Cfg().CommunicationsProcess = true;
    // Flag 0x10000 switches the dump of received bytes on; 0x5FF keeps lower flags set beside it,
    // so the level is 0x105FF in all.
    rig.Cfg().CommunicationsLevel = 0x10000 | 0x5FF;
    TMainServiceHooks hooks;
    rig.Startup->Install(hooks);
    rig.Thread->Hooks.SwitchComponentLog = hooks.SwitchComponentLog;
    rig.Thread->InitializeRuntimeLogging();
    rig.Start();
    rig.Thread->ApplyLogSwitches();
    ASSERT_NE(rig.Startup->Server(), nullptr);
    const auto logged = [&] {
        std::ifstream log(rig.Thread->RuntimeTraceLog().FilePath());
        return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    };
    // Counts the dump headers, one for each read of the server. Waiting for the count to rise
    // after each send tells the test that the server has taken those bytes.
    const auto dumps = [&] {
        size_t n = 0;
        const std::string text = logged();
        for (size_t at = text.find("GenIPS.Rx, IP:"); at != std::string::npos; at = text.find("GenIPS.Rx, IP:", at + 1)) ++n;
        return n;
    };
    // The values are chosen to be found again in a hex dump: the password's ten characters occur
    // nowhere else in the record, and the login name serves as proof that other fields are still
    // dumped.
    common::TClientLogonRecord logon;
    logon.InvokeId = 7;
    logon.Password = "Qx7vTz9kWm";
    logon.LoginName = "dumped.agent";
    logon.Extension = "4711";
    std::string record;
    common::AppendClientLogon(record, logon);
    const std::string frame = common::testsupport::DwordFrame(record);

    common::testsupport::TLoopbackPeer peer(rig.Startup->Server()->Listener().HostPort());
    peer.SendAll(frame);
    // One whole frame in one read gives the first dump. Waiting for it here also keeps the next
    // bytes from being read together with this frame.
    ASSERT_TRUE(common::testsupport::WaitUntil([&] { return dumps() == 1; })) << logged();
    // The cut is at byte 19: 4 bytes of frame length, 10 bytes of the record before the password
    // field and 5 bytes into it. The first read thus ends in the middle of the password and the
    // second begins there.
    const size_t cut = 4 + 10 + 5;  // inside the password
    peer.SendAll(frame.substr(0, cut));
    // The second part is sent only after the first has been dumped. Sent back to back, TCP could
    // deliver both in one read and the cut case would go untested.
    ASSERT_TRUE(common::testsupport::WaitUntil([&] { return dumps() == 2; })) << logged();
    peer.SendAll(frame.substr(cut));
    ASSERT_TRUE(common::testsupport::WaitUntil([&] { return dumps() == 3; })) << logged();

    const std::string text = logged();
    // The dump is in hex, so the password is searched for in its hex form; a search for the plain
    // text could not find it even if it had been dumped.
    EXPECT_EQ(text.find(common::BufToHex(logon.Password.data(), logon.Password.size())), std::string::npos) << text;
    // A password cut over two reads would not show up as one piece even if both halves were dumped
    // in clear, so each half is searched for on its own.
    for (const std::string piece : {"Qx7vT", "z9kWm"})  // the halves of the cut read
        EXPECT_EQ(text.find(common::BufToHex(piece.data(), piece.size())), std::string::npos) << piece;
    // Two hex characters stand for each byte, so 21 bytes give 42 asterisks. The whole field is
    // masked, not just the ten characters used, so the dump does not show the password's length
    // either.
    EXPECT_NE(text.find(std::string(42, '*')), std::string::npos) << text;  // the field, 21 bytes
    EXPECT_NE(text.find(common::BufToHex(logon.LoginName.data(), logon.LoginName.size())), std::string::npos) << text;
    // The password field begins at byte 10 of the record and is 21 bytes long, so from byte 31 on
    // the record has to appear in clear. This catches a mask that runs too far.
    EXPECT_NE(text.find(common::BufToHex(record.data() + 31, record.size() - 31)), std::string::npos) << text;
    rig.Thread->Hooks.SwitchComponentLog = nullptr;
    rig.Thread->UninitializeRuntimeLogging();
}

// A started system whose voice server name is the one given, voicesimd
// offering port 4001 beside it; the test thread is the application thread.
struct TVoiceRig {
    // The rig is given the message loop, which makes the constructing thread the application
    // thread. The loop can be passed here because it is declared before the rig and so already
    // exists.
    explicit TVoiceRig(const std::string& name) : rig(0, &loop)
    {
        std::string error;
        // Throws because gtest's fatal assertions cannot be used in a constructor; the test then
        // fails with the daemon's own error text.
        if (!daemon.Start(error)) throw std::runtime_error(error);
        // The voice settings go in before Start, so that the start finds them when it sets up the
        // voice handling.
        rig.Cfg().VoiceServerName = name;
        rig.Cfg().VoiceServerPortNo = daemon.Port();
        rig.Start();
    }
    // Runs the message loop on the calling thread until the voice state is the wanted one or a
    // minute has passed, and returns whether it was reached. The client's events are handled in
    // this loop, so merely sleeping would not bring the state on. If the state already matches, it
    // returns at once without running the loop.
    bool PumpUntil(uint8_t wanted)
    {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             rig.Thread->VoiceState.load() != wanted && std::chrono::steady_clock::now() < until;)
            loop.ProcessPending(5);
        return rig.Thread->VoiceState.load() == wanted;
    }

    // The order of these members matters: they are destroyed in reverse, so the rig goes first,
    // then the loop it uses, and the daemon last.
    voicesim::TVoiceSimDaemon daemon{VOICESIMD_PATH, {"4001"}};
    common::TMessageLoop loop;
    TStartupRig rig;
};

// Follows the voice client through a full life beside the router: start, a port request and its
// grant, stop, restart, and release after the router has gone.
TEST(TICDSystemStartup, AConfiguredVoiceServerGetsItsHandlingJoinedToTheRouter)
{
    TVoiceRig v("127.0.0.1");
    TStartupRig& rig = v.rig;
    common::TMessageLoop& loop = v.loop;
    voicesim::TVoiceSimDaemon& daemon = v.daemon;
    ASSERT_NE(rig.Startup->VoiceHandlers(), nullptr);
    // The thread's voice step starts the client; the voice flag reaches the router.
    rig.Thread->Hooks.StartVoiceServerClient(*rig.Thread);
    // Fatal, since nothing below can work without a running voice client. The router's flag is
    // checked afterwards because it has to follow the client's state.
    ASSERT_TRUE(v.PumpUntil(vcsRunning));
    EXPECT_TRUE(rig.Startup->Router()->VoiceProcessingOn.load());
    // A port request of the router reaches the voice server; its grant makes
    // the port a monitored voice device of the router.
    TICDEnvironment& router = *rig.Startup->Router();
    TICDCallItem* call = nullptr;
    TDeviceQueueItem* gateway = nullptr;
    {
        // The call list, the device list and the request event belong to the routing thread, so
        // the test thread takes the routing lock for all three steps together.
        std::scoped_lock guard(router.RouteThread()->RoutingLock());
        call = router.CallList().AddCall(77);
        gateway = router.DeviceList().GetDevice("2000");
        router.OnVoiceRequestEvent(call, gateway, 1 /* port request */, 0, common::Now());
    }
    // The class changes on the routing thread.
    const auto voicePort = [&] {
        // Looks under the routing lock and gives false both while the device is unknown and while
        // it has another class, so the loop below can simply repeat it until the grant has been
        // worked through.
        std::scoped_lock guard(router.RouteThread()->RoutingLock());
        TDeviceQueueItem* port = router.DeviceList().FindDevice("4001");
        return port && port->DeviceClass == dcVoice;
    };
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !voicePort() && std::chrono::steady_clock::now() < until;)
        loop.ProcessPending(5);
    EXPECT_TRUE(voicePort());
    // The grant reaches the router, which hands the port back at once: the
    // call it was asked for is not at the gateway.
    std::string state;
    // The daemon is asked inside the loop's condition, so after the loop state holds the last
    // answer, also when the time ran out. It offers a single port, 4001, which is why entry 0 is
    // the right one.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         (state = daemon.StateLines("port").at(0).Text("state")) != "free" && std::chrono::steady_clock::now() < until;)
        loop.ProcessPending(5);
    EXPECT_EQ(state, "free");
    rig.Thread->Hooks.ShutdownVoiceServerClient(*rig.Thread);
    // The shutdown hook only asks for the stop; the state changes when the loop has handled the
    // client's events, so it is waited for with the pump.
    ASSERT_TRUE(v.PumpUntil(vcsStopped));
    EXPECT_FALSE(rig.Startup->Router()->VoiceProcessingOn.load());
    // The program's stop releases the client after the router has gone.
    rig.Thread->RestartVoiceServerClient();
    ASSERT_TRUE(v.PumpUntil(vcsRunning));
    rig.Startup->ShutdownComponents(*rig.Thread);
    rig.Thread->Hooks.ReleaseVoiceServerClient(*rig.Thread);
    // No pumping comes before this check: unlike the shutdown hook, the release has to have
    // stopped the client by the time it returns, because the program's loop no longer runs at that
    // stage.
    EXPECT_EQ(rig.Thread->VoiceState.load(), vcsStopped);
}

// Runs the calendar client against calsimd and follows one mailbox: it is linked to its profile
// after the download and unlinked again when the client stops.
TEST(TICDSystemStartup, TheCalendarHooksStartTheCalendarClientAndLinkMailboxes)
{
    // The process id in the name keeps test processes that run at the same time from using each
    // other's file.
    const std::string data = "/tmp/calsim-startup-" + std::to_string(::getpid()) + ".txt";
    {
        // The temporary stream closes the file at the end of the statement, before the daemon is
        // started on it. The profile's mail address is written with capitals and the mailbox below
        // without, so the link has to ignore case.
        std::ofstream(data) << "profile ref=P001 email=Ann@Example.com\nmeeting ref=M001 subject=Plan\n"
                               "link meeting=M001 profile=P001\n";
    }
    calsim::TCalSimDaemon daemon{CALSIMD_PATH, data};
    std::string error;
    ASSERT_TRUE(daemon.Start(error)) << error;
    common::TMessageLoop loop;
    TStartupRig rig(0, &loop);
    rig.Cfg().CalendarServerName = "127.0.0.1";
    rig.Cfg().CalendarServerPortNo = daemon.Port();
    rig.Start();
    auto mailbox = std::make_unique<TMailboxAddressObject>();
    mailbox->MailboxAddress = "ann@example.com";
    // The plain pointer is taken before the ownership moves into the mailbox list. It stays usable
    // as long as the list keeps the object.
    TMailboxAddressObject* ann = mailbox.get();
    rig.Thread->StaticDetails->MailboxAddressList->AddOrReplaceObject("ann@example.com", std::move(mailbox));
    std::vector<std::string> services;
    std::mutex servicesLock;
    // Replaces the broadcast with a recorder. The list has its own mutex because the status may be
    // reported from another thread than the one that reads it here.
    rig.Thread->Hooks.BroadcastServiceStatus = [&](const std::string& name, int32_t status) {
        std::lock_guard guard(servicesLock);
        services.push_back(name + ":" + std::to_string(status));
    };
    // The wiring as the start-up installs it.
    TCalendarWiring wiring;
    wiring.Install(rig.Thread->Hooks);
    rig.Thread->Hooks.StartCalendarClient(*rig.Thread);
    calendar::TVexaCalendarHooks* hooks = wiring.Hooks();
    ASSERT_NE(hooks, nullptr);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         hooks->CalendarClientStatus() != calendar::ccsRunning && std::chrono::steady_clock::now() < until;)
        loop.ProcessPending(5);
    ASSERT_EQ(hooks->CalendarClientStatus(), calendar::ccsRunning);
    // The download's configuration event links the mailbox on the events thread.
    const auto linked = [&] {
        bool yes = false;
        hooks->WithClient([&](calendar::TVexaClientEX& c) {
            std::shared_lock lock(c.DataLock());
            yes = ann->Profile && ann->Profile->ProfileRef == "P001";
        });
        return yes;
    };
    // The client can be running before its configuration event has been handled, so the link gets
    // a wait of its own.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !linked() && std::chrono::steady_clock::now() < until;)
        loop.ProcessPending(5);
    EXPECT_TRUE(linked());
    {
        std::lock_guard guard(servicesLock);
        // Exactly one status has been broadcast by now, with the value 1; an interim or repeated
        // report would make the lists differ.
        EXPECT_EQ(services, std::vector<std::string>{"EXCHANGE:1"});
    }
    rig.Thread->Hooks.StopCalendarClient(*rig.Thread);
    // Checked without pumping, so the stop has to be complete when the hook returns. The mailbox
    // must have lost its profile too, as the profile belongs to the client's data.
    EXPECT_EQ(hooks->CalendarClientStatus(), calendar::ccsStopped);
    EXPECT_EQ(ann->Profile, nullptr);
    // The wiring goes before the thread.
    rig.Thread->Hooks.StartCalendarClient = nullptr;
    rig.Thread->Hooks.StopCalendarClient = nullptr;
    rig.Thread->Hooks.SwitchComponentLog = nullptr;
    rig.Thread->Hooks.AmendCalendarMailbox = nullptr;
    rig.Thread->Hooks.DeleteCalendarMailbox = nullptr;
    ::unlink(data.c_str());
}

// Without a voice server name (the registry's "???" for none) the voice
// client stops at its start without a connect attempt; a restart request
// once a name is set starts it.
TEST(TICDSystemStartup, AVoiceClientWithoutANameStopsUntilARestartAfterANameIsSet)
{
    TVoiceRig v("???");
    TStartupRig& rig = v.rig;
    ASSERT_NE(rig.Startup->VoiceHandlers(), nullptr);
    // The router's request event is bound even though no name is set. That is why a later restart
    // with a name can work without another pass through the start-up.
    ASSERT_TRUE(rig.Startup->Router()->OnVoiceRequestEvent);
    rig.Thread->Hooks.StartVoiceServerClient(*rig.Thread);
    ASSERT_TRUE(v.PumpUntil(vcsStopped));
    // A restart without a name stops again.
    rig.Thread->RestartVoiceServerClient();
    // PumpUntil would be no help here: the state is already vcsStopped, so it would return without
    // running the loop. A plain turn of the loop gives the restart the chance to be handled.
    v.loop.ProcessPending(20);
    EXPECT_EQ(rig.Thread->VoiceState.load(), vcsStopped);
    // Asks the daemon itself, because the client's state alone would not show whether it had tried
    // to connect before it stopped.
    EXPECT_EQ(v.daemon.StateLines("session").at(0).Text("connected"), "0");
    EXPECT_FALSE(rig.Startup->Router()->VoiceProcessingOn.load());

    // The name is changed in the running configuration, so the restart has to read it anew and not
    // use what it found at the first start.
    rig.Cfg().VoiceServerName = "127.0.0.1";
    rig.Thread->RestartVoiceServerClient();
    ASSERT_TRUE(v.PumpUntil(vcsRunning));
    EXPECT_TRUE(rig.Startup->Router()->VoiceProcessingOn.load());
    EXPECT_EQ(v.daemon.StateLines("session").at(0).Text("registered"), "1");
    rig.Thread->Hooks.ShutdownVoiceServerClient(*rig.Thread);
    ASSERT_TRUE(v.PumpUntil(vcsStopped));
    rig.Thread->Hooks.ReleaseVoiceServerClient(*rig.Thread);
}

// Runs one start for each row of a table, with the fault arranged beforehand, and compares the
// codes in order, the thread's stop flag and the stop reason.
TEST(TICDSystemStartup, StartUpFailures)
{
    // Arrange changes a fresh rig before its start. PlayLogin is handed to Start: with false the
    // CT login does not arrive. Codes is the exact list expected, and StopReason stays
    // kStopReasonNone in the rows where no reason is recorded, even if the thread was told to
    // stop.
    struct TCase {
        const char* Name;
        std::function<void(TStartupRig&)> Arrange;
        bool PlayLogin;
        std::vector<std::string> Codes;
        bool Terminated;
        int32_t StopReason;
    };
    const TCase cases[] = {
        {"configuration database unreachable",
         [](TStartupRig& r) { r.Thread->Databases->StaticDatabase->DatabaseName = "/nonexistent/dir/config.db"; },
         true, {"ERR0020"}, true, kStopReasonConfigurationDatabase},
        {"logging database disabled",
         [](TStartupRig& r) { r.Cfg().LoggingDatabaseStatus = 0; }, true, {"WRN0011"}, false, kStopReasonNone},
        {"logging database unreachable until told to stop",
         [](TStartupRig& r) {
             // Makes the rig look like an installation that has run before, with a history counter
             // kept. This one call separates this row from the next: here the start holds on for
             // the logging database, there it goes on without it.
             r.KeepHistoryCounter();
             r.Thread->Databases->DynamicDatabase->DatabaseName = "/nonexistent/dir/logging.db";
             // Ends the retrying after the fifth wait. Without it the start would go on waiting
             // for a database that does not come.
             r.StopAfterWaits = 5;
         },
         true, {"ERR0021"}, true, kStopReasonNone},
        // Nothing kept yet: the installation's very first start goes on
        // without the logging database (its copy of the configuration
        // follows when the database comes).
        {"logging database unreachable at the very first start",
         [](TStartupRig& r) {
             r.Thread->Databases->DynamicDatabase->DatabaseName = "/nonexistent/dir/logging.db";
             // The same limit is set but does not take effect: the row expects a thread that was
             // not told to stop, so the start has to go on by itself.
             r.StopAfterWaits = 5;
         },
         true, {"ERR0021", "ERR0023"}, false, kStopReasonNone},
        {"CT link never up", [](TStartupRig&) {}, false, {"ERR0001"}, false, kStopReasonNone},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new rig for each row, so codes, flags and the database names changed by one row do not
        // reach the next.
        TStartupRig rig;
        c.Arrange(rig);
        rig.Start(c.PlayLogin);
        EXPECT_EQ(rig.Codes(), c.Codes);
        EXPECT_EQ(rig.Thread->Terminated(), c.Terminated);
        EXPECT_EQ(rig.Thread->StopReason.load(), c.StopReason);
    }
}

TEST(TICDSystemStartup, UnreachableConfigurationDatabaseGivesItsReason)
{
    TStartupRig rig;
    rig.Thread->Databases->StaticDatabase->DatabaseName = "/nonexistent/dir/config.db";
    rig.Start();
    const TICDEventLogEntry* e = rig.Entry("ERR0020");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Description, "Configuration database connection failure.");
    EXPECT_EQ(e->Label1, "Reason");
    // Only checked for not being empty, because the text comes from the database layer and can
    // differ between systems.
    EXPECT_FALSE(e->Value1.empty());
}

// At the very first start the mapping into a logging database that is not
// there fails; its entry names the logging database and why, not the
// configuration database (which is connected).
TEST(TICDSystemStartup, MappingWithoutTheLoggingDatabaseNamesIt)
{
    TStartupRig rig;
    rig.Thread->Databases->DynamicDatabase->DatabaseName = "/nonexistent/dir/logging.db";
    rig.StopAfterWaits = 5;
    rig.Start();
    const TICDEventLogEntry* e = rig.Entry("ERR0023");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Label1, "Reason");
    // rfind with position 0 looks at the beginning only, so a result of 0 means that the text
    // starts with this phrase. What follows it, the reason itself, is left open.
    EXPECT_EQ(e->Value1.rfind("Database connection not available. Logging database", 0), 0u) << e->Value1;
    EXPECT_EQ(e->Value1.find("configuration"), std::string::npos) << e->Value1;
}

// Checks the pauses between connection attempts at an installation with kept counters, and that
// the failed connection also switches the recovery flag off.
TEST(TICDSystemStartup, LockedLoggingDatabaseIsRetriedWithGrowingPauses)
{
    TStartupRig rig;
    rig.KeepHistoryCounter();
    rig.Thread->Databases->DynamicDatabase->DatabaseName = "/nonexistent/dir/logging.db";
    rig.StopAfterWaits = 6;
    rig.Start();
    // The pause doubles from one second and is capped at ten: 1000, 2000, 4000, 8000, then 16000
    // cut to 10000, then 10000 again. There are six entries because StopAfterWaits ends the start
    // at the sixth wait.
    const std::vector<int32_t> expected = {1000, 2000, 4000, 8000, 10000, 10000};
    EXPECT_EQ(rig.Waits, expected);
    EXPECT_FALSE(rig.Thread->WriteRecoveryFlag.load());
    // No recovery flag after a failed logging connection.
    rig.Startup->WriteRecoveryControlFlag(*rig.Thread);
    EXPECT_TRUE(rig.RecoveryWrites.empty());
}

// A login that the driver refuses differs from one that gets no answer: the wait must end at once
// and not run to its timeout.
TEST(TICDSystemStartup, RefusedCTLoginEndsTheWaitAtOnce)
{
    TStartupRig rig(/*loginResult=*/-1);
    rig.Cfg().CTLinkTimeoutDelay = 60000;
    rig.Start(false);
    // Two entries with the same code: the first says that the driver did not respond, the second
    // that registering with it failed. Entry gives the first one, so the last is found by walking
    // through all entries.
    EXPECT_EQ(rig.Codes(), (std::vector<std::string>{"ERR0001", "ERR0001"}));
    EXPECT_EQ(rig.Entry("ERR0001")->Value1, "No response from CT driver.");
    std::vector<std::string> reasons;
    for (const TICDEventLogEntry& e : rig.Thread->ReportEntries())
        if (e.Code == "ERR0001") reasons.push_back(e.Value1);
    EXPECT_EQ(reasons.back(), "Unable to register with CT driver.");
    // Far fewer 100 ms looks than the minute the timeout would allow.
    EXPECT_LT(rig.Waits.size(), 100u);
}

// A failure while waiting for the CT link is the wait's own: it is recorded
// with the step it stopped at, and the start goes on to open its port.
TEST(TICDSystemStartup, FailedCTLogonWaitIsRecordedAndTheStartGoesOn)
{
    TStartupRig rig;
    rig.WaitFails = true;
    SetRunErrorLogFolder("");  // the rig's program folder, whatever an earlier test set
    // The log may not exist yet; the overload with an error code then gives no exception, and the
    // size counts as 0.
    const auto sizeOf = [] {
        std::error_code error;
        const auto size = std::filesystem::file_size(RunErrorLogPath(), error);
        return error ? std::uintmax_t{0} : size;
    };
    // The size before the start marks where its own records begin. Reading from there leaves out
    // what earlier tests may have written to the same log; binary mode keeps positions equal to
    // bytes.
    const std::uintmax_t before = sizeOf();
    rig.Start(false);
    std::ifstream in(RunErrorLogPath(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(before));
    const std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(added.find("\"ErrorCode:1099\",\"SubCode:0\""), std::string::npos) << added;
    EXPECT_NE(added.find("\"Description:wait failed\",\"Information:DebugID:10900\""), std::string::npos) << added;
    // Neither the 1003 record of a failed start nor a lost port.
    EXPECT_EQ(added.find("ErrorCode:1003"), std::string::npos) << added;
    EXPECT_EQ(rig.Codes(), std::vector<std::string>{});
    EXPECT_TRUE(rig.Startup->Server()->IsListening());
    // A real connection is made as well, because the point of going on after the failed wait is
    // that clients can reach the port.
    common::testsupport::TLoopbackPeer peer;
    EXPECT_NO_THROW(peer.Connect(rig.Cfg().ServerPortNo));
}

// Calls the step three times on one rig: it succeeds, then fails, then is switched off.
TEST(TICDSystemStartup, RecoveryFlagIsWrittenOnlyWhenTheSwitchIsOn)
{
    TStartupRig rig;
    rig.Startup->WriteRecoveryControlFlag(*rig.Thread);
    EXPECT_EQ(rig.RecoveryWrites, std::vector<std::string>{"NO"});
    // A failed write is reported as ERR0016 but does not throw out of the step. The attempt is
    // still noted by the rig, which matters for the count at the end.
    rig.RecoveryWriteFails = true;
    rig.Startup->WriteRecoveryControlFlag(*rig.Thread);
    EXPECT_EQ(rig.Codes(), std::vector<std::string>{"ERR0016"});
    rig.Thread->WriteRecoveryFlag = false;
    rig.Startup->WriteRecoveryControlFlag(*rig.Thread);
    // Two attempts, the good one and the failed one. The third call, with WriteRecoveryFlag off,
    // adds nothing.
    EXPECT_EQ(rig.RecoveryWrites.size(), 2u);
}

// The start continues the history counters above the rows of the logging
// database (here after a run that never stopped cleanly), and the stop saves
// them to the thread's registry.
TEST(TICDSystemStartup, HistoryCountersContinueAboveTheLoggingDatabasesRowsAndAreSavedAtTheStop)
{
    TStartupRig rig;
    TICDDatabases& db = *rig.Thread->Databases;
    // The logging database is connected and given its tables by hand before the start, so that the
    // start finds rows already there, as after an earlier run. A result of 0 means success.
    ASSERT_EQ(db.ConnectDynamicDatabase(), 0);
    common::TSQLDatabaseConnectionItem& logging = *db.ConnectionOf(icddtDynamic);
    ASSERT_EQ(CreateEmptyDatabase(logging, TSchemaDatabase::Logging), 0);
    // The record numbers are the point of these rows: the highest is 57 for calls and 9 for
    // agents, so the counters have to go on with 58 and 10.
    for (const char* sql : {"insert into Call_Details_001 (RecordNo, Call) values(57, 'x')",
                            "insert into Agent_Details_001 (RecordNo, Agent_Unique_Ref) values(9, 'A')"}) {
        std::scoped_lock lock(logging);
        int32_t code = 0;
        logging.ExecSQL(sql, code, 3, "Test");
        ASSERT_EQ(code, 0) << sql;
    }
    rig.Start();
    ASSERT_TRUE(db.RuntimeIndexes.Established());
    TDBUpdateTransactionIndexes& indexes = *rig.Thread->StaticDetails->TransactionIndexes;
    EXPECT_EQ(indexes.NextCallDetails001Index(), 58);
    EXPECT_EQ(indexes.NextAgentDetails001Index(), 10);
    common::TRegistry registry(rig.Thread->RegistryFile());
    std::string flag;
    // The registry is read from its file through a separate object, so the check sees what was
    // really stored. After the start the flag has to read YES, while the test above sees
    // WriteRecoveryControlFlag write NO.
    ASSERT_TRUE(registry.OpenKey(RuntimeIndexesKey, false));
    ASSERT_TRUE(registry.ReadString("Recovery Control Flag", flag));
    EXPECT_EQ(flag, "YES");

    rig.Startup->ShutdownComponents(*rig.Thread);
    // Disconnecting has to have saved the counters when it returns, so the components that could
    // still use them are shut down first.
    ASSERT_TRUE(db.DisconnectDatabases(true));
    int32_t saved = 0;
    common::TRegistry after(rig.Thread->RegistryFile());
    ASSERT_TRUE(after.OpenKey(RuntimeIndexesKey, false));
    ASSERT_TRUE(after.ReadInteger("Call Details 001 Index", saved));
    // The saved value is the last number handed out, 58, not the next free one. The number comes
    // from the row with 57 and the single index taken above.
    EXPECT_EQ(saved, 58);
}

// Runs a counting query and returns the first field of its first row, or 0 if there is no row. A
// failed query gives -1, so an error is not taken for an empty table. The lock is held until the
// result is closed, because the connection has a single Query object that its users share.
int CountRows(common::TSQLDatabaseConnectionItem& c, const std::string& sql)
{
    std::scoped_lock lock(c);
    int32_t code = 0;
    c.FetchSQL(sql, code, 3, "Test");
    if (code != 0) return -1;
    const int n = c.Query.Eof() ? 0 : c.Query.Fields(0).AsInteger();
    c.Query.Close();
    return n;
}

// On an empty configuration the start makes a default resource group and a default access group,
// uses their keys as the system's own, and stores both.
TEST(TICDSystemStartup, DefaultResourceGroupsAreCreatedAndStoredOnBothDatabases)
{
    TStartupRig rig;
    rig.Start();
    TICDStaticDetails& details = *rig.Thread->StaticDetails;
    ASSERT_NE(details.ResourceGroupList->DefaultGroup(), nullptr);
    EXPECT_EQ(details.ResourceGroupList->DefaultGroup()->Resource_Group_Unique.str(), "RES000000");
    EXPECT_EQ(details.ResourceGroupList->DefaultGroup()->Resource_Group_Description.str(), "Default Resource Group");
    ASSERT_NE(details.ResourceAccessGroupList->DefaultGroup(), nullptr);
    EXPECT_EQ(details.ResourceAccessGroupList->DefaultGroup()->Access_Group_Unique.str(), "RAG000000");
    EXPECT_EQ(details.Resource_Group_Unique.str(), "RES000000");
    EXPECT_EQ(details.Access_Group_Unique.str(), "RAG000000");

    TICDDatabases& db = *rig.Thread->Databases;
    common::TSQLDatabaseConnectionItem& config = *db.ConnectionOf(icddtStatic);
    // The configuration database is written by the start itself, so its rows have to be there as
    // soon as Start returns; no waiting is needed.
    EXPECT_EQ(CountRows(config, "select count(*) from Resource_Groups where Resource_Group_Unique = 'RES000000'"), 1);
    EXPECT_EQ(CountRows(config, "select count(*) from Resource_Access_Groups where Access_Group_Unique = 'RAG000000'"),
              1);
    // The logging database gets them through the journal's writer.
    common::TSQLDatabaseConnectionItem& logging = *db.ConnectionOf(icddtDynamic);
    int rows = 0;
    // Polled for up to two minutes, since the rows arrive from another thread at a time the test
    // cannot know. CountRows may give -1 or 0 in the meantime; both simply lead to another try
    // after 10 ms.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         rows != 1 && std::chrono::steady_clock::now() < until;) {
        rows = CountRows(logging, "select count(*) from Resource_Groups where Resource_Group_Unique = 'RES000000'");
        if (rows != 1) ::usleep(10000);
    }
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(rig.Codes().empty());
}

// Six queue records with different types and settings go through activation, and each expectation
// below shows how one field of a record, or a default in its place, ends up in the router's queue.
TEST(TICDSystemStartup, ActivationOfQueueRecords)
{
    TStartupRig rig;
    TICDStaticDetails& details = *rig.Thread->StaticDetails;
    // These are the system-wide defaults. Records a and c leave their own answer delay unset and
    // have to take one of them, each the one of its medium.
    details.Queue_Priority_Ind = "H";
    details.Answer_Delay = 7000;
    details.Data_Answer_Delay = 9000;
    auto group = std::make_unique<TICDCompletionGroup>();
    group->Completion_Unique_Ref = "CMP000001";
    details.CompletionGroupList->AddOrReplaceObject("CMP000001", std::move(group));
    auto a = Record("QUE000001", "ACDQ", 1);
    a->Completion_Group_2 = "CMP000001";
    a->Wrapup_Ind = "Y";
    a->Wrapup_Time = 5000;
    a->Priority_Routing = "Y";
    a->Voice_Call_Type = "B";
    auto b = Record("QUE000002", "ACDQ", 2, "Y", "C");
    b->Answer_Delay = 3000;
    b->Wrapup_Time = 5000;  // without its indicator: none
    auto c = Record("QUE000003", "INTRQ", 1);
    auto d = Record("QUE000004", "ACDQ", 1, "N");
    auto e = Record("QUE000005", "CONDQ", 3, "Y", "X");
    auto f = Record("QUE000006", "AUTO", 1);
    // The loop goes over pointers to the unique_ptrs, because the elements of an initializer list
    // are const and could not be moved from. After it the local variables are empty and the queue
    // list owns the records.
    for (auto* q : {&a, &b, &c, &d, &e, &f}) details.QueueList->AddQueue(std::move(*q));
    rig.Startup->CreateRouter(*rig.Thread);
    rig.WaitForLogin();
    rig.Startup->ActivateRouterConfiguration(*rig.Thread);

    TQueueList& queues = rig.Startup->Router()->QueueList();
    // The cast checks two things at once: that the queue exists and that it has the expected
    // class. Either failure gives null, which the assertion below catches.
    auto* q1 = dynamic_cast<TICDQueue*>(queues.FindQueue("QUE000001"));
    auto* q2 = dynamic_cast<TICDQueue*>(queues.FindQueue("QUE000002"));
    auto* q3 = dynamic_cast<TICDQueue*>(queues.FindQueue("QUE000003"));
    auto* q5 = dynamic_cast<TICDQueue*>(queues.FindQueue("QUE000005"));
    ASSERT_TRUE(q1 && q2 && q3 && q5);
    EXPECT_EQ(queues.FindQueue("QUE000004"), nullptr);  // not in service
    EXPECT_NE(dynamic_cast<TScriptQueue*>(queues.FindQueue("QUE000006")), nullptr);  // a script queue

    // Worked out from the records: q1 has priority 1 and stays at 1, q2 has 2 and becomes 2 + 10 =
    // 12, q3 has 1 and becomes 1 + 10 = 11 in spite of the same mode.
    EXPECT_EQ(q1->QueuePrty, 1);   // mode "H" keeps priority 1
    EXPECT_EQ(q2->QueuePrty, 12);  // priority 2 gets 12
    EXPECT_EQ(q3->QueuePrty, 11);  // this kind always adds 10
    EXPECT_EQ(q1->KindCode, 3);
    EXPECT_EQ(q3->KindCode, 11);
    EXPECT_EQ(q5->KindCode, 14);
    // Only the auto console queue lists its calls to its clients here.
    EXPECT_TRUE(q5->EnumerateCalls);
    EXPECT_FALSE(q1->EnumerateCalls || q2->EnumerateCalls || q3->EnumerateCalls);
    EXPECT_EQ(q1->QueueName, "Name QUE000001");
    // Record and router queue point at each other. Both directions are checked, as other code may
    // come from either side.
    EXPECT_EQ(q1->Details, details.QueueList->FindQueue("QUE000001"));
    EXPECT_EQ(details.QueueList->FindQueue("QUE000001")->RoutingQueue, q1);
    // The queue joined its completion group's list.
    EXPECT_EQ(details.CompletionGroupList->FindObject("CMP000001")->Queues.FindObject("QUE000001"),
              details.QueueList->FindQueue("QUE000001"));

    EXPECT_EQ(q1->DefAgentAcceptTime, 7000);  // the class default
    // The record's own 3000 wins over the default of 7000. The intranet queue below has none of
    // its own and takes the data default, 9000, not the telephone one.
    EXPECT_EQ(q2->DefAgentAcceptTime, 3000);
    EXPECT_EQ(q3->DefAgentAcceptTime, 9000);
    // Both records carry a wrap-up time of 5000, but it counts only with the indicator set to Y;
    // without it the queue gets 0.
    EXPECT_EQ(q1->DefAgentWrapUpTime, 5000);
    EXPECT_EQ(q2->DefAgentWrapUpTime, 0);
    EXPECT_TRUE(q1->InternalVoiceCalls && q1->ExternalVoiceCalls);
    // q1 and q3 were built with the same default arguments, yet the distribution differs with the
    // queue's type. q2 asks for its own with the letter C.
    EXPECT_EQ(q1->Agents.DistributionType, distTerminal);
    EXPECT_EQ(q2->Agents.DistributionType, distCircular);
    EXPECT_EQ(q3->Agents.DistributionType, distLongestWaiting);

    // The distribution type X of QUE000005 is reported, but the queue is still made, as the
    // earlier assertion on q5 shows. The size check after it makes sure that the queue out of
    // service is skipped without an entry.
    const TICDEventLogEntry* bad = rig.Entry("ERR0002");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->Description, "Invalid auto console queue distribution type.");
    EXPECT_EQ(bad->Value1, "Name QUE000005");
    EXPECT_EQ(rig.Codes().size(), 1u);
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// Gives one queue four overflows, two that can be resolved, one to an unknown device and one to an
// unknown queue, and checks the different treatment of the last two.
TEST(TICDSystemStartup, OverflowsOfActivatedQueues)
{
    TStartupRig rig;
    TICDStaticDetails& details = *rig.Thread->StaticDetails;
    auto a = Record("QUE000001", "ACDQ", 1);
    auto b = Record("QUE000002", "ACDQ", 1);
    // The data value means something else for each type: with OFMWL it is the delay before the
    // overflow, with OFMQL the number of calls that sets it off.
    auto overflow = [](const char* type, const char* kind, const char* destination, int32_t data) {
        auto o = std::make_unique<TICDQueueOverflow>();
        o->Overflow_Type = type;
        o->Overflow_Destination_Type = kind;
        o->Overflow_Destination = destination;
        o->Overflow_Data = data;
        return o;
    };
    // The destination is a queue added after the one that names it. Its pointer still has to be
    // resolved, so activation cannot depend on the order of the records.
    a->Overflows.push_back(overflow("OFMWL", "RQUE", "QUE000002", 120));
    a->Overflows.push_back(overflow("OFMQL", "RNONE", "", 7));
    a->Overflows.push_back(overflow("OFNQA", "RDEV", "2999", 0));     // internal, unknown to the CT link
    a->Overflows.push_back(overflow("OFEMG", "RQUE", "QUE000404", 0)); // no such queue
    details.QueueList->AddQueue(std::move(a));
    details.QueueList->AddQueue(std::move(b));
    rig.Startup->CreateRouter(*rig.Thread);
    rig.WaitForLogin();
    rig.Startup->ActivateRouterConfiguration(*rig.Thread);

    auto* q1 = dynamic_cast<TICDQueue*>(rig.Startup->Router()->QueueList().FindQueue("QUE000001"));
    ASSERT_NE(q1, nullptr);
    EXPECT_EQ(q1->OverflowDelay, 120);
    EXPECT_EQ(q1->MaxWaitDestination.Kind, rdtQueue);
    EXPECT_EQ(q1->MaxWaitDestination.Queue, rig.Startup->Router()->QueueList().FindQueue("QUE000002"));
    EXPECT_EQ(q1->MaxCallThreshold, 7);
    EXPECT_EQ(q1->MaxLimitDestination.Kind, rdtNone);
    // A device the CT link does not know is still a dialable number, so the destination stays and
    // only WRN0006 is given. An unknown queue leaves nothing to route to, so the emergency
    // destination stays at none and ERR0007 is given.
    EXPECT_EQ(q1->NoAgentDestination.Kind, rdtDevice);  // kept, with a warning
    EXPECT_EQ(q1->NoAgentDestination.DestinationText(), "2999");
    EXPECT_EQ(q1->EmergencyDestination.Kind, rdtNone);
    EXPECT_EQ(rig.Codes(), (std::vector<std::string>{"WRN0006", "ERR0007"}));
    EXPECT_EQ(rig.Entry("WRN0006")->Value2, "2999");
    EXPECT_EQ(rig.Entry("ERR0007")->Value2, "OFEMG");
}

// A queue's location filter: its numbers reach the router's queue DDI
// filters, each linked with its configuration item; a queue that is not a
// telephone queue enters none.
TEST(TICDSystemStartup, LocationFilterItemsOfActivatedQueuesRouteTheirNumbers)
{
    TStartupRig rig;
    TICDStaticDetails& details = *rig.Thread->StaticDetails;
    // Builds a filter with one item per number. The item list owns the items and the filter list
    // owns the filter; the filter and the queue hold plain pointers, which are taken before the
    // ownership moves. Each item's key is the filter's key plus its position, so the first item of
    // FLT00002 is FLT000020.
    auto locate = [&](TICDQueueDetails& queue, const std::string& ref, std::vector<std::string> numbers) {
        auto filter = std::make_unique<TICDQueueFilter>();
        filter->Filter_Unique_Ref = ref;
        filter->Filter_Type = "QUEM";
        filter->Queue_Unique_Ref = queue.Queue_Unique_Ref.str();
        for (size_t i = 0; i < numbers.size(); ++i) {
            auto item = std::make_unique<TICDQueueFilterItem>();
            item->Filter = filter.get();
            item->Filter_Item_Unique_Ref = ref + std::to_string(i);
            item->Filter_Data = numbers[i];
            filter->Items.push_back(item.get());
            details.FilterItemList->AddFilterItem(std::move(item));
        }
        queue.QUEMFilter = filter.get();
        details.FilterList->AddFilter(std::move(filter));
    };
    auto a = Record("QUE000001", "ACDQ", 1);
    a->Queue_Process_Type = "TEL";
    // The numbers are written with a dash and a space on purpose: they have to arrive in the
    // router as 2000 and 2001, digits only.
    locate(*a, "FLT00001", {"20-00", "2 001"});
    auto b = Record("QUE000002", "ACDQ", 1);
    b->Queue_Process_Type = "DATA";
    locate(*b, "FLT00002", {"3000"});
    details.QueueList->AddQueue(std::move(a));
    details.QueueList->AddQueue(std::move(b));
    rig.Startup->CreateRouter(*rig.Thread);
    rig.WaitForLogin();
    rig.Startup->ActivateRouterConfiguration(*rig.Thread);

    TFilterGroupList& numbers = *rig.Startup->Router()->FilterGroups().List(cftQueueDDI);
    TBaseQueue* q1 = rig.Startup->Router()->QueueList().FindQueue("QUE000001");
    for (const char* number : {"2000", "2001"}) {
        TFilterItem* entry = numbers.Find(number);
        ASSERT_NE(entry, nullptr) << number;
        EXPECT_EQ(entry->Queue, q1);
        ASSERT_NE(entry->ConfigItem, nullptr);
        // The link runs both ways: the router's entry knows its configuration item, and the item
        // knows the entry. A later change to the item can thus find what it has to change in the
        // router.
        EXPECT_EQ(entry->ConfigItem->RoutingItem, entry);
        EXPECT_EQ(entry->ConfigItem->Filter->Queue_Unique_Ref, "QUE000001");
    }
    EXPECT_EQ(numbers.Find("3000"), nullptr);
    // The item of the data queue still exists in the configuration, but it has no routing entry.
    EXPECT_EQ(details.FilterItemList->FindFilterItem("FLT000020")->RoutingItem, nullptr);
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// Checks which agents and queues get a statistics item. The items hang on the router's queues, so
// the step is run after activation.
TEST(TICDSystemStartup, StatisticsItemsForAgentsOperatorsAndRouterQueues)
{
    TStartupRig rig;
    TICDStaticDetails& details = *rig.Thread->StaticDetails;
    for (const auto& [ref, type] : std::vector<std::pair<std::string, std::string>>{
             {"AGT000001", "AGT"}, {"AGT000002", "CNSLA"}, {"AGT000003", "SUP"}}) {
        auto agent = std::make_unique<TICDAgentDetails>();
        agent->Agent_Unique_Ref = ref;
        agent->Login_Type = type;
        agent->Full_Name = "Name " + ref;
        details.AgentList->AddAgent(std::move(agent));
    }
    details.QueueList->AddQueue(Record("QUE000001", "ACDQ", 1));
    details.QueueList->AddQueue(Record("QUE000002", "ACDQ", 1, "N"));
    details.QueueList->AddQueue(Record("QUE000006", "AUTO", 1));
    rig.Startup->CreateRouter(*rig.Thread);
    rig.WaitForLogin();
    rig.Startup->ActivateRouterConfiguration(*rig.Thread);
    rig.Startup->CreateStatisticsItems(*rig.Thread);

    TICDRealtimeDetails& realtime = *rig.Thread->RealtimeDetails;
    // Three agents but two items: AGT gives an agent item and CNSLA an operator item, while a
    // login of type SUP gets none.
    ASSERT_EQ(realtime.HandlingList->Count(), 2);
    for (const auto& [ref, kind] : {std::pair{"AGT000001", rchAgent}, std::pair{"AGT000002", rchOperator}}) {
        TICDAgentDetails* agent = details.AgentList->FindAgent(ref);
        ASSERT_NE(agent->HandlingItem, nullptr) << ref;
        EXPECT_EQ(agent->HandlingItem->Object_Type, kind);
        EXPECT_EQ(agent->HandlingItem->Agent, agent);
        EXPECT_EQ(agent->HandlingItem->Reference, ref);
    }
    EXPECT_EQ(details.AgentList->FindAgent("AGT000003")->HandlingItem, nullptr);
    // Only the in-service ICD queue has a router queue, so one delivery item.
    ASSERT_EQ(realtime.DeliveryLists[0]->Count(), 1);
    const TRealtimeDeliveryItem* item = realtime.DeliveryLists[0]->Items(0);
    EXPECT_EQ(item->Reference, "QUE000001");
    EXPECT_EQ(item->Queue, rig.Startup->Router()->QueueList().FindQueue("QUE000001"));
    EXPECT_EQ(item->Object_Type, 1);
    // The automatic queue has its own list; the out-of-service queue none.
    int others = 0;
    // The lists after the first are walked as a whole, since the test does not fix which of them
    // takes the script queue. A total of one shows that it is in just one of them and that the
    // out-of-service queue is in none.
    for (int list = 1; list < TICDRealtimeDetails::DeliveryListCount; ++list) {
        for (int i = 0; i < realtime.DeliveryLists[list]->Count(); ++i) {
            EXPECT_EQ(realtime.DeliveryLists[list]->Items(i)->Reference, "QUE000006") << list;
            ++others;
        }
    }
    EXPECT_EQ(others, 1);
}

// Follows the transaction file through one run: written here as a previous run would leave it,
// read and removed by the start, and written again by the shutdown.
TEST(TICDSystemStartup, GatewayTransactionsOfThePreviousRunAreReadAndWrittenBack)
{
    TStartupRig rig;
    TICDDatabases& databases = *rig.Thread->Databases;
    ASSERT_TRUE(databases.PrepareUpdatesFolder());
    const std::string file = databases.UpdatesFolder + TGatewayTransactionObject::FileName;
    const std::string id(40, 'A');
    // One line holds a forty-character identifier, a space and the outcome. The stream is a
    // temporary, so the file is closed before the start reads it.
    std::ofstream(file) << id << " 2\r\n";
    rig.Cfg().VoiceQueueTransferringMID = "MSG00001";
    rig.Cfg().VoiceFailedDefaultMID = "MSG00005";
    rig.Start();
    // Read at start (the file goes), written back at the stop.
    TGatewayTransactionObject& store = rig.Startup->GatewayTransactions();
    ASSERT_EQ(store.Transactions.Count(), 1u);
    EXPECT_EQ(store.Transactions.Items(0)->Outcome, 2);
    // The file has to be gone after reading, so that it cannot be read a second time as the state
    // of a later run.
    EXPECT_FALSE(std::filesystem::exists(file));
    // The router's system voice messages carry their registry identifiers.
    TICDEnvironment& router = *rig.Startup->Router();
    ASSERT_TRUE(router.VoiceMessages[0] && router.VoiceMessages[4]);
    // Each configured message has its fixed place in the array: the transferring message is at
    // index 0 and the default for failures at index 4.
    EXPECT_EQ(router.VoiceMessages[0]->Message, "MSG00001");
    EXPECT_EQ(router.VoiceMessages[4]->Message, "MSG00005");
    rig.Startup->ShutdownComponents(*rig.Thread);
    std::ifstream saved(file);
    std::string line;
    ASSERT_TRUE(std::getline(saved, line));
    // Only the first forty characters are compared, the identifier; what follows it in the line is
    // not fixed by this test.
    EXPECT_EQ(line.substr(0, 40), id);
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// Runs the device step by itself and checks, for each device row, the class and kind of the
// router's device and the pools it joins.
TEST(TICDSystemStartup, ResourceDevicesTakeTheirClassKindAndPools)
{
    TStartupRig rig;
    TICDStaticDetails& details = *rig.Thread->StaticDetails;
    auto group = [&](const std::string& key, const std::string& name) {
        auto g = std::make_unique<TResourceGroup>();
        g->Resource_Group_Unique = key;
        g->Resource_Group_Description = name;
        TResourceGroup* raw = g.get();
        details.ResourceGroupList->AddOrReplaceObject(key, std::move(g));
        return raw;
    };
    TResourceGroup* sales = group("RES000001", "Sales");
    TResourceGroup* support = group("RES000002", "Support");
    // Makes a device record of a resource group. The device list owns it and the group's member
    // list holds a plain pointer, so both have to be told about each new device.
    auto device = [&](const std::string& key, const std::string& number, const std::string& type, TResourceGroup* g) {
        auto d = std::make_unique<TICDDeviceDetails>();
        d->Device_Unique_Ref = key;
        d->Device_Name = number;
        d->Device_Type = type;
        d->Resource_Group_Unique = g->Resource_Group_Unique.str();
        d->ResourceGroup = g;
        TICDDeviceDetails* raw = d.get();
        details.DeviceList->AddDevice(std::move(d));
        g->Members.AddOrReplaceObject(key, raw);
        return raw;
    };
    TICDDeviceDetails* gateway = device("DEV000001", "2000", "GWY", sales);
    // This second row names number 2000 once more with another type. It has to be reported and
    // must change nothing on the device that the gateway row has already set up.
    device("DEV000002", "2000", "PARK", sales);  // the same device again
    device("DEV000003", "9000", "TRK", sales);
    device("DEV000004", "3000", "PREQ", sales);
    device("DEV000005", "7000", "VMAIL", sales);
    // The gateway is also allocated to "Support", linked both ways as the
    // configuration load links it: the device's list is what clears the
    // allocation's device link when the device is freed first.
    auto allocation = std::make_unique<TResourceGroupAllocation>();
    allocation->Device_Unique_Ref = "DEV000001";
    allocation->Resource_Group_Unique = "RES000002";
    allocation->Device = gateway;
    allocation->ResourceGroup = support;
    // The device's list gets the plain pointer before the next line moves the allocation into the
    // group's list, which owns it. In the other order the pointer would already be null.
    gateway->Allocations.AddOrReplaceObject("RES000002", allocation.get());
    support->Allocations.AddOrReplaceObject("DEV000001", std::move(allocation));
    rig.Startup->CreateRouter(*rig.Thread);
    rig.WaitForLogin();
    TICDEnvironment& router = *rig.Startup->Router();
    // Makes the four numbers known to the router, so that the step finds a device for each row.
    for (const char* number : {"2000", "9000", "3000", "7000"}) router.DeviceList().GetDevice(number);
    rig.Startup->ResourceDevices(*rig.Thread);

    TDeviceQueueItem* d2000 = router.DeviceList().FindDevice("2000");
    EXPECT_EQ(d2000->DeviceClass, dcGateway);
    EXPECT_EQ(d2000->DeviceKinds, dtGateway);  // the park row collided
    EXPECT_EQ(d2000->DeviceDetails, gateway);
    EXPECT_EQ(router.DeviceList().FindDevice("9000")->DeviceClass, dcTrunk);
    EXPECT_EQ(router.DeviceList().FindDevice("3000")->DeviceClass, dcQueuing);
    EXPECT_EQ(router.DeviceList().FindDevice("7000")->DeviceKinds, dtVoiceMail);
    // One entry for the whole step: the duplicate number 2000. The other four rows, among them the
    // gateway's, have to pass without one.
    EXPECT_EQ(rig.Codes(), std::vector<std::string>{"ERR0041"});
    EXPECT_EQ(rig.Entry("ERR0041")->Value1, "2000");
    // The gateway pools: its own group's, the allocated group's, all resources'.
    for (TResourcePool* pool : {router.Queues().GroupPool(sales), router.Queues().GroupPool(support), &router.ResourcePool()}) {
        ASSERT_EQ(pool->Pool(TResourcePool::Gateway).Count(), 1);
        EXPECT_EQ(pool->Pool(TResourcePool::Gateway).Item(0), d2000);
    }
    EXPECT_EQ(router.ResourcePool().Pool(TResourcePool::Trunk).Count(), 1);
    // Every group has a gateway now, so no warning.
    EXPECT_EQ(rig.Entry("WRN0012"), nullptr);
}

// Loads the broadcast monitors by hand after a complete start, because the rows they come from are
// only inserted then.
TEST(TICDSystemStartup, BusyLampDevicesAreLinkedAndHandedToTheRouter)
{
    TStartupRig rig;
    rig.Start();
    common::TSQLDatabaseConnectionItem& config = *rig.Thread->Databases->ConnectionOf(icddtStatic);
    // The three rows form a chain: an internal contact, its number 2001, and the directory group
    // entry that refers to the contact. The monitor is found by following that chain to the
    // number.
    for (const char* sql :
         {"insert into Contact_Header values ('CON000001','INTNL','','','','','')",
          "insert into Contact_Numbers values ('NUM000001','CON000001','INTNL','2001','')",
          "insert into Directory_Group_Numbers values ('DGN000001','DGR000001','CON000001','Y')"}) {
        std::scoped_lock lock(config);
        int32_t code = 0;
        config.ExecSQL(sql, code, 1, "Test");
        ASSERT_EQ(code, 0) << sql;
    }
    TICDEnvironment& router = *rig.Startup->Router();
    // The router has to know the device before the monitors are loaded, since the loading step
    // links the list's item with it.
    TDeviceQueueItem* device = router.DeviceList().GetDevice("2001");
    rig.Startup->LoadBroadcastMonitors(*rig.Thread);
    TDeviceBroadcastList& list = *rig.Thread->RealtimeDetails->DeviceBroadcasts;
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->Device, device);
    // The link has to exist on both sides, so that a change on the device leads to its broadcast
    // item without a search.
    EXPECT_EQ(device->BroadcastItem, list.Items(0));
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// A filter of `owner` with one item per value, held by the configuration's
// lists.
TICDQueueFilter* AddFilter(TICDStaticDetails& details, const std::string& ref, const std::string& type,
                           const std::string& owner, const std::string& medium, std::vector<std::string> values)
{
    auto filter = std::make_unique<TICDQueueFilter>();
    filter->Filter_Unique_Ref = ref;
    filter->Filter_Type = type;
    filter->Filter_Desc = "Filter " + ref;
    filter->Queue_Unique_Ref = owner;
    filter->Filter_Process_Type = medium;
    for (size_t i = 0; i < values.size(); ++i) {
        // An item's key is the filter's key plus its position: the second item of FLT0003 is
        // FLT00031. Tests look items up by these keys, so the order of the values matters.
        auto item = std::make_unique<TICDQueueFilterItem>();
        item->Filter = filter.get();
        item->Filter_Item_Unique_Ref = ref + std::to_string(i);
        item->Filter_Data = values[i];
        filter->Items.push_back(item.get());
        details.FilterItemList->AddFilterItem(std::move(item));
    }
    // The plain pointer is taken before the move. It is valid as long as the configuration's
    // filter list keeps the filter, and is what callers put into a queue or agent.
    TICDQueueFilter* held = filter.get();
    details.FilterList->AddFilter(std::move(filter));
    return held;
}

void LinkSkill(TICDQueueDetails& queue, TICDSkillDetails& skill, int32_t level)
{
    // The queue owns the link and the skill holds only a plain pointer to it, taken before the
    // move. The skill has to outlive the queue.
    auto link = std::make_unique<TICDQueueSkill>();
    link->Queue = &queue;
    link->Skill = &skill;
    link->Skill_Level = level;
    skill.QueueSkills.push_back(link.get());
    queue.Skills.push_back(std::move(link));
}

// A call queue hands its calls to the queue of its medium reached through
// its lowest-order skill, and its filters reach the router's filter groups
// (values as dial digits; a kind of one slot takes its first item); a call
// queue reaching no such queue, and filters of another medium or of no known
// kind, are reported.
TEST(TICDSystemStartup, CallQueuesTakeASystemQueueAndTheirFilters)
{
    // Declared before the rig so that they are destroyed after it; the queue records inside the
    // rig point at them.
    TICDSkillDetails near, far, lonely;  // outlive the queue records that link them
    TStartupRig rig;
    TICDStaticDetails& details = *rig.Thread->StaticDetails;
    // Sets the medium on a record and hands it on, so a queue can be made in one expression. TEL
    // is the default and only the data queues name another.
    auto tel = [](std::unique_ptr<TICDQueueDetails> q, const char* medium = "TEL") {
        q->Queue_Process_Type = medium;
        return q;
    };
    auto farQueue = tel(Record("QUE000001", "ACDQ", 1));
    auto dataQueue = tel(Record("QUE000002", "ACDQ", 1), "DATA");
    auto nearQueue = tel(Record("QUE000003", "ACDQ", 1));
    auto call = tel(Record("QUE000010", "CALLQ", 2));
    auto orphan = tel(Record("QUE000011", "CALLQ", 1));
    auto other = tel(Record("QUE000012", "CALLQ", 1));
    auto dataCall = tel(Record("QUE000013", "CALLQ", 1), "DATA");
    // The call queue reaches far with level 2 and near with level 1. Level 1 comes first, and of
    // its two queues QUE000002 is for data, so QUE000003 is chosen, although QUE000001 was added
    // before it.
    LinkSkill(*call, far, 2);
    LinkSkill(*farQueue, far, 1);
    LinkSkill(*call, near, 1);
    LinkSkill(*dataQueue, near, 1);  // another medium: passed over
    LinkSkill(*nearQueue, near, 1);
    LinkSkill(*orphan, lonely, 1);
    LinkSkill(*other, lonely, 1);  // only call queues: none to hand to
    LinkSkill(*dataCall, near, 1);  // hands to the data queue
    // The first three filters can be used; the last three each have a fault: another medium, a
    // kind that does not fit, and an unknown kind. The entries checked at the end come from these
    // three.
    call->Filters = {AddFilter(details, "FLT0001", "CLIE", "QUE000010", "TEL", {"01-234", "0567"}),
                     AddFilter(details, "FLT0002", "VIPM", "QUE000010", "TEL", {"0999"}),
                     AddFilter(details, "FLT0003", "INT", "QUE000010", "TEL", {"a", "b"}),
                     AddFilter(details, "FLT0004", "LABEL", "QUE000010", "DATA", {"x"}),
                     AddFilter(details, "FLT0005", "RTAG", "QUE000010", "TEL", {"y"}),
                     AddFilter(details, "FLT0006", "XYZ", "QUE000010", "TEL", {"z"})};
    for (auto* q : {&farQueue, &dataQueue, &nearQueue, &call, &orphan, &other, &dataCall})
        details.QueueList->AddQueue(std::move(*q));
    rig.Startup->CreateRouter(*rig.Thread);
    rig.WaitForLogin();
    rig.Startup->ActivateRouterConfiguration(*rig.Thread);

    TICDEnvironment& router = *rig.Startup->Router();
    auto* routed = dynamic_cast<TRouterQueue*>(router.QueueList().FindQueue("QUE000010"));
    ASSERT_NE(routed, nullptr);
    EXPECT_EQ(routed->KindCode, 2);
    EXPECT_EQ(routed->QueuePrty, 12);
    EXPECT_EQ(routed->Destination.Kind, rdtQueue);
    EXPECT_EQ(routed->Destination.Queue, router.QueueList().FindQueue("QUE000003"));
    // A call queue of another medium than the telephone takes data and
    // state calls only; a telephone one keeps the telephone.
    EXPECT_EQ(routed->MediaSet, MediaBit(mptTelephony));
    auto* dataRouted = dynamic_cast<TRouterQueue*>(router.QueueList().FindQueue("QUE000013"));
    ASSERT_NE(dataRouted, nullptr);
    EXPECT_EQ(dataRouted->Destination.Queue, router.QueueList().FindQueue("QUE000002"));
    EXPECT_EQ(dataRouted->MediaSet, MediaBit(mptData) | MediaBit(mptState));
    // A call queue without a destination is left out of the router altogether, and its record
    // keeps no link to a router queue.
    EXPECT_EQ(router.QueueList().FindQueue("QUE000011"), nullptr);
    EXPECT_EQ(details.QueueList->FindQueue("QUE000011")->RoutingQueue, nullptr);

    TFilterGroupList& cli = *router.FilterGroups().List(cftCLIExact);
    // The dash in 01-234 has gone. The number 0999 comes from the VIPM filter and still lands in
    // the same exact-match list as those of the CLIE filter.
    for (const char* number : {"01234", "0567", "0999"}) {
        TFilterItem* entry = cli.Find(number);
        ASSERT_NE(entry, nullptr) << number;
        EXPECT_EQ(entry->Queue, routed);
        ASSERT_NE(entry->ConfigItem, nullptr);
        EXPECT_EQ(entry->ConfigItem->RoutingItem, entry);
    }
    TFilterItem* internal = router.FilterGroups().Single(cftInternal);
    ASSERT_NE(internal, nullptr);
    // The INT filter has two items but its kind has only one slot, so item 0 takes it and item 1
    // stays without a routing entry.
    EXPECT_EQ(internal->ConfigItem, details.FilterItemList->FindFilterItem("FLT00030"));
    EXPECT_EQ(details.FilterItemList->FindFilterItem("FLT00031")->RoutingItem, nullptr);
    for (const char* item : {"FLT00040", "FLT00050", "FLT00060"})
        EXPECT_EQ(details.FilterItemList->FindFilterItem(item)->RoutingItem, nullptr) << item;

    // The three faulty filters of QUE000010 come first, in the order of its list, and then one
    // ERR0005 for each of the two call queues that found no destination, QUE000011 and QUE000012.
    EXPECT_EQ(rig.Codes(), (std::vector<std::string>{"ERR0019", "ERR0019", "ERR0004", "ERR0005", "ERR0005"}));
    EXPECT_EQ(rig.Entry("ERR0005")->Value1, "Name QUE000011");
    EXPECT_EQ(rig.Entry("ERR0019")->Value2, "Filter FLT0004");
    EXPECT_EQ(rig.Entry("ERR0004")->Value1, "Name QUE000010");
}

// The holding queue, and a personal queue for each hot-desking agent or
// operator, whose number filters route to it.
TEST(TICDSystemStartup, HoldingQueueAndPersonalQueuesOfHotDeskingAgents)
{
    TStartupRig rig;
    TICDStaticDetails& details = *rig.Thread->StaticDetails;
    // One agent that qualifies, one operator without hot-desking and one login of another type
    // with it. Both conditions have to hold, and the last two rows each fail one.
    for (const auto& [ref, type, hotdesk] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"AGT000001", "AGT", "Y"}, {"AGT000002", "CNSLA", "N"}, {"AGT000003", "SUP", "Y"}}) {
        auto agent = std::make_unique<TICDAgentDetails>();
        agent->Agent_Unique_Ref = ref;
        agent->Login_Type = type;
        agent->Full_Name = "Name " + ref;
        agent->Options.Hotdesking_Active_Ind = hotdesk;
        agent->FWD_NA_Delay = 7;
        // substr(6) keeps the last three digits, so AGT000001 gives the filter FA001 and its item
        // FA0010. All three agents have the same number, which shows that only the personal
        // queue's filter enters the router.
        agent->AGTMFilter = AddFilter(details, "FA" + ref.substr(6), "AGTM", ref, "TEL", {"20-01"});
        details.AgentList->AddAgent(std::move(agent));
    }
    rig.Startup->CreateRouter(*rig.Thread);
    rig.WaitForLogin();
    rig.Startup->ActivateRouterConfiguration(*rig.Thread);

    TICDEnvironment& router = *rig.Startup->Router();
    ASSERT_NE(router.HoldingQueue, nullptr);
    EXPECT_EQ(router.HoldingQueue->QueueType, qtHolding);
    EXPECT_EQ(router.HoldingQueue->KindCode, 100);
    EXPECT_EQ(router.HoldingQueue->QueuePrty, 1);

    TICDAgentDetails* agent = details.AgentList->FindAgent("AGT000001");
    auto* personal = dynamic_cast<TAgentQueue*>(router.QueueList().FindQueue("AGT000001"));
    ASSERT_NE(personal, nullptr);
    EXPECT_EQ(agent->PersonalQueue, personal);
    EXPECT_EQ(personal->Agent, agent);
    EXPECT_EQ(personal->QueueName, "Name AGT000001");
    EXPECT_EQ(personal->QueuePrty, 5);
    EXPECT_EQ(personal->KindCode, 5);
    // The record's delay is in seconds and the queue's in milliseconds: 7 becomes 7000.
    EXPECT_EQ(personal->ForwardNoAnswerDelay, 7000);
    TFilterItem* entry = router.FilterGroups().List(cftAgentDDI)->Find("2001");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Queue, personal);
    EXPECT_EQ(router.QueueList().FindQueue("AGT000002"), nullptr);  // not hot-desking
    EXPECT_EQ(router.QueueList().FindQueue("AGT000003"), nullptr);  // neither agent nor operator
    // Agents without a personal queue are an ordinary case, so they are skipped without an entry.
    EXPECT_TRUE(rig.Codes().empty());

    // Its statistics: a delivery item among the agent queues and its own
    // queue-agent entry.
    rig.Startup->CreateStatisticsItems(*rig.Thread);
    TICDRealtimeDetails& realtime = *rig.Thread->RealtimeDetails;
    ASSERT_EQ(realtime.DeliveryLists[1]->Count(), 1);
    EXPECT_EQ(realtime.DeliveryLists[1]->Items(0), agent->DeliveryItem);
    EXPECT_EQ(agent->DeliveryItem->Object_Type, rcdICDAgent);
    EXPECT_EQ(agent->DeliveryItem->Queue, personal);
    // The personal queue has the agent's own key, so queue and agent are the same reference in
    // this look-up.
    EXPECT_NE(realtime.QueueAgentActivity->FindQueueAgentHandlingItem("AGT000001", "AGT000001", "0"), nullptr);
}

// Business-hours records become live breaks of their queue, each checked
// as the table says; every queue that keeps breaks gets its evaluation
// event, which the thread's hook runs.
TEST(TICDSystemStartup, BusinessHoursBecomeLiveBreaksWithTheirEvaluation)
{
    TStartupRig rig;
    TICDStaticDetails& details = *rig.Thread->StaticDetails;
    auto a = Record("QUE000001", "ACDQ", 1);
    auto b = Record("QUE000002", "ACDQ", 1);
    // Times are fractions of a day: 9 hours is 9 / 24 = 0.375.
    auto hours = [](double h) { return common::TDateTime(h / 24.0); };
    // The whole part of a date value is the day, so this is today at midnight.
    const double today = std::floor(common::Now().Value);
    // One row of the table below: a break with its day or date, the hours from and to, and its
    // destination. Each row gets its own header with a single item.
    struct TBreakRow {
        const char* Ref;
        const char* Type;
        int32_t Day;
        double Date, From, To;
        const char* Kind;
        const char* Destination;
    };
    const TBreakRow rows[] = {
        {"BH0000001", "DAY", 1, 0, 9, 12, "RQUE", "QUE000002"},     // kept
        {"BH0000002", "DAY", 2, 0, 9, 9, "RQUE", "QUE000002"},      // ERR0011
        {"BH0000003", "DAY", 3, 0, 17, 0, "RQUE", "QUE000002"},     // end at midnight: kept
        {"BH0000004", "DAY", 7, 0, 9, 12, "RQUE", "QUE000002"},     // ERR0010
        {"BH0000005", "WEEK", 1, 0, 9, 12, "RQUE", "QUE000002"},    // ERR0014
        {"BH0000006", "DATE", 0, today, 0, 0, "RDEV", "2999"},      // WRN0007, kept: the whole of today
        {"BH0000007", "DAY", 4, 0, 9, 12, "RQUE", "QUE000404"},     // ERR0013, dropped
    };
    for (const TBreakRow& row : rows) {
        // The header is given a plain pointer to its queue record. The pointer stays right when
        // the record is moved into the queue list later, since moving a unique_ptr does not move
        // the object.
        auto header = std::make_unique<TICDBHBreak>(a.get());
        header->BH_Unique_Ref = row.Ref;
        header->Queue_Unique_Ref = "QUE000001";
        header->Type = row.Type;
        header->Day_Type = row.Day;
        header->Day_Desc = "Desc";
        auto item = std::make_unique<TICDBHBreakItem>(header.get(), nullptr);
        // row.Ref + 1 skips the first character, so BH0000001 becomes the item key IH0000001,
        // which differs from the header's key and keeps its length.
        item->BHI_Unique_Ref = std::string("I") + (row.Ref + 1);
        // Half a day is added so that the date carries a time, noon. The break's date below has to
        // be today without it, which shows that the time part is dropped.
        item->Break_Date = common::TDateTime(row.Date + 0.5);
        item->From_Time = common::TDateTime(7 + hours(row.From).Value);  // a date part is ignored
        item->To_Time = hours(row.To);
        item->Destination_Type = row.Kind;
        item->Destination = row.Destination;
        // The key is copied first, because the item is moved away in the next statement.
        const std::string key = item->BHI_Unique_Ref.str();
        header->Items.AddObject(key, std::move(item));
        a->BreakHours.AddObject(row.Ref, std::move(header));
    }
    details.QueueList->AddQueue(std::move(a));
    details.QueueList->AddQueue(std::move(b));
    details.QueueList->AddQueue(Record("QUE000003", "ACDQ", 1, "N"));
    rig.Startup->CreateRouter(*rig.Thread);
    rig.WaitForLogin();
    rig.Startup->ActivateRouterConfiguration(*rig.Thread);

    TQueueList& queues = rig.Startup->Router()->QueueList();
    auto* q1 = dynamic_cast<TICDQueue*>(queues.FindQueue("QUE000001"));
    ASSERT_NE(q1, nullptr);
    TOutOfHoursObject& breaks = *q1->OutOfHoursObject;
    ASSERT_EQ(breaks.DayBreaks(1).size(), 1u);
    EXPECT_DOUBLE_EQ(breaks.DayBreaks(1)[0]->StartTime, 9 / 24.0);
    EXPECT_EQ(breaks.DayBreaks(1)[0]->Destination.Queue, queues.FindQueue("QUE000002"));
    EXPECT_TRUE(breaks.DayBreaks(2).empty());
    ASSERT_EQ(breaks.DayBreaks(3).size(), 1u);
    // An end of 0 is midnight at the end of the day. From 17:00 to 0 is therefore a proper break,
    // while the row with 9 to 9 has no length and is refused.
    EXPECT_EQ(breaks.DayBreaks(3)[0]->EndTime, 0);
    EXPECT_TRUE(breaks.DayBreaks(4).empty());
    ASSERT_EQ(breaks.DateBreaks().size(), 1u);
    EXPECT_EQ(breaks.DateBreaks()[0]->BreakDate, today);
    // The codes follow the table: equal times, day 7, type WEEK, the unknown device and the
    // unknown queue. The device row is a warning only and its break is kept.
    EXPECT_EQ(rig.Codes(), (std::vector<std::string>{"ERR0011", "ERR0010", "ERR0014", "WRN0007", "ERR0013"}));
    EXPECT_EQ(rig.Entry("ERR0011")->Value2, "09:00:00");
    EXPECT_EQ(rig.Entry("ERR0010")->Value2, "7");
    EXPECT_EQ(rig.Entry("WRN0007")->Description, "Unable to find out of hours date device identifier.");
    EXPECT_EQ(rig.Entry("WRN0007")->Value2, "2999");

    // One evaluation event per live queue that keeps breaks, due now.
    std::vector<void*> evaluated;
    // Looks one second ahead only, so just the events that are due now are taken. The pointer in
    // each event names the queue to be evaluated.
    while (auto event = rig.Thread->RuntimeEvents().PopDue(common::IncMilliSeconds(common::Now(), 1000))) {
        EXPECT_EQ(event->EventType, rteOutOfHoursEvent);
        evaluated.push_back(event->EventObject);
    }
    std::vector<void*> expected{q1, queues.FindQueue("QUE000002")};
    // The events may come in any order, so both lists are sorted by address before they are
    // compared. QUE000003 is out of service and has no event.
    std::sort(evaluated.begin(), evaluated.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(evaluated, expected);
    // The hook's evaluation puts the queue in today's break until midnight.
    const common::TDateTime next = rig.Startup->NextBusinessHoursPeriod(q1);
    EXPECT_TRUE(q1->OutOfHours);
    EXPECT_DOUBLE_EQ(next.Value, today + 1);
}

// The console, script, service and outbound queues take their own class's
// settings and overflows; script queues resolve the failed-route queue.
TEST(TICDSystemStartup, OtherQueueClassesTakeTheirSettingsAndOverflows)
{
    TStartupRig rig;
    TICDStaticDetails& details = *rig.Thread->StaticDetails;
    // The defaults come from two places: the static details hold the console's answer delay, the
    // default service queue and the voice location, while the server settings hold the message
    // retry delay and the failed-route queue.
    details.Console_Answer_Delay = 4000;
    rig.Cfg().InQueueMessageFailRetryDelay = 3000;
    rig.Cfg().FailedAAOverflowQueue = "QUE000002";
    details.Default_Service_Unique = "QUE000004";
    details.Voice_Location = "90-1";
    auto overflow = [](const char* type, const char* destination) {
        auto o = std::make_unique<TICDQueueOverflow>();
        o->Overflow_Type = type;
        o->Overflow_Destination_Type = "RQUE";
        o->Overflow_Destination = destination;
        o->Overflow_Data = 30;
        return o;
    };
    auto console = Record("QUE000001", "CNSLQ", 1);
    console->Wrapup_Ind = "Y";
    console->Wrapup_Time = 2000;
    console->Voice_Call_Type = "E";
    console->Overflows.push_back(overflow("OFEMG", "QUE000003"));
    console->Overflows.push_back(overflow("OFMWL", "QUE000003"));
    auto script = Record("QUE000002", "AUTO", 1);
    // Added to a class without an emergency destination. It leads to no entry of its own; the
    // single code checked at the end belongs to the failed-route queue.
    script->Overflows.push_back(overflow("OFEMG", "QUE000003"));  // no emergency on this class
    auto ivr = Record("QUE000003", "IVRQ", 1);
    auto service = Record("QUE000004", "SRVQ", 1);
    service->Answer_Delay = 1500;
    auto outbound = Record("QUE000005", "OUTBQ", 1);
    outbound->Wrapup_Ind = "Y";
    outbound->Wrapup_Time = 9000;
    outbound->Completion_Ind = "Y";
    outbound->Completion_Timeout = 7000;
    for (auto* q : {&console, &script, &ivr, &service, &outbound}) details.QueueList->AddQueue(std::move(*q));
    rig.Startup->CreateRouter(*rig.Thread);
    rig.WaitForLogin();
    rig.Startup->ActivateRouterConfiguration(*rig.Thread);

    TQueueList& queues = rig.Startup->Router()->QueueList();
    auto* c = dynamic_cast<TConsoleQueue*>(queues.FindQueue("QUE000001"));
    auto* a = dynamic_cast<TScriptQueue*>(queues.FindQueue("QUE000002"));
    auto* i = dynamic_cast<TScriptQueue*>(queues.FindQueue("QUE000003"));
    auto* v = dynamic_cast<TServiceQueue*>(queues.FindQueue("QUE000004"));
    auto* o = dynamic_cast<TOutboundQueue*>(queues.FindQueue("QUE000005"));
    ASSERT_TRUE(c && a && i && v && o);
    // The console record has no answer delay of its own, so the console default of 4000 is used.
    // The service queue further down brings its own 1500.
    EXPECT_EQ(c->DefAgentAcceptTime, 4000);
    EXPECT_EQ(c->DefAgentWrapUpTime, 2000);
    // Voice_Call_Type E admits external calls only; the letter B in an earlier test admits both
    // kinds.
    EXPECT_TRUE(c->ExternalVoiceCalls && !c->InternalVoiceCalls);
    EXPECT_EQ(c->InQueueMessageFailRetryDelay, 3000);
    EXPECT_EQ(c->EmergencyDestination.Queue, i);
    EXPECT_EQ(c->OverflowDelay, 30);
    EXPECT_EQ(c->MaxWaitDestination.Queue, i);
    // The same setting, 3000, that the console queue gets as its in-queue message delay goes into
    // a script queue as its voice retry delay.
    EXPECT_EQ(a->VoiceRetryDelay, 3000);
    EXPECT_EQ(v->DefAgentAcceptTime, 1500);
    EXPECT_EQ(o->DefAgentWrapUpTime, 9000);
    EXPECT_EQ(o->DefAgentCompletionTime, 7000);
    // Console and service queues list their calls to the operators who
    // serve them (a held call shows in their held lists); the others do not.
    EXPECT_TRUE(c->EnumerateCalls);
    EXPECT_TRUE(v->EnumerateCalls);
    EXPECT_FALSE(a->EnumerateCalls || i->EnumerateCalls || o->EnumerateCalls);
    // The defaults' service queue and the voice location's filter.
    TICDEnvironment& router = *rig.Startup->Router();
    EXPECT_EQ(router.DefaultServiceQueue, v);
    // The location is kept as digits, so 90-1 becomes 901. Its filter is an entry without a queue:
    // it marks a number and does not route to a queue.
    EXPECT_EQ(router.VoiceLocation, "901");
    ASSERT_NE(router.FilterGroups().Single(cftVoiceLocation), nullptr);
    EXPECT_EQ(router.FilterGroups().Single(cftVoiceLocation)->Value, "901");
    EXPECT_EQ(router.FilterGroups().Single(cftVoiceLocation)->Queue, nullptr);
    // The failed-route queue: the other script queue takes it, the queue
    // itself cannot.
    EXPECT_EQ(i->FailedRouteDestination.Queue, a);
    EXPECT_EQ(a->FailedRouteDestination.Kind, rdtNone);
    EXPECT_EQ(rig.Codes(), std::vector<std::string>{"ERR0007"});
    EXPECT_EQ(rig.Entry("ERR0007")->Description, "Invalid route error overflow redirection.");
    EXPECT_EQ(rig.Entry("ERR0007")->Value1, "Name QUE000002");
}

// The intranet, e-mail and outbound queues serve data and state calls only:
// a device is refused as their overflow, and so is a telephone queue (and
// they are refused as a telephone queue's overflow); the
// pick-up queue lists its calls to its clients like the other console kinds.
TEST(TICDSystemStartup, DataQueuesRefuseDevicesAndTelephoneQueues)
{
    TStartupRig rig;
    TICDStaticDetails& details = *rig.Thread->StaticDetails;
    auto overflow = [](const char* type, const char* kind, const char* destination) {
        auto o = std::make_unique<TICDQueueOverflow>();
        o->Overflow_Type = type;
        o->Overflow_Destination_Type = kind;
        o->Overflow_Destination = destination;
        o->Overflow_Data = 30;
        return o;
    };
    auto intranet = Record("QUE000001", "INTRQ", 1);
    // The intranet queue is given three overflows and only the one to the e-mail queue can stay,
    // because the destination has to serve the same kind of calls.
    intranet->Overflows.push_back(overflow("OFMWL", "RDEV", "2999"));      // a device: refused
    intranet->Overflows.push_back(overflow("OFNQA", "RQUE", "QUE000002"));  // another data queue
    intranet->Overflows.push_back(overflow("OFEMG", "RQUE", "QUE000004"));  // a telephone queue: refused
    auto email = Record("QUE000002", "EMAIL", 1);
    auto outbound = Record("QUE000003", "OUTBQ", 1);
    auto telephone = Record("QUE000004", "ACDQ", 1);
    telephone->Overflows.push_back(overflow("OFNQA", "RQUE", "QUE000001"));  // to a data queue: refused
    auto pickup = Record("QUE000005", "PICKQ", 1);
    for (auto* q : {&intranet, &email, &outbound, &telephone, &pickup}) details.QueueList->AddQueue(std::move(*q));
    rig.Startup->CreateRouter(*rig.Thread);
    rig.WaitForLogin();
    rig.Startup->ActivateRouterConfiguration(*rig.Thread);

    TQueueList& queues = rig.Startup->Router()->QueueList();
    auto* i = dynamic_cast<TICDQueue*>(queues.FindQueue("QUE000001"));
    auto* e = dynamic_cast<TICDQueue*>(queues.FindQueue("QUE000002"));
    auto* o = dynamic_cast<TOutboundQueue*>(queues.FindQueue("QUE000003"));
    auto* t = dynamic_cast<TICDQueue*>(queues.FindQueue("QUE000004"));
    auto* p = dynamic_cast<TConsoleQueue*>(queues.FindQueue("QUE000005"));
    ASSERT_TRUE(i && e && o && t && p);
    // The data and state bits together, the same set that a call queue for data gets.
    const uint8_t data = MediaBit(mptData) | MediaBit(mptState);
    EXPECT_EQ(i->MediaSet, data);
    EXPECT_EQ(e->MediaSet, data);
    EXPECT_EQ(o->MediaSet, data);
    EXPECT_EQ(t->MediaSet, MediaBit(mptTelephony));
    EXPECT_EQ(p->MediaSet, MediaBit(mptTelephony));
    EXPECT_TRUE(p->EnumerateCalls);
    EXPECT_FALSE(i->EnumerateCalls || e->EnumerateCalls || o->EnumerateCalls || t->EnumerateCalls);

    EXPECT_EQ(i->MaxWaitDestination.Kind, rdtNone);
    // The one overflow that is kept shows that the rule goes by medium and not by queue type:
    // intranet and e-mail are different types.
    EXPECT_EQ(i->NoAgentDestination.Queue, e);
    EXPECT_EQ(i->EmergencyDestination.Kind, rdtNone);
    EXPECT_EQ(t->NoAgentDestination.Kind, rdtNone);
    std::vector<std::string> refused;
    // All entries are walked through, not only the expected ones, so an entry with another code or
    // description fails the test as well.
    for (const TICDEventLogEntry& entry : rig.Thread->ReportEntries()) {
        EXPECT_EQ(entry.Code, "ERR0007");
        EXPECT_EQ(entry.Description, "Invalid overflow redirection.");
        refused.push_back(entry.Value1 + " " + entry.Value2);
    }
    // In the order of the queues and, within a queue, of its overflows. The accepted OFNQA of
    // QUE000001 is absent.
    EXPECT_EQ(refused, (std::vector<std::string>{"Name QUE000001 OFMWL", "Name QUE000001 OFEMG",
                                                 "Name QUE000004 OFNQA"}));
}

// ICD queues get their message timetable ordered by time with the gaps
// between the messages; a script queue takes its script message.
TEST(TICDSystemStartup, QueueMessagesFillTimetablesAndScripts)
{
    TStartupRig rig;
    TICDStaticDetails& details = *rig.Thread->StaticDetails;
    // Adds a message to the queue record, which takes over its ownership. The interval is given in
    // seconds.
    auto message = [](TICDQueueDetails& queue, const char* ref, const char* type, int32_t seconds) {
        auto m = std::make_unique<TICDQueueMessageDetails>();
        m->Queue_Unique_Ref = queue.Queue_Unique_Ref.str();
        m->Message_Unique_Ref = ref;
        m->Message_Type = type;
        m->Play_Interval = seconds;
        queue.Messages.AddPointer(std::move(m));
    };
    auto icd = Record("QUE000001", "ACDQ", 1);
    // Given in the wrong order on purpose: 30 seconds before 10. The timetable has to sort them.
    message(*icd, "MSG000001", "MPOSQ", 30);
    message(*icd, "MSG000002", "MSTND", 10);
    message(*icd, "MSG000003", "OTHER", 5);  // no voice message kind
    auto script = Record("QUE000002", "AUTO", 1);
    message(*script, "MSG000004", "MSTND", 10);
    message(*script, "MSG000005", "SCRPT", 20);
    auto silent = Record("QUE000003", "ACDQ", 1);
    for (auto* q : {&icd, &script, &silent}) details.QueueList->AddQueue(std::move(*q));
    rig.Startup->CreateRouter(*rig.Thread);
    rig.WaitForLogin();
    rig.Startup->ActivateRouterConfiguration(*rig.Thread);

    TQueueList& queues = rig.Startup->Router()->QueueList();
    auto* q1 = dynamic_cast<TICDQueue*>(queues.FindQueue("QUE000001"));
    auto* q2 = dynamic_cast<TScriptQueue*>(queues.FindQueue("QUE000002"));
    auto* q3 = dynamic_cast<TICDQueue*>(queues.FindQueue("QUE000003"));
    ASSERT_TRUE(q1 && q2 && q3);
    EXPECT_TRUE(q1->HasVoiceMessages);
    // Three messages but two entries, as the one of type OTHER is not a voice message and is left
    // out.
    ASSERT_EQ(q1->VoiceMessages.Count(), 2);
    const TVoiceMessageItem* first = q1->VoiceMessages.GetMessage(0);
    const TVoiceMessageItem* second = q1->VoiceMessages.GetMessage(1);
    EXPECT_EQ(first->Message, "MSG000002");
    EXPECT_EQ(first->MessageType, vmtStandard);
    EXPECT_EQ(first->Offset, 10000);
    EXPECT_TRUE(first->StopFlag);
    EXPECT_EQ(second->Message, "MSG000001");
    EXPECT_EQ(second->MessageType, vmtQueuePosition);
    // The offset counts from the message before: the messages are due at 30 and 10 seconds, so the
    // gap is 20 seconds, 20000 ms. The first one counts from the start, 10000 ms.
    EXPECT_EQ(second->Offset, 20000);
    EXPECT_FALSE(q3->HasVoiceMessages);
    ASSERT_TRUE(q2->HasScriptMessage);
    EXPECT_EQ(q2->ScriptMessage->Message, "MSG000005");
    // The script message keeps its full 20 seconds; the standard message of the same queue is
    // passed over and not subtracted.
    EXPECT_EQ(q2->ScriptMessage->Offset, 20000);
}

// Each extension of the directory whose phone the router knows is linked to
// it and marks it as a messaging phone; an extension without a phone stays
// unlinked.
TEST(TICDSystemStartup, DirectoryExtensionsMarkTheirPhonesAsMessagingDevices)
{
    TStartupRig rig;
    TExtensionDirectory& directory = *rig.Thread->StaticDetails->ExtensionDirectory;
    for (const char* extension : {"2001", "2002"}) {
        // The last digit of the extension makes the key: 2001 gives CON000001 and 2002 gives
        // CON000002.
        auto entry = std::make_unique<TExtensionDirectoryNode>(std::string("CON00000") + extension[3]);
        entry->Extension = extension;
        directory.AddNode(std::move(entry), true);
    }
    rig.Startup->CreateRouter(*rig.Thread);
    rig.WaitForLogin();
    // Only 2001 is made known to the router, so 2002 is the extension without a phone.
    TDeviceQueueItem* phone = rig.Startup->Router()->DeviceList().GetDevice("2001");
    ASSERT_NE(phone, nullptr);
    rig.Startup->CreateMessagingDevices(*rig.Thread);
    EXPECT_EQ(directory.FindByExtension("2001", true)->Device, phone);
    EXPECT_TRUE(phone->XMLPhone);
    EXPECT_EQ(directory.FindByExtension("2002", true)->Device, nullptr);
}

// The messaging devices step attaches the directory's two events: later
// changes and new entries reach them.
TEST(TICDSystemStartup, MessagingStepAttachesTheDirectorysEvents)
{
    TStartupRig rig;
    std::vector<std::string> seen;
    // Both handlers are set on the start-up object before the messaging step, because that step
    // attaches them to the directory. The list they fill is a local variable and has to outlive
    // the calls below.
    rig.Startup->DirectoryChangeEvent = [&](TExtensionDirectory&, bool deleted, const std::string& extension,
                                            TExtensionDirectoryNode*) {
        seen.push_back(extension + (deleted ? "-" : "+"));
    };
    rig.Startup->DirectoryRequestEvent = [&](TExtensionDirectory&, TExtensionDirectoryNode* entry) {
        seen.push_back("fill " + entry->Contact_Unique_Ref);
    };
    rig.Startup->CreateRouter(*rig.Thread);
    rig.WaitForLogin();
    rig.Startup->CreateMessagingDevices(*rig.Thread);
    TExtensionDirectory& directory = *rig.Thread->StaticDetails->ExtensionDirectory;
    // The contact is new to the directory, so setting its extension first asks for the entry to be
    // filled and then reports the change.
    directory.SetContactExtension("CON000009", "2009");
    directory.RemoveContact("CON000009");
    // The order counts: the entry is filled before its change is announced, so a receiver of the
    // change finds it complete. The removal still names the extension, 2009.
    EXPECT_EQ(seen, (std::vector<std::string>{"fill CON000009", "2009+", "2009-"}));
}

}  // namespace
}  // namespace server

namespace server {

// The demo rows on a fresh folder give the operator the service queue they
// bring and "Reception", not the demo agents' "Demo Sales"; on a folder whose
// server already made a service queue of its own, they leave that queue alone
// and link nothing to the one they did not write; a folder made when the
// operator had the "Demo Sales" skill loses it.
TEST(TICDSystemStartup, TheDemoOperatorServesTheDemoServiceQueueOnlyWhereItWasWritten)
{
    // The statements in before are run ahead of the demo rows and stand for the folder's history.
    // The two lists are the expected links of the demo service queue's skill and of the demo
    // operator.
    struct TCase {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> queueSkills, operatorSkills;
    };
    const std::vector<TCase> cases = {
        {"fresh folder", {}, {"QUE000102|SKL000102"}, {"SKL000102", "SKL000103"}},
        {"a service queue made by an earlier start",
         {"insert into Queue_Details (Queue_Unique_Ref, Queue_Name, Queue_Type) values ('QUE000001', 'Service', 'SRVQ')"},
         {},
         {"SKL000103"}},
        {"the operator given the demo queue's skill by earlier demo rows",
         {"insert into Agent_Skills (Agent_Unique_Ref, Skill_Unique_Ref, Skill_Level) values ('AGT000201', "
          "'SKL000101', 5)"},
         {"QUE000102|SKL000102"},
         {"SKL000102", "SKL000103"}},
    };
    for (const TCase& c : cases) {
        TStartupRig rig;
        TICDDatabases& db = *rig.Thread->Databases;
        // Only the configuration database is needed, so it is connected and given its tables by
        // hand and the system itself is not started.
        ASSERT_EQ(db.ConnectStaticDatabase(), 0) << c.name;
        common::TSQLDatabaseConnectionItem& config = *db.ConnectionOf(icddtStatic);
        ASSERT_EQ(CreateEmptyDatabase(config, TSchemaDatabase::Configuration), 0) << c.name;
        // The operator's rows are appended after the general ones, so they are run last and can
        // build on what the others wrote.
        const std::vector<std::string> demoRows = [] {
            std::vector<std::string> rows(std::begin(demo::kDemoRows), std::end(demo::kDemoRows));
            rows.insert(rows.end(), std::begin(demo::kDemoOperatorRows), std::end(demo::kDemoOperatorRows));
            return rows;
        }();
        // The demo rows twice: the setup runs at every demo start.
        for (const std::vector<std::string>* rows : {&c.before, &demoRows, &demoRows})
            for (const std::string& sql : *rows) {
                // The lock is taken for one statement at a time. Each has to give code 0 in the
                // second pass too, so a demo row must not fail on a row that is already there.
                std::scoped_lock lock(config);
                int32_t code = 0;
                config.ExecSQL(sql, code, 3, "Test");
                ASSERT_EQ(code, 0) << c.name << ": " << sql;
            }
        // Returns the rows as text with the fields joined by a bar. An SQL error comes back as one
        // row with its code; an empty list would pass unnoticed in the case that expects no rows.
        const auto select = [&](const std::string& sql) {
            std::scoped_lock lock(config);
            int32_t code = 0;
            config.FetchSQL(sql, code, 3, "Test");
            std::vector<std::string> out;
            if (code != 0) return std::vector<std::string>{"<error " + std::to_string(code) + ">"};
            for (; !config.Query.Eof(); config.Query.Next()) {
                std::string row;
                for (int i = 0; i < config.Query.FieldCount(); ++i)
                    row += (i ? "|" : "") + config.Query.Fields(i).AsString();
                out.push_back(row);
            }
            config.Query.Close();
            return out;
        };
        // In the second case the list has to be empty: that folder has a service queue of its own,
        // so the demo queue was not written and nothing may be linked to its skill.
        EXPECT_EQ(select("select Queue_Unique_Ref, Skill_Unique_Ref from Queue_Skills where Skill_Unique_Ref = "
                         "'SKL000102'"),
                  c.queueSkills)
            << c.name;
        // The third case began with the skill SKL000101 on the operator. It has to be missing
        // here, so the demo rows also remove what earlier ones had given.
        EXPECT_EQ(select("select Skill_Unique_Ref from Agent_Skills where Agent_Unique_Ref = 'AGT000201' order by "
                         "Skill_Unique_Ref"),
                  c.operatorSkills)
            << c.name;
        // One service queue in all three cases, either the demo's or the one already there. It
        // also shows that the second pass of the rows did not add another.
        EXPECT_EQ(select("select count(*) from Queue_Details where Queue_Type = 'SRVQ'"), std::vector<std::string>{"1"})
            << c.name;
    }
}

}  // namespace server
