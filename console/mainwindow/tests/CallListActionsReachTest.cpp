// The operator's call actions reached the way the operator reaches them in
// the running window, logged on to a fake server on loopback: the entries of
// the directory, call list and queues pop-up menus (opened by a context-menu
// event, clicked with the mouse), Enter on a directory entry, double clicks
// on the call lists' lines, drags, the notes hints and the main menu. Each
// case checks what the server receives (or the dialog that opens). The
// requests made there that the server refuses tell the operator what failed.
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TListDragDrop.h"
#include "console/mainwindow/TParkDevicesPanel.h"
#include "console/mainwindow/tests/LoggedOnWindowFixture.h"
#include "console/dialogs/TCodeForm.h"
#include "console/dialogs/TEmergencyForm.h"
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/dialogs/TPagingForm.h"
#include "console/dialogs/TSpeedDialForm.h"
#include "console/dialogs/TUpdateContactForm.h"
#include "console/events/IPCallEvents.h"
#include "console/events/TLocalEnvironment.h"
#include "console/model/TDeviceLists.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TContactList.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/TICDQueue.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ContactWriteRequests.h"
#include "common/protocol/QueueEmergencyRequest.h"
#include "common/protocol/XMLMessageRecords.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QToolBar>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace console;
using console::testing::PumpUntil;

namespace {

constexpr int32_t kClear = 1, kMakeCall = 5, kConsult = 8, kBlindTransfer = 9, kConferenceTransfer = 17;
constexpr uint16_t kAcceptQueueCall = 98, kPickup = 99, kCallCompletion = 123;

int32_t Int(const std::string& record, size_t offset) { return static_cast<int32_t>(common::GetUInt32(record, offset)); }

class CallListActionsReachTest : public console::testing::LoggedOnWindowFixture {
protected:
    CallListActionsReachTest() : LoggedOnWindowFixture("console_reach_") { logonReply.MaxIntDeviceDigits = 4; }

    void SetUp() override
    {
        LoggedOnWindowFixture::SetUp();
        server.OnRequest(common::crtCallControl, [](const console::testing::TReceivedRecord& request) {
            std::string out;
            common::AppendConfirmation(out, static_cast<int32_t>(request.Header.InvokeId));
            return std::vector<std::string>{out};
        });
        StoreSettings([this](TRegistryObject& s) { StartSettings(s); });
        ASSERT_NO_FATAL_FAILURE(StartLoggedOn());
        TRegistryObject& s = *Ctx().G_Operator_Registry;
        s.UserExt = "2001";
        s.ServerBasedCallControl = true;
        s.UseExternalAccessDigit = false;
        s.AllowCallParking = true;
        auto property = std::make_unique<TContactProperty>();
        property->Ref = "P2";
        property->Name = "LAST_NAME";
        Dir().Properties.Add(std::move(property));
        form->resize(1100, 720);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        Activate();
    }

    // The settings the window starts with: parking allowed (the park actions
    // show by it).
    virtual void StartSettings(TRegistryObject& s) { s.AllowCallParking = true; }
    TConsoleContext& Ctx() { return form->Context(); }
    // The window active again (a closed pop-up leaves no window active here).
    void Activate()
    {
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
        QApplication::setActiveWindow(form.get());
#endif
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        EXPECT_EQ(QApplication::activeWindow(), form.get());
    }
    TDirectory& Dir() { return form->DirectoryPanels()->Directory(); }
    TDirectoryPanel& Internal() { return form->DirectoryPanels()->Internal(); }
    TCallLists& Lists() { return form->CallPanels().Lists(); }

    // An internal contact with one extension, its telephone's busy lamp
    // linked; `ringing`: a call (id 5) rings there.
    TInternalDevice* Extension(const std::string& number, bool ringing)
    {
        const std::string ref = "CON" + number;
        Dir().Contacts->AddContact(std::make_unique<TContactDetails>(Dir(), ref));
        TContactDetails* details = Dir().Contacts->FindContact(ref);
        details->Repository->ContactType = 1;
        Dir().Contacts->UpdateContactItem(details, "P2", 1, "Abel", ref + "L");
        Dir().Contacts->AddContactNumber({ref + "N", ref, 1, number, ""});
        Dir().CreateDisplayObjects(nullptr, details->Repository.get(), false);
        TInternalDevice* device = Dir().LinkDevice(details->Repository->PhoneList.GetObject(0));
        EXPECT_NE(device, nullptr);
        if (device && ringing) {
            auto snapShot = std::make_unique<TCallDeviceSnapShot>();
            snapShot->DeviceRef = number;
            snapShot->Value = 5;
            snapShot->CallState = console::DEVT_RINGINGIN;
            device->ShownSnapShot = snapShot.get();
            device->CallSnapShots[5] = std::move(snapShot);
        }
        QApplication::processEvents();
        return device;
    }
    // Selects the internal directory's first entry and gives the list the focus.
    void SelectEntry()
    {
        TDirectoryPanel& panel = Internal();
        ASSERT_GT(panel.Model->rowCount(), 0);
        panel.View->setFocus();
        panel.View->selectionModel()->setCurrentIndex(panel.Model->index(0, 0),
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ASSERT_EQ(QApplication::focusWidget(), panel.View);
    }
    QPoint EntryPoint() { return Internal().View->visualRect(Internal().Model->index(0, 1)).center(); }

    TCallObject* CurrentCall(int32_t id, int32_t status)
    {
        auto* call = new TCallObject(Ctx().CallSequence);
        call->IPCID = id;
        call->CallStatus = status;
        call->CallCategory = 1;
        Ctx().CallMatchingList.AddCall(call);
        Lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, form->CallPanels().CurrentBox());
        form->CallPanels().CurrentBox().Select(0);
        return call;
    }
    TCallObject* HeldCall(int32_t id)
    {
        auto* call = new TCallObject(Ctx().CallSequence);
        call->IPCID = id;
        call->CallStatus = 3;
        call->ServiceQReason = "Held";
        Ctx().CallMatchingList.AddCall(call);
        Lists().GP_UpdateHeldCallDisplay(call, TCallLists::modeAdd);
        form->CallPanels().HeldBox().Select(0);
        return call;
    }
    TCallObject* QueuedCall(int32_t id)
    {
        Ctx().Queues->AddQueue("Q1", "Sales", "Logged In", 6)->SetState(1);
        auto* call = new TCallObject(Ctx().CallSequence);
        call->IPCID = id;
        call->CallStatus = 8;
        call->CallCategory = 1;
        call->CallType = 1;
        call->DeliveryQueueRef = "Q1";
        EXPECT_TRUE(Ctx().Queues->AddCallToQueue("Q1", call));
        for (int i = 0; i < form->QueuesListBox->count(); ++i) {
            auto* queue = static_cast<TQueueObject*>(form->QueuesListBox->item(i)->data(Qt::UserRole).value<void*>());
            if (queue && queue->Reference == "Q1") form->QueuesListBox->setCurrentRow(i);
        }
        EXPECT_EQ(form->CallList->count(), 1);
        form->CallList->setCurrentRow(0);
        return call;
    }
    TICDQueue* ServiceQueue()
    {
        if (!Ctx().ServiceQueues) Ctx().ServiceQueues = std::make_unique<TServiceQueueList>();
        auto* service = new TICDQueue;
        service->Reference = "SQ1";
        Ctx().ServiceQueues->AddObject("SQ1", service);
        return service;
    }

