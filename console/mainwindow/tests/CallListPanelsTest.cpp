// The main window's call lists and queues panel, offscreen: line heights by
// the settings, the wait and held times as the time thread moves them, badge
// colours, the drop rules, the queues panel's view actions (the all-queues
// line only goes when it is the first line), the queue selection filling the
// queued calls with their header text, and screenshots of the lists.
#include "console/events/CallControl.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TAgentServerLink.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TParkDevicesPanel.h"

#include "console/model/LockOrder.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/FakeConsole.h"
#include "console/model/testing/PumpEvents.h"
#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QSplitter>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

using namespace console;

namespace {

// Stands in for the server link so that a form starts as if an agent were logged on: both state
// queries answer true, and each request returns 0 without contacting anything.
class TLoggedOnLink : public IServerLink {
public:
    bool Connected() const override { return true; }
    bool LoggedIn() const override { return true; }
    // The id goes back through the reference parameter, and the result of 0 is separate from it.
    int ICDAgentLogout(uint32_t& invokeId) override
    {
        invokeId = 1;
        return 0;
    }
    int ICDDisconnect() override { return 0; }
    int ICDConnect(int, const std::string&, int32_t) override { return 0; }
    int ICDAgentReady(uint32_t&) override { return 0; }
    void SetLogSinks(TTextSink, TTextSink) override {}
    // Hands out the address of a member, so the session pointer is good only as long as this link
    // object lives.
    ISessionInfo* SessionInfo() override { return &session; }
    console::testing::TFakeSession session;
};

// Gives each test a fresh console form over its own directory and registry file. The helpers put
// calls into the form's model, and the tests then read the widgets, so a test must add a queue
// before it queues a call there.
class CallListPanelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name together make the path, so test programs running side
        // by side do not share a registry file. Clearing it first drops what an earlier run with
        // the same id may have left.
        dir_ = std::filesystem::temp_directory_path() /
               ("console_call_panels_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        TConsoleFormOptions options;
        options.RegistryFile = (dir_ / "registry.reg").string();
        options.LanguageFile = (dir_ / "cremula.sib").string();
        options.ServerLinkFactory = [] { return std::make_unique<TLoggedOnLink>(); };
        // Prompts get a Yes from this function, so a test does not wait for a user.
        options.Answerer = [](const TPromptRequest&) { return int(mrYes); };
        form = std::make_unique<TConsoleForm>(loop_, std::move(options));
        // A failed assertion here ends the set-up, and the test body is then not run, but TearDown
        // still is.
        ASSERT_EQ(form->StartResult(), 0);
        // The form keeps a plain pointer to a fixture member, so the fixture's actions_ has to
        // outlive the form.
        form->Context().Actions = &actions_;
        form->CloseWithoutAsking = true;
        settings().StartMaximized = false;
        form->resize(1100, 720);
    }
    void TearDown() override
    {
        // The form goes first, while its directory and the loop and actions it refers to still
        // exist.
        form.reset();
        std::filesystem::remove_all(dir_);
    }

