// The dial processing as the main window binds it, against a fake server on
// loopback: the auto-dial timer and the end of the consult-transfer wait dial
// through the window, the server's answers free the dial slots through the
// window's request answers, and logging out or closing is refused while
// calls are in the lists.
#include "console/dialogs/TPresenceSetWarningForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TKeyCommands.h"
#include "console/mainwindow/TQtSoundPlayer.h"
#include "console/model/TQueuesList.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TCallDisplayObject.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/tests/LoggedOnWindowFixture.h"
#include "console/model/TAppTimer.h"
#include "console/model/TCallObject.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TICDQueue.h"
#include "console/model/TParkDevices.h"

#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/XMLMessageRecords.h"

#include <QApplication>
#include <QToolBar>
#include <QMediaDevices>
#include <QAudioDevice>
#include <QKeyEvent>
#include <QTest>
#include <QLineEdit>
#include <QListWidget>
#include <QToolBar>
#include <QToolButton>
#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"
#include <QAction>
#include <QDir>
#include <QTimer>
#include <QPlainTextEdit>
#include <QItemSelectionModel>
#include <QTreeView>
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/model/TDirectoryModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

using namespace console;
using console::testing::PumpUntil;

namespace {

// Call-control codes as NextCallControl compares them: the integer at byte 52 of a crtCallControl
// record. They share one number space with the codes other tests here pass in, such as 9 for a
// blind transfer and 20 for a generated digit.
constexpr int32_t kMakeCall = 5, kConsult = 8;

// Records sounds as text in a list owned by the fixture. The list is held by reference because the
// window's factory creates the player and hands it over, while the test reads the list; the list
// therefore has to outlive the player.
class TRecordingPlayer : public ISoundPlayer {
public:
    explicit TRecordingPlayer(std::vector<std::string>& played) : played_(played) {}
    // Keeps the file name alone, so a test can compare with "Ring.Wav" whatever the temporary
    // folder is called.
    void Play(const std::string& file) override { played_.push_back(std::filesystem::path(file).filename().string()); }
    // A stop goes into the same list as the plays, so it shows in order and makes an exact
    // comparison of the list fail if it was not expected.
    void Stop() override { played_.push_back("(stop)"); }

private:
    std::vector<std::string>& played_;
};

// Reads a 32-bit field at a byte offset of a raw record and makes it signed, so that it compares
// directly with the signed call ids and codes of the tests. In the call-control records checked
// here, 52 is the code, 60 the call and 64 the second call of a pair.
int32_t Int(const std::string& record, size_t offset) { return static_cast<int32_t>(common::GetUInt32(record, offset)); }

// Base of the window tests below: it brings up a logged-on window against the fake server, answers
// the window's prompts and records what the window would have shown, opened or played. The helpers
// put calls straight into the window's lists, so no call events from the server are needed.
class DialWindowTest : public console::testing::LoggedOnWindowFixture {
protected:
    DialWindowTest() : LoggedOnWindowFixture("console_dial_") {}
    void SetUp() override
    {
        LoggedOnWindowFixture::SetUp();
        // The handler is registered before the window starts, so call-control requests are
        // answered from the first one on. It reads confirmCalls at the moment a request arrives,
        // which lets a test switch the answers off halfway.
        server.OnRequest(common::crtCallControl, [this](const console::testing::TReceivedRecord& request) {
            std::string out;
            if (confirmCalls) common::AppendConfirmation(out, static_cast<int32_t>(request.Header.InvokeId));
            // An empty list sends nothing back. The request then stays outstanding and its slot in
            // G_InvokeIDs keeps the invoke id, which tests compare with the id in the record.
            return out.empty() ? std::vector<std::string>{} : std::vector<std::string>{out};
        });
        // A fatal assertion inside a helper returns from that helper alone; this wrapper also
        // stops SetUp, so the lines below do not use a form that was not created.
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        ASSERT_NE(form->ConsoleRoutines(), nullptr);
        ASSERT_NO_FATAL_FAILURE(LogOn());
        // Set after the logon and directly on the live settings. "2001" is the operator's own
        // extension, which the answer test finds again at byte 8 of the request.
        settings().UserExt = "2001";
        settings().ServerBasedCallControl = true;
        settings().UseExternalAccessDigit = false;
    }
    // Routes help pages and sounds into the fixture's lists. The HELP folder is just named here;
    // the F1 test creates it with the pages it wants to be found.
    void AdjustOptions(TConsoleFormOptions& options) override
    {
        options.HelpFolder = (dir_ / "HELP").string();
        options.OpenHelpPage = [this](const std::string& file) {
            helpPages.push_back(std::filesystem::path(file).filename().string());
            return true;
        };
        options.SoundPlayerFactory = [this] { return std::make_unique<TRecordingPlayer>(played); };
    }
    // Answers each prompt with Yes and notes its text and kind, so no box waits for an operator.
    // The two lists pair up by index as long as neither is cleared alone: tests that clear boxes
    // must not go on to look up kinds by the same index.
    int Answer(const TPromptRequest& r) override
    {
        boxes.push_back(r.Text);
        kinds.push_back(r.Kind);
        return int(mrYes);
    }

    TRegistryObject& settings() { return *form->Context().G_Operator_Registry; }
    TCallLists& lists() { return form->CallPanels().Lists(); }
    // Makes a connected call (status 2) known to the matching list and shows it in the current
    // calls. It then selects row 0, which need not be the new call when others are listed; use
    // SelectCurrent where that matters. Tests change the returned object directly, and the window
    // notices this when something makes it look again, such as GP_SetupToolButtonState.
    TCallObject* CurrentCall(int32_t id)
    {
        auto* call = new TCallObject(form->Context().CallSequence);
        call->IPCID = id;
        call->CallStatus = 2;
        call->CallCategory = 1;
        form->Context().CallMatchingList.AddCall(call);
        lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, form->CallPanels().CurrentBox());
        form->CallPanels().CurrentBox().Select(0);
        return call;
    }
    // Like CurrentCall, but with status 3 and shown in the held list. It selects nothing: a test
    // that acts on the held line selects it itself.
    TCallObject* HeldCall(int32_t id)
    {
        auto* call = new TCallObject(form->Context().CallSequence);
        call->IPCID = id;
        call->CallStatus = 3;
        call->ServiceQReason = "Held";
        form->Context().CallMatchingList.AddCall(call);
        lists().GP_UpdateHeldCallDisplay(call, TCallLists::modeAdd);
        return call;
    }
    // The next call-control request of the given code.
    std::optional<console::testing::TReceivedRecord> NextCallControl(int32_t code)
    {
        for (;;) {
            std::optional<console::testing::TReceivedRecord> r;
            // The server is polled with no wait of its own, which leaves the waiting to PumpUntil.
            // The window's events keep running meanwhile, so timers and socket traffic that lead
            // to the request can happen.
            PumpUntil([&] {
                r = server.NextRecordOf(common::crtCallControl, std::chrono::milliseconds(0));
                return r.has_value();
            });
            // A timeout is tested first, because without a record there are no bytes to read the
            // code from.
            if (!r || Int(r->Bytes, 52) == code) return r;
        }
    }

    // Whether the fake server confirms call-control requests. Switch it off before the action when
    // the test compares a G_InvokeIDs slot with the request, since a confirmation frees the slot
    // as soon as events run.
    bool confirmCalls = true;
    std::vector<std::string> boxes;
    std::vector<TBoxKind> kinds;
    std::vector<std::string> helpPages;
    std::vector<std::string> played;
};

}  // namespace

// Runs the timer's handler by hand instead of waiting for it. The first run is blocked by
// G_ProcessingDialKey and leaves the slot at 0; the second sends "2002", empties the box and fills
// the slot until the pushed confirmation frees it.
TEST_F(DialWindowTest, TheAutoDialTimerDialsTheBoxAndTheAnswerFreesTheSlot)
{
    TConsoleContext& ctx = form->Context();
    form->InternalDialingBox->setText("2002");
    // Not while a dial is running.
    ctx.G_ProcessingDialKey = true;
    form->ExecDialTimer();
    ctx.G_ProcessingDialKey = false;
    EXPECT_EQ(ctx.G_InvokeIDs.MakeCall, 0u);

    // Without an automatic answer the MakeCall slot is still filled when it is compared with the
    // request's invoke id below.
    confirmCalls = false;
    form->ExecDialTimer();
    auto made = NextCallControl(kMakeCall);
    ASSERT_TRUE(made);
    // The dialled number is a fixed text field of 41 bytes at byte 76 of the call-control record.
    EXPECT_EQ(common::GetFixedText(made->Bytes, 76, 41), "2002");
    EXPECT_EQ(made->Header.InvokeId, ctx.G_InvokeIDs.MakeCall);
    EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());

    // The server's answer comes back through the window's request answers.
    std::string reply;
    // The answer carries the invoke id held in the slot; that number is what ties a reply to its
    // request.
    common::AppendConfirmation(reply, static_cast<int32_t>(ctx.G_InvokeIDs.MakeCall));
    server.Push(reply);
    EXPECT_TRUE(PumpUntil([&] { return ctx.G_InvokeIDs.MakeCall == 0; }));
}

// Checks the two kinds of answer on two slots: a confirmation with a reference, which is kept as
// LastPageRef for a later retraction, and a failure, which frees its slot and shows a box.
TEST_F(DialWindowTest, TheWindowRoutesPageAndPickupAnswersToThePhoneRoutines)
{
    TConsoleContext& ctx = form->Context();
    TPhoneRoutines& routines = form->ConsoleRoutines()->PhoneRoutines;
    TXMLMsgPage page;
    page.Line1 = "Visitor";
    ASSERT_TRUE(routines.GP_SendXMLMessage(&page, "", "2002", 0, ""));
    ASSERT_NE(ctx.G_InvokeIDs.Page, 0u);
    std::string reply;
    common::AppendOnlineConfirmation(reply, static_cast<int32_t>(ctx.G_InvokeIDs.Page), "TX9");
    server.Push(reply);
    EXPECT_TRUE(PumpUntil([&] { return ctx.G_InvokeIDs.Page == 0; }));
    EXPECT_EQ(ctx.G_InvokeIDs.LastPageRef, "TX9");

    routines.GP_GroupPickUpCall("2005", 61);
    ASSERT_NE(ctx.G_InvokeIDs.GroupPickup, 0u);
    reply.clear();
    common::AppendFailure(reply, static_cast<int32_t>(ctx.G_InvokeIDs.GroupPickup), 7);
    server.Push(reply);
    // Waits for both the freed slot and the box, so the test does not depend on which of them
    // comes first.
    EXPECT_TRUE(PumpUntil([&] { return ctx.G_InvokeIDs.GroupPickup == 0 && !boxes.empty(); }));
    ASSERT_FALSE(boxes.empty());
    // rfind with position 0 returns 0 exactly when the text starts with the constant. Only the
    // beginning is compared, so details of the failure may follow it.
    EXPECT_EQ(boxes.back().rfind(ctx.Texts.strUNABLE_TO_GROUPPICKUP_CALL, 0), 0u) << boxes.back();
}

