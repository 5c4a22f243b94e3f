// The XML message service's phone load against the simulated PBX: MAC
// addresses missing from the directory come from the CTI driver.
#include <gtest/gtest.h>

#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/telephony/TTPAGING.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TICDCallList.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/telephony/ctlink/CallTrackingWiring.h"
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"
#include "Server/Source/telephony/ctlink/TICDCTRecovery.h"
#include "Server/Source/telephony/ctlink/tests/TLinkRig.h"
#include "tools/pagingsim/TPagingSimControl.h"
#include "BrenvoTestPaths.h"

namespace server::testing {
namespace {

// The start-up request of the XML message service, until it runs.
void StartPaging(TLinkRig& rig)
{
    auto start = std::make_unique<TMessageEventRequest>();
    start->RequestType = mrtStartUp;
    auto event = rig.Env->NewEvent(teMessageRequest);
    event->Value.Set(std::move(start));
    rig.Env->PostEvent(std::move(event));
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Env->PagingStatus.load() == paging::mssRunning; }));
}

// A page from the rig's 2001 to its 2002, about the call of that index (0:
// none), posted as the routing thread's message request.
void PostPageTo2002(TLinkRig& rig, int32_t callIndex, const std::string& line1)
{
    auto page = std::make_unique<TMessageEventRequest>();
    page->RequestType = mrtSend;
    page->CallIndex = callIndex;
    page->SenderExtension = "2001";
    page->SenderDevice = rig.Device("2001");
    page->DestinationExtension = "2002";
    page->Lines = {line1, "", "", ""};
    page->Timeout = 30;
    auto send = rig.Env->NewEvent(teMessageRequest);
    send->Value.Set(std::move(page));
    rig.Env->PostEvent(std::move(send));
}

TEST(XMLMessageLinkSim, PhonesWithoutMACGetTheNameThePBXReports)
{
    pagingsim::TPagingSimControl control;  // outlives the environment
    TLinkRig rig;
    rig.Env->PagingLibrary = XMLMESSAGESERVICE_PATH;
    for (const char* extension : {"2001", "2002", "2099"}) {
        auto node = std::make_unique<TExtensionDirectoryNode>(std::string("CON") + extension);
        node->Extension = extension;
        if (std::string(extension) == "2002") node->MACAddress = "SEP0002";
        rig.Details.ExtensionDirectory->AddNode(std::move(node), true);
    }
    ASSERT_TRUE(rig.Up());
    ASSERT_NO_FATAL_FAILURE(StartPaging(rig));
    std::map<std::string, std::string> macs;
    for (const auto& line : control.StateLines("phone")) macs[line.Text("number")] = line.Text("mac");
    // ctisimd names a device by its number unless the device file says more.
    EXPECT_EQ(macs, (std::map<std::string, std::string>{{"2001", "2001"}, {"2002", "SEP0002"}, {"2099", ""}}));
    EXPECT_EQ("2001", rig.Details.ExtensionDirectory->FindByExtension("2001", true)->MACAddress);
    EXPECT_TRUE(rig.Traced("XML>GetDeviceSerialNo.GetDeviceInformation.Error,\"2099\""));
}


// A NOW reply about a call at the sender's phone holds the replier's
// connected call at the PBX (here the same call, answered at 2002).
TEST(XMLMessageLinkSim, NowReplyHoldsTheRepliersConnectedCall)
{
    pagingsim::TPagingSimControl control;  // outlives the environment
    TLinkRig rig;
    rig.Env->PagingLibrary = XMLMESSAGESERVICE_PATH;
    // The call tracker follows the PBX's calls into the router's call list.
    TICDCTCallTracker tracker(*rig.Env);
    TICDCTRecovery recovery(*rig.Env);
    ConnectCallTracking(*rig.Env, *rig.Link, tracker, recovery);
    struct TUnhook {
        TLinkRig& Rig;
        ~TUnhook() { DisconnectCallTracking(*Rig.Env, *Rig.Link); }
    } unhook{rig};
    rig.Configure("2002", dcAgent, 0);
    ASSERT_TRUE(rig.Up());
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Monitored({"2002"}); }));
    ASSERT_NO_FATAL_FAILURE(StartPaging(rig));
    ASSERT_EQ(0, rig.Env->Paging()->TPGUpdateDeviceConfiguration("2002", "", "", ""));
    ASSERT_EQ(0, control.Command({"phone", "number=2002", "capable=1", "service=1"}).Rc);
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Device("2002")->MessageReplyFlags[1]; }));

    const auto dialled = rig.Control.Command({"dial", "from=2001", "to=2002"});
    int32_t id = -1;
    ASSERT_TRUE(dialled.Rc == 0 && dialled.Line.Int("call", id, -1)) << dialled.Error;
    ASSERT_EQ(0, rig.Command({"answer", "call=" + std::to_string(id), "dev=2002"}));
    TICDCallItem* call = nullptr;
    ASSERT_TRUE(rig.PassUntil([&] {
        call = rig.Env->CallList().FindCall(id);
        return call && call->Connections->FindByDevice(rig.Device("2002")) &&
               rig.Device("2002")->Connections->FindByState(5) != nullptr;
    })) << rig.State();
    PostPageTo2002(rig, call->CallIndex(), "Take this one");
    ASSERT_TRUE(rig.PassUntil([&] { return !call->TransactionRef.empty(); }));
    ASSERT_EQ(0, control.Command({"reply", "ref=" + call->TransactionRef, "type=NOW", "extension=2002"}).Rc);
    EXPECT_TRUE(rig.PassUntil([&] { return rig.State().find("party=2002:onhold") != std::string::npos; }))
        << rig.State();
}

