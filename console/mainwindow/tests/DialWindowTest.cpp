// The dial processing as the main window binds it, against a fake server on
// loopback: the auto-dial timer and the end of the consult-transfer wait dial
// through the window, the server's answers free the dial slots through the
// window's request answers, and logging out or closing is refused while
// calls are in the lists.
#include "console/link/testing/TFakeServer.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TKeyCommands.h"
#include "console/mainwindow/TQtSoundPlayer.h"
#include "console/model/TQueuesList.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TCallDisplayObject.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/model/TAppTimer.h"
#include "console/model/TCallObject.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TRegistryObject.h"

#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/XMLMessageRecords.h"

#include <QApplication>
#include <QMediaDevices>
#include <QAudioDevice>
#include <QKeyEvent>
#include <QTest>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QToolBar>
#include <QAction>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace console;

namespace {

constexpr int32_t kMakeCall = 5, kConsult = 8;

bool PumpFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 30000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class TRecordingPlayer : public ISoundPlayer {
public:
    explicit TRecordingPlayer(std::vector<std::string>& played) : played_(played) {}
    void Play(const std::string& file) override { played_.push_back(std::filesystem::path(file).filename().string()); }

private:
    std::vector<std::string>& played_;
};

int32_t Int(const std::string& record, size_t offset) { return static_cast<int32_t>(common::GetUInt32(record, offset)); }

class DialWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("console_dial_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        server.OnRequest(common::crtClientLogon, [](const console::testing::TReceivedRecord& request) {
            common::TAgentLogonRecord record;
            record.Header = {common::artAgentLogon, common::rscData, request.Header.InvokeId};
            record.AgentReference = "AGT1";
            record.DeviceNumber = "2001";
            std::string out;
            common::AppendAgentLogonRecord(out, record);
            return std::vector<std::string>{out};
        });
        server.OnRequest(common::crtCallControl, [this](const console::testing::TReceivedRecord& request) {
            std::string out;
            if (confirmCalls) common::AppendConfirmation(out, static_cast<int32_t>(request.Header.InvokeId));
            return out.empty() ? std::vector<std::string>{} : std::vector<std::string>{out};
        });
        TConsoleFormOptions options;
        options.RegistryFile = (dir_ / "registry.reg").string();
        options.LanguageFile = (dir_ / "cremula.sib").string();
        options.ServerLinkFactory = [this] {
            auto made = std::make_unique<TAgentServerLink>();
            link = made.get();
            return made;
        };
        options.Answerer = [this](const TPromptRequest& r) {
            boxes.push_back(r.Text);
            return int(mrYes);
        };
        options.HelpFolder = (dir_ / "HELP").string();
        options.OpenHelpPage = [this](const std::string& file) {
            helpPages.push_back(std::filesystem::path(file).filename().string());
            return true;
        };
        options.SoundPlayerFactory = [this] { return std::make_unique<TRecordingPlayer>(played); };
        form = std::make_unique<TConsoleForm>(loop_, std::move(options));
        ASSERT_EQ(form->StartResult(), 0);
        ASSERT_NE(form->ConsoleRoutines(), nullptr);
        ASSERT_EQ(link->ICDConnect(ctAddress, "127.0.0.1", server.Port()), 0);
        ASSERT_TRUE(PumpFor([&] { return link->Connected(); }));
        int32_t invoke = 0;
        ASSERT_EQ(link->Agent().ConsoleAgentLogin("demo1", "pw", 1, "", "2001", 0, invoke), 0);
        ASSERT_TRUE(PumpFor([&] { return link->LoggedIn(); }));
        settings().UserExt = "2001";
        settings().ServerBasedCallControl = true;
        settings().UseExternalAccessDigit = false;
    }
    void TearDown() override
    {
        form->CloseWithoutAsking = true;
        form.reset();
        std::filesystem::remove_all(dir_);
    }

    TRegistryObject& settings() { return *form->Context().G_Operator_Registry; }
    TCallLists& lists() { return form->CallPanels().Lists(); }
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
            PumpFor([&] {
                r = server.NextRecordOf(common::crtCallControl, std::chrono::milliseconds(0));
                return r.has_value();
            });
            if (!r || Int(r->Bytes, 52) == code) return r;
        }
    }

    std::filesystem::path dir_;
    TQtMessageLoop loop_;
    console::testing::TFakeServer server;
    bool confirmCalls = true;
    TAgentServerLink* link = nullptr;
    std::vector<std::string> boxes;
    std::vector<std::string> helpPages;
    std::vector<std::string> played;
    std::unique_ptr<TConsoleForm> form;
};

}  // namespace