// The retract action is disabled until the server has confirmed a page, because the recall needs
// the reference from that answer. "TX9" travels from the confirmation into the recall record,
// where it is read back at byte 8.
TEST_F(DialWindowTest, AConfirmedPageCanBeRetractedFromItsActionAndTheCampOnItemIsKept)
{
    TConsoleContext& ctx = form->Context();
    QAction* retract = form->NamedAction("RetractLastPageMsgAction");
    ASSERT_NE(retract, nullptr);
    EXPECT_FALSE(retract->isEnabled());
    TXMLMsgPage page;
    page.Line1 = "Visitor";
    ASSERT_TRUE(form->ConsoleRoutines()->PhoneRoutines.GP_SendXMLMessage(&page, "", "2002", 0, ""));
    std::string reply;
    common::AppendOnlineConfirmation(reply, static_cast<int32_t>(ctx.G_InvokeIDs.Page), "TX9");
    server.Push(reply);
    ASSERT_TRUE(PumpUntil([&] { return retract->isEnabled(); }));

    retract->trigger();
    std::optional<console::testing::TReceivedRecord> recall;
    PumpUntil([&] {
        recall = server.NextRecordOf(common::xrtRecallMessage, std::chrono::milliseconds(0));
        return recall.has_value();
    });
    ASSERT_TRUE(recall);
    EXPECT_EQ(common::GetFixedText(recall->Bytes, 8, 256), "TX9");
    // The recall has a slot of its own, separate from the page it takes back.
    EXPECT_EQ(recall->Header.InvokeId, ctx.G_InvokeIDs.RecallPage);

    // Compares with the value found rather than with a fixed one, so the test holds whichever way
    // the setting starts. The check mark must then agree with the setting.
    const bool before = settings().DisplayCampedOnCalls;
    form->DisplayCamponCallsAction->trigger();
    EXPECT_NE(settings().DisplayCampedOnCalls, before);
    EXPECT_EQ(settings().DisplayCampedOnCalls, form->DisplayCamponCallsAction->isChecked());
}

// Follows Enter on a current call when no second key comes: the number is taken,
// G_WaitForBlindXFer is set, and the end of the wait sends a consultation for call 61 to "2002".
TEST_F(DialWindowTest, EnterOnACallConsultsWhenTheTimersWaitEnds)
{
    TConsoleContext& ctx = form->Context();
    TCallObject* call = CurrentCall(61);
    // Enter with a number: the wait starts; the window's timer ends it with
    // the consultation transfer, through the window's dial action.
    form->ConsoleRoutines()->DialKeys.ProcessDialKey(nullptr, kKeyEnter, 0, false, false, false, "2002");
    // Has to be read before events run again, since the timer that ends the wait clears this flag.
    // The next line runs them.
    EXPECT_TRUE(ctx.G_WaitForBlindXFer);
    auto consult = NextCallControl(kConsult);
    ASSERT_TRUE(consult);
    EXPECT_EQ(Int(consult->Bytes, 60), 61);
    EXPECT_EQ(common::GetFixedText(consult->Bytes, 76, 41), "2002");
    // confirmCalls is still on here, so the server's answer frees the slot; the wait flag and the
    // slot are expected to settle together.
    EXPECT_TRUE(PumpUntil([&] { return !ctx.G_WaitForBlindXFer && ctx.G_InvokeIDs.ConsultationTransfer == 0; }));
    EXPECT_EQ(call->XFerToDialledNo, "2002");
}

// Goes through the refusals in turn: a held call alone, then a current call while held calls may
// stay, then no current call. Call 71 remains in the held list to the end, so the last logout also
// shows that the right to leave held calls works.
TEST_F(DialWindowTest, LogoutAndExitAreRefusedWhileCallsAreListed)
{
    TConsoleContext& ctx = form->Context();
    const TStringConstants& t = ctx.Texts;
    HeldCall(71);
    form->FileLogoutAction->trigger();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), t.strMSG_CANNOT_LOGOUT_WITH_HELD_CALLS);
    EXPECT_EQ(ctx.G_InvokeIDs.Logout, 0u);
    // With this flag off close() may refuse; it returns false when the window stays open.
    form->CloseWithoutAsking = false;
    EXPECT_FALSE(form->close());
    EXPECT_EQ(boxes.back(), t.strMSG_CANNOT_EXIT_WITH_HELD_CALLS);

    // With the right to leave held calls, only current calls refuse.
    form->LocalEnvironment()->LogoutOutOfHours = true;
    CurrentCall(72);
    // Emptied so that the count of 1 below covers this logout alone and shows that the held call
    // adds no box of its own.
    boxes.clear();
    form->FileLogoutAction->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.back(), t.strMSG_CANNOT_LOGOUT_WITH_ACTIVE_CALLS);
    EXPECT_FALSE(form->close());
    EXPECT_EQ(boxes.back(), t.strMSG_CANNOT_EXIT_WITH_ACTIVE_CALLS);

    lists().GP_CLClearList(form->CallPanels().CurrentBox());
    boxes.clear();
    form->FileLogoutAction->trigger();
    EXPECT_TRUE(boxes.empty());
    // A filled slot shows that the logout request really went out, not merely that no box
    // appeared.
    EXPECT_NE(ctx.G_InvokeIDs.Logout, 0u);
}

// The state of the actions follows the selected call's status: 2 allows hold and clear, 1 allows
// answer and not hold, and without a selection neither answer nor clear is offered.
TEST_F(DialWindowTest, TheSelectedCallSetsTheCallControlActions)
{
    // A name that does not exist reads as disabled, which alone would let a misspelt name pass an
    // EXPECT_FALSE. Each name expected off in this test is therefore also expected on at another
    // point; keep that when adding one.
    auto enabled = [&](const char* name) {
        QAction* a = form->NamedAction(name);
        return a && a->isEnabled();
    };
    TCallObject* call = CurrentCall(81);
    call->CallCategory = 3;  // inbound: its party is the caller
    call->CLI = "01632960001";
    // CurrentCall selected the row before the category and number were set. Clearing and selecting
    // again makes the window judge the call as it is now.
    form->CurrentCallList->clearSelection();
    form->CurrentCallList->setCurrentRow(0);
    EXPECT_TRUE(enabled("CallControlHoldAction"));
    EXPECT_TRUE(enabled("CallControlClearAction"));
    EXPECT_TRUE(enabled("ContactsPropertiesAction"));
    EXPECT_FALSE(enabled("CallControlAnswerAction"));

    // Alerting now: answer only; no selection: no call action.
    call->CallStatus = 1;
    // Writing CallStatus on the object tells the window nothing, so the recount is asked for by
    // hand.
    form->GP_SetupToolButtonState();
    EXPECT_TRUE(enabled("CallControlAnswerAction"));
    EXPECT_FALSE(enabled("CallControlHoldAction"));
    form->CurrentCallList->clearSelection();
    EXPECT_FALSE(enabled("CallControlAnswerAction"));
    EXPECT_FALSE(enabled("CallControlClearAction"));
}

// The two park actions share one position: SetupCallParkType(true) puts the personal park where
// the ordinary one stood, and false puts it back. Positions are compared, not just presence, so a
// button that wandered to the end of the bar would fail.
TEST_F(DialWindowTest, TheParkButtonSwapsWithThePersonalPark)
{
    QAction* personal = form->NamedAction("PersonalCallParkAction");
    ASSERT_NE(personal, nullptr);
    auto& bar = *form->CallControlActionToolBar;
    const int place = bar.actions().indexOf(form->ParkDevices().CallControlParkAction);
    // indexOf gives -1 for an action that is not in the bar. Without this check the comparisons
    // below could match on -1 and prove nothing.
    ASSERT_GE(place, 0);
    // Without call parking nothing moves.
    settings().AllowCallParking = false;
    form->ParkDevices().SetupCallParkType(true);
    EXPECT_EQ(bar.actions().indexOf(form->ParkDevices().CallControlParkAction), place);

    settings().AllowCallParking = true;
    form->ParkDevices().SetupCallParkType(true);
    EXPECT_EQ(bar.actions().indexOf(personal), place);
    EXPECT_FALSE(bar.actions().contains(form->ParkDevices().CallControlParkAction));
    // Asking for the personal park a second time must change nothing: one button, not two.
    form->ParkDevices().SetupCallParkType(true);
    EXPECT_EQ(bar.actions().count(personal), 1);
    form->ParkDevices().SetupCallParkType(false);
    EXPECT_EQ(bar.actions().indexOf(form->ParkDevices().CallControlParkAction), place);
    EXPECT_FALSE(bar.actions().contains(personal));

    // The presence warning's toolbar follows the window's.
    ASSERT_NE(form->PresenceSetWarningForm, nullptr);
    QToolBar& warning = *form->PresenceSetWarningForm->CallControlActionToolBar();
    // The warning's toolbar has its own order of buttons, so its position is taken separately. The
    // same calls on the park panel must move both bars.
    const int warningPlace = warning.actions().indexOf(form->ParkDevices().CallControlParkAction);
    ASSERT_GE(warningPlace, 0);
    form->ParkDevices().SetupCallParkType(true);
    EXPECT_EQ(warning.actions().indexOf(personal), warningPlace);
    EXPECT_FALSE(warning.actions().contains(form->ParkDevices().CallControlParkAction));
    form->ParkDevices().SetupCallParkType(false);
    EXPECT_EQ(warning.actions().indexOf(form->ParkDevices().CallControlParkAction), warningPlace);
    EXPECT_FALSE(warning.actions().contains(personal));
}

// The setting, the check mark and the tool tip have to move together: with the filter search on
// the hint is strALL_SEARCH_TEXT, with it off strFILTER_SEARCH_TEXT. Switching off also clears
// what was typed in the internal search fields.
TEST_F(DialWindowTest, TheContactTogglesFollowTheLogon)
{
    QAction* toggle = form->NamedAction("INTToggleContactsAction");
    ASSERT_NE(toggle, nullptr);
    // Set directly in the settings, so the button states are renewed by hand on the next line.
    settings().InternalSearchColumns.FilterSearchOn = true;
    form->GP_SetFilterButtonStates();
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->toolTip().toStdString(), form->Context().Texts.strALL_SEARCH_TEXT);
    // The call-filter toggles wait for the directory groups.
    EXPECT_FALSE(form->NamedAction("INTToggleCallFilterAction")->isEnabled());

    // Switching it off keeps the setting, empties the internal fields and
    // shows the other hint.
    QLineEdit* field = form->DirectoryPanels()->Internal().Edits[0];
    field->setText("lee");
    toggle->trigger();
    EXPECT_FALSE(settings().InternalSearchColumns.FilterSearchOn);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->toolTip().toStdString(), form->Context().Texts.strFILTER_SEARCH_TEXT);
    EXPECT_TRUE(field->text().isEmpty());
    toggle->trigger();
    EXPECT_TRUE(settings().InternalSearchColumns.FilterSearchOn);
}