    TRegistryObject& settings() { return *form->Context().G_Operator_Registry; }
    TQueuesList& queues() { return *form->Context().Queues; }
    TCallLists& lists() { return form->CallPanels().Lists(); }
    // Builds a call with its id, caller number and queue reference filled in before the queue list
    // receives it. The pointer returned is for reading and changing the call in the test; nothing
    // here deletes it. A refused call is reported as a failure but the call is still returned.
    TCallObject* QueueCall(const std::string& queue, int32_t id, const std::string& cli)
    {
        auto* call = new TCallObject(form->Context().CallSequence);
        call->IPCID = id;
        call->CallStatus = 8;
        call->CallCategory = 1;
        call->CallType = 1;
        call->CLI = cli;
        call->DeliveryQueueRef = queue;
        EXPECT_TRUE(queues().AddCallToQueue(queue, call));
        return call;
    }
    // Enters the call in the matching list, which draws no line by itself. A test passes the
    // result to GP_UpdateCallDisplay or GP_UpdateHeldCallDisplay to have it shown as an active or
    // a held call.
    TCallObject* OwnCall(int32_t id, int32_t status)
    {
        auto* call = new TCallObject(form->Context().CallSequence);
        call->IPCID = id;
        call->CallStatus = status;
        call->CallCategory = 1;
        form->Context().CallMatchingList.AddCall(call);
        return call;
    }
    // Reads the names in line order through the queue object that each line carries as a plain
    // pointer in its user role data. The all-queues line carries one as well, so it needs no
    // special case.
    std::vector<std::string> QueueNames()
    {
        std::vector<std::string> names;
        for (int i = 0; i < form->QueuesListBox->count(); ++i)
            names.push_back(
                static_cast<TQueueObject*>(form->QueuesListBox->item(i)->data(Qt::UserRole).value<void*>())->Name);
        return names;
    }
    // Asks for the size hint of the first line, so the list must have one: Qt answers -1 for a row
    // that does not exist.
    int LineHeight(QListWidget* list)
    {
        return list->sizeHintForRow(0);
    }

    std::filesystem::path dir_;
    TQtMessageLoop loop_;
    console::testing::TFakeActions actions_;
    // Declared last so that it is destroyed first, before the loop and the actions it uses, even
    // if TearDown did not release it.
    std::unique_ptr<TConsoleForm> form;
};

TEST_F(CallListPanelsTest, LineHeightsFollowTheSettings)
{
    queues().AddQueue("Q1", "Sales", "Logged In", 6);
    QueueCall("Q1", 1, "01632960001");
    // Selecting the queue is what fills the list of queued calls; without it there would be no
    // queued line to measure.
    form->QueuesListBox->setCurrentRow(0);
    lists().GP_UpdateCallDisplay(OwnCall(2, 2), TCallLists::modeAdd, form->CallPanels().CurrentBox());
    TCallObject* held = OwnCall(3, 3);
    held->ServiceQReason = "Held";
    lists().GP_UpdateHeldCallDisplay(held, TCallLists::modeAdd);
    ASSERT_EQ(form->CallList->count(), 1);

    // One text line is the font height plus two pixels. Heights are checked as multiples of this,
    // so the test does not depend on the font installed.
    const int unit = form->CallList->fontMetrics().height() + 2;
    struct TCase {
        bool tags, reverted, replies;
        int queued, active, heldUnits;
    };
    // The expected numbers add up from the settings. A queued line has 3 units plus 1 for the
    // routing tag; an active line has 3 plus 1 for the tag and 1 for the reverted reason, so both
    // on gives 5. A held line goes from 2 to 3 with the reverted reason, also when page replies
    // are off.
    for (const TCase& c : {TCase{false, true, true, 3, 4, 3}, TCase{true, true, false, 4, 5, 3},
                           TCase{false, false, false, 3, 3, 2}}) {
        // Packs the three expected heights into one number to name the case: 3, 4 and 3 show as
        // 343.
        SCOPED_TRACE(c.queued * 100 + c.active * 10 + c.heldUnits);
        settings().DisplayCallRoutingTag = c.tags;
        settings().DisplayCallRevertedReason = c.reverted;
        settings().DisplayPageMessageReplies = c.replies;
        // The lists take up the changed settings through this refresh, so it has to come before
        // the heights are read.
        form->CallPanels().RefreshRoutingTagInfo();
        EXPECT_EQ(LineHeight(form->CallList), c.queued * unit);
        EXPECT_EQ(LineHeight(form->CurrentCallList), c.active * unit);
        EXPECT_EQ(LineHeight(form->HoldQueueList), c.heldUnits * unit);
    }
}