TEST_F(DialWindowTest, TheAutoDialTimerDialsTheBoxAndTheAnswerFreesTheSlot)
{
    TConsoleContext& ctx = form->Context();
    form->InternalDialingBox->setText("2002");
    // Not while a dial is running.
    ctx.G_ProcessingDialKey = true;
    form->ExecDialTimer();
    ctx.G_ProcessingDialKey = false;
    EXPECT_EQ(ctx.G_InvokeIDs.MakeCall, 0u);

    confirmCalls = false;
    form->ExecDialTimer();
    auto made = NextCallControl(kMakeCall);
    ASSERT_TRUE(made);
    EXPECT_EQ(common::GetFixedText(made->Bytes, 76, 41), "2002");
    EXPECT_EQ(made->Header.InvokeId, ctx.G_InvokeIDs.MakeCall);
    EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());

    // The server's answer comes back through the window's request answers.
    std::string reply;
    common::AppendConfirmation(reply, static_cast<int32_t>(ctx.G_InvokeIDs.MakeCall));
    server.Push(reply);
    EXPECT_TRUE(PumpFor([&] { return ctx.G_InvokeIDs.MakeCall == 0; }));
}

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
    EXPECT_TRUE(PumpFor([&] { return ctx.G_InvokeIDs.Page == 0; }));
    EXPECT_EQ(ctx.G_InvokeIDs.LastPageRef, "TX9");

    routines.GP_GroupPickUpCall("2005", 61);
    ASSERT_NE(ctx.G_InvokeIDs.GroupPickup, 0u);
    reply.clear();
    common::AppendFailure(reply, static_cast<int32_t>(ctx.G_InvokeIDs.GroupPickup), 7);
    server.Push(reply);
    EXPECT_TRUE(PumpFor([&] { return ctx.G_InvokeIDs.GroupPickup == 0 && !boxes.empty(); }));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().rfind(ctx.Texts.strUNABLE_TO_GROUPPICKUP_CALL, 0), 0u) << boxes.back();
}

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
    ASSERT_TRUE(PumpFor([&] { return retract->isEnabled(); }));

    retract->trigger();
    std::optional<console::testing::TReceivedRecord> recall;
    PumpFor([&] {
        recall = server.NextRecordOf(common::xrtRecallMessage, std::chrono::milliseconds(0));
        return recall.has_value();
    });
    ASSERT_TRUE(recall);
    EXPECT_EQ(common::GetFixedText(recall->Bytes, 8, 256), "TX9");
    EXPECT_EQ(recall->Header.InvokeId, ctx.G_InvokeIDs.RecallPage);

    const bool before = settings().DisplayCampedOnCalls;
    form->DisplayCamponCallsAction->trigger();
    EXPECT_NE(settings().DisplayCampedOnCalls, before);
    EXPECT_EQ(settings().DisplayCampedOnCalls, form->DisplayCamponCallsAction->isChecked());
}

