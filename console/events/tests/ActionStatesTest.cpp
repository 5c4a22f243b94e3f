// The action states as a table: from the selected calls, entries and the
// transfer in progress to the set of enabled actions of each group, with the
// rights (visible actions) and settings that change them.
#include "console/events/ActionStates.h"

#include "console/model/TCallObject.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TParkDevices.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/ModelFixture.h"

#include <map>
#include <set>

namespace console {
namespace {

// Stands in for the main window: it hands out the inputs a test has arranged and records per
// action what the code under test sets, so a test reads the outcome from the map.
class TFakeActionWindow : public IActionWindow {
public:
    struct TState {
        // These defaults matter when SetVisible, SetChecked or SetHint creates the entry: the
        // action then still counts as disabled until SetEnabled turns it on.
        bool enabled = false, visible = true, checked = false;
        std::string hint;
    };
    TActionInputs inputs;
    // The transparent comparison lets find take a string_view directly; operator[] in the setters
    // still needs a std::string built from it.
    std::map<std::string, TState, std::less<>> actions;
    std::string removeNumberAction;
    int refreshes = 0;

    TActionInputs Inputs() const override { return inputs; }
    bool Enabled(std::string_view a) const override
    {
        auto it = actions.find(a);
        return it != actions.end() && it->second.enabled;
    }
    void SetEnabled(std::string_view a, bool on) override { actions[std::string(a)].enabled = on; }
    bool Visible(std::string_view a) const override
    {
        // An action without an entry counts as visible, so a test seeds just the ones it wants
        // hidden.
        auto it = actions.find(a);
        return it == actions.end() || it->second.visible;
    }
    void SetVisible(std::string_view a, bool on) override { actions[std::string(a)].visible = on; }
    void SetChecked(std::string_view a, bool on) override { actions[std::string(a)].checked = on; }
    void SetHint(std::string_view a, const std::string& hint) override { actions[std::string(a)].hint = hint; }
    void SetRemoveNumberFromBLFAction(std::string_view a) override { removeNumberAction = a; }
    // Counted and nothing more; the total shows how often the dependent states were asked to
    // follow.
    void RefreshDependentStates(TCallObject*) override { ++refreshes; }

    // Visibility is left out of the test here, so an action that is hidden but wrongly enabled
    // would still show up in the set.
    std::set<std::string> EnabledSet() const
    {
        std::set<std::string> out;
        for (const auto& [name, state] : actions)
            if (state.enabled) out.insert(name);
        return out;
    }
};

class ActionStatesTest : public testing::ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        // Every test starts logged on. A test that replaces the inputs as a whole loses this and
        // must set it again.
        window.inputs.LoggedOn = true;
        window.inputs.ClientReference = "CL1";
    }
    void TearDown() override
    {
        // The fixture owns the calls made through Call, and frees them while the base fixture is
        // still up.
        for (TCallObject* call : calls) delete call;
        ModelFixture::TearDown();
    }
    // Ids follow the order of creation, starting at 1: the first call of a test gets 1, the second
    // 2. In the cases below status 1 is an alerting call, 2 a connected one and 3 a held one.
    TCallObject* Call(int32_t status, int32_t category = 3)
    {
        calls.push_back(NewCall(static_cast<int32_t>(calls.size()) + 1, ""));
        calls.back()->CallStatus = status;
        calls.back()->CallCategory = category;
        return calls.back();
    }
    // Runs the tool button logic on an empty action map, so the set returned comes from this run
    // alone. The wanted visibility has to be seeded after the clearing and before the run, because
    // the run reads it.
    std::set<std::string> ToolButtons(const TDirectoryEntryFacts* entry = nullptr)
    {
        window.actions.clear();
        for (const auto& [name, visible] : visibility) window.actions[name].visible = visible;
        states.GP_SetupToolButtonState(entry);
        return window.EnabledSet();
    }

    TFakeActionWindow window;
    TActionStates states{ctx_, window};
    std::vector<TCallObject*> calls;
    std::map<std::string, bool> visibility;
};