TEST_F(CallListPanelsTest, WaitAndHeldTimesFollowTheTimeThread)
{
    queues().AddQueue("Q1", "Sales", "Logged In", 6);
    TCallObject* queued = QueueCall("Q1", 1, "01632960001");
    form->QueuesListBox->setCurrentRow(0);
    ASSERT_EQ(form->CallList->count(), 1);
    // The arguments are the call id, the minutes, the queue reference and then the seconds, with
    // the queue between the two parts of the time. Three minutes and seven seconds make 3 * 60 + 7
    // = 187 for QueuedTime.
    form->CallPanels().QCallTimerChangeEvent(1, 3, "Q1", 7);
    // The line object hangs on the call once its queue is shown. The cast gives null if there is
    // no line or it is of another kind, which the next check catches before it is used.
    auto* line = dynamic_cast<TCallDisplayObject*>(queued->DisplayObject);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Minutes, 3);
    EXPECT_EQ(line->Seconds, 7);
    EXPECT_EQ(queued->QueuedTime, 187);
    // Another queue's counter does not touch it.
    form->CallPanels().QCallTimerChangeEvent(1, 9, "Q2", 9);
    // The call id was the same in both events, so it is the queue reference that kept the 9
    // minutes off this line.
    EXPECT_EQ(line->Minutes, 3);

    TCallObject* held = OwnCall(5, 3);
    held->ServiceQReason = "Held";
    lists().GP_UpdateHeldCallDisplay(held, TCallLists::modeAdd);
    TCallObject* held2 = OwnCall(6, 3);
    held2->ServiceQReason = "Parked";
    lists().GP_UpdateHeldCallDisplay(held2, TCallLists::modeAdd);
    form->CallPanels().TimerChangeEvent(6, 12, "", 45);
    const std::vector<THeldCallDisplayObject*> lines = form->CallPanels().HeldCallLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]->GetHeldTimeText(), "12:45");
    // Minutes have no leading zero but seconds have two digits, hence 0:00.
    EXPECT_EQ(lines[0]->GetHeldTimeText(), "0:00");
    form->CallPanels().SelectHeldCallLine(1);
    EXPECT_EQ(form->HoldQueueList->currentRow(), 1);
}

// The window's own time thread counts a queued call's wait on its line.
TEST_F(CallListPanelsTest, TheWaitCountsOnTheWindowsTimeThread)
{
    queues().AddQueue("Q1", "Sales", "Logged In", 6);
    TCallObject* queued = QueueCall("Q1", 1, "01632960001");
    form->QueuesListBox->setCurrentRow(0);
    auto* line = dynamic_cast<TCallDisplayObject*>(queued->DisplayObject);
    ASSERT_NE(line, nullptr);
    // Waits for a real second to pass while events are pumped, and stops as soon as the line shows
    // it. The 60 seconds are only the limit for a slow machine; the check below decides the
    // result.
    console::testing::PumpEventsUntil([&] { return line->Minutes * 60 + line->Seconds >= 1; }, std::chrono::seconds(60));
    EXPECT_GE(line->Minutes * 60 + line->Seconds, 1);
}

TEST(CallLineColours, BadgeTextContrasts)
{
    // Backgrounds with a single colour channel lit expect white text, and those with two or three
    // lit expect black. So 0x008000 takes white while 0x808000 takes black, at the same channel
    // strength.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {0x0000FF, 0xFFFFFF}, {0x008000, 0xFFFFFF}, {0xFF0000, 0xFFFFFF},
        {0x808000, 0x000000}, {0x808080, 0x000000}, {0x00FFFF, 0x000000}};
    for (auto [badge, text] : cases) EXPECT_EQ(BadgeTextColour(badge), text) << std::hex << badge;
}