TEST_F(DialWindowTest, EnterOnACallConsultsWhenTheTimersWaitEnds)
{
    TConsoleContext& ctx = form->Context();
    TCallObject* call = CurrentCall(61);
    // Enter with a number: the wait starts; the window's timer ends it with
    // the consultation transfer, through the window's dial action.
    form->ConsoleRoutines()->DialKeys.ProcessDialKey(nullptr, kKeyEnter, 0, false, false, false, "2002");
    EXPECT_TRUE(ctx.G_WaitForBlindXFer);
    auto consult = NextCallControl(kConsult);
    ASSERT_TRUE(consult);
    EXPECT_EQ(Int(consult->Bytes, 60), 61);
    EXPECT_EQ(common::GetFixedText(consult->Bytes, 76, 41), "2002");
    EXPECT_TRUE(PumpFor([&] { return !ctx.G_WaitForBlindXFer && ctx.G_InvokeIDs.ConsultationTransfer == 0; }));
    EXPECT_EQ(call->XFerToDialledNo, "2002");
}

TEST_F(DialWindowTest, LogoutAndExitAreRefusedWhileCallsAreListed)
{
    TConsoleContext& ctx = form->Context();
    const TStringConstants& t = ctx.Texts;
    HeldCall(71);
    form->FileLogoutAction->trigger();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), t.strMSG_CANNOT_LOGOUT_WITH_HELD_CALLS);
    EXPECT_EQ(ctx.G_InvokeIDs.Logout, 0u);
    form->CloseWithoutAsking = false;
    EXPECT_FALSE(form->close());
    EXPECT_EQ(boxes.back(), t.strMSG_CANNOT_EXIT_WITH_HELD_CALLS);

    // With the right to leave held calls, only current calls refuse.
    form->LocalEnvironment()->LogoutOutOfHours = true;
    CurrentCall(72);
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
    EXPECT_NE(ctx.G_InvokeIDs.Logout, 0u);
}

TEST_F(DialWindowTest, TheSelectedCallSetsTheCallControlActions)
{
    auto enabled = [&](const char* name) {
        QAction* a = form->NamedAction(name);
        return a && a->isEnabled();
    };
    TCallObject* call = CurrentCall(81);
    call->CallCategory = 3;  // inbound: its party is the caller
    call->CLI = "01632960001";
    form->CurrentCallList->clearSelection();
    form->CurrentCallList->setCurrentRow(0);
    EXPECT_TRUE(enabled("CallControlHoldAction"));
    EXPECT_TRUE(enabled("CallControlClearAction"));
    EXPECT_TRUE(enabled("ContactsPropertiesAction"));
    EXPECT_FALSE(enabled("CallControlAnswerAction"));

    // Alerting now: answer only; no selection: no call action.
    call->CallStatus = 1;
    form->GP_SetupToolButtonState();
    EXPECT_TRUE(enabled("CallControlAnswerAction"));
    EXPECT_FALSE(enabled("CallControlHoldAction"));
    form->CurrentCallList->clearSelection();
    EXPECT_FALSE(enabled("CallControlAnswerAction"));
    EXPECT_FALSE(enabled("CallControlClearAction"));
}

TEST_F(DialWindowTest, TheParkButtonSwapsWithThePersonalPark)
{
    QAction* personal = form->NamedAction("PersonalCallParkAction");
    ASSERT_NE(personal, nullptr);
    auto& bar = *form->CallControlActionToolBar;
    const int place = bar.actions().indexOf(form->CallControlParkAction);
    ASSERT_GE(place, 0);
    // Without call parking nothing moves.
    settings().AllowCallParking = false;
    form->GP_SetupCallParkType(true);
    EXPECT_EQ(bar.actions().indexOf(form->CallControlParkAction), place);

    settings().AllowCallParking = true;
    form->GP_SetupCallParkType(true);
    EXPECT_EQ(bar.actions().indexOf(personal), place);
    EXPECT_FALSE(bar.actions().contains(form->CallControlParkAction));
    form->GP_SetupCallParkType(true);
    EXPECT_EQ(bar.actions().count(personal), 1);
    form->GP_SetupCallParkType(false);
    EXPECT_EQ(bar.actions().indexOf(form->CallControlParkAction), place);
    EXPECT_FALSE(bar.actions().contains(personal));
}