// Expected in each case of the table below, even for a selected line that has no call.
const std::string kPopup = "ShowParkDevicesPopupMenuItem";

TEST_F(ActionStatesTest, CallControlActionsFollowTheSelectedCall)
{
    // The enabled set is compared as a whole, so an action enabled by mistake fails a case just as
    // a missing one does.
    struct TCase {
        const char* name;
        std::function<void(TActionInputs&)> arrange;
        std::set<std::string> enabled;
    };
    const std::vector<TCase> cases = {
        {"no current call: paging without a call", [](TActionInputs&) {},
         {kPopup, "CallControlPageAction"}},
        {"one connected inbound call",
         [this](TActionInputs& in) {
             TCallObject* c = Call(2);
             c->CLI = "01632960001";
             in.CurrentCalls = {c};
             in.SelectedCurrent = 0;
             in.Active = TActiveControl::acCurrentCallList;
             // No other case makes recording available, and no other expects the record action.
             in.RecordingAvailable = true;
         },
         {kPopup, "CallControlPageAction", "ContactsPropertiesAction", "CallControlClearAction",
          "CallControlRecordAction", "CallControlHoldWithNotesAction", "CallControlHoldAction",
          "CallControlParkAction"}},
        {"the held list in charge: no current-call action",
         [this](TActionInputs& in) {
             // The connected call stays selected in the current list, yet none of its actions may
             // appear while the held list is active and has a selected call.
             in.CurrentCalls = {Call(2)};
             in.SelectedCurrent = 0;
             in.SelectedHeldCall = Call(3);
             in.Active = TActiveControl::acHoldQueueList;
         },
         {kPopup, "HoldDetailsAction"}},
        {"a selected line without a call", [](TActionInputs& in) {
             // A null entry is a line without a call, and index 0 selects it. Paging, which the
             // first case allows with no line at all, is off here.
             in.CurrentCalls = {nullptr};
             in.SelectedCurrent = 0;
         },
         {kPopup}},
        {"a paging call",
         [this](TActionInputs& in) {
             TCallObject* c = Call(2);
             // This value is what sets the paging call apart from a plain connected one: hold and
             // park are gone from the expected set and re-establish is in it.
             c->CallInstance = 4;
             c->CLI = "2001";
             in.CurrentCalls = {c};
             in.SelectedCurrent = 0;
         },
         {kPopup, "CallControlClearAction", "CallControlReEstablishAction", "CallControlPageAction"}},
        {"an alerting call alone", [this](TActionInputs& in) {
             // Answering is all that is left: neither clearing nor paging is expected before the
             // call is answered.
             in.CurrentCalls = {Call(1)};
             in.SelectedCurrent = 0;
         },
         {kPopup, "CallControlAnswerAction"}},
        {"the enquiry call of a consultation",
         [this](TActionInputs& in) {
             // The held call is the transfer in progress and links to the enquiry. Index 1 selects
             // the enquiry, so toggle and transfer are judged from the consultation's side.
             TCallObject* held = Call(3);
             TCallObject* enquiry = Call(2);
             enquiry->EnquiryCall = true;
             held->LinkCall = enquiry;
             in.TransferObj = held;
             in.CurrentCalls = {held, enquiry};
             in.SelectedCurrent = 1;
         },
         {kPopup, "CallControlToggleAction", "CallControlTransferAction"}},
        {"a busy consultation: the failed call",
         [this](TActionInputs& in) {
             TCallObject* held = Call(3);
             TCallObject* failed = Call(12);
             failed->CallFailed = true;
             in.TransferObj = held;
             // The same held call is both the transfer and the busy transfer. With the failed call
             // selected, camp-on takes the place of completing the transfer.
             in.BusyTransferObj = held;
             in.CurrentCalls = {held, failed};
             in.SelectedCurrent = 1;
         },
         {kPopup, "CallControlClearAction", "CallControlCamponAction", "CallControlPageAction"}},
        {"a recalled transfer may be re-established",
         [this](TActionInputs& in) {
             TCallObject* c = Call(2);
             c->CallData = 27;
             c->XFerToDialledNo = "2002";
             c->InstigationData = "x";
             // The recalled call is selected at index 0, with a held call beside it in the list.
             in.CurrentCalls = {c, Call(3)};
             in.SelectedCurrent = 0;
         },
         {kPopup, "CallControlClearAction", "CallControlReEstablishAction"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh inputs keep a transfer or a selection of one case out of the next. The logon from
        // SetUp is lost with them and is set again on the next line.
        window.inputs = TActionInputs{};
        window.inputs.LoggedOn = true;
        c.arrange(window.inputs);
        EXPECT_EQ(ToolButtons(), c.enabled);
    }
    // ToolButtons clears the actions but not this counter, so it adds up over the loop: 9 cases
    // must give 9 refreshes, one for each run.
    EXPECT_EQ(window.refreshes, static_cast<int>(cases.size()));
}

TEST_F(ActionStatesTest, HiddenActionsStayDisabledAndConferenceNeedsADestination)
{
    TCallObject* c = Call(2);
    window.inputs.CurrentCalls = {c};
    window.inputs.SelectedCurrent = 0;
    // ToolButtons seeds these before it runs the logic. The hold action is not hidden and must
    // stay enabled, which shows that the call itself still allows actions.
    visibility = {{"CallControlParkAction", false}, {"CallControlPageAction", false}};
    std::set<std::string> on = ToolButtons();
    EXPECT_FALSE(on.count("CallControlParkAction"));
    EXPECT_FALSE(on.count("CallControlPageAction"));
    EXPECT_TRUE(on.count("CallControlHoldAction"));

    // The focused park list with a selected park device takes over: no
    // call-control action for the current call.
    visibility.clear();
    TParkDevice park;
    park.State = 1;
    window.inputs.Active = TActiveControl::acParkedDevicesList;
    // The connected call from above is still the selected current call, so the small set expected
    // here is due to the park list.
    window.inputs.SelectedParkDevice = &park;
    EXPECT_EQ(ToolButtons(), std::set<std::string>{kPopup});
    // The park device stays selected; from here on it is the focus that differs.
    window.inputs.Active = TActiveControl::acOther;

    // A conference can start with digits in the box, or for an internal
    // contact on hook; the personal park needs an internal contact.
    EXPECT_FALSE(ToolButtons().count("CallControlStartConferenceAction"));
    // The blank does not matter: "20 01" still counts as digits to dial.
    window.inputs.DialingBox = "20 01";
    EXPECT_TRUE(ToolButtons().count("CallControlStartConferenceAction"));
    window.inputs.DialingBox.clear();
    TDirectoryEntryFacts entry;
    entry.InternalContact = true;
    // The device state is matched by its display text, so the entry takes the on-hook text from
    // the same table the code uses.
    entry.DeviceStateText = ctx_.Texts.strDS_ONHOOK;
    on = ToolButtons(&entry);
    EXPECT_TRUE(on.count("CallControlStartConferenceAction"));
    EXPECT_TRUE(on.count("PersonalCallParkAction"));
}

TEST_F(ActionStatesTest, HeldAndParkedCallsAreRetrievedOnlyWithNothingConnected)
{
    TActionInputs& in = window.inputs;
    in.SelectedHeldCall = Call(3);
    EXPECT_TRUE(ToolButtons().count("CallControlRetrieveAction"));
    // The held call is still selected; the connected call added beside it is what turns the
    // retrieve off.
    in.CurrentCalls = {Call(2)};
    EXPECT_FALSE(ToolButtons().count("CallControlRetrieveAction"));

    TParkDevice park;
    in.CurrentCalls.clear();
    in.SelectedHeldCall = nullptr;
    in.SelectedParkDevice = &park;
    in.Active = TActiveControl::acParkedDevicesList;
    // Of the three states, 2 alone allows a retrieve. The count of a name in a set is 0 or 1, so
    // states 1 and 3 must give 0.
    for (int32_t state : {1, 2, 3}) {
        park.State = state;
        EXPECT_EQ(ToolButtons().count("CallControlRetrieveAction"), state == 2 ? 1u : 0u) << state;
    }
    // A paging call on the held list can be cleared from there.
    in.Active = TActiveControl::acHoldQueueList;
    in.SelectedHeldCall = Call(3);
    // Marks the held call as a paging call, by the same value as in the table of the first test.
    in.SelectedHeldCall->CallInstance = 4;
    EXPECT_TRUE(ToolButtons().count("CallControlClearAction"));
    EXPECT_TRUE(window.actions["CallsInProgressClear"].visible);
}

TEST_F(ActionStatesTest, DirectoryActionsFollowTheEntryAndTheCall)
{
    TInternalDevice device("2002");
    // A complete internal entry with its device on hook. The steps below reuse it and change one
    // circumstance at a time.
    TDirectoryEntryFacts entry;
    entry.InternalContact = true;
    entry.Number = "2002";
    entry.NumberType = 1;
    entry.Device = &device;
    entry.DeviceStateText = ctx_.Texts.strDS_ONHOOK;
    entry.NumberCount = 1;
    window.inputs.InternalDirectoryVisible = true;
    // Without this right the delete action is expected to be hidden, not just disabled.
    window.inputs.CanDeleteInternalContacts = false;

    // Called directly, not through ToolButtons, so the action map is not cleared between the
    // steps. What one step enabled stays enabled until a later step switches it off.
    states.GP_SetDirectoryMenuStatus(&entry);
    std::set<std::string> on = window.EnabledSet();
    for (const char* a : {"CallControlCallAction", "ContactsPropertiesAction", "ContactsRemoveFromBLFAction",
                          "StatusCallsAction", "StatusMessagesAction", "ContactsAddContactAction"})
        EXPECT_TRUE(on.count(a)) << a;
    EXPECT_FALSE(window.actions["ContactsDeleteContactAction"].visible);
    EXPECT_FALSE(on.count("ContactsDeleteNumberAction"));
    EXPECT_EQ(window.removeNumberAction, "ContactsRemoveFromBLFAction");

    // With a connected call: consult and blind transfer, and voicemail when
    // a prefix is set.
    ctx_.G_Operator_Registry->VoicemailPrefix = "8";
    window.inputs.CurrentCalls = {Call(2)};
    window.inputs.SelectedCurrent = 0;
    states.GP_SetDirectoryMenuStatus(&entry);
    on = window.EnabledSet();
    for (const char* a : {"CallControlConsultAction", "BlindTransferAction", "CallControlTransferToVoicemailAction"})
        EXPECT_TRUE(on.count(a)) << a;
    // The first step enabled this action and the map still holds that, so the run with a connected
    // call must have switched it off.
    EXPECT_FALSE(on.count("CallControlCallAction"));

    // A busy device is offered only with call waiting.
    entry.DeviceStateText = "Talking";
    states.GP_SetDirectoryMenuStatus(&entry);
    EXPECT_FALSE(window.Enabled("CallControlConsultAction"));
    ctx_.G_Operator_Registry->BLFDevicesHaveCallWaiting = true;
    states.GP_SetDirectoryMenuStatus(&entry);
    EXPECT_TRUE(window.Enabled("CallControlConsultAction"));

    // The enquiry call to this number: clear it, complete the transfer.
    TCallObject* held = Call(3);
    // Status 1: the enquiry is still alerting, and the transfer can be completed all the same.
    TCallObject* enquiry = Call(1);
    enquiry->EnquiryCall = true;
    // The blanks around the number must not spoil the match with the entry's "2002".
    enquiry->DDI = " 2002 ";
    // The two calls are not linked through LinkCall here; the transfer call, the enquiry flag and
    // the number are what the step provides.
    window.inputs.TransferObj = held;
    window.inputs.CurrentCalls = {held, enquiry};
    window.inputs.SelectedCurrent = 1;
    states.GP_SetDirectoryMenuStatus(&entry);
    EXPECT_TRUE(window.Enabled("BLFClearAction"));
    EXPECT_TRUE(window.Enabled("CallControlTransferAction"));
}

TEST_F(ActionStatesTest, SpeedDialCompleteTransferComparesDigitsOnly)
{
    TCallObject* held = Call(3);
    TCallObject* enquiry = Call(2);
    enquiry->EnquiryCall = true;
    // Stripped to its digits this is 01632960001, the speed dial's number. The later ...0002
    // differs in the last digit, and the transfer must go off again.
    enquiry->DDI = "0163 296-0001";
    window.inputs.TransferObj = held;
    window.inputs.CurrentCalls = {held, enquiry};
    window.inputs.SelectedCurrent = 1;
    window.inputs.SpeedDialSelected = true;
    window.inputs.SpeedDialNumber = "01632960001";
    states.GP_SetSpeedDialMenuStatus();
    EXPECT_TRUE(window.Enabled("CallControlTransferAction"));
    // While the matching transfer can be completed, the same number is offered neither for a
    // second consultation nor for a new call.
    EXPECT_FALSE(window.Enabled("CallControlConsultAction"));
    EXPECT_FALSE(window.Enabled("CallControlCallAction"));
    window.inputs.SpeedDialNumber = "01632960002";
    states.GP_SetSpeedDialMenuStatus();
    EXPECT_FALSE(window.Enabled("CallControlTransferAction"));

    // Without a transfer: consult a connected call; without calls: call.
    window.inputs.TransferObj = nullptr;
    // The former enquiry is connected, so with the transfer gone it serves as the plain connected
    // call.
    window.inputs.CurrentCalls = {enquiry};
    window.inputs.SelectedCurrent = 0;
    states.GP_SetSpeedDialMenuStatus();
    EXPECT_TRUE(window.Enabled("CallControlConsultAction"));
    window.inputs.CurrentCalls.clear();
    // No line is selected; 0 would point past the end of the empty list.
    window.inputs.SelectedCurrent = -1;
    states.GP_SetSpeedDialMenuStatus();
    EXPECT_TRUE(window.Enabled("CallControlCallAction"));
    EXPECT_TRUE(window.Enabled("EditSpeedDialAction"));
}

TEST_F(ActionStatesTest, FilterTogglesAndTheirHints)
{
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    // The internal and external settings are given opposite values, so a mix-up of the two sides
    // shows in the checks. A filter that is on gives a checked action with the "all" text; one
    // that is off gives an unchecked action with the filter text.
    s.DisplayCallFilterBusyLamp = true;
    s.INTFilterOn = true;
    s.EXTFilterOn = false;
    s.InternalSearchColumns.FilterSearchOn = false;
    s.ExternalSearchColumns.FilterSearchOn = true;
    window.inputs.DirGroupsLoaded = true;
    states.GP_SetFilterButtonStates();
    EXPECT_TRUE(window.actions["INTToggleCallFilterAction"].checked);
    EXPECT_EQ(window.actions["INTToggleCallFilterAction"].hint, ctx_.Texts.strALL_FILTER_TEXT);
    EXPECT_FALSE(window.actions["EXTToggleCallFilterAction"].checked);
    EXPECT_EQ(window.actions["EXTToggleCallFilterAction"].hint, ctx_.Texts.strCALL_FILTER_TEXT);
    EXPECT_TRUE(window.Enabled("INTToggleContactsAction"));
    EXPECT_EQ(window.actions["INTToggleContactsAction"].hint, ctx_.Texts.strFILTER_SEARCH_TEXT);
    EXPECT_EQ(window.actions["EXTToggleContactsAction"].hint, ctx_.Texts.strALL_SEARCH_TEXT);

    // Before the groups are loaded, or logged out, nothing can be toggled.
    window.inputs.DirGroupsLoaded = false;
    states.GP_SetFilterButtonStates();
    EXPECT_FALSE(window.Enabled("INTToggleCallFilterAction"));
    // INTFilterOn is still true in the settings; without the groups the button must not show it.
    EXPECT_FALSE(window.actions["INTToggleCallFilterAction"].checked);
    window.inputs.LoggedOn = false;
    states.GP_SetFilterButtonStates();
    EXPECT_FALSE(window.Enabled("INTToggleContactsAction"));
}

}  // namespace
}  // namespace console