TEST_F(CallListPanelsTest, DropRules)
{
    TCallListPanels& panels = form->CallPanels();
    queues().AddQueue("Q1", "Sales", "Logged In", 6);
    TCallObject* queued = QueueCall("Q1", 1, "01632960001");
    form->QueuesListBox->setCurrentRow(0);
    // The drop rules judge the selected call, so a line has to be selected before the list is
    // offered as a drop source.
    form->CallList->setCurrentRow(0);
    EXPECT_TRUE(panels.CurrentCallListDragOver(form->CallList));
    // A forced delivery call (its queue's location type) is not taken by a drop.
    queued->QueueLocationType = ACD_QUEUE_LOCATION_TYPE;
    EXPECT_FALSE(panels.CurrentCallListDragOver(form->CallList));
    // Put back so that the later refusals and the later acceptance do not hang on the location
    // type.
    queued->QueueLocationType = -1;

    TCallObject* ringing = OwnCall(2, 1);
    lists().GP_UpdateCallDisplay(ringing, TCallLists::modeAdd, panels.CurrentBox());
    form->CurrentCallList->setCurrentRow(0);
    // A ringing call is not held by a drop; a connected one is, with Hold on.
    EXPECT_FALSE(panels.HoldQueueListDragOver(form->CurrentCallList, true));
    ringing->CallStatus = 2;
    EXPECT_TRUE(panels.HoldQueueListDragOver(form->CurrentCallList, true));
    EXPECT_FALSE(panels.HoldQueueListDragOver(form->CurrentCallList, false));
    // The source matters too: with Hold on and a connected call selected, a line from the queued
    // list is still not taken here.
    EXPECT_FALSE(panels.HoldQueueListDragOver(form->CallList, true));
    // While a call is connected no queued call is taken by a drop.
    EXPECT_FALSE(panels.CurrentCallListDragOver(form->CallList));
    // Only the status changes; the line stays in the active list. The drop rule therefore goes by
    // the call's status and not by whether the list has lines.
    ringing->CallStatus = 3;
    EXPECT_TRUE(panels.CurrentCallListDragOver(form->CallList));
    // Everything else is as in the accepted drop just before, so the refusal comes from the
    // pending transfer alone.
    panels.TransferPending = [] { return true; };
    EXPECT_FALSE(panels.CurrentCallListDragOver(form->CallList));
}

TEST_F(CallListPanelsTest, TheFocusedListColoursItsHeader)
{
    settings().SelectedSectionColourChange = true;
    settings().SelectedSectionFontColour = 0x0000FF;  // red
    form->show();
    form->activateWindow();
    form->CallList->setFocus();
    // Focus reaches a widget only in a shown, active window, and the events must run before the
    // header colours are read.
    QApplication::processEvents();
    ASSERT_TRUE(form->CallList->hasFocus());
    const auto colour = [](QHeaderView* header) { return header->palette().color(QPalette::ButtonText); };
    EXPECT_EQ(colour(form->CallListHeaderControl), QColor(255, 0, 0));
    // Focus moves on: the header it left goes back to the window text.
    form->HoldQueueList->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(colour(form->HeldCallsHeaderControl), QColor(255, 0, 0));
    EXPECT_EQ(colour(form->CallListHeaderControl), QApplication::palette().color(QPalette::WindowText));
    // A directory list colours its own header, the park list the "Last call
    // parked at: " label, a search field its label.
    form->InternalDirectoryListView->setFocus();
    QApplication::processEvents();
    // Colours in the settings keep red in the lowest byte, so 0x0000FF here and QColor(255, 0, 0)
    // above are the same red.
    EXPECT_EQ(form->InternalDirectoryListView->HeaderFontColor(), 0x0000FF);
    const auto labelColour = [](QLabel* label) { return label->palette().color(QPalette::WindowText); };
    QLabel* parkedAt = form->ParkDevices().LastParkLocationLabel;
    ASSERT_NE(parkedAt, nullptr);
    EXPECT_EQ(parkedAt->text().toStdString(), "Last call parked at: ");
    form->ParkedDevicesList->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(labelColour(parkedAt), QColor(255, 0, 0));
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    EXPECT_EQ(form->InternalDirectoryListView->HeaderFontColor(),
              text.red() | (text.green() << 8) | (text.blue() << 16));
    TDirectoryPanel& internal = form->DirectoryPanels()->Internal();
    // Qt gives no focus to a disabled field, so it is enabled first. The label that takes the
    // colour has the same index as the field.
    internal.Edits[0]->setEnabled(true);
    internal.Edits[0]->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(labelColour(internal.Labels[0]), QColor(255, 0, 0));
    EXPECT_EQ(labelColour(parkedAt), QApplication::palette().color(QPalette::WindowText));
    // Without the setting the focused header keeps the window text.
    settings().SelectedSectionColourChange = false;
    // Calls the colouring directly, since the focus is on the search field at this point and does
    // not move.
    form->CallPanels().SetSelectedColour(form->HoldQueueList);
    EXPECT_EQ(colour(form->HeldCallsHeaderControl), QApplication::palette().color(QPalette::WindowText));
}