    // Opens the list's pop-up menu as a right click at `at` does (`at`
    // none: the first line) and hands it to `use`; the menu is closed
    // afterwards when `use` left it open. Whether the menu opened.
    bool WithPopup(QAbstractItemView* list, std::optional<QPoint> at, const std::function<void(QMenu&)>& use)
    {
        QPoint point = at ? *at : QPoint(5, 5);
        if (!at) {
            if (auto* box = qobject_cast<QListWidget*>(list); box && box->count() > 0)
                point = box->visualItemRect(box->item(0)).center();
        }
        bool opened = false;
        QTimer::singleShot(0, form.get(), [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            opened = true;
            use(*menu);
            if (menu->isVisible()) menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, list->viewport()->mapToGlobal(point));
        QApplication::sendEvent(list->viewport(), &event);
        QApplication::processEvents();
        Activate();
        return opened;
    }
    // The visible items' captions of a menu (separators as "-").
    static std::vector<std::string> Shown(const QMenu& menu)
    {
        std::vector<std::string> out;
        for (QAction* a : menu.actions())
            if (a->isVisible()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return out;
    }
    // Whether the menu holds the item (shown or, in the present state,
    // hidden), through its sub-menus too.
    static bool Holds(const QMenu& menu, const std::string& caption)
    {
        for (QAction* a : menu.actions()) {
            if (!a->isSeparator() && a->text().toStdString() == caption) return true;
            if (a->menu() && Holds(*a->menu(), caption)) return true;
        }
        return false;
    }
    static QAction* Item(const QMenu& menu, const std::string& caption)
    {
        for (QAction* a : menu.actions())
            if (!a->isSeparator() && a->isVisible() && a->text().toStdString() == caption) return a;
        return nullptr;
    }
    // Clicks the menu's visible, enabled item of that caption with the
    // mouse; false when there is none.
    static bool Click(QMenu& menu, const std::string& caption)
    {
        QAction* a = Item(menu, caption);
        if (!a || !a->isEnabled()) return false;
        QTest::mouseClick(&menu, Qt::LeftButton, Qt::NoModifier, menu.actionGeometry(a).center());
        return true;
    }
    // Opens the pop-up and clicks the item; whether it was there to click.
    bool ClickInPopup(QAbstractItemView* list, const std::string& caption, std::optional<QPoint> at = std::nullopt)
    {
        bool clicked = false;
        const bool opened = WithPopup(list, at, [&](QMenu& menu) { clicked = Click(menu, caption); });
        return opened && clicked;
    }

    void DoubleClick(QListWidget* list, int row)
    {
        QWidget* viewport = list->viewport();
        const QPointF at(list->visualItemRect(list->item(row)).center());
        const QPointF global = viewport->mapToGlobal(at);
        for (const auto& [type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::LeftButton},
                                            std::pair{QEvent::MouseButtonRelease, Qt::NoButton},
                                            std::pair{QEvent::MouseButtonDblClick, Qt::LeftButton},
                                            std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
            QMouseEvent event(type, at, global, Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    }
    void Key(Qt::Key key, const QString& text = {})
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &release);
    }

    // The next record of the type the server received (the call-control
    // requests: of that code), the window's loop running meanwhile.
    std::optional<console::testing::TReceivedRecord> Next(uint16_t type, int32_t code = -1)
    {
        for (;;) {
            std::optional<console::testing::TReceivedRecord> r;
            PumpUntil([&] { return (r = server.NextRecordOf(type, std::chrono::milliseconds(0))).has_value(); });
            if (!r || code < 0 || Int(r->Bytes, 52) == code) return r;
        }
    }
};

// Busy-lamp pick-up: the call ringing at an internal extension is picked up
// from the directory menu's "Answer", by Enter on the entry and by dragging
// the entry onto the current calls; each time the server is asked for the
// group pick-up of that call at that extension.
TEST_F(CallListActionsReachTest, ARingingExtensionIsPickedUpFromItsMenuItsEnterKeyAndADrag)
{
    Extension("2100", true);
    const auto pickedUp = [&] {
        auto r = Next(kPickup);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(Int(r->Bytes, 20), 5);
        EXPECT_EQ(common::GetFixedText(r->Bytes, 28, 41), "2100");
        Ctx().G_InvokeIDs.GroupPickup = 0;  // as the server's answer would
    };

    SelectEntry();
    ASSERT_TRUE(ClickInPopup(Internal().View, "Answer", EntryPoint()));
    pickedUp();
    // The current calls' Answer is not the directory's.
    EXPECT_FALSE(form->NamedAction("CallControlAnswerAction")->isEnabled());

    SelectEntry();
    Key(Qt::Key_Return, "\r");
    pickedUp();

    int viaStartDrag = 0;
    auto bound = Internal().View->OnStartDrag;
    ASSERT_TRUE(bound);  // the program binds the list's start of a drag
    Internal().View->OnStartDrag = [&](TEnhancedColumnsListView& view) {
        ++viaStartDrag;
        bound(view);
    };
    bool taken = false;
    form->DragDrop().ExecDrag = [&](QDrag& drag) {
        QWidget* viewport = form->CurrentCallList->viewport();
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(QPoint(5, 5), Qt::MoveAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        taken = enter.isAccepted() && drop.isAccepted();
    };
    SelectEntry();
    const QPoint at = EntryPoint();
    QWidget* viewport = Internal().View->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(QApplication::startDragDistance() + 5, 0)),
                     viewport->mapToGlobal(QPointF(at + QPoint(QApplication::startDragDistance() + 5, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(viaStartDrag, 1);
    EXPECT_TRUE(taken);
    pickedUp();
}

// The directory menu: on the internal directory the busy-lamp Answer and
// Clear and the telephone actions; on the external one neither Answer nor
// the telephone actions, but the call actions. Call and Clear from the menu
// reach the server.
TEST_F(CallListActionsReachTest, TheDirectoryMenuOffersTheEntrysCallActions)
{
    Extension("2100", false);
    SelectEntry();
    const std::vector<std::string> common = {"Clear", "Call", "Consult", "Blind Transfer", "Complete Transfer",
                                             "Start Conference"};
    const std::vector<std::string> telephone = {"Answer", "Park Call", "Personal Call Park", "Hold",
                                                "Transfer To Voicemail", "Campon", "Page..."};
    ASSERT_TRUE(WithPopup(Internal().View, EntryPoint(), [&](QMenu& menu) {
        for (const auto* list : {&common, &telephone})
            for (const std::string& caption : *list) EXPECT_TRUE(Holds(menu, caption)) << caption;
    }));
    form->SwitchDirectory(false);
    ASSERT_TRUE(WithPopup(form->ExternalDirectoryListView, QPoint(5, 5), [&](QMenu& menu) {
        for (const std::string& caption : common) EXPECT_TRUE(Holds(menu, caption)) << caption;
        for (const std::string& caption : telephone) EXPECT_FALSE(Holds(menu, caption)) << caption;
    }));
    form->SwitchDirectory(true);

    // Call: the entry's number dialled.
    SelectEntry();
    ASSERT_TRUE(ClickInPopup(Internal().View, "Call", EntryPoint()));
    auto made = Next(common::crtCallControl, kMakeCall);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(common::GetFixedText(made->Bytes, 76, 41), "2100");

    // Clear: the ringing current call to that extension is cleared.
    TCallObject* call = CurrentCall(61, 1);
    call->DDI = "2100";
    SelectEntry();
    ASSERT_TRUE(ClickInPopup(Internal().View, "Clear", EntryPoint()));
    auto cleared = Next(common::crtCallControl, kClear);
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(Int(cleared->Bytes, 60), 61);
}

// With a connected call, Consult, Start Conference and Blind Transfer from
// the directory menu reach the server with the call and the entry's number.
TEST_F(CallListActionsReachTest, ConsultStartConferenceAndBlindTransferFromTheDirectoryMenu)
{
    Extension("2100", false);
    struct TCase {
        const char* caption;
        int32_t code;
    };
    int32_t id = 70;
    for (const TCase c : {TCase{"Consult", kConsult}, TCase{"Start Conference", kConferenceTransfer},
                          TCase{"Blind Transfer", kBlindTransfer}}) {
        SCOPED_TRACE(c.caption);
        TCallObject* call = CurrentCall(++id, 2);
        SelectEntry();
        ASSERT_TRUE(ClickInPopup(Internal().View, c.caption, EntryPoint()));
        auto r = Next(common::crtCallControl, c.code);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(Int(r->Bytes, 60), id);
        EXPECT_EQ(common::GetFixedText(r->Bytes, 76, 41), "2100");
        Lists().GP_RemoveCallFromScreen(call->IPCID);
    }
}

// The queued calls: Answer and Answer Next in the list's menu ask the
// server for the call.
TEST_F(CallListActionsReachTest, AQueuedCallIsAnsweredFromItsMenu)
{
    QueuedCall(81);
    std::vector<std::string> shown;
    ASSERT_TRUE(WithPopup(form->CallList, std::nullopt, [&](QMenu& menu) { shown = Shown(menu); }));
    EXPECT_EQ(shown, (std::vector<std::string>{"Answer", "Answer Next"}));
    for (const char* caption : {"Answer", "Answer Next"}) {
        SCOPED_TRACE(caption);
        form->CallList->setCurrentRow(0);
        ASSERT_TRUE(ClickInPopup(form->CallList, caption));
        auto r = Next(kAcceptQueueCall);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(Int(r->Bytes, 20), 81);
        Ctx().G_InvokeIDs.Reset();
    }
}

// A double click on a line of the queued, current or held list sends what
// Enter on that line sends.
TEST_F(CallListActionsReachTest, ADoubleClickOnACallLineActsAsEnter)
{
    ServiceQueue();
    QueuedCall(82);
    struct TCase {
        const char* name;
        QListWidget* list;
        std::function<void()> make;
        std::function<void()> done;
        int32_t id;
    };
    TCallObject* current = nullptr;
    const std::vector<TCase> cases = {
        {"queued", form->CallList, [] {}, [] {}, 82},
        {"current, ringing", form->CurrentCallList, [&] { current = CurrentCall(83, 1); },
         [&] { Lists().GP_RemoveCallFromScreen(current->IPCID); }, 83},
        {"held", form->HoldQueueList, [&] { HeldCall(84); }, [] {}, 84},
    };
    // What a line's Enter sends: a queue request with the call id at 20, or
    // a call-control request with it at 60.
    const auto next = [&]() -> std::optional<std::pair<uint16_t, int32_t>> {
        std::optional<console::testing::TReceivedRecord> r;
        PumpUntil([&] {
            for (auto& record : server.TakeAll()) {
                const uint16_t type = record.Header.RecordType;
                if (type == common::crtCallControl || type == kAcceptQueueCall || type == kCallCompletion) r = record;
                if (r) return true;
            }
            return false;
        });
        if (!r) return std::nullopt;
        const bool control = r->Header.RecordType == common::crtCallControl;
        return std::pair{r->Header.RecordType, control ? Int(r->Bytes, 60) : Int(r->Bytes, 20)};
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        std::vector<std::pair<uint16_t, int32_t>> sent;
        for (const bool doubleClick : {false, true}) {
            Ctx().G_InvokeIDs.Reset();
            server.TakeAll();
            c.list->setCurrentRow(0);
            c.list->setFocus();
            if (doubleClick) DoubleClick(c.list, 0);
            else Key(Qt::Key_Return, "\r");
            auto r = next();
            ASSERT_TRUE(r.has_value()) << (doubleClick ? "double click" : "Enter");
            EXPECT_EQ(r->second, c.id);
            sent.push_back(*r);
        }
        EXPECT_EQ(sent[0], sent[1]);
        c.done();
    }
}

// The current and held calls' menus hold the service-queue and paging
// actions; Re-establish on a held transfer completes it again; the notes
// show as the line's hint.
TEST_F(CallListActionsReachTest, CurrentAndHeldMenusAndTheNotesHints)
{
    TCallObject* connected = CurrentCall(91, 2);
    ASSERT_TRUE(WithPopup(form->CurrentCallList, std::nullopt, [&](QMenu& menu) {
        for (const char* caption : {"Re-establish", "Retrieve", "Park Call", "Personal Call Park", "Campon", "Page...",
                                    "View Page Response...", "Hold", "Complete Transfer"})
            EXPECT_TRUE(Holds(menu, caption)) << caption;
    }));
    Lists().GP_RemoveCallFromScreen(connected->IPCID);

    ServiceQueue();
    TCallObject* held = HeldCall(92);
    held->XFerToDialledNo = "2200";
    // A transfer that met a busy extension and came back to this operator.
    held->CallData = 27;
    held->QueuedBy = Ctx().Session->ClientReference();
    held->ServiceQReason = "Transfer Busy";
    ASSERT_TRUE(WithPopup(form->HoldQueueList, std::nullopt, [&](QMenu& menu) {
        for (const char* caption : {"Retrieve", "Re-establish", "Clear", "Hold Details...", "View Page Response...",
                                    "Display My Camped On Calls"})
            EXPECT_TRUE(Holds(menu, caption)) << caption;
    }));
    form->HoldQueueList->setFocus();
    ASSERT_TRUE(ClickInPopup(form->HoldQueueList, "Re-establish"));
    auto completed = Next(kCallCompletion);
    ASSERT_TRUE(completed.has_value());
    EXPECT_EQ(common::GetFixedText(completed->Bytes, 8, 10), "SQ1");
    EXPECT_EQ(Int(completed->Bytes, 20), 92);

    // The held line's notes, then an active line's, as the hint.
    auto* heldLine = static_cast<THeldCallDisplayObject*>(form->CallPanels().HeldBox().Line(0));
    ASSERT_NE(heldLine, nullptr);
    heldLine->Notes = "  back at three ";
    const QPoint heldAt = form->HoldQueueList->visualItemRect(form->HoldQueueList->item(0)).center();
    QHelpEvent heldHint(QEvent::ToolTip, heldAt, form->HoldQueueList->viewport()->mapToGlobal(heldAt));
    QApplication::sendEvent(form->HoldQueueList->viewport(), &heldHint);
    EXPECT_EQ(QToolTip::text().toStdString(), "back at three");
    CurrentCall(93, 2);
    auto* activeLine = static_cast<TCallDisplayObject*>(form->CallPanels().CurrentBox().Line(0));
    activeLine->NotesText = "wants the manager";
    const QPoint activeAt = form->CurrentCallList->visualItemRect(form->CurrentCallList->item(0)).center();
    QHelpEvent activeHint(QEvent::ToolTip, activeAt, form->CurrentCallList->viewport()->mapToGlobal(activeAt));
    QApplication::sendEvent(form->CurrentCallList->viewport(), &activeHint);
    EXPECT_EQ(QToolTip::text().toStdString(), "wants the manager");
    // Below the last line: no hint.
    const QPoint below(5, form->CurrentCallList->viewport()->height() - 2);
    QHelpEvent none(QEvent::ToolTip, below, form->CurrentCallList->viewport()->mapToGlobal(below));
    QApplication::sendEvent(form->CurrentCallList->viewport(), &none);
    EXPECT_TRUE(PumpUntil([] { return !QToolTip::isVisible(); }, std::chrono::seconds(5)));
}

// Retrieve the last transferred call: the main menu's call control menu
// asks the service queue to complete it back to the operator.
TEST_F(CallListActionsReachTest, TheLastTransferredCallIsRetrievedFromTheMainMenu)
{
    ServiceQueue();
    auto* call = new TCallObject(Ctx().CallSequence);
    call->IPCID = 101;
    Ctx().ServiceQueues->Calls.push_back(call);  // the list owns its calls
    form->ConsoleRoutines()->CallEvents.G_LastTransferredCallID = 101;
    QMenu* calls = form->findChild<QMenu*>("CallControlMenu");
    ASSERT_NE(calls, nullptr);
    QAction* retrieve = Item(*calls, "RetrieveLastXFerCall");
    ASSERT_NE(retrieve, nullptr);
    ASSERT_TRUE(retrieve->isEnabled());
    retrieve->trigger();
    auto r = Next(kCallCompletion);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(Int(r->Bytes, 20), 101);
    EXPECT_TRUE(call->AutoRetrieve);
}

// The queues panel's menu: "Emergency...", a line, "View Queue Statistics";
// "Emergency..." opens the emergency dialog.
TEST_F(CallListActionsReachTest, TheQueuesMenuOpensTheEmergencyDialog)
{
    link->Agent().SetPermissions(std::make_unique<console::testing::TOneFeatureRight>("CNSLA.Quarn.Option.Emergency"));
    form->LocalEnvironment()->LoadFeaturePermissions();
    ASSERT_TRUE(PumpUntil([&] { return form->EmergencyAction->isVisible() && form->EmergencyAction->isEnabled(); }));
    Ctx().Queues->AddQueue("Q1", "Sales", "Logged In", 6)->SetState(1);
    ASSERT_GT(form->QueuesListBox->count(), 0);

    std::vector<std::string> shown;
    ASSERT_TRUE(WithPopup(form->QueuesListBox, std::nullopt, [&](QMenu& menu) { shown = Shown(menu); }));
    EXPECT_EQ(shown, (std::vector<std::string>{"Emergency...", "-", "View Queue Statistics"}));

    int dialogs = 0;
    const auto expectDialog = [&] {
        QTimer::singleShot(0, form.get(), [&] {
            auto* dialog = dynamic_cast<TEmergencyForm*>(QApplication::activeModalWidget());
            if (!dialog) return;
            ++dialogs;
            EXPECT_EQ(dialog->windowTitle().toStdString(), "Emergency");
            dialog->accept();
        });
    };
    // The dialog's own wait runs inside the menu's click.
    bool clicked = false;
    ASSERT_TRUE(WithPopup(form->QueuesListBox, std::nullopt, [&](QMenu& menu) {
        expectDialog();
        clicked = Click(menu, "Emergency...");
    }));
    EXPECT_TRUE(clicked);
    EXPECT_EQ(dialogs, 1);

}

// The server refuses the request the operator makes from the screen: the
// operator reads the request's own message, followed directly by "The
// following error was returned:" and the text of the server's code, or
// sees the refusal where the request came from.
class RefusedFromScreenTest;

struct TRefusedCase {
    const char* name;
    uint16_t refused;  // the request type the server refuses
    uint16_t code;     // with this failure code
    void (RefusedFromScreenTest::*act)();  // arranges and acts from the screen
    const char* message;  // the box's message; nullptr: no box
    const char* reason;   // the code's text after the message; nullptr: none
    void (RefusedFromScreenTest::*check)() = nullptr;  // what else shows
};

class RefusedFromScreenTest : public CallListActionsReachTest, public ::testing::WithParamInterface<TRefusedCase> {
public:
    // The toggle shows on the toolbar.
    void StartSettings(TRegistryObject& s) override
    {
        CallListActionsReachTest::StartSettings(s);
        s.ToggleCallAvailable = true;
        s.LoggingOn = true;
        s.SetGeneralLogLocation(dir_.string());
    }
    void SetUp() override
    {
        CallListActionsReachTest::SetUp();
        // The data a hold or park attaches to its call is taken.
        for (uint16_t type : {uint16_t{94}, uint16_t{100}, uint16_t{124}, uint16_t{125}})
            server.OnRequest(type, [](const console::testing::TReceivedRecord& request) {
                std::string out;
                common::AppendConfirmation(out, static_cast<int32_t>(request.Header.InvokeId));
                return std::vector<std::string>{out};
            });
    }
    int Answer(const TPromptRequest& r) override
    {
        if (r.Caption == "Code Required") {
            // The code dialog: the operator types the code and presses OK.
            for (QDialog* d : form->findChildren<QDialog*>())
                if (auto* code = dynamic_cast<TCodeForm*>(d)) QTest::keyClicks(code->CodeFilterAlignEdit, "4321");
            return int(mrOk);
        }
        if (r.Kind == TBoxKind::bkQuestion || (r.Buttons & mbYes) != 0) return int(mrYes);
        boxes.push_back(r.Text);
        // The dialog the request came from is closed once the refusal shows.
        QTimer::singleShot(0, form.get(), [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
        });
        return int(mrOk);
    }

    // The server refuses every request of the type with the code.
    void Refuse(uint16_t type, uint16_t code)
    {
        server.OnRequest(type, [code](const console::testing::TReceivedRecord& request) {
            std::string out;
            common::AppendFailure(out, static_cast<int32_t>(request.Header.InvokeId), code);
            return std::vector<std::string>{out};
        });
    }
    // Runs `act` on the dialog of type T once it shows.
    template <class T>
    void WhenShown(std::function<void(T&)> act)
    {
        auto* timer = new QTimer(form.get());
        QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = dynamic_cast<T*>(w);
                if (!dialog || !dialog->isVisible()) continue;
                timer->stop();
                timer->deleteLater();
                act(*dialog);
                return;
            }
        });
        timer->start(10);
    }
    void ContactRights()
    {
        link->Agent().SetPermissions(
            std::make_unique<console::testing::TOneFeatureRight>("CNSLA.Quarn.Option.IntContacts"));
        TLocalEnvironment& rights = *form->LocalEnvironment();
        rights.IntContactsCreate = rights.IntContactsDelete = rights.IntContactsWrite = true;
    }
    // Two calls waiting in the queue Q1.
    void TwoQueuedCalls()
    {
        Ctx().Queues->AddQueue("Q1", "Sales", "Logged In", 6)->SetState(1);
        for (int32_t id : {61, 62}) {
            auto* call = new TCallObject(Ctx().CallSequence);
            call->IPCID = id;
            call->CallStatus = 8;
            call->CallCategory = 1;
            call->CallType = 1;
            call->DeliveryQueueRef = "Q1";
            EXPECT_TRUE(Ctx().Queues->AddCallToQueue("Q1", call));
        }
        // The queue's line follows the all-queues line of the logon.
        form->QueuesListBox->setCurrentRow(form->QueuesListBox->count() - 1);
        ASSERT_EQ(form->CallList->count(), 2);
        form->CallList->setCurrentRow(0);
    }
    // The calls the server was asked to accept from the queue, in order,
    // once nothing more comes.
    std::vector<int32_t> AcceptedCalls()
    {
        std::vector<int32_t> ids;
        for (;;) {
            std::optional<console::testing::TReceivedRecord> r;
            PumpUntil([&] { return (r = server.NextRecordOf(kAcceptQueueCall, std::chrono::milliseconds(0))).has_value(); },
                      std::chrono::seconds(2));
            if (!r) return ids;
            ids.push_back(Int(r->Bytes, 20));
        }
    }
    // A catalogue of one message group and the page group PG1 of a
    // connected current call.
    TCallObject* PageableCall()
    {
        auto message = std::make_unique<TPageMessage>();
        message->MessageRef = "G1";
        message->DisplayName = "Visitors";
        message->AutoOpen = true;
        auto* item = new TPageMessageItem("I1", "At reception", 1, message.get());
        item->DefaultContent = "Visitor at reception";
        message->Items.AddOrdered("I1", 1, item);
        form->DeviceLists()->FilePageMessage(message.release(), true, -1);
        Dir().PageGroups["PG1"] = std::make_unique<TPageGroup>("PG1", "North Floor", "", nullptr);
        TCallObject* call = CurrentCall(40, 2);
        call->PageForGroup = "PG1";
        return call;
    }
    void PageFromTheCallMenu()
    {
        WhenShown<TPagingForm>([](TPagingForm& paging) { paging.PageButton->click(); });
        form->CurrentCallList->setFocus();
        ASSERT_TRUE(ClickInPopup(form->CurrentCallList, "Page..."));
    }

    // ---- the operator's actions ----

    void AddContact()
    {
        ContactRights();
        WhenShown<TUpdateContactForm>([](TUpdateContactForm& editor) {
            editor.DetailEdit(KindLastName)->setText("Lee");
            editor.NumberEdit(1)->setText("2200");
            editor.OKButtonClick();
        });
        Extension("2100", false);
        SelectEntry();
        ASSERT_TRUE(ClickInPopup(Internal().View, "Add Contact...", EntryPoint()));
    }
    void DeleteContact()
    {
        ContactRights();
        Extension("2100", false);
        SelectEntry();
        ASSERT_TRUE(ClickInPopup(Internal().View, "Delete Contact...", EntryPoint()));
    }
    void AmendContactInformation()
    {
        ContactRights();
        WhenShown<TUpdateContactForm>([](TUpdateContactForm& editor) {
            editor.NotesMemo()->setPlainText("Back on Monday");
            editor.OKButtonClick();
        });
        Extension("2100", false);
        SelectEntry();
        ASSERT_TRUE(ClickInPopup(Internal().View, "Contact Details...", EntryPoint()));
    }
    void AmendSpeedDial()
    {
        WhenShown<TSpeedDialForm>([](TSpeedDialForm& dialog) {
            dialog.NumberEdit->setText("400");
            dialog.NameEdit->setText("Delta");
            dialog.OkButtonClick();
        });
        form->SpeedDialListBox->setFocus();
        ASSERT_TRUE(ClickInPopup(form->SpeedDialListBox, "Add Speed Dial..."));
    }
    void Page()
    {
        PageableCall();
        PageFromTheCallMenu();
    }
    void RecallPage()
    {
        // The page goes; its recall from the call control menu is refused.
        server.OnRequest(common::xrtSendMessage, [](const console::testing::TReceivedRecord& request) {
            std::string out;
            common::AppendOnlineConfirmation(out, static_cast<int32_t>(request.Header.InvokeId), "TX9");
            return std::vector<std::string>{out};
        });
        PageableCall();
        PageFromTheCallMenu();
        QAction* retract = form->NamedAction("RetractLastPageMsgAction");
        ASSERT_TRUE(PumpUntil([&] { return retract->isEnabled(); }));
        QMenu* calls = form->findChild<QMenu*>("CallControlMenu");
        ASSERT_NE(calls, nullptr);
        ASSERT_EQ(Item(*calls, retract->text().toStdString()), retract);
        retract->trigger();
    }
    void Hold()
    {
        ServiceQueue();
        CurrentCall(41, 2);
        form->CurrentCallList->setFocus();
        ASSERT_TRUE(ClickInPopup(form->CurrentCallList, "Hold"));
    }
    void Park()
    {
        ServiceQueue();
        CurrentCall(42, 2);
        form->CurrentCallList->setFocus();
        ASSERT_TRUE(ClickInPopup(form->CurrentCallList, "Park Call"));
    }
    void AnswerNext()
    {
        ASSERT_NO_FATAL_FAILURE(TwoQueuedCalls());
        ASSERT_TRUE(ClickInPopup(form->CallList, "Answer Next"));
    }
    void Route()
    {
        TInternalDevice* device = Extension("2100", false);
        ASSERT_NE(device, nullptr);
        device->InService1 = device->InService2 = true;
        ASSERT_NO_FATAL_FAILURE(TwoQueuedCalls());
        // The queued line is dragged with the mouse and dropped on the entry.
        bool dropped = false;
        form->DragDrop().ExecDrag = [&](QDrag& drag) {
            QWidget* viewport = Internal().View->viewport();
            QDragEnterEvent enter(EntryPoint(), Qt::MoveAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &enter);
            QDragMoveEvent move(EntryPoint(), Qt::MoveAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
            QDropEvent drop(EntryPoint(), Qt::MoveAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &drop);
            dropped = drop.isAccepted();
        };
        QWidget* viewport = form->CallList->viewport();
        const QPoint at = form->CallList->visualItemRect(form->CallList->item(0)).center();
        const QPoint away = at + QPoint(QApplication::startDragDistance() + 5, 0);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), viewport->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        QMouseEvent drag(QEvent::MouseMove, QPointF(away), viewport->mapToGlobal(QPointF(away)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drag);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(away), viewport->mapToGlobal(QPointF(away)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
        form->DragDrop().ExecDrag = nullptr;
        ASSERT_TRUE(dropped);
    }
    void Emergency()
    {
        link->Agent().SetPermissions(
            std::make_unique<console::testing::TOneFeatureRight>("CNSLA.Quarn.Option.Emergency"));
        form->LocalEnvironment()->LoadFeaturePermissions();
        ASSERT_TRUE(PumpUntil([&] { return form->EmergencyAction->isVisible() && form->EmergencyAction->isEnabled(); }));
        auto* queue = new TICDQueue;
        queue->Reference = "Q1";
        queue->Name = "Sales";
        queue->Location = "5001";
        queue->State = 1;
        queue->PutOverflow({"E", EmergencyOverflow, 2, "9000"});
        Ctx().QueueLocations->AddQueue(queue);
        Ctx().Queues->AddQueue("Q1", "Sales", "Logged In", 6)->SetState(1);
        // In the dialog the operator moves every queue into emergency.
        WhenShown<TEmergencyForm>([](TEmergencyForm& dialog) { dialog.AddAllButton->click(); });
        ASSERT_TRUE(ClickInPopup(form->QueuesListBox, "Emergency..."));
    }
    void PickUp()
    {
        Extension("2100", true);
        SelectEntry();
        ASSERT_TRUE(ClickInPopup(Internal().View, "Answer", EntryPoint()));
    }
    void BlindTransfer()
    {
        Extension("2100", false);
        CurrentCall(43, 2);
        SelectEntry();
        ASSERT_TRUE(ClickInPopup(Internal().View, "Blind Transfer", EntryPoint()));
    }
    void Digit()
    {
        TCallObject* call = CurrentCall(44, 2);
        call->CallCategory = 4;  // the operator's own outgoing call
        form->CurrentCallList->setFocus();
        QWidget* target = QApplication::focusWidget();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_7, Qt::ControlModifier, "7");
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_7, Qt::ControlModifier, "7");
        QApplication::sendEvent(target, &release);
    }
    void Alternate()
    {
        // A consultation: the first call held for the second.
        TCallObject* held = CurrentCall(45, 3);
        TCallObject* consult = CurrentCall(46, 2);
        held->LinkCall = consult;
        consult->LinkCall = held;
        form->ConsoleRoutines()->CallEvents.G_TransferObj = held;
        form->CurrentCallList->setFocus();
        QTest::mouseClick(form->CurrentCallList->viewport(), Qt::LeftButton, Qt::NoModifier,
                          form->CurrentCallList->visualItemRect(form->CurrentCallList->item(0)).center());
        form->GP_SetupToolButtonState();
        QAction* toggle = form->NamedAction("CallControlToggleAction");
        ASSERT_TRUE(toggle->isEnabled());
        toggle->trigger();
    }
    void ForcedAuthorisationCode()
    {
        CurrentCall(47, 2);
        // The server's word that the call needs the code (cause 39).
        form->PostMessage(WM_CALLTONECHANGE, 47, 39);
    }

    // ---- what else shows ----

    void TheNewContactSlotIsFree()
    {
        EXPECT_EQ(Ctx().G_InvokeIDs.AddContact, 0u);
    }
    void TheEntryStays() { EXPECT_EQ(Internal().Model->rowCount(), 1); }
    void TheCallStaysCurrent()
    {
        ASSERT_EQ(form->CurrentCallList->count(), 1);
        const TCallObject* call = form->CallListsController().SelectedCurrentCall();
        ASSERT_NE(call, nullptr);
        EXPECT_FALSE(call->MoveRequested);
        EXPECT_FALSE(call->ServiceQCall);
        EXPECT_EQ(Ctx().G_InvokeIDs.PendingMoveCall, nullptr);
    }
    void OnlyTheFirstCallIsAsked()
    {
        EXPECT_EQ(Int(refusedRequest.Bytes, 20), 61);
        EXPECT_EQ(AcceptedCalls(), std::vector<int32_t>{});
        EXPECT_EQ(Ctx().G_InvokeIDs.AnswerNextCallID, -1);
    }
    void TheNextCallIsAsked()
    {
        EXPECT_EQ(Int(refusedRequest.Bytes, 20), 61);
        EXPECT_EQ(AcceptedCalls(), std::vector<int32_t>{62});
    }
    void TheDialingBoxSaysBusy()
    {
        EXPECT_TRUE(PumpUntil([&] { return form->InternalDialingBox->text() == "Busy"; }));
        EXPECT_FALSE(form->ConsoleRoutines()->CallEvents.G_BlindXFerPending);
    }
    void TheDialingBoxSaysInvalid()
    {
        EXPECT_TRUE(PumpUntil([&] { return form->InternalDialingBox->text() == "Invalid Destination"; }));
    }

    std::vector<std::string> boxes;
    console::testing::TReceivedRecord refusedRequest;  // the first request refused
};

TEST_P(RefusedFromScreenTest, TellsTheOperatorWhatFailed)
{
    const TRefusedCase& c = GetParam();
    Refuse(c.refused, c.code);
    ASSERT_NO_FATAL_FAILURE((this->*c.act)());
    // The refusal has come once the request's slot is free again.
    std::optional<console::testing::TReceivedRecord> sent;
    ASSERT_TRUE(PumpUntil([&] { return (sent = server.NextRecordOf(c.refused, std::chrono::milliseconds(0))).has_value(); }))
        << ::testing::PrintToString(boxes);
    refusedRequest = *sent;
    if (c.message) {
        ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); })) << console::testing::ReadLogs(dir_);
        const std::string expected =
            c.reason ? std::string(c.message) + "\r\rThe following error was returned:\r" + c.reason : c.message;
        EXPECT_EQ(boxes[0], expected);
    }
    if (c.check) (this->*c.check)();
    // Nothing (more) is shown.
    for (int i = 0; i < 30; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(boxes.size(), c.message ? 1u : 0u);
}