// The directory holds two contacts and the call's filter one of them, so the row count tells which
// list the panel shows: 2 for the whole directory, 1 for the filter.
TEST_F(DialWindowTest, TheCallFilterToggleSwitchesTheDirectoryForTheSelectedCall)
{
    TDirectory& dir = form->DirectoryPanels()->Directory();
    TCallFilter* filter = dir.GetOrCreateCallFilter("F00000001");
    for (const auto& [ref, number] : {std::pair{"CON1", "2100"}, std::pair{"CON2", "2200"}}) {
        dir.Contacts->AddContact(std::make_unique<TContactDetails>(dir, ref));
        TContactDetails* details = dir.Contacts->FindContact(ref);
        details->Repository->ContactType = 1;
        dir.Contacts->AddContactNumber({std::string(ref) + "N", ref, 1, number, ""});
        dir.CreateDisplayObjects(nullptr, details->Repository.get(), false);
        // CON1 gets a second display object under the filter while CON2 stays out of it. This
        // difference is what the counts below rest on.
        if (std::string(ref) == "CON1") dir.CreateDisplayObjects(nullptr, details->Repository.get(), false, filter);
    }
    settings().DisplayCallFilterBusyLamp = true;
    settings().INTFilterOn = false;
    TCallObject* call = CurrentCall(91);
    // The filter reference on the selected call is what links it to the filter made above; both
    // use the same key.
    call->FilterRef = "F00000001";
    TDirectoryPanel& internal = form->DirectoryPanels()->Internal();
    ASSERT_EQ(internal.Model->rowCount(), 2);
    QAction* toggle = form->NamedAction("INTToggleCallFilterAction");
    // Enabled by hand because without directory groups the toggle is disabled, and triggering a
    // disabled action does nothing.
    toggle->setEnabled(true);
    toggle->trigger();
    EXPECT_TRUE(settings().INTFilterOn);
    // The panel points at the filter's own list, so the comparison is of addresses: the same list
    // object, not one with equal content.
    EXPECT_EQ(internal.SortList, &filter->Internal);
    EXPECT_EQ(internal.Model->rowCount(), 1);
    // Logged out here, the toggles' refresh leaves it off and disabled: as
    // the operator would find it while logged on, on, then switched off.
    toggle->setEnabled(true);
    // Triggering a checkable action flips its mark. It must stand checked before the trigger for
    // the trigger to mean switching off.
    toggle->setChecked(true);
    toggle->trigger();
    EXPECT_FALSE(settings().INTFilterOn);
    EXPECT_EQ(internal.SortList, &dir.Internal);
    EXPECT_EQ(internal.Model->rowCount(), 2);
}

// Fixes the texts that the key helpers give for known values and for values outside their range.
TEST(KeyNames, KeysShiftsAndActionTypesAsTheLogShowsThem)
{
    // Pairs of key code and expected text. An unlisted code keeps its number in the text, as 65
    // gives "Unknown - (65)", and 107 carries two names because one key serves two commands.
    const std::vector<std::pair<int, std::string>> keys = {
        {8, "KEY_BACKSPACE"},  {13, "KEY_MULTI_FUNCTION"}, {32, "KEY_ESCAPE"}, {33, "KEY_HOLD_WITH_NOTES"},
        {36, "KEY_PARK"},      {80, "KEY_PAGE"},           {107, "KEY_ANSWER_NEXT / KEY_TOGGLE_CALL"},
        {109, "KEY_CLEAR_CONSULT_CALL"}, {65, "Unknown - (65)"}};
    for (const auto& [key, name] : keys) EXPECT_EQ(GetKey(key), name) << key;
    EXPECT_EQ(GetShift(0), "[]");
    EXPECT_EQ(GetShift(ssShift | ssCtrl), "[ssShift,ssCtrl]");
    EXPECT_EQ(GetShift(ssDouble), "[ssDouble]");
    // A value without a known shift bit gives "Unknown", whereas no shift at all gives the empty
    // brackets "[]".
    EXPECT_EQ(GetShift(128), "Unknown");
    EXPECT_EQ(GetKeyActionType(0), "atIntDir");
    // 8 is the last action type with a name and 9 the first without. A type added at the end moves
    // this border and these two lines with it.
    EXPECT_EQ(GetKeyActionType(8), "atContactDetails");
    EXPECT_EQ(GetKeyActionType(9), "Unknown");
}

namespace {

// Key presses sent to the window's focused control, as the operator types.
class KeysWindowTest : public DialWindowTest {
protected:
    void SetUp() override
    {
        DialWindowTest::SetUp();
        // A fatal failure in the base SetUp returns here as if nothing had happened, so it is
        // asked for explicitly before the form is used.
        if (HasFatalFailure()) return;
        form->show();
        form->activateWindow();
        // Qt reports a focus widget for the active window only, and Key sends its events to that
        // widget. Without the wait the first keys could go elsewhere.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->CurrentCallList->setFocus();
    }
    // Counts the triggers of an action.
    int* Count(const char* action)
    {
        QAction* a = form->NamedAction(action);
        EXPECT_NE(a, nullptr) << action;
        auto& n = counts[action];
        QObject::connect(a, &QAction::triggered, form.get(), [&n] { ++n; });
        return &n;
    }
    // Sends press and release directly, so the key has been handled when this returns and the
    // result can be checked at once without running the event loop. The text must be given where
    // the character matters, as in "\r" for Return.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {},
             bool repeat = false)
    {
        // The target is chosen once, before the press. A key that moves the focus, such as F7,
        // still has its release delivered to the widget that got the press. With nothing focused
        // the window itself receives both.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text, repeat);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, repeat);
        QApplication::sendEvent(target, &release);
    }
    std::map<std::string, int> counts;
};

}  // namespace

// Types with the focus on the call list, not the box, so the characters have to be passed on by
// the window. The box goes from "20#2" to "20#" and back before Enter dials it, which also shows
// that "#" counts as a dialling character.
TEST_F(KeysWindowTest, DigitsDialAndEnterMakesTheCall)
{
    confirmCalls = false;
    QTest::keyClicks(form->CurrentCallList, "20#2");
    EXPECT_EQ(form->InternalDialingBox->text(), "20#2");
    // Backspace edits the box; a status caption is left alone.
    Key(Qt::Key_Backspace, Qt::NoModifier, "\b");
    EXPECT_EQ(form->InternalDialingBox->text(), "20#");
    Key(Qt::Key_2, Qt::NoModifier, "2");
    Key(Qt::Key_Return, Qt::NoModifier, "\r");
    auto made = NextCallControl(kMakeCall);
    ASSERT_TRUE(made);
    EXPECT_EQ(common::GetFixedText(made->Bytes, 76, 41), "20#2");
    EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());

    // From here the box holds a status caption instead of a number. Editing keys must leave the
    // caption whole, and space alone empties it.
    form->InternalDialingBox->setText(QString::fromStdString(form->Context().Texts.strBUSY_CAPTION));
    Key(Qt::Key_Backspace, Qt::NoModifier, "\b");
    EXPECT_EQ(form->InternalDialingBox->text().toStdString(), form->Context().Texts.strBUSY_CAPTION);
    // While it shows "Busy" digits do not dial; space releases the box.
    Key(Qt::Key_5, Qt::NoModifier, "5");
    EXPECT_EQ(form->InternalDialingBox->text().toStdString(), form->Context().Texts.strBUSY_CAPTION);
    Key(Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());
}