TEST_F(CallListPanelsTest, ARightClickSelectsTheActiveLineUnderTheMouse)
{
    TCallObject* first = OwnCall(1, 2);
    TCallObject* second = OwnCall(2, 3);
    lists().GP_UpdateCallDisplay(first, TCallLists::modeAdd, form->CallPanels().CurrentBox());
    lists().GP_UpdateCallDisplay(second, TCallLists::modeAdd, form->CallPanels().CurrentBox());
    form->show();
    // Focus and the current row both start away from the second line, so the selection at the end
    // can only come from the press.
    form->HoldQueueList->setFocus();
    QApplication::processEvents();
    form->CurrentCallList->setCurrentRow(0);
    // The rectangle is in the viewport's coordinates, which is also where item views receive their
    // mouse events; the press therefore goes to the viewport and not to the list itself.
    const QPoint at = form->CurrentCallList->visualItemRect(form->CurrentCallList->item(1)).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, form->CurrentCallList->viewport()->mapToGlobal(at),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(form->CurrentCallList->viewport(), &press);
    EXPECT_EQ(form->CallPanels().CurrentBox().Selected(), 1);
}

TEST_F(CallListPanelsTest, TheFirstCurrentCallResetsTheDirectorySearch)
{
    QLineEdit* field = form->DirectoryPanels()->External().Edits[0];
    field->setText("smith");
    // The list was empty until now, and this first line is what clears the search text.
    lists().GP_UpdateCallDisplay(OwnCall(1, 2), TCallLists::modeAdd, form->CallPanels().CurrentBox());
    EXPECT_TRUE(field->text().isEmpty());
    // A second call leaves the search alone.
    field->setText("jones");
    lists().GP_UpdateCallDisplay(OwnCall(2, 3), TCallLists::modeAdd, form->CallPanels().CurrentBox());
    EXPECT_EQ(field->text().toStdString(), "jones");
}

TEST_F(CallListPanelsTest, ViewActionsOfTheQueuesPanel)
{
    TCallListPanels& panels = form->CallPanels();
    queues().AddQueue("Q1", "Sales", "Logged In", 6);
    queues().AddQueue("Q2", "Support", "Logged In", 2);
    const std::string all = form->Context().Texts.strALL_QUEUES_TEXT;

    // All queues on: the all-queues line comes first.
    panels.ViewAllQueuesAction->setChecked(true);
    panels.ViewAllQueuesActionExecute();
    EXPECT_EQ(QueueNames(), (std::vector<std::string>{all, "Sales", "Support"}));
    // Individual queues off: only the all-queues line stays.
    panels.ViewIndividualQueuesAction->setChecked(false);
    panels.ViewIndividualQueuesActionExecute();
    EXPECT_EQ(QueueNames(), std::vector<std::string>{all});
    EXPECT_FALSE(settings().DisplayQueues);
    // Individual on again, all off: the all-queues line goes.
    panels.ViewIndividualQueuesAction->setChecked(true);
    panels.ViewIndividualQueuesActionExecute();
    panels.ViewAllQueuesAction->setChecked(false);
    panels.ViewAllQueuesActionExecute();
    EXPECT_EQ(QueueNames(), (std::vector<std::string>{"Sales", "Support"}));
    EXPECT_FALSE(settings().DisplayAllQueues);
    // Unchecking all queues again keeps the real queue in the first place.
    panels.ViewAllQueuesActionExecute();
    EXPECT_EQ(QueueNames(), (std::vector<std::string>{"Sales", "Support"}));

    // Both off: the panel hides, and the hidden list holds the all-queues
    // line so that the queued calls still show.
    panels.ViewIndividualQueuesAction->setChecked(false);
    panels.ViewIndividualQueuesActionExecute();
    // Asks isHidden because the form is not shown in this test, and isVisible would be false
    // whatever the panel did.
    EXPECT_TRUE(form->QueueListPanel->isHidden());
    EXPECT_FALSE(form->CallPanels().ViewQueueStatsAction->isEnabled());
    EXPECT_EQ(QueueNames(), std::vector<std::string>{all});
    EXPECT_EQ(panels.SelectedQueueRef(), all);
    EXPECT_TRUE(panels.AllQueuesSelected());
}