using T = RefusedFromScreenTest;
constexpr uint16_t kRouteCall = 95, kMoveCall = 121, kParkCall = 126, kSpeedDial = 190, kNoPrivilege = 7,
                   kInvalidState = 11, kDatabase = 15, kNoResource = 59;

INSTANTIATE_TEST_SUITE_P(
    EveryRow, RefusedFromScreenTest,
    ::testing::Values(
        TRefusedCase{"AddContact", common::cwrAmendContactDetails, kDatabase, &T::AddContact,
                     "Unable to add contact details.", "Database update error.", &T::TheNewContactSlotIsFree},
        TRefusedCase{"DeleteContact", common::cwrDeleteContactDetails, kDatabase, &T::DeleteContact,
                     "Unable to delete contact details.", "Database update error.", &T::TheEntryStays},
        TRefusedCase{"AmendContactInformation", common::cwrAmendContactInfo, kDatabase, &T::AmendContactInformation,
                     "Unable to amend contact information.", "Database update error."},
        TRefusedCase{"AmendSpeedDial", kSpeedDial, kNoPrivilege, &T::AmendSpeedDial, "Unable to amend speed dial.",
                     "No priviliges."},
        TRefusedCase{"Emergency", common::QueueEmergencyRequestType, kNoPrivilege, &T::Emergency,
                     "Unable to set the queue emergency state.", "No priviliges."},
        TRefusedCase{"Page", common::xrtSendMessage, kNoPrivilege, &T::Page, "Unable to perform page request.",
                     "No priviliges."},
        TRefusedCase{"RecallPage", common::xrtRecallMessage, kNoPrivilege, &T::RecallPage,
                     "Unable to reclaim page message.", "No priviliges."},
        TRefusedCase{"Hold", kMoveCall, kInvalidState, &T::Hold, "Unable to place call on hold.", "Invalid state.",
                     &T::TheCallStaysCurrent},
        TRefusedCase{"ParkWithoutParkDevices", kParkCall, kNoResource, &T::Park, "Unable to park the call",
                     "No more park devices available.", &T::TheCallStaysCurrent},
        TRefusedCase{"AnswerNextInvalidState", kAcceptQueueCall, kInvalidState, &T::AnswerNext, nullptr, nullptr,
                     &T::OnlyTheFirstCallIsAsked},
        TRefusedCase{"AnswerNextOtherCode", kAcceptQueueCall, kDatabase, &T::AnswerNext, nullptr, nullptr,
                     &T::TheNextCallIsAsked},
        TRefusedCase{"Route", kRouteCall, kInvalidState, &T::Route, "Unable to route call.", "Invalid state."},
        TRefusedCase{"PickUp", kPickup, kDatabase, &T::PickUp, "Unable to group pickup call.",
                     "Database update error."},
        TRefusedCase{"PickUpInvalidState", kPickup, kInvalidState, &T::PickUp, nullptr, nullptr},
        TRefusedCase{"BlindTransferBusy", common::crtCallControl, kInvalidState, &T::BlindTransfer, nullptr, nullptr,
                     &T::TheDialingBoxSaysBusy},
        TRefusedCase{"BlindTransferOtherCode", common::crtCallControl, kDatabase, &T::BlindTransfer, nullptr,
                     nullptr, &T::TheDialingBoxSaysInvalid},
        TRefusedCase{"Digit", common::crtCallControl, kInvalidState, &T::Digit, "Unable to generate digit.",
                     "Invalid state."},
        TRefusedCase{"Alternate", common::crtCallControl, kInvalidState, &T::Alternate, "Unable to alternate call.",
                     "Invalid state."},
        TRefusedCase{"ForcedAuthorisationCode", common::crtCallControl, kInvalidState, &T::ForcedAuthorisationCode,
                     "Unable to dial Forced Authorisation Code.", "Invalid state."}),
    [](const ::testing::TestParamInfo<TRefusedCase>& info) { return std::string(info.param.name); });


}  // namespace