// Builds one internal contact with number 2100 and expects the double click to dial that number,
// as Enter on the entry would.
TEST_F(KeysWindowTest, DoubleClickOnADirectoryEntryActsAsEnterOnIt)
{
    TDirectory& dir = form->DirectoryPanels()->Directory();
    dir.Contacts->AddContact(std::make_unique<TContactDetails>(dir, "CON1"));
    TContactDetails* details = dir.Contacts->FindContact("CON1");
    details->Repository->ContactType = 1;
    dir.Contacts->AddContactNumber({"CON1N", "CON1", 1, "2100", ""});
    dir.CreateDisplayObjects(nullptr, details->Repository.get(), false);
    TDirectoryPanel& panel = form->DirectoryPanels()->Internal();
    ASSERT_EQ(panel.Model->rowCount(), 1);
    confirmCalls = false;
    panel.View->setFocus();
    // Sending the signal does not select anything as a real click would, so the row is selected
    // first. The Rows flag extends the one index to the entire row.
    panel.View->selectionModel()->select(panel.Model->index(0, 1),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    emit panel.View->doubleClicked(panel.Model->index(0, 1));
    auto made = NextCallControl(kMakeCall);
    ASSERT_TRUE(made);
    EXPECT_EQ(common::GetFixedText(made->Bytes, 76, 41), "2100");
}

// Shows the two ways a key press reaches an existing call: with Ctrl a digit is sent into the call
// at once, without Ctrl the digits collect in the box as a transfer target.
TEST_F(KeysWindowTest, CtrlDigitOnAnOutboundCallIsDTMFAndEnterTwiceTransfersBlind)
{
    TCallObject* call = CurrentCall(91);
    call->CallCategory = 4;
    form->CurrentCallList->setFocus();
    confirmCalls = false;
    Key(Qt::Key_7, Qt::ControlModifier, "7");
    // Code 20 is the generated digit. The digit stands in the same field at byte 76 as a dialled
    // number does, and the box must stay empty.
    auto digit = NextCallControl(20);
    ASSERT_TRUE(digit);
    EXPECT_EQ(common::GetFixedText(digit->Bytes, 76, 41), "7");
    EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());

    QTest::keyClicks(form->CurrentCallList, "0163");
    Key(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_TRUE(form->Context().G_WaitForBlindXFer);
    // No events run between the two presses, so the timer cannot end the wait with a consultation
    // first. The second Enter turns the wait into a blind transfer, code 9.
    Key(Qt::Key_Return, Qt::NoModifier, "\r");
    auto blind = NextCallControl(9);
    ASSERT_TRUE(blind);
    EXPECT_EQ(Int(blind->Bytes, 60), 91);
    EXPECT_FALSE(form->Context().G_WaitForBlindXFer);
    // The server does not answer here, so the transfer stays pending; the next step depends on
    // that state.
    EXPECT_TRUE(form->ConsoleRoutines()->CallEvents.G_BlindXFerPending);
    // Enter on the list while the blind transfer is pending does nothing.
    int* transfers = Count("CallControlTransferAction");
    // True means the key was taken, not that something was done. The transfer action's count shows
    // that it was not run.
    EXPECT_TRUE(form->KeyCommands().KP_ProcessCurrentCallListCharKey(VK_RETURN, nullptr));
    EXPECT_EQ(*transfers, 0);
}

// The two panes take turns: F4 shows the external one and hides the internal one, F3 does the
// reverse. The last choice is written to the settings each time.
TEST_F(KeysWindowTest, F3AndF4SwitchTheDirectoryPaneAndTheChoiceIsKept)
{
    const TStringConstants& t = form->Context().Texts;
    form->show();
    form->CurrentCallList->setFocus();
    Key(Qt::Key_F4);
    EXPECT_TRUE(form->InternalExtensionsPanel->isHidden());
    EXPECT_FALSE(form->ExternalExtensionsPanel->isHidden());
    // The setting holds the text constant of the pane, so it is compared with the constants and
    // not with a literal.
    EXPECT_EQ(settings().LastActiveContactWindow, t.strEXTERNAL_DIRECTORY);
    Key(Qt::Key_F3);
    EXPECT_FALSE(form->InternalExtensionsPanel->isHidden());
    EXPECT_TRUE(form->ExternalExtensionsPanel->isHidden());
    EXPECT_EQ(settings().LastActiveContactWindow, t.strINTERNAL_DIRECTORY);
}

// Counts how often the actions run, because a key handled both by the focused list and by the
// window would show up as two triggers. The counts run on through the test: Home makes park 1, "$"
// makes it 2, and the repeat and Ctrl+Home leave it there.
TEST_F(KeysWindowTest, CommandKeysRunTheirActionsOnceAndLettersSearch)
{
    CurrentCall(95);
    // Parking is one of the operator's features.
    form->ParkDevices().CallControlParkAction->setVisible(true);
    form->NamedAction("PersonalCallParkAction")->setVisible(true);
    form->CurrentCallList->setCurrentRow(0);
    form->GP_SetupToolButtonState();
    form->CurrentCallList->setFocus();
    int* park = Count("CallControlParkAction");
    int* personal = Count("PersonalCallParkAction");
    int* holdNotes = Count("CallControlHoldWithNotesAction");
    ASSERT_TRUE(form->ParkDevices().CallControlParkAction->isEnabled());
    Key(Qt::Key_Home);
    EXPECT_EQ(*park, 1);
    // "$" types Home: parks too; held down, its repeat does nothing.
    Key(Qt::Key_Dollar, Qt::ShiftModifier, "$");
    EXPECT_EQ(*park, 2);
    Key(Qt::Key_Dollar, Qt::ShiftModifier, "$", /*repeat*/ true);
    EXPECT_EQ(*park, 2);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(*holdNotes, 1);
    // Ctrl+Home: the personal park, when it may run.
    form->NamedAction("PersonalCallParkAction")->setEnabled(true);
    // Called directly with the shift state, so this checks the global key handling itself. Park
    // must stay at 2, which shows that Ctrl picks the personal park instead of adding it.
    form->KeyCommands().ProcessGlobalKey(VK_HOME, ssCtrl, nullptr);
    EXPECT_EQ(*personal, 1);
    EXPECT_EQ(*park, 2);

    // F7 focuses the current calls; a letter goes to the first search field
    // (once the directory can be searched).
    QLineEdit* first = form->DirectoryPanels()->Internal().Edits[0];
    Key(Qt::Key_S, Qt::NoModifier, "s");
    EXPECT_TRUE(first->text().isEmpty());
    // The first "s" was ignored because the field was disabled. Once enabled, the same key moves
    // the focus there and must also arrive as text, so that the operator does not lose the first
    // letter.
    first->setEnabled(true);
    form->HoldQueueList->setFocus();
    Key(Qt::Key_F7);
    EXPECT_EQ(QApplication::focusWidget(), form->CurrentCallList);
    Key(Qt::Key_S, Qt::NoModifier, "s");
    EXPECT_EQ(QApplication::focusWidget(), first);
    EXPECT_EQ(first->text(), "s");
}

// Help pages are chosen by a number belonging to the focused control: 57 for the current calls, 61
// for the held calls. The contents action opens index.html instead.
TEST_F(KeysWindowTest, F1OpensTheFocusedControlsHelpPageAndAMissingPageSaysSo)
{
    std::filesystem::create_directories(dir_ / "HELP");
    // Creates exactly the two pages that are to be found; page 61 is left out so that the last
    // step runs into a missing file.
    for (const char* page : {"57.html", "index.html"}) std::ofstream(dir_ / "HELP" / page) << "<html></html>";
    form->CurrentCallList->setFocus();
    Key(Qt::Key_F1);
    EXPECT_EQ(helpPages, std::vector<std::string>{"57.html"});
    form->HelpContentsAction->trigger();
    EXPECT_EQ(helpPages.back(), "index.html");
    EXPECT_TRUE(boxes.empty());
    // The held calls' page (61) is missing.
    form->HoldQueueList->setFocus();
    Key(Qt::Key_F1);
    // Still 2: a missing page is noticed before the opener is called, and the operator gets a box
    // instead.
    EXPECT_EQ(helpPages.size(), 2u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.back(), form->Context().Texts.strHELP_NOT_AVAILABLE);
}

// Three states of the ring timer: no queued call gives no sound, a queued call rings, and a queued
// call while the operator has a current call gives the beep.
TEST_F(DialWindowTest, TheRingTimerRingsForQueuedCallsThroughTheWindowsPlayer)
{
    settings().QueuedRingOn = true;
    // Joining an empty name leaves a separator at the end of the path, so a file name can be
    // appended to the text as it stands.
    settings().WaveLocation = (dir_ / "").string();
    form->ExecRingTimer();
    EXPECT_TRUE(played.empty());
    TQueuesList& queues = *form->Context().Queues;
    queues.AddQueue("Q1", "Sales", "", 6);
    auto* call = new TCallObject(form->Context().CallSequence);
    call->IPCID = 5;
    call->DeliveryQueueRef = "Q1";
    // A call arriving rings at once; the timer rings again.
    ASSERT_TRUE(queues.AddCallToQueue("Q1", call));
    EXPECT_EQ(played, std::vector<std::string>{"Ring.Wav"});
    form->ExecRingTimer();
    EXPECT_EQ(played, (std::vector<std::string>{"Ring.Wav", "Ring.Wav"}));
    // With the operator on a call: the beep.
    CurrentCall(6);
    form->ExecRingTimer();
    EXPECT_EQ(played.back(), "Beep.Wav");
}

// Whether there is an audio output depends on the machine running the test, so both outcomes are
// accepted. Without one, two plays must give a single log line; with one, the missing output is
// not logged.
TEST(QtSoundPlayer, WithoutAnAudioOutputNothingPlaysAndThatIsLoggedOnce)
{
    std::vector<std::string> logged;
    TQtSoundPlayer player([&](const std::string& text) { logged.push_back(text); });
    player.Play("/nonexistent/Ring.Wav");
    player.Play("/nonexistent/Ring.Wav");
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("No audio output"), std::string::npos);
    } else {
        EXPECT_TRUE(logged.empty());
    }
}

// Keypad plus must ask the server for the waiting call. The request is a record of type 98 with
// the call id at byte 20, here 15.
TEST_F(KeysWindowTest, TheKeypadPlusAnswersTheNextQueuedCall)
{
    TQueuesList& queues = *form->Context().Queues;
    // The queue's state is set to 1 as well as its type; the answer-next action is checked to be
    // enabled before the key is sent, so a failure there points to the setup and not to the key.
    queues.AddQueue("Q1", "Sales", "", 6)->SetState(1);
    auto* call = new TCallObject(form->Context().CallSequence);
    call->IPCID = 15;
    call->CallStatus = 8;
    call->DeliveryQueueRef = "Q1";
    call->QueueLocationType = 6;
    ASSERT_TRUE(queues.AddCallToQueue("Q1", call));
    form->GP_SetupToolButtonState();
    ASSERT_TRUE(form->NamedAction("QueuedCallsAnswerNextAction")->isEnabled());
    form->CallList->setFocus();
    Key(Qt::Key_Plus, Qt::KeypadModifier, "+");
    auto accept = server.NextRecordOf(98);
    ASSERT_TRUE(accept);
    EXPECT_EQ(Int(accept->Bytes, 20), 15);
    // With a current call there is nothing to answer next.
    CurrentCall(16);
    form->GP_SetupToolButtonState();
    EXPECT_FALSE(form->NamedAction("QueuedCallsAnswerNextAction")->isEnabled());
}

// Enter on a selected queued line asks for that call, unless it is a forced
// delivery call, which the server hands over by itself.
TEST_F(KeysWindowTest, EnterAnswersTheSelectedQueuedCallButNotAForcedDeliveryOne)
{
    TQueuesList& queues = *form->Context().Queues;
    queues.AddQueue("Q1", "Sales", "", 6)->SetState(1);
    queues.AddQueue("Q2", "Orders", "", 11)->SetState(1);  // of ACD type
    // The forced delivery call comes first on purpose. If Enter had asked for it, its request with
    // id 21 would arrive before the ordinary one, and the check for 22 at the end would fail.
    for (const bool forced : {true, false}) {
        SCOPED_TRACE(forced ? "forced delivery" : "ordinary");
        const int32_t id = forced ? 21 : 22;
        auto* call = new TCallObject(form->Context().CallSequence);
        call->IPCID = id;
        call->CallStatus = 8;
        call->DeliveryQueueRef = forced ? "Q2" : "Q1";
        ASSERT_TRUE(queues.AddCallToQueue(call->DeliveryQueueRef, call));
        // The test did not set this value: adding the call to the queue copies the queue's type
        // into it, 11 for Q2 and 6 for Q1.
        ASSERT_EQ(call->QueueLocationType, forced ? 11 : 6);
        lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, form->CallPanels().QueuedBox());
        // Selects the last line, because the forced call of the first round is still listed when
        // the second round adds its own.
        form->CallPanels().QueuedBox().Select(form->CallPanels().QueuedBox().Count() - 1);
        form->GP_SetupToolButtonState();
        EXPECT_EQ(form->NamedAction("QueueCallsAnswerAction")->isEnabled(), !forced);
        form->CallList->setFocus();
        Key(Qt::Key_Return, Qt::NoModifier, "\r");
        if (forced) continue;
        // The first request the server sees is the ordinary call's: the
        // forced delivery call was not asked for.
        auto accept = server.NextRecordOf(98);
        ASSERT_TRUE(accept);
        EXPECT_EQ(Int(accept->Bytes, 20), id);
    }
}

// Follows a call to an extension on do not disturb: the line shows the caption, the failed call's
// id is remembered, and space both empties the box and clears call 97 on the server.
TEST_F(KeysWindowTest, SpaceReleasesTheCallThatFailedOnADoNotDisturbExtension)
{
    TConsoleContext& ctx = form->Context();
    TInternalDevice* device = ctx.InternalDevices->Add(std::make_unique<TInternalDevice>("2002"));
    device->DoNotDisturb = true;
    // Must be set before the line is added. Showing the failed call is what ties its id to the
    // dialled device, as the check of DialledDeviceCallID after it shows.
    form->ConsoleRoutines()->DialKeys.G_DialledDevice = "2002";
    auto* call = new TCallObject(ctx.CallSequence);
    call->IPCID = 97;
    call->CallStatus = 12;
    call->CallData = 3;
    call->CallFailed = true;
    ctx.CallMatchingList.AddCall(call);
    lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, form->CallPanels().CurrentBox());
    // The list item carries its display object as an untyped pointer, so the cast has to name the
    // same type that was stored.
    auto* line = static_cast<TCallDisplayObject*>(form->CurrentCallList->item(0)->data(Qt::UserRole).value<void*>());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->PartyText, ctx.Texts.strDO_NOT_DISTURB_CAPTION);
    EXPECT_EQ(form->ConsoleRoutines()->DialKeys.DialledDeviceCallID, 97);

    form->InternalDialingBox->setText("2002");
    form->CurrentCallList->setFocus();
    Key(Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());
    // Both marks are set as the request goes out; read them before the loop
    // runs again, since what the fake server answers changes them.
    EXPECT_EQ(ctx.G_InvokeIDs.ClearedCallID, 97);
    EXPECT_EQ(form->ConsoleRoutines()->DialKeys.DialledDeviceCallID, -1);
    auto clear = NextCallControl(1);
    ASSERT_TRUE(clear);
    EXPECT_EQ(Int(clear->Bytes, 60), 97);
}

