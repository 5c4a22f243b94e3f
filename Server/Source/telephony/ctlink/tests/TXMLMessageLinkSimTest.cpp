// The XML message service's phone load against the simulated PBX: MAC
// addresses missing from the directory come from the CTI driver.
#include <gtest/gtest.h>

#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/telephony/ctlink/tests/TLinkRig.h"
#include "tools/pagingsim/TPagingSimControl.h"

namespace server::testing {
namespace {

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
    auto start = std::make_unique<TMessageEventRequest>();
    start->RequestType = mrtStartUp;
    auto event = rig.Env->NewEvent(teMessageRequest);
    event->Value.Set(std::move(start));
    rig.Env->PostEvent(std::move(event));
    ASSERT_TRUE(rig.PassUntil([&] { return rig.Env->PagingStatus.load() == paging::mssRunning; }));
    std::map<std::string, std::string> macs;
    for (const auto& line : control.StateLines("phone")) macs[line.Text("number")] = line.Text("mac");
    // ctisimd names a device by its number unless the device file says more.
    EXPECT_EQ(macs, (std::map<std::string, std::string>{{"2001", "2001"}, {"2002", "SEP0002"}, {"2099", ""}}));
    EXPECT_EQ("2001", rig.Details.ExtensionDirectory->FindByExtension("2001", true)->MACAddress);
    EXPECT_TRUE(rig.Traced("XML>GetDeviceSerialNo.GetDeviceInformation.Error,\"2099\""));
}

}  // namespace
}  // namespace server::testing