TEST_F(CallListPanelsTest, SelectingAQueueShowsItsCallsUnderItsHeader)
{
    TCallListPanels& panels = form->CallPanels();
    queues().AddQueue("Q1", "Sales", "Logged In", 6);
    queues().AddQueue("Q2", "Support", "Logged In", 2);
    QueueCall("Q1", 1, "01632960001");
    QueueCall("Q2", 2, "01632960002");
    QueueCall("Q1", 3, "01632960003");
    panels.ViewAllQueuesAction->setChecked(true);
    panels.ViewAllQueuesActionExecute();
    // Section 1 holds the caption with the count; section 0 is the one for the shortcut key.
    auto header = [&] {
        return form->CallListHeaderControl->model()->headerData(1, Qt::Horizontal).toString().toStdString();
    };
    form->QueuesListBox->setCurrentRow(0);
    EXPECT_EQ(form->CallList->count(), 3);
    EXPECT_EQ(header(), "All Queues (3)");
    form->QueuesListBox->setCurrentRow(1);
    EXPECT_EQ(panels.SelectedQueueRef(), "Q1");
    EXPECT_EQ(form->CallList->count(), 2);
    EXPECT_EQ(header(), "Sales Queue (2)");
    // A call joining the shown queue changes the header on the next redraw.
    QueueCall("Q1", 4, "01632960004");
    // The new call makes the count 3, but the caption is only checked after the queue's line is
    // redrawn, which is the step that brings it up to date.
    form->CallPanels().RedrawQueueLine(queues().GetObject(queues().IndexOfQueue("Q1")));
    EXPECT_EQ(header(), "Sales Queue (3)");
}