// Backspace reaches the box in two ways, through its own editing and through the window when a
// list has the focus. Both must remove one character, "123" to "12" to "1"; handled twice, a press
// would remove two.
TEST_F(KeysWindowTest, BackspaceInTheFocusedDialingBoxRemovesOneCharacter)
{
    form->InternalDialingBox->setText("123");
    form->InternalDialingBox->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), form->InternalDialingBox);
    Key(Qt::Key_Backspace, Qt::NoModifier, "\b");
    EXPECT_EQ(form->InternalDialingBox->text(), "12");
    // From a list the same key edits the box too, once.
    form->CurrentCallList->setFocus();
    Key(Qt::Key_Backspace, Qt::NoModifier, "\b");
    EXPECT_EQ(form->InternalDialingBox->text(), "1");
}

namespace {

// Further call-control codes, compared at byte 52 like the two at the top.
constexpr int32_t kAnswer = 0, kClear = 1, kRetrieve = 3, kDirectTransfer = 7;
// These two are record types from the header, not call-control codes, although both are plain
// numbers. RecordsUpTo filters by them.
constexpr uint16_t kAttachData = 100, kDeleteQueuedData = 302;

// The call-control actions of the window on the operator's own calls.
class CallActionsTest : public DialWindowTest {
protected:
    // Finds the call's line by pointer, so it works whatever row the call has. The final check
    // asks the controller which call it considers selected, since that is what the actions act on.
    void SelectCurrent(TCallObject* call)
    {
        TQtCallListBox& box = form->CallPanels().CurrentBox();
        for (int i = 0; i < box.Count(); ++i)
            if (box.Line(i) && box.Line(i)->Call == call) box.Select(i);
        ASSERT_EQ(form->CallListsController().SelectedCurrentCall(), call);
    }
    // A consultation: the operator's call `id` held for it, the
    // consultation call `id` + 1 to `ddi` selected.
    std::pair<TCallObject*, TCallObject*> Consultation(const std::string& ddi, int32_t consultStatus, int32_t id = 10)
    {
        TCallObject* held = CurrentCall(id);
        held->CallStatus = 3;
        TCallObject* consult = CurrentCall(id + 1);
        consult->CallStatus = consultStatus;
        consult->DDI = ddi;
        held->LinkCall = consult;
        consult->LinkCall = held;
        form->ConsoleRoutines()->CallEvents.G_TransferObj = held;
        SelectCurrent(consult);
        return {held, consult};
    }
    // Every record the server received of the types, in order, until one
    // of type `last` (or the wait gives up).
    std::vector<console::testing::TReceivedRecord> RecordsUpTo(uint16_t last, std::set<uint16_t> types)
    {
        std::vector<console::testing::TReceivedRecord> out;
        // The set is a copy, so the final type can be added to it here and callers name just the
        // extra ones.
        types.insert(last);
        for (;;) {
            std::optional<console::testing::TReceivedRecord> r;
            if (!PumpUntil([&] { return (r = server.NextRecord(std::chrono::milliseconds(0))).has_value(); })) return out;
            if (!types.count(r->Header.RecordType)) continue;
            out.push_back(*r);
            if (r->Header.RecordType == last) return out;
        }
    }
    static int32_t Code(const console::testing::TReceivedRecord& r) { return Int(r.Bytes, 52); }
    // An attached item is a label and its data, each behind a 4-byte length: the label's length at
    // byte 76, the label from 80.
    static std::string Label(const std::string& packet) { return packet.substr(80, Int(packet, 76)); }
    static std::string Data(const std::string& packet)
    {
        // The data's length follows the label directly. With the 13 characters of "Revert Status"
        // it stands at 80 + 13 = 93 and the data starts at 97.
        const size_t at = 80 + static_cast<size_t>(Int(packet, 76));
        return packet.substr(at + 4, Int(packet, at));
    }
    // Nothing of the types reaches the server while the loop runs a while
    // after a marker request the test sends itself.
    bool NothingSentBefore(uint16_t markerCode)
    {
        int32_t invoke = 0;
        link->Agent().GenerateDigit("2001", 1, "1", 2, invoke);
        // Also the queued-call attach and accept of the retrieve.
        auto r = RecordsUpTo(common::crtCallControl, {kAttachData, kDeleteQueuedData, 94, 98});
        return r.size() == 1 && Code(r[0]) == markerCode;
    }
};

}  // namespace

// One action, three results by the call's status: 1 sends an answer, 3 sends a retrieve, and 2
// sends nothing since the call is already connected.
TEST_F(CallActionsTest, AnswerAnswersAnAlertingCallRetrievesAHeldOneAndLeavesAConnectedOne)
{
    TConsoleContext& ctx = form->Context();
    confirmCalls = false;
    TCallObject* call = CurrentCall(31);
    struct Case {
        int32_t status;
        int32_t code;  // -1: nothing sent
    };
    for (const Case c : {Case{1, kAnswer}, Case{3, kRetrieve}, Case{2, -1}}) {
        SCOPED_TRACE(c.status);
        call->CallStatus = c.status;
        // The server leaves these requests unanswered, so a slot from the round before would still
        // be filled. Both are freed by hand to let the next round start clean.
        ctx.G_InvokeIDs.Answer = ctx.G_InvokeIDs.Retrieve = 0;
        // Through the action, as the toolbar and the keys run it.
        QAction* answer = form->NamedAction("CallControlAnswerAction");
        // Triggering has no effect on a disabled action, so it is enabled by hand to reach the
        // code behind it for every status.
        answer->setEnabled(true);
        answer->trigger();
        if (c.code < 0) {
            EXPECT_TRUE(NothingSentBefore(20));
            continue;
        }
        auto r = NextCallControl(c.code);
        ASSERT_TRUE(r);
        EXPECT_EQ(Int(r->Bytes, 60), 31);
        EXPECT_EQ(common::GetFixedText(r->Bytes, 8, 41), "2001");
        EXPECT_EQ(r->Header.InvokeId, c.code == kAnswer ? ctx.G_InvokeIDs.Answer : ctx.G_InvokeIDs.Retrieve);
        // The id is also noted as ClearedCallID, for the answer and for the retrieve alike.
        EXPECT_EQ(ctx.G_InvokeIDs.ClearedCallID, 31);
    }
}

// Clear works on two kinds of call. A held entry lives in the service queue and is ended there by
// a record of type 302; a current call gets a call-control clear. The steps also cover the cases
// in which nothing may be sent.
TEST_F(CallActionsTest, ClearEndsAHeldEntryThroughTheServiceQueueAndClearsACurrentCall)
{
    TConsoleContext& ctx = form->Context();
    TCallObject* held = HeldCall(41);
    form->CallPanels().HeldBox().Select(0);
    // Without a service queue there is nowhere to end it.
    if (ctx.ServiceQueues) ctx.ServiceQueues->Clear();
    form->CallListsController().CallControlClearActionExecute();
    EXPECT_TRUE(NothingSentBefore(20));
    // The mark must not be set when no request went out, or the entry would count as ended while
    // it still waits.
    EXPECT_FALSE(held->EndedByConsole);
    if (!ctx.ServiceQueues) ctx.ServiceQueues = std::make_unique<TServiceQueueList>();
    auto* service = new TICDQueue;
    service->Reference = "SQ1";
    ctx.ServiceQueues->AddObject("SQ1", service);

    // No current call: the held list is used though it has no focus.
    form->CallListsController().CallControlClearActionExecute();
    auto r = RecordsUpTo(kDeleteQueuedData, {common::crtCallControl});
    // Exactly one record: the call-control type is collected too, so an extra clear of the call
    // itself would be seen here.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(common::GetFixedText(r[0].Bytes, 8, 10), "SQ1");
    EXPECT_EQ(Int(r[0].Bytes, 20), 41);
    EXPECT_TRUE(held->EndedByConsole);
    EXPECT_FALSE(held->MoveRequested);  // nothing is moved: the entry ends
    EXPECT_EQ(r[0].Header.InvokeId, ctx.G_InvokeIDs.DeleteQueuedData);

    // With a current call selected, it is cleared; the held party of a
    // consultation is marked to come back.
    auto [transfer, consult] = Consultation("2002", 1);
    consult->XFerPending = true;
    transfer->XFerPending = true;
    // A transfer on its way and not connected: nothing.
    form->CallListsController().CallControlClearActionExecute();
    // The held party loses its pending mark even though nothing is sent; only the request for the
    // consultation is held back.
    EXPECT_FALSE(transfer->XFerPending);
    EXPECT_TRUE(NothingSentBefore(20));
    EXPECT_FALSE(consult->EndedByConsole);

    // With the transfer connected the same action goes through, although the pending mark on the
    // consultation is still set.
    consult->XFerConnected = true;
    confirmCalls = false;
    form->CallListsController().CallControlClearActionExecute();
    auto clear = NextCallControl(kClear);
    ASSERT_TRUE(clear);
    EXPECT_EQ(Int(clear->Bytes, 60), 11);
    EXPECT_EQ(clear->Header.InvokeId, ctx.G_InvokeIDs.Clear);
    EXPECT_TRUE(consult->EndedByConsole);
    // The held party, call 10, is marked to be retrieved once the consultation, call 11, is gone.
    EXPECT_TRUE(transfer->AutoRetrieve);
}