TEST_F(DialWindowTest, TheContactTogglesFollowTheLogon)
{
    QAction* toggle = form->NamedAction("INTToggleContactsAction");
    ASSERT_NE(toggle, nullptr);
    settings().InternalSearchColumns.FilterSearchOn = true;
    form->GP_SetFilterButtonStates();
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->toolTip().toStdString(), form->Context().Texts.strALL_SEARCH_TEXT);
    // The call-filter toggles wait for the directory groups.
    EXPECT_FALSE(form->NamedAction("INTToggleCallFilterAction")->isEnabled());
}

TEST(KeyNames, KeysShiftsAndActionTypesAsTheLogShowsThem)
{
    const std::vector<std::pair<int, std::string>> keys = {
        {8, "KEY_BACKSPACE"},  {13, "KEY_MULTI_FUNCTION"}, {32, "KEY_ESCAPE"}, {33, "KEY_HOLD_WITH_NOTES"},
        {36, "KEY_PARK"},      {80, "KEY_PAGE"},           {107, "KEY_ANSWER_NEXT / KEY_TOGGLE_CALL"},
        {109, "KEY_CLEAR_CONSULT_CALL"}, {65, "Unknown - (65)"}};
    for (const auto& [key, name] : keys) EXPECT_EQ(GetKey(key), name) << key;
    EXPECT_EQ(GetShift(0), "[]");
    EXPECT_EQ(GetShift(ssShift | ssCtrl), "[ssShift,ssCtrl]");
    EXPECT_EQ(GetShift(ssDouble), "[ssDouble]");
    EXPECT_EQ(GetShift(128), "Unknown");
    EXPECT_EQ(GetKeyActionType(0), "atIntDir");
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
        if (HasFatalFailure()) return;
        form->show();
        form->activateWindow();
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
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {},
             bool repeat = false)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text, repeat);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, repeat);
        QApplication::sendEvent(target, &release);
    }
    std::map<std::string, int> counts;
};

}  // namespace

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

    form->InternalDialingBox->setText(QString::fromStdString(form->Context().Texts.strBUSY_CAPTION));
    Key(Qt::Key_Backspace, Qt::NoModifier, "\b");
    EXPECT_EQ(form->InternalDialingBox->text().toStdString(), form->Context().Texts.strBUSY_CAPTION);
    // While it shows "Busy" digits do not dial; space releases the box.
    Key(Qt::Key_5, Qt::NoModifier, "5");
    EXPECT_EQ(form->InternalDialingBox->text().toStdString(), form->Context().Texts.strBUSY_CAPTION);
    Key(Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());
}

TEST_F(KeysWindowTest, CtrlDigitOnAnOutboundCallIsDTMFAndEnterTwiceTransfersBlind)
{
    TCallObject* call = CurrentCall(91);
    call->CallCategory = 4;
    form->CurrentCallList->setFocus();
    confirmCalls = false;
    Key(Qt::Key_7, Qt::ControlModifier, "7");
    auto digit = NextCallControl(20);
    ASSERT_TRUE(digit);
    EXPECT_EQ(common::GetFixedText(digit->Bytes, 76, 41), "7");
    EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());

    QTest::keyClicks(form->CurrentCallList, "0163");
    Key(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_TRUE(form->Context().G_WaitForBlindXFer);
    Key(Qt::Key_Return, Qt::NoModifier, "\r");
    auto blind = NextCallControl(9);
    ASSERT_TRUE(blind);
    EXPECT_EQ(Int(blind->Bytes, 60), 91);
    EXPECT_FALSE(form->Context().G_WaitForBlindXFer);
    EXPECT_TRUE(form->ConsoleRoutines()->CallEvents.G_BlindXFerPending);
    // Enter on the list while the blind transfer is pending does nothing.
    int* transfers = Count("CallControlTransferAction");
    EXPECT_TRUE(form->KeyCommands().KP_ProcessCurrentCallListCharKey(VK_RETURN, nullptr));
    EXPECT_EQ(*transfers, 0);
}