TEST_F(CallListPanelsTest, ScreenshotsOfTheCallLists)
{
    settings().DisplayCallRoutingTag = true;
    queues().AddQueue("Q1", "Sales", "Logged In", 6);
    queues().AddQueue("Q2", "Support", "Logged In", 11);
    TQueueObject* sales = queues().GetObject(queues().IndexOfQueue("Q1"));
    sales->CallsAbandoned = 2;
    sales->LoggedInOperators = 3;
    sales->AvailableOperators = 1;
    TCallObject* a = QueueCall("Q1", 1, "01632960001");
    a->ContactFirstName = "Ada";
    a->ContactLastName = "Lovell";
    a->ContactCompany = "Acme Ltd";
    a->RouteTag = "Sales line";
    TCallObject* b = QueueCall("Q2", 2, "4005");
    b->CallOrigin = 1;
    // Agrees with the time event sent for this call below: 3 minutes and 7 seconds are 187
    // seconds.
    b->QueuedTime = 187;
    form->CallPanels().ViewAllQueuesAction->setChecked(true);
    form->CallPanels().ViewAllQueuesActionExecute();
    form->CallPanels().QCallTimerChangeEvent(2, 3, "Q2", 7);

    TCallObject* talking = OwnCall(10, 2);
    talking->CLI = "01632960100";
    talking->ContactCompany = "Brill & Co";
    talking->RevertStatus = "Held";
    talking->CallForName = "Reception";
    talking->HeldNotes = "Wants the invoice";
    lists().GP_UpdateCallDisplay(talking, TCallLists::modeAdd, form->CallPanels().CurrentBox());
    TCallObject* held = OwnCall(11, 3);
    held->ServiceQReason = "Transfer";
    held->CallData = 27;
    held->FirstCallCause = 3;
    held->CallForName = "Sales desk";
    held->XFerToDisplayNo = "4002";
    held->CLI = "01632960200";
    held->ContactFirstName = "Grace";
    held->ContactLastName = "Hopman";
    held->QueuedBy = "OTHER";
    lists().GP_UpdateHeldCallDisplay(held, TCallLists::modeAdd);
    form->CallPanels().TimerChangeEvent(11, 1, "", 5);

    form->CallPanels().ViewQueueStatsAction->setChecked(true);
    form->CallPanels().ViewQueueStatsActionExecute();
    form->show();
    form->resize(1280, 760);
    // The window gets its final size before the splitter is set, and the two parts, 600 and 680,
    // add up to its width of 1280. The image must be taken after this, as the line positions read
    // later have to match it.
    form->LeftRightSplitter->setSizes({600, 680});
    using namespace console::testing;
    using Texts = std::vector<std::string>;
    // The image of the whole form is kept, because the checks at the end look for the text of each
    // line in it.
    const QImage shot = Shot(*form, "main-window-call-lists.png");
    Shot(*form->QueueListPanel, "queues-panel-statistics.png");
    EXPECT_EQ(form->CallList->count(), 2);
    EXPECT_EQ(form->CurrentCallList->count(), 1);
    EXPECT_EQ(form->HoldQueueList->count(), 1);
    // The headers: each list's key, the queue shown with its count, no
    // caption cut.
    EXPECT_EQ(Captions(*form->QueueListHeaderControl), (Texts{"[F9]", "Queues"}));
    EXPECT_EQ(Captions(*form->CallListHeaderControl), (Texts{"[F8]", "All Queues (2)"}));
    EXPECT_EQ(Captions(*form->ActiveCallsHeaderControl), (Texts{"[F7]", "Active Calls"}));
    for (QHeaderView* header : {form->QueueListHeaderControl, form->CallListHeaderControl,
                                form->ActiveCallsHeaderControl, form->HeldCallsHeaderControl})
        EXPECT_EQ(CutCaptions(*header), Texts{});
    // Every line of the four lists is drawn: the queues (each with its
    // statistics below the name and count), the queued calls, the current
    // call and the held call.
    const auto drawn = [&](QListWidget* list, int row) {
        // The line's rectangle is relative to its list's viewport while the image covers the form,
        // so it is moved to the form's coordinates before its pixels are looked at.
        const QRect line = list->visualItemRect(list->item(row)).translated(list->viewport()->mapTo(form.get(), QPoint(0, 0)));
        return InkIn(shot, line, list->palette().color(QPalette::Text), 60);
    };
    // Two queues plus the all-queues line. The count is asserted because the loop below reads
    // three rows.
    ASSERT_EQ(form->QueuesListBox->count(), 3);
    for (int row = 0; row < 3; ++row) EXPECT_GT(drawn(form->QueuesListBox, row), 40) << row;
    const int textLine = form->QueuesListBox->fontMetrics().height();
    // Row 1 is a real queue, so its height must hold the statistics as well as the name: at least
    // five text lines.
    EXPECT_GE(form->QueuesListBox->visualItemRect(form->QueuesListBox->item(1)).height(), 5 * textLine);
    for (int row = 0; row < 2; ++row) EXPECT_GT(drawn(form->CallList, row), 40) << row;
    EXPECT_GT(drawn(form->CurrentCallList, 0), 40);
    EXPECT_GT(drawn(form->HoldQueueList, 0), 40);
}

}  // namespace