// Runs five combinations of status, destination and settings through the same action. A direct
// transfer joins the two calls by one request; otherwise the consultation is cleared and the held
// call carries marks for how it goes on.
TEST_F(CallActionsTest, CompleteTransferJoinsOrClearsTheConsultationBySettingsAndState)
{
    TConsoleContext& ctx = form->Context();
    settings().ExternalAccessNo = "9";
    settings().ExternalSuffix = "#";
    ASSERT_NE(ctx.InternalDevices, nullptr);
    // Makes "2002" a known internal extension, which is what separates the internal cases from the
    // external number.
    ctx.InternalDevices->Add(std::make_unique<TInternalDevice>("2002"));
    struct Case {
        const char* name;
        std::string ddi;
        int32_t status;        // of the consultation
        bool recall;           // "Transfer Recall Processing"
        bool blfToService;     // "Send BLF calls to Service Queue"
        bool expectDirect;     // else the consultation is cleared
        // The dialled number is attached without the access digit and the suffix: "901632960#"
        // loses its leading 9 and the "#" and becomes "01632960". An internal number stays as it
        // is.
        std::string dialled;   // "Console_TransferToDialledNumber"; empty: nothing attached
    };
    const Case cases[] = {
        {"connected", "901632960#", 2, true, true, true, ""},
        {"no recall", "901632960#", 1, false, true, true, "01632960"},
        {"recall, external", "901632960#", 1, true, true, false, "01632960"},
        {"internal, not to the service queue", "2002", 1, true, false, true, "2002"},
        {"internal, to the service queue", "2002", 1, true, true, false, "2002"},
    };
    int32_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lists().GP_CLClearList(form->CallPanels().CurrentBox());
        settings().TransferRecallProcessing = c.recall;
        settings().SendBLFCallsToServiceQueue = c.blfToService;
        // Fresh ids for each round, 110 and 111, then 120 and 121. A late record of an earlier
        // round would show a wrong id instead of passing.
        id += 10;
        auto [held, consult] = Consultation(c.ddi, c.status, id);
        ctx.G_InvokeIDs.DirectTransfer = 0;
        confirmCalls = false;
        form->CallListsController().CallControlTransferActionExecute();
        // Collects the attached items together with the request that ends the action, so the last
        // record is the request and those before it are the data.
        auto r = RecordsUpTo(common::crtCallControl, {kAttachData});
        ASSERT_FALSE(r.empty());
        const auto& request = r.back();
        EXPECT_EQ(Code(request), c.expectDirect ? kDirectTransfer : kClear);
        EXPECT_EQ(Int(request.Bytes, 60), id + 1);
        EXPECT_TRUE(held->EndedByConsole);
        if (c.expectDirect) {
            EXPECT_EQ(Int(request.Bytes, 64), id);
            EXPECT_EQ(request.Header.InvokeId, ctx.G_InvokeIDs.DirectTransfer);
        } else {
            // The consultation was cleared, so the held call has to be brought back and sent on by
            // itself; these three marks carry that over to the time after the clear.
            EXPECT_TRUE(held->PerformBlindXFer);
            EXPECT_TRUE(held->OverridePresence);
            EXPECT_TRUE(held->AutoRetrieve);
        }
        std::map<std::string, std::string> attached;
        // Written as i + 1 < size to leave out the final request. The data belongs to the held
        // call, since that is the one that goes on to the destination.
        for (size_t i = 0; i + 1 < r.size(); ++i) {
            EXPECT_EQ(Int(r[i].Bytes, 60), id);  // on the held call
            attached[Label(r[i].Bytes)] = Data(r[i].Bytes);
        }
        if (c.dialled.empty()) {
            EXPECT_TRUE(attached.empty());
        } else {
            EXPECT_EQ(attached["Console_TransferToDialledNumber"], c.dialled);
            // The display number keeps the form in which it was dialled, with access digit and
            // suffix, unlike the number above.
            EXPECT_EQ(attached["Console_TransferToDisplayExt"], c.ddi);
            EXPECT_EQ(attached["Console_CallReason"], "Transfer");
        }
    }
}

// A refused direct transfer must free its slot, or the window would go on waiting for it, and must
// tell the operator.
TEST_F(CallActionsTest, ACompleteTransferRefusedByTheServerFreesItsSlotAndSaysSo)
{
    TConsoleContext& ctx = form->Context();
    Consultation("2002", 2);
    confirmCalls = false;
    form->CallListsController().CallControlTransferActionExecute();
    // Waits until the server has the request before the failure is pushed, so that the answer
    // cannot overtake it.
    auto r = NextCallControl(kDirectTransfer);
    ASSERT_TRUE(r);
    ASSERT_NE(ctx.G_InvokeIDs.DirectTransfer, 0u);
    std::string reply;
    common::AppendFailure(reply, static_cast<int32_t>(ctx.G_InvokeIDs.DirectTransfer), 0);
    server.Push(reply);
    EXPECT_TRUE(PumpUntil([&] { return ctx.G_InvokeIDs.DirectTransfer == 0; }));
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes.back().rfind(ctx.Texts.strUNABLE_TO_COMPLETE_CALL, 0), 0u) << boxes.back();
}

// Compares two actions on the same call. Call wants a dialled number and, with the box empty, does
// nothing; consult falls back on the call's own extension "2003" and skips the wait that Enter
// would start.
TEST_F(CallActionsTest, ConsultDialsTheSelectedCallsPartyAtOnceAndCallWithoutANumberDoesNothing)
{
    TCallObject* call = CurrentCall(51);
    call->CallForExt = "2003";
    confirmCalls = false;
    form->CallListsController().CallControlCallActionExecute();
    EXPECT_TRUE(NothingSentBefore(20));
    form->CallListsController().CallControlConsultActionExecute();
    auto r = NextCallControl(kConsult);
    ASSERT_TRUE(r);
    EXPECT_EQ(Int(r->Bytes, 60), 51);
    EXPECT_EQ(common::GetFixedText(r->Bytes, 76, 41), "2003");
    EXPECT_FALSE(form->Context().G_WaitForBlindXFer);
}

// Two sources for one action. With a held line the call comes from the held list; with none, from
// the selected park device. Both end in the same pair of records: a note with the reason for the
// return, then the accept of the call.
TEST_F(CallActionsTest, RetrieveTakesTheHeldCallOrTheOperatorsParkedCallBackFromTheServiceQueue)
{
    constexpr uint16_t kQueuedAttach = 94, kAccept = 98;
    TConsoleContext& ctx = form->Context();
    if (!ctx.ServiceQueues) ctx.ServiceQueues = std::make_unique<TServiceQueueList>();
    auto* service = new TICDQueue;
    service->Reference = "SQ1";
    ctx.ServiceQueues->AddObject("SQ1", service);
    // The attach is confirmed here because it comes first in the pair; the accept that follows is
    // left without an answer.
    server.OnRequest(kQueuedAttach, [](const console::testing::TReceivedRecord& r) {
        std::string out;
        common::AppendConfirmation(out, static_cast<int32_t>(r.Header.InvokeId));
        return std::vector<std::string>{out};
    });
    // What the server receives for one retrieve: the revert note, then the
    // accept of the call.
    auto retrieved = [&](int32_t id, const std::string& revert) {
        auto r = RecordsUpTo(kAccept, {kQueuedAttach});
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(Label(r[0].Bytes), "Revert Status");
        EXPECT_EQ(Data(r[0].Bytes), revert);
        EXPECT_EQ(common::GetFixedText(r[1].Bytes, 8, 10), "SQ1");
        EXPECT_EQ(Int(r[1].Bytes, 20), id);
        EXPECT_EQ(r[1].Header.InvokeId, ctx.G_InvokeIDs.RetrieveSQCall);
    };

    // The auto answer's way: the held line selected, the action run.
    TCallObject* held = HeldCall(61);
    held->RevertStatus = "No Answer";
    form->CallPanels().SelectHeldCallLine(0);
    form->GP_SetupToolButtonState();
    // Asked through the panel, the way an automatic answer would, before the action is run the
    // same way.
    ASSERT_TRUE(form->CallPanels().RetrieveActionEnabled());
    form->CallPanels().ExecuteRetrieveAction();
    retrieved(61, "No Answer");
    // The accept was not answered, so its slot is freed by hand before the second retrieve.
    ctx.G_InvokeIDs.RetrieveSQCall = 0;
    // The held list has to be empty for the park list to be considered.
    lists().GP_UpdateHeldCallDisplay(held, TCallLists::modeRemove);

    // No held lines: the park list; only a call this operator parked on a
    // working park device comes back.
    TInternalDevice device("3001");
    device.InService1 = device.InService2 = true;
    TCallObject parked(ctx.CallSequence);
    parked.IPCID = 62;
    TParkDevice park;
    park.Device = &device;
    park.ParkedCall = &parked;
    auto* item = new QListWidgetItem("3001", form->ParkedDevicesList);
    // The item stores a bare pointer to a local object, so it must be gone before that object is.
    // The test deletes it at the end for this reason.
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(&park)));
    form->ParkedDevicesList->setCurrentItem(item);
    // States 3 and 1 are refused although the device is in service. After the loop state 2 is
    // tried with one of the two service flags off. One marker afterwards covers all three
    // attempts.
    for (const int32_t state : {3, 1}) {
        park.State = state;
        form->CallListsController().CallControlRetrieveActionExecute();
    }
    device.InService2 = false;
    park.State = 2;
    form->CallListsController().CallControlRetrieveActionExecute();
    EXPECT_TRUE(NothingSentBefore(20));
    // State 2 and both service flags on: now the same call returns, with the park text as its
    // reason.
    device.InService2 = true;
    form->CallListsController().CallControlRetrieveActionExecute();
    retrieved(62, ctx.Texts.strFROM_PARK);
    delete item;
    park.Device = nullptr;
    park.ParkedCall = nullptr;
}

// Swapping needs the setting, a box without a status caption, and one connected and one held call.
// Each refused row breaks one of these conditions and keeps the others.
TEST_F(CallActionsTest, ToggleSwapsAConsultationsCallsOnlyWhenAvailableAndInState)
{
    TConsoleContext& ctx = form->Context();
    constexpr int32_t kAlternate = 11;
    auto [held, consult] = Consultation("2002", 2);
    confirmCalls = false;
    QAction* toggle = form->NamedAction("CallControlToggleAction");
    toggle->setVisible(false);  // the enabled check applies to a shown action only
    struct Case {
        const char* name;
        bool available;
        std::string box;
        int32_t heldStatus, consultStatus;
    };
    const Case refused[] = {
        {"not available", false, "", 3, 2},
        {"busy caption", true, ctx.Texts.strBUSY_CAPTION, 3, 2},
        {"do not disturb caption", true, ctx.Texts.strDO_NOT_DISTURB_CAPTION, 3, 2},
        {"both held", true, "", 3, 3},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        settings().ToggleCallAvailable = c.available;
        form->InternalDialingBox->setText(QString::fromStdString(c.box));
        // The statuses are written anew for each row, so a row does not depend on what the one
        // before left.
        held->CallStatus = c.heldStatus;
        consult->CallStatus = c.consultStatus;
        form->CallListsController().CallControlToggleActionExecute();
        EXPECT_TRUE(NothingSentBefore(20));
    }
    // Either way round: the connected call first, then the held one.
    settings().ToggleCallAvailable = true;
    form->InternalDialingBox->clear();
    for (const bool swapped : {false, true}) {
        held->CallStatus = swapped ? 2 : 3;
        consult->CallStatus = swapped ? 3 : 2;
        form->CallListsController().CallControlToggleActionExecute();
        auto r = NextCallControl(kAlternate);
        ASSERT_TRUE(r);
        // The order in the request matters: the connected call stands at byte 60 and the held one
        // at 64. With the calls 10 and 11 that is 11, 10 at first and 10, 11 after the swap.
        EXPECT_EQ(Int(r->Bytes, 60), swapped ? 10 : 11);
        EXPECT_EQ(Int(r->Bytes, 64), swapped ? 11 : 10);
        EXPECT_EQ(r->Header.InvokeId, ctx.G_InvokeIDs.Alternate);
        EXPECT_TRUE(held->Toggling && consult->Toggling);
    }
}