// The link up and the paging library running, with the rig's 2002 as a
// monitored phone of the directory that the library reports capable and in
// service.
void UpWithPhone2002(TLinkRig& rig, pagingsim::TPagingSimControl& control)
{
    rig.Env->PagingLibrary = XMLMESSAGESERVICE_PATH;
    rig.Configure("2002", dcAgent, 0);
    auto node = std::make_unique<TExtensionDirectoryNode>("CON2002");
    node->Extension = "2002";
    rig.Details.ExtensionDirectory->AddNode(std::move(node), true);
    ASSERT_TRUE(rig.Up());
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Monitored({"2002"}); }));
    ASSERT_NO_FATAL_FAILURE(StartPaging(rig));
    ASSERT_EQ(0, control.Command({"phone", "number=2002", "capable=1", "service=1"}).Rc);
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Device("2002")->MessageReplyFlags[1] && rig.Device("2002")->XMLPhone; }));
}

bool Refreshed(pagingsim::TPagingSimControl& control, const std::string& number, const std::string& kind)
{
    for (const auto& line : control.StateLines("refreshed"))
        if (line.Text("number") == number && line.Text("kind") == kind) return true;
    return false;
}

// A phone that the PBX puts back in service shows its messages again: the
// library is asked to refresh it (kind 4, the no-state refresh).
TEST(XMLMessageLinkSim, APhoneBackInServiceIsRefreshed)
{
    pagingsim::TPagingSimControl control;  // outlives the environment
    TLinkRig rig;
    ASSERT_NO_FATAL_FAILURE(UpWithPhone2002(rig, control));
    PostPageTo2002(rig, 0, "Call reception");
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Device("2002")->Messages.Count() == 1; }));

    ASSERT_EQ(0, rig.Command({"service", "dev=2002", "state=out"}));
    ASSERT_TRUE(rig.PassUntil([&] { return !rig.Device("2002")->ServiceInd; }));
    EXPECT_FALSE(Refreshed(control, "2002", "4"));
    ASSERT_EQ(0, rig.Command({"service", "dev=2002", "state=in"}));
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Device("2002")->ServiceInd; }));
    // The refresh is due half a second after the event.
    rig.Clock.AdvanceMs(600);
    EXPECT_TRUE(rig.PassUntil([&] { return Refreshed(control, "2002", "4"); })) << rig.State();
}

// A device the PBX deletes loses its name, and the library its MAC address.
TEST(XMLMessageLinkSim, ADeletedDeviceLeavesThePhoneWithoutMAC)
{
    pagingsim::TPagingSimControl control;  // outlives the environment
    TLinkRig rig;
    ASSERT_NO_FATAL_FAILURE(UpWithPhone2002(rig, control));
    auto mac = [&] {
        for (const auto& line : control.StateLines("phone"))
            if (line.Text("number") == "2002") return line.Text("mac");
        return std::string("(none)");
    };
    ASSERT_EQ(mac(), "2002");  // ctisimd names a device by its number
    ASSERT_EQ(0, rig.Command({"delete", "dev=2002"}));
    EXPECT_TRUE(rig.PassUntil([&] { return mac().empty(); })) << mac();
    EXPECT_EQ(rig.Device("2002")->DeviceMAC.str(), "");
    EXPECT_EQ(rig.Details.ExtensionDirectory->FindByExtension("2002", true)->MACAddress, "");
}

}  // namespace
}  // namespace server::testing