namespace {

// Through the program's start-up with the session link: the call events
// show their calls in the window's lists.
TEST(CallListPanelsStartUp, TheCallEventsDrawIntoTheWindowsLists)
{
    const auto dir = std::filesystem::temp_directory_path() / ("console_call_panels_link_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    TQtMessageLoop loop;
    TConsoleFormOptions options;
    options.RegistryFile = (dir / "registry.reg").string();
    options.LanguageFile = (dir / "cremula.sib").string();
    options.ServerLinkFactory = [] { return std::make_unique<TAgentServerLink>(); };
    options.Answerer = [](const TPromptRequest&) { return int(mrYes); };
    {
        // The inner block ends the form before the directory is removed, and the loop declared
        // outside it outlives the form.
        TConsoleForm form(loop, std::move(options));
        ASSERT_EQ(form.StartResult(), 0);
        ASSERT_NE(form.ConsoleRoutines(), nullptr);
        // Compares addresses, not contents: call events must draw into the very lists object the
        // window shows, since a copy would fill up without anything appearing.
        EXPECT_EQ(form.ConsoleRoutines()->CallEvents.Lists, &form.CallPanels().Lists());
        EXPECT_EQ(&form.CallPanels().Lists().CallList, &form.CallPanels().QueuedBox());
        EXPECT_EQ(form.CallPanels().QueuedBox().Widget(), form.CallList);
        form.CloseWithoutAsking = true;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

// A call list tells the window of a moved selection only after its lock is
// let go: the window's handler reads the queued calls, whose lock comes
// first in the order (the debug check aborts a handler run inside). The
// notice comes once, and the answer-next action follows it.
TEST_F(CallListPanelsTest, ARemovedLineTellsTheWindowAfterTheListsLock)
{
    queues().AddQueue("Q1", "Sales", "Logged In", 6);
    QueueCall("Q1", 1, "01632960001");
    TCallListPanels& panels = form->CallPanels();
    // Holds one list with the lock rank to watch and the steps to fill and empty it, so that both
    // lists go through the same checks.
    struct TCase {
        const char* name;
        QListWidget* widget;
        TLockRank rank;
        std::function<void()> add;
        std::function<void()> remove;
    };
    const std::vector<TCase> cases = {
        {"current", form->CurrentCallList, TLockRank::CurrentCallList,
         [&] {
             lists().GP_UpdateCallDisplay(OwnCall(5, 2), TCallLists::modeAdd, panels.CurrentBox());
             lists().GP_UpdateCallDisplay(OwnCall(6, 2), TCallLists::modeAdd, panels.CurrentBox());
         },
         [&] {
             // The second line, which the loop selects, goes first, so this removal takes away the
             // selected line and the next one empties the list.
             lists().GP_CLDeleteCall(panels.CurrentBox(), 6, nullptr);
             lists().GP_CLDeleteCall(panels.CurrentBox(), 5, nullptr);
         }},
        {"held", form->HoldQueueList, TLockRank::HeldCallList,
         [&] {
             for (int32_t id : {7, 8}) {
                 TCallObject* held = OwnCall(id, 3);
                 held->ServiceQReason = "Held";
                 lists().GP_UpdateHeldCallDisplay(held, TCallLists::modeAdd);
             }
         },
         [&] {
             lists().GP_HLDeleteCall(panels.HeldBox(), 8);
             lists().GP_HLDeleteCall(panels.HeldBox(), 7);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.add();
        ASSERT_EQ(c.widget->count(), 2);
        // Done before the probe is connected, so the notice for this selection is not counted with
        // those of the removals.
        c.widget->setCurrentRow(1);
        int notices = 0;
        bool underLock = false;
        const QMetaObject::Connection probe =
            QObject::connect(c.widget, &QListWidget::itemSelectionChanged, c.widget, [&] {
                ++notices;
                // Adds up over the notices, so a single one sent with the list's lock held is
                // enough to fail the case. The probe runs during the signal itself, as sender and
                // receiver are the same widget, and so sees the locks held at that moment.
                underLock = underLock || common::lockorder::HoldsRank(c.rank);
            });
        c.remove();
        // The probe writes to locals of this loop pass through references, so it must be gone
        // before they are.
        QObject::disconnect(probe);
        EXPECT_EQ(c.widget->count(), 0);
        EXPECT_GE(notices, 1);
        EXPECT_LE(notices, 2);  // one per removal at most
        EXPECT_FALSE(underLock);
    }
    // With no current call left the waiting call can be answered next.
    EXPECT_TRUE(form->NamedAction("QueuedCallsAnswerNextAction")->isEnabled());
}