// Without a consultation the action warns and switches itself off; with one it sends both calls in
// one request and does the same to itself. The counts at the end show that neither a second
// request nor a second box follows.
TEST_F(CallActionsTest, ConferenceJoinsTheConsultationAndWithoutOneSaysSoOnce)
{
    TConsoleContext& ctx = form->Context();
    constexpr int32_t kConference = 10;
    QAction* conference = form->NamedAction("CallControlConferenceAction");
    conference->setEnabled(true);
    form->CallListsController().CallControlConferenceActionExecute();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], ctx.Texts.strUNABLE_TO_CONFERENCE_CALL);
    EXPECT_EQ(kinds[0], TBoxKind::bkWarning);
    EXPECT_FALSE(conference->isEnabled());
    EXPECT_TRUE(NothingSentBefore(20));

    auto [held, consult] = Consultation("2002", 2);
    // Both calls carry the conference mark beforehand, to show that joining them removes it from
    // both.
    held->ConferenceXFer = consult->ConferenceXFer = true;
    confirmCalls = false;
    conference->setEnabled(true);
    form->CallListsController().CallControlConferenceActionExecute();
    auto r = NextCallControl(kConference);
    ASSERT_TRUE(r);
    // The selected consultation, 11, comes first and the held call, 10, second.
    EXPECT_EQ(Int(r->Bytes, 60), 11);
    EXPECT_EQ(Int(r->Bytes, 64), 10);
    EXPECT_EQ(r->Header.InvokeId, ctx.G_InvokeIDs.Conference);
    EXPECT_FALSE(held->ConferenceXFer || consult->ConferenceXFer);
    EXPECT_FALSE(conference->isEnabled());
    EXPECT_TRUE(NothingSentBefore(20));
    EXPECT_EQ(boxes.size(), 1u);
}

// A call with a move on its way is left alone: MoveRequested blocks the request, and the same call
// goes through once the mark is gone.
TEST_F(CallActionsTest, RecordAsksForTheSelectedCallUnlessItIsBeingMoved)
{
    constexpr int32_t kRecord = 15;
    TCallObject* call = CurrentCall(71);
    call->MoveRequested = true;
    confirmCalls = false;
    form->CallListsController().CallControlRecordActionExecute();
    EXPECT_TRUE(NothingSentBefore(20));
    call->MoveRequested = false;
    form->CallListsController().CallControlRecordActionExecute();
    auto r = NextCallControl(kRecord);
    ASSERT_TRUE(r);
    EXPECT_EQ(Int(r->Bytes, 60), 71);
    EXPECT_EQ(Int(r->Bytes, 56), 0);
    // The request names the extension the link is logged on with, taken from its own properties
    // and not from the settings.
    EXPECT_EQ(common::GetFixedText(r->Bytes, 8, 41), link->Agent().Properties().Extension);
    EXPECT_EQ(r->Header.InvokeId, form->Context().G_InvokeIDs.Record);
}

// The recording service going up or down renews the Record action at once,
// without waiting for the next selection or call change.
TEST_F(CallActionsTest, TheRecordingServicesStateRenewsTheRecordAction)
{
    QAction* record = form->CallControlRecordAction;
    CurrentCall(72);
    // Brings the action up to date with call 72 selected, so that the service being down is what
    // keeps it off.
    form->GP_SetupToolButtonState();
    ASSERT_FALSE(record->isEnabled());
    // No recount is called after this on purpose: the change of state has to renew the action by
    // itself.
    form->LocalEnvironment()->SetRecordServiceState(true);
    EXPECT_TRUE(record->isEnabled());
    form->LocalEnvironment()->SetRecordServiceState(false);
    EXPECT_FALSE(record->isEnabled());
}

// A confirmed recording keeps the Record action disabled and flashing
// while its call is selected and connected, through every recount of the
// call actions; a refused one says so. The server information request of
// the logon has its slot, which a refusal frees without a box.
TEST_F(CallActionsTest, ARecordedCallFlashesTheRecordActionWhileSelectedAndConnected)
{
    TConsoleContext& ctx = form->Context();
    TAppTimer& timer = *ctx.G_AppTimer;
    QAction* record = form->CallControlRecordAction;
    // Written to the field directly, unlike the setter in the test above, so the recount below is
    // needed to enable the action.
    form->LocalEnvironment()->RecordServiceUp = true;
    TCallObject* call = CurrentCall(71);
    form->GP_SetupToolButtonState();
    ASSERT_TRUE(record->isEnabled());
    record->trigger();
    // The confirmation frees the slot and starts the flashing; both are awaited so the checks
    // below see the finished state.
    ASSERT_TRUE(PumpUntil([&] { return ctx.G_InvokeIDs.Record == 0 && timer.IsOn(TAppTimer::kRecordFlash); }));
    EXPECT_FALSE(record->isEnabled());
    auto* line = dynamic_cast<TCallDisplayObject*>(form->CallPanels().CurrentBox().Line(0));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->Recording);
    // A recount (any selection or call change) keeps it so.
    form->GP_SetupToolButtonState();
    EXPECT_FALSE(record->isEnabled());
    EXPECT_TRUE(timer.IsOn(TAppTimer::kRecordFlash));
    // Held: the flashing stops and the button is still again.
    call->CallStatus = 3;
    form->GP_SetupToolButtonState();
    EXPECT_FALSE(timer.IsOn(TAppTimer::kRecordFlash));
    EXPECT_EQ(form->RecordActionImage, 12);

    // Refused: the box says so while the call is there.
    call->CallStatus = 2;
    confirmCalls = false;
    form->CallListsController().CallControlRecordActionExecute();
    ASSERT_TRUE(NextCallControl(15));
    ASSERT_NE(ctx.G_InvokeIDs.Record, 0u);
    std::string refusal;
    common::AppendFailure(refusal, static_cast<int32_t>(ctx.G_InvokeIDs.Record), 3);
    server.Push(refusal);
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes.back().rfind(ctx.Texts.strUNABLE_TO_RECORD_CALL, 0), 0u) << boxes.back();
    EXPECT_EQ(ctx.G_InvokeIDs.Record, 0u);

    // The logon asked for the server information; a refusal only frees the
    // slot.
    const uint32_t information = ctx.G_InvokeIDs.ServerInformation;
    // If the slot were already 0, the refusal would match nothing and the wait below would end at
    // once without proving anything.
    ASSERT_NE(information, 0u);
    const size_t shown = boxes.size();
    std::string refused;
    common::AppendFailure(refused, static_cast<int32_t>(information), 3);
    server.Push(refused);
    ASSERT_TRUE(PumpUntil([&] { return ctx.G_InvokeIDs.ServerInformation == 0; }));
    // A box could still be on its way after the slot is free, so events run for a few more rounds
    // before the number of boxes is compared.
    for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(boxes.size(), shown);
}

namespace {

// The actions that read the directory's selected entry.
class DirectoryActionsTest : public CallActionsTest {
protected:
    void SetUp() override
    {
        CallActionsTest::SetUp();
        if (HasFatalFailure()) return;
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // An internal contact with the number, selected in the internal pane.
    void SelectEntry(const std::string& ref, const std::string& number)
    {
        TDirectory& dir = form->DirectoryPanels()->Directory();
        dir.Contacts->AddContact(std::make_unique<TContactDetails>(dir, ref));
        TContactDetails* details = dir.Contacts->FindContact(ref);
        details->Repository->ContactType = 1;
        dir.Contacts->AddContactNumber({ref + "N", ref, 1, number, ""});
        dir.CreateDisplayObjects(nullptr, details->Repository.get(), true);
        TDirectoryPanel& pane = form->DirectoryPanels()->Internal();
        // Picks the row by its number, so sorting and other entries do not matter. The checks
        // below ask the window for its selected entry, which is what the actions read, and test it
        // for null before its number is used.
        for (int row = 0; row < pane.Model->rowCount(); ++row)
            if (pane.Model->Row(row)->Number == number)
                pane.View->selectionModel()->select(pane.Model->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ASSERT_NE(form->GP_SelectedDisplayObject(), nullptr);
        ASSERT_EQ(form->GP_SelectedDisplayObject()->Number, number);
    }
};

}  // namespace

// Three calls have the entry's number. The held one, 81, is passed over, 82 is cleared, and 83 is
// left alone even though it matches too.
TEST_F(DirectoryActionsTest, BusyLampClearClearsOnlyTheFirstCallToTheEntrysNumber)
{
    confirmCalls = false;
    TCallObject* held = CurrentCall(81);
    held->CallStatus = 3;
    held->DDI = "2005";
    TCallObject* first = CurrentCall(82);
    // The blanks around the number must not keep it from matching "2005".
    first->DDI = " 2005 ";
    TCallObject* second = CurrentCall(83);
    second->CallStatus = 1;
    second->DDI = "2005";
    SelectEntry("B1", "2005");
    // Only with the focus on a directory pane.
    form->CurrentCallList->setFocus();
    form->CallListsController().BLFClearActionExecute();
    EXPECT_TRUE(NothingSentBefore(20));
    form->InternalDirectoryListView->setFocus();
    form->CallListsController().BLFClearActionExecute();
    auto r = NextCallControl(kClear);
    ASSERT_TRUE(r);
    EXPECT_EQ(Int(r->Bytes, 60), 82);
    // Unlike the clear action, this one does not mark the call as ended by the console.
    EXPECT_FALSE(first->EndedByConsole);
    EXPECT_TRUE(NothingSentBefore(20));
}

// The extension a call is held for comes from the selected directory entry when there is one, here
// "2008", and otherwise from the call's own "2007".
TEST_F(DirectoryActionsTest, HoldIsForTheSelectedEntryElseForTheCallsOwnParty)
{
    constexpr uint16_t kMove = 121;
    TConsoleContext& ctx = form->Context();
    if (!ctx.ServiceQueues) ctx.ServiceQueues = std::make_unique<TServiceQueueList>();
    auto* service = new TICDQueue;
    service->Reference = "SQ1";
    ctx.ServiceQueues->AddObject("SQ1", service);
    // The attached data is confirmed so that the hold can go on to the move, record type 121,
    // which ends the exchange.
    server.OnRequest(kAttachData, [](const console::testing::TReceivedRecord& r) {
        std::string out;
        common::AppendConfirmation(out, static_cast<int32_t>(r.Header.InvokeId));
        return std::vector<std::string>{out};
    });
    // Gathers the attached items up to the move and returns the extension among them. Looking up a
    // label that was not attached gives an empty text, so a missing item fails the comparison.
    auto heldFor = [&]() {
        std::map<std::string, std::string> attached;
        auto r = RecordsUpTo(kMove, {kAttachData});
        for (const auto& record : r)
            if (record.Header.RecordType == kAttachData) attached[Label(record.Bytes)] = Data(record.Bytes);
        EXPECT_FALSE(r.empty() || r.back().Header.RecordType != kMove);
        return attached["Console_CallForExt"];
    };
    TCallObject* call = CurrentCall(91);
    call->CallForExt = "2007";
    form->CallListsController().CallControlHoldActionExecute();
    EXPECT_EQ(heldFor(), "2007");

    lists().GP_CLClearList(form->CallPanels().CurrentBox());
    // The first move was not answered; its slot is freed so that the second hold is not taken for
    // one still under way.
    ctx.G_InvokeIDs.MoveCall = 0;
    CurrentCall(92)->CallForExt = "2007";
    SelectEntry("H1", "2008");
    form->CallListsController().CallControlHoldActionExecute();
    EXPECT_EQ(heldFor(), "2008");
}

// The number is cleaned and completed before it is sent: "01632 960777" loses its blank and gains
// the "#" suffix, giving "01632960777#".
TEST_F(CallActionsTest, StartConferenceAddsTheDialledNumberWithTheExternalSuffix)
{
    TConsoleContext& ctx = form->Context();
    constexpr int32_t kConferenceTransfer = 17;
    settings().ExternalSuffix = "#";
    TCallObject* call = CurrentCall(95);
    QAction* start = form->NamedAction("CallControlStartConferenceAction");
    // Nothing to dial: nothing sent.
    form->CallListsController().CallControlStartConferenceActionExecute();
    EXPECT_TRUE(NothingSentBefore(20));

    start->setEnabled(true);
    form->InternalDialingBox->setText("01632 960777");
    confirmCalls = false;
    form->CallListsController().CallControlStartConferenceActionExecute();
    auto r = NextCallControl(kConferenceTransfer);
    ASSERT_TRUE(r);
    EXPECT_EQ(Int(r->Bytes, 60), 95);
    EXPECT_EQ(common::GetFixedText(r->Bytes, 76, 41), "01632960777#");
    EXPECT_EQ(r->Header.InvokeId, ctx.G_InvokeIDs.ConferenceTransfer);
    EXPECT_TRUE(call->ConferenceXFer);
    // The call is marked to come back by itself, as with a consultation, and the action stays off
    // while the request is out.
    EXPECT_TRUE(call->AutoRetrieve);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());
    // Refused by the server: said while the call is listed.
    std::string reply;
    common::AppendFailure(reply, static_cast<int32_t>(ctx.G_InvokeIDs.ConferenceTransfer), 0);
    server.Push(reply);
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes.back().rfind(ctx.Texts.strUNABLE_TO_START_CONFERENCE, 0), 0u) << boxes.back();
    // The refusal frees the slot as well as showing the box, so another attempt is possible.
    EXPECT_EQ(ctx.G_InvokeIDs.ConferenceTransfer, 0u);
}