TEST_F(KeysWindowTest, CommandKeysRunTheirActionsOnceAndLettersSearch)
{
    CurrentCall(95);
    // Parking is one of the operator's features.
    form->CallControlParkAction->setVisible(true);
    form->CurrentCallList->setCurrentRow(0);
    form->GP_SetupToolButtonState();
    form->CurrentCallList->setFocus();
    int* park = Count("CallControlParkAction");
    int* personal = Count("PersonalCallParkAction");
    int* holdNotes = Count("CallControlHoldWithNotesAction");
    ASSERT_TRUE(form->CallControlParkAction->isEnabled());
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
    form->KeyCommands().ProcessGlobalKey(VK_HOME, ssCtrl, nullptr);
    EXPECT_EQ(*personal, 1);
    EXPECT_EQ(*park, 2);

    // F7 focuses the current calls; a letter goes to the first search field
    // (once the directory can be searched).
    QLineEdit* first = form->DirectoryPanels()->Internal().Edits[0];
    Key(Qt::Key_S, Qt::NoModifier, "s");
    EXPECT_TRUE(first->text().isEmpty());
    first->setEnabled(true);
    form->HoldQueueList->setFocus();
    Key(Qt::Key_F7);
    EXPECT_EQ(QApplication::focusWidget(), form->CurrentCallList);
    Key(Qt::Key_S, Qt::NoModifier, "s");
    EXPECT_EQ(QApplication::focusWidget(), first);
    EXPECT_EQ(first->text(), "s");
}

TEST_F(KeysWindowTest, F1OpensTheFocusedControlsHelpPageAndAMissingPageSaysSo)
{
    std::filesystem::create_directories(dir_ / "HELP");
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
    EXPECT_EQ(helpPages.size(), 2u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.back(), form->Context().Texts.strHELP_NOT_AVAILABLE);
}

TEST_F(DialWindowTest, TheRingTimerRingsForQueuedCallsThroughTheWindowsPlayer)
{
    settings().QueuedRingOn = true;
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

TEST_F(KeysWindowTest, TheKeypadPlusAnswersTheNextQueuedCall)
{
    TQueuesList& queues = *form->Context().Queues;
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

TEST_F(KeysWindowTest, SpaceReleasesTheCallThatFailedOnADoNotDisturbExtension)
{
    TConsoleContext& ctx = form->Context();
    TInternalDevice* device = ctx.InternalDevices->Add(std::make_unique<TInternalDevice>("2002"));
    device->DoNotDisturb = true;
    form->ConsoleRoutines()->DialKeys.G_DialledDevice = "2002";
    auto* call = new TCallObject(ctx.CallSequence);
    call->IPCID = 97;
    call->CallStatus = 12;
    call->CallData = 3;
    call->CallFailed = true;
    ctx.CallMatchingList.AddCall(call);
    lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, form->CallPanels().CurrentBox());
    auto* line = static_cast<TCallDisplayObject*>(form->CurrentCallList->item(0)->data(Qt::UserRole).value<void*>());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->PartyText, ctx.Texts.strDO_NOT_DISTURB_CAPTION);
    EXPECT_EQ(form->ConsoleRoutines()->DialKeys.DialledDeviceCallID, 97);

    form->InternalDialingBox->setText("2002");
    form->CurrentCallList->setFocus();
    Key(Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_TRUE(form->InternalDialingBox->text().isEmpty());
    auto clear = NextCallControl(1);
    ASSERT_TRUE(clear);
    EXPECT_EQ(Int(clear->Bytes, 60), 97);
    EXPECT_EQ(ctx.G_InvokeIDs.ClearedCallID, 97);
    EXPECT_EQ(form->ConsoleRoutines()->DialKeys.DialledDeviceCallID, -1);
}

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
