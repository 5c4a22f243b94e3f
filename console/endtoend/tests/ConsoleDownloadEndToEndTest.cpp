// The console's session, event routines and logon download against the
// built server on the demo PBX and rows: an operator logs on through the
// session, the download runs its whole chain and ends with no request
// outstanding, and a call rung by the PBX is reported to the console.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "common/TGenericIPClient.h"
#include "common/platform/TMessageLoop.h"
#include "console/events/LogonDownload.h"
#include "console/events/OperatorEvents.h"
#include "console/link/TICDAgent.h"
#include "console/model/TRuntimeEventsThread.h"
#include "console/model/testing/FakeEventRoutines.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <map>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;

// The session as the download's link.
class TAgentLink : public console::IDownloadLink {
public:
    explicit TAgentLink(console::TICDAgent& agent) : agent_(agent) {}
    bool LoggedIn() const override { return agent_.Properties().LoggedIn; }
    int32_t ICDGetConfigurationInfo(int32_t code, int32_t count, const std::string& reference,
                                    int32_t& invokeId) override
    {
        return agent_.ICDGetConfigurationInfo(code, count, reference, invokeId);
    }

private:
    console::TICDAgent& agent_;
};

// The routines of later work, recorded; the failure of a configuration
// request does what the failure processing does with it: the slot is freed,
// and a refused environment property or database details request starts
// the download all the same. The kinds that failed are kept.
class TLaterRoutines : public console::testing::TFakeEventRoutines {
public:
    TLaterRoutines(console::TConsoleContext& ctx, const console::TICDAgent& agent) : ctx_(ctx), agent_(agent) {}
    console::TLogonDownload* Download = nullptr;
    std::vector<int32_t> failedKinds;
    void EVT_Process_Failure() override
    {
        TFakeEventRoutines::EVT_Process_Failure();
        const auto invoke = static_cast<uint32_t>(agent_.Properties().InvokeIdentifier);
        for (auto& [code, id] : ctx_.G_InvokeIDs.Configuration) {
            if (id != invoke || id == 0) continue;
            id = 0;
            failedKinds.push_back(code);
            if (Download && (code == console::ICDCTR_ENVIRONMENTPROPERTY || code == console::ICDCTR_DATABASE_DETAILS)) {
                Download->Flags.LogonDownloadStarted = true;
                Download->StartLogonDownload();
            }
            return;
        }
    }

private:
    console::TConsoleContext& ctx_;
    const console::TICDAgent& agent_;
};

class ConsoleDownloadEndToEndTest : public TConsoleProcessFixture {
protected:
    bool Pump(const std::function<bool()>& done, std::chrono::seconds wait = 120s)
    {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop.ProcessPending(20);
        }
        return true;
    }

    TMessageLoop loop;
};

TEST_F(ConsoleDownloadEndToEndTest, ALoggedOnConsoleDownloadsAndSeesItsCall)
{
    const uint16_t clientPort = PrepareDemo("device number=9000 kind=trunk\ndevice number=2000 kind=gateway\n"
                                            "device number=2005 kind=gateway\ndevice number=2001 kind=phone\n"
                                            "device number=2002 kind=phone\n");
    ASSERT_NE(clientPort, 0);
    ctisim::TCtiSimClient control;
    std::string error;
    ASSERT_TRUE(control.Connect(pbx_->SocketPath(), error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartServer());

    console::TConsoleContext ctx;
    ctx.MainLoop = &loop;
    console::TRuntimeEventsThread events(ctx);
    console::TICDAgent agent;
    TAgentLink link(agent);
    console::TLogonDownload download(ctx, link, &events, {});
    console::TEventRoutines routines(ctx, agent, events, download);
    TLaterRoutines later(ctx, agent);
    later.Download = &download;
    routines.Later = &later;
    agent.OnICDAgentEvent = [&](const void*, int32_t type) { console::OperatorEvent(ctx, agent, routines, type); };

    ASSERT_EQ(agent.ICDConnect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", clientPort), 0);
    ASSERT_TRUE(Pump([&] { return agent.Properties().Connected; }));
    later.calls.clear();
    int32_t invoke = 0;
    ASSERT_EQ(agent.ConsoleAgentLogin("op1", "", 1, "", "2002", 0, invoke), 0);
    const auto failed = [&] {
        return std::find(later.calls.begin(), later.calls.end(), "EVT_Process_Failure") != later.calls.end();
    };
    ASSERT_TRUE(Pump([&] { return agent.Properties().LoggedIn || failed(); }, 60s));
    ASSERT_TRUE(agent.Properties().LoggedIn) << ::testing::PrintToString(later.calls) << " reason "
                                             << agent.Properties().ReasonCode;

    // The whole chain, from the environment property to the external
    // numbers (no presence or calendar service on the demo).
    download.RequestEnvironment();
    const auto outstanding = [&] {
        for (const auto& [code, id] : ctx.G_InvokeIDs.Configuration)
            if (id != 0) return true;
        return false;
    };
    const bool finished = Pump([&] { return download.Flags.ExternalNumbersLoaded && !outstanding(); }, 30s);
    std::string open;
    for (const auto& [code, id] : ctx.G_InvokeIDs.Configuration)
        if (id != 0) open += " " + std::to_string(code);
    ASSERT_TRUE(finished) << "outstanding:" << open << " calls " << ::testing::PrintToString(later.calls);
    // Only the environment property the demo does not have is refused.
    EXPECT_EQ(later.failedKinds, std::vector<int32_t>{console::ICDCTR_ENVIRONMENTPROPERTY});
    EXPECT_TRUE(download.Flags.LogonDownloadStarted);
    EXPECT_TRUE(download.Flags.DirGroupAllocsLoaded);
    EXPECT_TRUE(download.Flags.FilterItemsLoaded);

    // Every finished list went to the scheduler; the demo's queue came.
    std::map<std::string, size_t> records;
    while (auto job = events.EventList().PopDueEvent(UINT64_MAX)) {
        const auto* list = dynamic_cast<console::TDownloadList*>(job->EventObject.get());
        records[console::RuntimeEventTypeName(job->EventType)] += list ? list->Records.size() : 0;
    }
    for (const char* kind : {"retQOverflowDetails", "retQFilterItemDetails", "retParkDevices", "retSpeedDials",
                             "retContactPropertyDetails", "retContactDetails", "retContactNumbers", "retDirGroup",
                             "retDirGroupAlloc", "retExtStatusPanel", "retDownLoadCompleteStatusPanel"})
        EXPECT_EQ(records.count(kind), 1u) << kind;

    // Ready, a caller rings the reception gateway: the call waits in the
    // operator's console queue and the console hears of it.
    ASSERT_EQ(agent.ICDAgentReady(invoke), 0);
    ASSERT_TRUE(Pump([&] {
        return std::find(later.calls.begin(), later.calls.end(), "EVT_Process_Confirmation") != later.calls.end();
    }));
    const ctisim::TCtiSimClient::TReply rung =
        control.Command({"ring", "trunk=9000", "to=2005", "cli=01632960001"});
    ASSERT_EQ(rung.Rc, 0) << rung.Error;
    EXPECT_TRUE(Pump([&] {
        return std::find(later.calls.begin(), later.calls.end(), "EVT_Process_Agent_Call 5") != later.calls.end();
    }));
    EXPECT_EQ(agent.Properties().CallCLI, "01632960001");

    agent.ICDDisconnect();
    StopServerProcess();
}

}  // namespace