// With two current calls it is not clear which one is meant and nothing is sent. When call 97 is
// removed, 96 goes to the prefix and its extension joined: "*8" and "2006" give "*82006".
TEST_F(CallActionsTest, TransferToVoicemailGoesWithTheOnlyCallToThePrefixedExtension)
{
    constexpr int32_t kBlindTransfer = 9;
    settings().VoicemailPrefix = "*8";
    TCallObject* first = CurrentCall(96);
    first->CallForExt = "2006";
    TCallObject* second = CurrentCall(97);
    confirmCalls = false;
    form->CallListsController().CallControlTransferToVoicemailActionExecute();
    EXPECT_TRUE(NothingSentBefore(20));
    lists().GP_UpdateCallDisplay(second, TCallLists::modeRemove, form->CallPanels().CurrentBox());
    form->CallListsController().CallControlTransferToVoicemailActionExecute();
    auto r = NextCallControl(kBlindTransfer);
    ASSERT_TRUE(r);
    EXPECT_EQ(Int(r->Bytes, 60), 96);
    EXPECT_EQ(common::GetFixedText(r->Bytes, 76, 41), "*82006");
}

// The notes typed in the dialog travel as attached data ahead of the move. With no CallForExt on
// the call, its DDI "2009" is sent as the extension it is held for.
TEST_F(CallActionsTest, HoldWithNotesHoldsTheCallWithTheNotesEntered)
{
    constexpr uint16_t kMove = 121;
    TConsoleContext& ctx = form->Context();
    if (!ctx.ServiceQueues) ctx.ServiceQueues = std::make_unique<TServiceQueueList>();
    auto* service = new TICDQueue;
    service->Reference = "SQ1";
    ctx.ServiceQueues->AddObject("SQ1", service);
    server.OnRequest(kAttachData, [](const console::testing::TReceivedRecord& r) {
        std::string out;
        common::AppendConfirmation(out, static_cast<int32_t>(r.Header.InvokeId));
        return std::vector<std::string>{out};
    });
    TCallObject* call = CurrentCall(98);
    call->DDI = "2009";
    // The dialog is answered once it shows.
    QTimer poll;
    // The timer looks every 20 ms and does nothing until the dialog is visible, so the moment at
    // which it opens does not matter. With the form as context, the connection ends when the
    // window does.
    QObject::connect(&poll, &QTimer::timeout, form.get(), [&] {
        if (!form->HoldForm->isVisible()) return;
        form->HoldForm->HeldNotes->setPlainText("back at three");
        form->HoldForm->accept();
    });
    poll.start(20);
    form->CallListsController().CallControlHoldWithNotesActionExecute();
    auto r = RecordsUpTo(kMove, {kAttachData});
    std::map<std::string, std::string> attached;
    for (const auto& record : r)
        if (record.Header.RecordType == kAttachData) attached[Label(record.Bytes)] = Data(record.Bytes);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().Header.RecordType, kMove);
    EXPECT_EQ(attached["Console_HeldNotes"], "back at three");
    EXPECT_EQ(attached["Console_CallForExt"], "2009");
}

// Notes are compared without regard to case. "CALL BACK" against "Call back" is no change, so the
// old text stays and nothing is sent; a real change is stored on the call and attached to it in
// the service queue.
TEST_F(CallActionsTest, HoldDetailsKeepsChangedNotesAndAttachesThemToTheQueuedCall)
{
    constexpr uint16_t kQueuedAttach = 94;
    TConsoleContext& ctx = form->Context();
    if (!ctx.ServiceQueues) ctx.ServiceQueues = std::make_unique<TServiceQueueList>();
    auto* service = new TICDQueue;
    service->Reference = "SQ1";
    ctx.ServiceQueues->AddObject("SQ1", service);
    server.OnRequest(kQueuedAttach, [](const console::testing::TReceivedRecord& r) {
        std::string out;
        common::AppendConfirmation(out, static_cast<int32_t>(r.Header.InvokeId));
        return std::vector<std::string>{out};
    });
    TCallObject* call = HeldCall(99);
    call->HeldNotes = "Call back";
    form->CallPanels().HeldBox().Select(0);
    // Read by the timer at the moment it answers, so one timer serves both rounds with different
    // texts.
    std::string typed;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, form.get(), [&] {
        if (!form->HoldForm->isVisible()) return;
        form->HoldForm->HeldNotes->setPlainText(QString::fromStdString(typed));
        form->HoldForm->accept();
    });
    poll.start(20);
    // Only the case differs: nothing is sent.
    typed = "CALL BACK";
    form->CallListsController().HoldDetailsActionExecute();
    EXPECT_EQ(call->HeldNotes, "Call back");
    EXPECT_TRUE(NothingSentBefore(20));

    typed = "Call back after four";
    form->CallListsController().HoldDetailsActionExecute();
    EXPECT_EQ(call->HeldNotes, "Call back after four");
    // The notes go out as type 94, the attach for a queued call, and not type 100, because a held
    // call waits in the service queue. The queue's reference at byte 8 says where.
    auto r = RecordsUpTo(kQueuedAttach, {});
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().Header.RecordType, kQueuedAttach);
    EXPECT_EQ(Label(r.back().Bytes), "Console_HeldNotes");
    EXPECT_EQ(Data(r.back().Bytes), "Call back after four");
    EXPECT_EQ(common::GetFixedText(r.back().Bytes, 8, 10), "SQ1");
}

// The call has no number to go to at first and is left alone. Once XFerToDisplayNo is set it is
// sent there directly, without the wait that Enter in the dialling box starts.
TEST_F(CallActionsTest, BlindTransferSendsTheSelectedCallToItsPartyThroughTheWindowsMessage)
{
    constexpr int32_t kBlindTransfer = 9;
    TCallObject* call = CurrentCall(101);
    confirmCalls = false;
    // No number known: nothing.
    form->CallListsController().BlindTransferActionExecute();
    EXPECT_TRUE(NothingSentBefore(20));
    call->XFerToDisplayNo = "2010";
    form->CallListsController().BlindTransferActionExecute();
    auto r = NextCallControl(kBlindTransfer);
    ASSERT_TRUE(r);
    EXPECT_EQ(Int(r->Bytes, 60), 101);
    EXPECT_EQ(common::GetFixedText(r->Bytes, 76, 41), "2010");
    EXPECT_FALSE(form->Context().G_WaitForBlindXFer);
}

// Draws the window with one held call and a consultation and checks the picture itself: the lines
// have text and the toolbar buttons show their captions. The calls have the ids 120, 121 and 122.
TEST_F(CallActionsTest, ScreenshotOfTheCallControlToolbarDuringAConsultationAndAHeldCall)
{
    HeldCall(120)->CallForName = "Reception";
    auto [held, consult] = Consultation("2002", 2, 121);
    consult->EnquiryCall = true;
    held->CLI = "01632960001";
    // The caller's number was set after the line was made, so the line is updated before it is
    // drawn.
    lists().GP_UpdateCallDisplay(held, TCallLists::modeUpdate, form->CallPanels().CurrentBox());
    SelectCurrent(consult);
    form->resize(1024, 700);
    form->show();
    form->CallControlActionToolBar->setVisible(true);
    form->GP_SetupToolButtonState();
    // Lets the pending layout and paint events run, so the positions read below match the picture.
    QApplication::processEvents();
    // The consultation offers its completion in the current calls' menu.
    EXPECT_TRUE(form->CurrentCallList->actions().contains(form->NamedAction("CallControlTransferAction")));
    EXPECT_TRUE(form->NamedAction("CallControlTransferAction")->isEnabled());
    using namespace console::testing;
    const QImage shot = Shot(*form, "main-window-call-control.png");
    // Both calls' lines are drawn, the consultation selected; each of the
    // toolbar's buttons shows its caption, enabled as its action is.
    QListWidget* current = form->CurrentCallList;
    ASSERT_EQ(current->count(), 2);
    for (int row = 0; row < 2; ++row) {
        // The list gives a row's rectangle relative to its viewport, while the picture covers the
        // whole form, so the rectangle is moved by the viewport's place in the form.
        const QRect line = current->visualItemRect(current->item(row)).translated(current->viewport()->mapTo(form.get(), QPoint(0, 0)));
        EXPECT_GT(InkIn(shot, line, current->palette().color(QPalette::Text), 60), 40) << row;
    }
    int buttons = 0;
    for (QAction* action : form->CallControlActionToolBar->actions()) {
        auto* button = qobject_cast<QToolButton*>(form->CallControlActionToolBar->widgetForAction(action));
        // Leaves out separators and other entries without a tool button, buttons that do not fit
        // and are hidden, and those without a caption.
        if (!button || !button->isVisible() || button->text().isEmpty()) continue;
        ++buttons;
        EXPECT_EQ(button->isEnabled(), action->isEnabled()) << Plain(button->text());
        EXPECT_TRUE(Draws(*form, shot, Plain(button->text()))) << Plain(button->text());
    }
    // If every entry were skipped the loop would pass without checking anything, so at least one
    // button must have been looked at.
    EXPECT_GE(buttons, 1);
}
