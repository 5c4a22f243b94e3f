// The current call's pop-up menu clicked in the window against the built
// server on the demo PBX and rows: a caller offered to the operator's phone
// is answered, then the operator right-clicks the call and picks Park Call
// or Hold, or right-clicks an extension's directory entry and parks the
// call for that person. With a park device in the configuration the server chooses it
// and the call waits there at the PBX; without one, or without the service
// device a hold needs, the server refuses and the operator is told why.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/model/TCallObject.h"
#include "console/model/TICDQueue.h"
#include "console/model/TRegistryObject.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <QItemSelectionModel>
#include <QListWidget>

#include <string>

namespace {

using namespace server;
using namespace server::testing;

constexpr int32_t kConnected = 2;

struct TMenuCase {
    const char* name;
    // Run on the demo's configuration before the server starts, if any.
    const char* sql;
    // The pop-up's item the operator clicks: the current call's pop-up, or
    // with `entry` the internal directory's on that extension's entry.
    const char* item;
    const char* entry;
    // The PBX party the call ends up as, or the box's opening text and the
    // reason it gives.
    const char* party;
    const char* box;
    const char* reason;
};

// The park device 2006 of the default resource group.
constexpr const char* kParkDevice =
    "insert into Main_Device_Group_List (Device_Unique_Ref, Device_Name, Device_Type, Resource_Group_Unique, "
    "Access_Group_Unique, Sync_ID, Partition_ID) values ('DEV000106', '2006', 'PARK', 'RES000000', '', '', '')";
// The demo's only service device (2004) taken out of the configuration.
constexpr const char* kNoServiceDevice = "delete from Main_Device_Group_List where Device_Unique_Ref = 'DEV000102'";

const TMenuCase kMenuCases[] = {
    {"ParkedAtTheParkDevice", kParkDevice, "Park Call", nullptr, "2006:onhold", nullptr, nullptr},
    {"PersonallyParkedForTheEntry", kParkDevice, "Personal Call Park", "2001", "2006:onhold", nullptr, nullptr},
    {"ParkWithoutParkDevices", nullptr, "Park Call", nullptr, nullptr, "Unable to park the call",
     "No more park devices available."},
    {"HoldWithoutServiceDevice", kNoServiceDevice, "Hold", nullptr, nullptr, "Unable to place call on hold.", ""},
};

class ConsoleCallMenuEndToEndTest : public TConsoleProcessFixture,
                                    public ::testing::WithParamInterface<TMenuCase> {};

TEST_P(ConsoleCallMenuEndToEndTest, TheAnsweredCallsPopupItemReachesThePBXOrSaysWhyNot)
{
    const TMenuCase& c = GetParam();
    ctisim::TCtiSimClient control;
    ASSERT_NO_FATAL_FAILURE(OpenOperatorWindow(
        control, std::string(kDemoTelephonesWithService) + "device number=2006 kind=park\n", {c.sql},
        [](console::TRegistryObject& settings) { settings.AllowCallParking = true; }));
    console::TConsoleForm* form = form_.get();
    console::TDirectoryPanels* panels = form->DirectoryPanels();
    ASSERT_NE(panels, nullptr);
    if (c.entry) {
        // The demo server refuses the environment property; the test starts
        // the download as that refusal's processing does.
        ASSERT_NO_FATAL_FAILURE(StartLogonDownload());
        ASSERT_TRUE(Pump([&] { return panels->Internal().Model->rowCount() >= 3 && panels->SearchThread(); }));
    }
    ASSERT_NO_FATAL_FAILURE(AnswerOfferedCall(control));

    // The operator works in the main window: right-click on the call.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    form->CurrentCallList->setCurrentRow(0);
    form->CurrentCallList->setFocus();
    QAbstractItemView* clicked = form->CurrentCallList;
    if (c.entry) {
        ASSERT_TRUE(SelectInternalEntry(c.entry)) << c.entry;
        clicked = panels->Internal().View;
    }
    std::string shown;
    ASSERT_TRUE(ClickInPopup(clicked, c.item, &shown)) << shown;

    if (c.party) {
        // The call leaves the operator's phone and waits at the device the
        // server chose, the caller still connected.
        ASSERT_TRUE(Pump([&] {
            return form->CurrentCallList->count() == 0 && HasParty(control, c.party) &&
                   HasParty(control, "9000:connected") && !HasParty(control, "2003:connected");
        })) << control.State() << " current " << form->CurrentCallList->count() << BoxTexts();
        EXPECT_TRUE(boxes_.empty()) << BoxTexts();
    } else {
        // Refused: the box says what failed, and the call stays with the
        // operator, who may try again.
        ASSERT_TRUE(Pump([&] { return !boxes_.empty(); }, 60)) << control.State();
        EXPECT_EQ(boxes_[0].Text.rfind(c.box, 0), 0u) << BoxTexts();
        EXPECT_NE(boxes_[0].Text.find(c.reason), std::string::npos) << BoxTexts();
        EXPECT_TRUE(HasParty(control, "2003:connected")) << control.State();
        const console::TCallObject* call = OnlyCurrentCall(kConnected);
        ASSERT_NE(call, nullptr);
        EXPECT_FALSE(call->HoldRequested);
        EXPECT_FALSE(call->MoveRequested);
    }

    StopServerProcess();
}

INSTANTIATE_TEST_SUITE_P(Items, ConsoleCallMenuEndToEndTest, ::testing::ValuesIn(kMenuCases),
                         [](const ::testing::TestParamInfo<TMenuCase>& info) { return info.param.name; });

}  // namespace