// The call-control toolbar's Toggle button carries the hint the operator
// reads when the pointer rests on it.
TEST_F(CallListActionsReachTest, TheToggleButtonCarriesItsHint)
{
    QWidget* button = form->CallControlActionToolBar->widgetForAction(form->NamedAction("CallControlToggleAction"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip().toStdString(), "Toggle Call");
}

// Retrieve with the focus in a last-park field works on the park list, not
// on the held calls; with the focus elsewhere it takes the held call back.
TEST_F(CallListActionsReachTest, RetrieveFromALastParkFieldWorksOnTheParkList)
{
    // The "Revert Status" the retrieve attaches first is taken.
    server.OnRequest(94, [](const console::testing::TReceivedRecord& request) {
        std::string out;
        common::AppendConfirmation(out, static_cast<int32_t>(request.Header.InvokeId));
        return std::vector<std::string>{out};
    });
    ServiceQueue();
    HeldCall(93);
    QAction* retrieve = form->NamedAction("CallControlRetrieveAction");
    TParkDevicesPanel& park = form->ParkDevices();
    for (QLineEdit* field : {park.txtLastparkLocation, park.LastCallParkedForEdit}) {
        field->setVisible(true);
        field->setFocus();
        ASSERT_EQ(form->focusWidget(), field);
        retrieve->setEnabled(true);
        retrieve->trigger();
        EXPECT_EQ(Ctx().G_InvokeIDs.RetrieveSQCall, 0u);
    }
    form->HoldQueueList->setFocus();
    retrieve->setEnabled(true);
    retrieve->trigger();
    auto accepted = Next(kAcceptQueueCall);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_NE(Ctx().G_InvokeIDs.RetrieveSQCall, 0u);
}
