// Lines dragged with the mouse between the main window's lists, logged on
// to a fake server: a queued call onto a directory entry (routed there), a
// connected call onto the held calls (held) and onto a queue (transferred
// to the queue's number), the refusals, and a drop no drag of this window
// started. Also, through the window's start-up: the entries' meeting
// pictures, the held calls' header resized by hand, the floating toolbar
// restored, and the forced delivery mark.
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/TListDragDrop.h"
#include "console/mainwindow/TOwnerDrawnHeader.h"
#include "console/mainwindow/tests/LoggedOnWindowFixture.h"
#include "console/events/CallControl.h"
#include "console/link/TICDAgent.h"
#include "console/model/TCallObject.h"
#include "console/model/TContactList.h"
#include "console/model/TICDQueue.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TRuntimeEventsThread.h"
#include "console/model/testing/FakeConsole.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/RecordChange.h"
#include "console/dialogs/TMeetingsForm.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <optional>

using namespace console;
using console::testing::PumpUntil;

namespace {

// Moves a drag over a list's viewport: entered, then moved; whether the
// list took it.
bool DragOver(QWidget* list, QPoint at, const QMimeData* data)
{
    QWidget* viewport = static_cast<QAbstractItemView*>(list)->viewport();
    QDragEnterEvent enter(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    return move.isAccepted();
}

bool Drop(QWidget* list, QPoint at, const QMimeData* data)
{
    QWidget* viewport = static_cast<QAbstractItemView*>(list)->viewport();
    QDropEvent drop(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

class ListDragDropTest : public console::testing::LoggedOnWindowFixture {
protected:
    ListDragDropTest() : LoggedOnWindowFixture("console_dragdrop_") { logonReply.MaxIntDeviceDigits = 4; }

    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(StartLoggedOn());
        auto property = std::make_unique<TContactProperty>();
        property->Ref = "P2";
        property->Name = "LAST_NAME";
        Dir().Properties.Add(std::move(property));
        form->resize(1100, 720);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    TDirectory& Dir() { return form->DirectoryPanels()->Directory(); }
    TConsoleContext& Ctx() { return form->Context(); }

    TContactRepository* Person(const std::string& ref, const std::string& last, const std::string& number)
    {
        Dir().Contacts->AddContact(std::make_unique<TContactDetails>(Dir(), ref));
        TContactDetails* details = Dir().Contacts->FindContact(ref);
        details->Repository->ContactType = 1;
        Dir().Contacts->UpdateContactItem(details, "P2", 1, last, ref + "L");
        Dir().Contacts->AddContactNumber({ref + "N", ref, 1, number, ""});
        Dir().CreateDisplayObjects(nullptr, details->Repository.get(), false);
        return details->Repository.get();
    }
    TCallObject* QueueCall(const std::string& queue, int32_t id)
    {
        auto* call = new TCallObject(Ctx().CallSequence);
        call->IPCID = id;
        call->CallStatus = 8;
        call->CallCategory = 1;
        call->CallType = 1;
        call->CLI = "01632960001";
        call->DeliveryQueueRef = queue;
        EXPECT_TRUE(Ctx().Queues->AddCallToQueue(queue, call));
        return call;
    }
    TCallObject* OwnCall(int32_t id, int32_t status)
    {
        auto* call = new TCallObject(Ctx().CallSequence);
        call->IPCID = id;
        call->CallStatus = status;
        call->CallCategory = 1;
        Ctx().CallMatchingList.AddCall(call);
        form->CallPanels().Lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, form->CallPanels().CurrentBox());
        return call;
    }
    // Presses the left button on a list's row and moves the mouse out of
    // the drag start area with the button held.
    void DragRow(QListWidget* list, int row) { DragAt(list, list->visualItemRect(list->item(row)).center()); }
    void DragAt(QAbstractItemView* list, QPoint at)
    {
        QWidget* viewport = list->viewport();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), viewport->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        const QPoint away = at + QPoint(QApplication::startDragDistance() + 5, 0);
        QMouseEvent move(QEvent::MouseMove, QPointF(away), viewport->mapToGlobal(QPointF(away)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(away), viewport->mapToGlobal(QPointF(away)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
    }
    QPoint EntryPoint(TDirectoryPanel& panel, int row)
    {
        return panel.View->visualRect(panel.Model->index(row, 1)).center();
    }
    QPoint QueuePoint(int row) { return form->QueuesListBox->visualItemRect(form->QueuesListBox->item(row)).center(); }
    int QueueRow(const std::string& reference)
    {
        for (int i = 0; i < form->QueuesListBox->count(); ++i) {
            auto* queue = static_cast<TQueueObject*>(form->QueuesListBox->item(i)->data(Qt::UserRole).value<void*>());
            if (queue && queue->Reference == reference) return i;
        }
        return -1;
    }
    std::optional<console::testing::TReceivedRecord> NextRequest(uint16_t type)
    {
        while (auto r = server.NextRecord(std::chrono::seconds(20)))
            if (r->Header.RecordType == type) return r;
        return std::nullopt;
    }

};

// The queued call is picked up with the mouse: the external directory and a
// busy internal entry refuse it, a free internal entry takes it and the
// server is asked to route the call there. The drag shows the line's
// picture with the mouse where it took the line.
TEST_F(ListDragDropTest, AQueuedCallDraggedOntoAFreeEntryIsRoutedThere)
{
    Start();
    Person("CON1", "Abel", "2100");
    TContactRepository* busy = Person("CON2", "Busy", "2200");
    TInternalDevice* device = Dir().LinkDevice(busy->PhoneList.GetObject(0));
    ASSERT_NE(device, nullptr);
    device->InService2 = true;
    device->CallSnapShots[5] = std::make_unique<TCallDeviceSnapShot>();
    Ctx().Queues->AddQueue("Q1", "Sales", "Logged In", 6);
    QueueCall("Q1", 77);
    form->QueuesListBox->setCurrentRow(QueueRow("Q1"));
    ASSERT_EQ(form->CallList->count(), 1);
    TDirectoryPanel& internal = form->DirectoryPanels()->Internal();
    ASSERT_EQ(internal.Model->rowCount(), 2);
    QApplication::processEvents();

    QSize picture;
    QPoint hotSpot;
    bool external = true, busyEntry = true, freeEntry = false, dropped = false;
    QWidget* source = nullptr;
    form->DragDrop().ExecDrag = [&](QDrag& drag) {
        picture = drag.pixmap().size();
        hotSpot = drag.hotSpot();
        source = form->DragDrop().DragSource();
        external = DragOver(form->ExternalDirectoryListView, QPoint(5, 5), drag.mimeData());
        busyEntry = DragOver(form->InternalDirectoryListView, EntryPoint(internal, 1), drag.mimeData());
        freeEntry = DragOver(form->InternalDirectoryListView, EntryPoint(internal, 0), drag.mimeData());
        dropped = Drop(form->InternalDirectoryListView, EntryPoint(internal, 0), drag.mimeData());
    };
    DragRow(form->CallList, 0);
    EXPECT_EQ(source, form->CallList);
    EXPECT_FALSE(external);
    EXPECT_FALSE(busyEntry);
    EXPECT_TRUE(freeEntry);
    EXPECT_TRUE(dropped);
    const QRect line = form->CallList->visualItemRect(form->CallList->item(0));
    EXPECT_EQ(picture, line.size());
    EXPECT_EQ(hotSpot, line.center() + QPoint(QApplication::startDragDistance() + 5, 0) - line.topLeft());
    EXPECT_EQ(form->DragDrop().DragSource(), nullptr);

    auto routed = NextRequest(95);
    ASSERT_TRUE(routed.has_value());
    EXPECT_EQ(common::GetFixedText(routed->Bytes, 28, 41), "2100");
    EXPECT_EQ(static_cast<int32_t>(common::GetUInt32(routed->Bytes, 20)), 77);

    // Without "Display Drag Image" the drag carries no picture; a move that
    // stays inside the start area starts nothing.
    Ctx().G_Operator_Registry->DisplayDragImage = false;
    picture = QSize(1, 1);
    DragRow(form->CallList, 0);
    EXPECT_TRUE(picture.isEmpty() || picture == QSize(0, 0));
    int drags = 0;
    form->DragDrop().ExecDrag = [&](QDrag&) { ++drags; };
    EXPECT_FALSE(form->DragDrop().GP_StartDrag(Qt::LeftButton, form->CallList, 0, QPoint(0, 0)));  // no start area
    form->DragDrop().DragStartRect = QRect(0, 0, 10, 10);
    EXPECT_FALSE(form->DragDrop().GP_StartDrag(Qt::LeftButton, form->CallList, 0, QPoint(5, 5)));  // still inside
    EXPECT_FALSE(form->DragDrop().GP_StartDrag(Qt::NoButton, form->CallList, 0, QPoint(50, 5)));  // no button
    EXPECT_FALSE(form->DragDrop().GP_StartDrag(Qt::LeftButton, form->CallList, 3, QPoint(50, 5)));  // not selected
    EXPECT_EQ(drags, 0);
    EXPECT_TRUE(form->DragDrop().GP_StartDrag(Qt::LeftButton, form->CallList, 0, QPoint(50, 5)));
    EXPECT_EQ(drags, 1);
}

// The connected current call dropped on the held calls runs Hold; a ringing
// one is refused. Dropped on a queue it is transferred to the queue's
// number; the all-queues line refuses it. A queued call is refused by the
// current calls while a call is connected.
TEST_F(ListDragDropTest, AConnectedCallIsHeldOrTransferredToAQueueByADrop)
{
    Start();
    Ctx().Queues->AddQueue("Q1", "Sales", "Logged In", 6);
    auto* location = new TICDQueue;
    location->Reference = "Q1";
    location->Location = "5001";
    location->Name = "Sales";
    Ctx().QueueLocations->AddQueue(location);
    QueueCall("Q1", 77);
    form->QueuesListBox->setCurrentRow(QueueRow("Q1"));
    TCallObject* call = OwnCall(91, 1);
    form->CurrentCallList->setCurrentRow(0);
    QApplication::processEvents();
    QAction* hold = form->NamedAction("CallControlHoldAction");
    ASSERT_NE(hold, nullptr);
    int held = 0;
    QObject::connect(hold, &QAction::triggered, [&] { ++held; });

    std::vector<bool> taken;
    form->DragDrop().ExecDrag = [&](QDrag& drag) {
        hold->setEnabled(true);
        taken.push_back(DragOver(form->HoldQueueList, QPoint(5, 5), drag.mimeData()));
        if (taken.back()) Drop(form->HoldQueueList, QPoint(5, 5), drag.mimeData());
    };
    DragRow(form->CurrentCallList, 0);  // ringing
    call->CallStatus = 2;
    DragRow(form->CurrentCallList, 0);  // connected
    EXPECT_EQ(taken, (std::vector<bool>{false, true}));
    EXPECT_EQ(held, 1);

    form->CallPanels().ViewAllQueuesAction->setChecked(true);
    form->CallPanels().ViewAllQueuesActionExecute();
    int all = -1;
    for (int i = 0; i < form->QueuesListBox->count(); ++i)
        if (form->QueuesListBox->item(i)->data(Qt::UserRole).value<void*>() == &Ctx().Queues->AllQueues()) all = i;
    ASSERT_GE(all, 0);
    std::vector<bool> queues;
    form->DragDrop().ExecDrag = [&](QDrag& drag) {
        queues.push_back(DragOver(form->QueuesListBox, QueuePoint(all), drag.mimeData()));
        queues.push_back(DragOver(form->QueuesListBox, QueuePoint(QueueRow("Q1")), drag.mimeData()));
        Drop(form->QueuesListBox, QueuePoint(QueueRow("Q1")), drag.mimeData());
    };
    DragRow(form->CurrentCallList, 0);
    EXPECT_EQ(queues, (std::vector<bool>{false, true}));
    ASSERT_NE(call->TransferQueueLocation, nullptr);
    EXPECT_EQ(call->TransferQueueLocation->Location, "5001");
    EXPECT_EQ(call->TransferQueueLocation, location);

    // A queued call while one is connected: refused by the current calls.
    bool answered = true;
    form->DragDrop().ExecDrag = [&](QDrag& drag) {
        answered = DragOver(form->CurrentCallList, QPoint(5, 5), drag.mimeData());
    };
    DragRow(form->CallList, 0);
    EXPECT_FALSE(answered);
}

// An internal entry whose telephone rings is dragged onto the current calls
// to pick the call up: the server is asked for the pick-up of that call at
// that extension. A connected entry is refused. The row's picture spans the
// view's width.
TEST_F(ListDragDropTest, ARingingEntryDraggedOntoTheCurrentCallsIsPickedUp)
{
    Start();
    TContactRepository* ann = Person("CON1", "Abel", "2100");
    TInternalDevice* device = Dir().LinkDevice(ann->PhoneList.GetObject(0));
    ASSERT_NE(device, nullptr);
    auto snapShot = std::make_unique<TCallDeviceSnapShot>();
    snapShot->CallState = console::DEVT_RINGINGIN;
    snapShot->Value = 5;
    TCallDeviceSnapShot* ringing = snapShot.get();
    device->ShownSnapShot = ringing;
    device->CallSnapShots[5] = std::move(snapShot);
    TDirectoryPanel& internal = form->DirectoryPanels()->Internal();
    QApplication::processEvents();
    std::vector<bool> taken;
    QSize picture;
    form->DragDrop().ExecDrag = [&](QDrag& drag) {
        picture = drag.pixmap().size();
        taken.push_back(DragOver(form->CurrentCallList, QPoint(5, 5), drag.mimeData()));
        if (taken.back()) Drop(form->CurrentCallList, QPoint(5, 5), drag.mimeData());
    };
    DragAt(internal.View, EntryPoint(internal, 0));
    EXPECT_EQ(picture.width(), internal.View->viewport()->width());
    auto pickup = NextRequest(99);
    ASSERT_TRUE(pickup.has_value());
    EXPECT_EQ(static_cast<int32_t>(common::GetUInt32(pickup->Bytes, 20)), 5);
    EXPECT_EQ(common::GetFixedText(pickup->Bytes, 28, 41), "2100");
    ringing->CallState = console::DEVT_CONNECTED;
    DragAt(internal.View, EntryPoint(internal, 0));
    EXPECT_EQ(taken, (std::vector<bool>{true, false}));
}

// Data dropped from elsewhere, even in the window's own format, is refused
// while the window runs no drag of its own.
TEST_F(ListDragDropTest, ADropNoDragOfTheWindowStartedIsRefused)
{
    Start();
    Ctx().Queues->AddQueue("Q1", "Sales", "Logged In", 6);
    QueueCall("Q1", 77);
    form->QueuesListBox->setCurrentRow(QueueRow("Q1"));
    form->CallList->setCurrentRow(0);
    QMimeData data;
    data.setData(kDraggedLineMimeType, "CallList");
    EXPECT_FALSE(DragOver(form->CurrentCallList, QPoint(5, 5), &data));
    EXPECT_FALSE(Drop(form->CurrentCallList, QPoint(5, 5), &data));
    // The rule itself would take it.
    EXPECT_TRUE(form->DragDrop().DragOver(form->CurrentCallList, form->CallList, QPoint(5, 5)));
}

// Through the window's start-up: an entry's meeting picture shows only once
// the calendar service is up. (The device download's way to the park list is
// proven with the park panel.)
TEST_F(ListDragDropTest, TheWindowBindsTheMeetingPicture)
{
    Start();
    TContactRepository* ann = Person("CON1", "Abel", "2100");
    auto profile = std::make_unique<TProfile>();
    profile->Ref = "PR1";
    profile->Mailbox = "ann@example.org";
    TProfile* raw = Dir().Calendar.AddProfile(std::move(profile));
    raw->AddContact(ann);
    auto meeting = std::make_unique<TMeeting>();
    meeting->Ref = "M1";
    TMeeting* m = Dir().Calendar.AddMeeting(std::move(meeting));
    auto pm = std::make_unique<TProfileMeeting>();
    pm->MeetingRef = "M1";
    pm->ProfileRef = "PR1";
    pm->Profile = raw;
    pm->Meeting = m;
    TProfileMeeting* link = Dir().Calendar.AddProfileMeeting(std::move(pm));
    AddOrdered(raw->Meetings, link);
    AddOrdered(m->ProfileMeetings, link);
    const TCustomDisplayObject* entry = ann->PhoneList.GetObject(0);
    EXPECT_EQ(entry->GetMeetingBitmap(), TCustomDisplayObject::mpNone);
    TLocalEnvironment& environment = *form->LocalEnvironment();
    environment.MeetingsAvailable = true;
    environment.SetExchangeServiceState(true);
    EXPECT_EQ(entry->GetMeetingBitmap(), TCustomDisplayObject::mpFree);
    // The pane draws the picture in its meeting column.
    TDirectoryPanel& internal = form->DirectoryPanels()->Internal();
    const auto& kinds = internal.Model->PictureColumns();
    const int column = int(std::find(kinds.begin(), kinds.end(), TDirectoryListModel::pkMeeting) - kinds.begin());
    ASSERT_LT(column, internal.Model->PictureCount());
    const QVariant decoration = internal.Model->data(internal.Model->index(0, column), Qt::DecorationRole);
    EXPECT_EQ(decoration.typeId(), QMetaType::QPixmap);
}

// Deletions the server announces reach the calendar and the open meetings
// window: a profile meeting (its line goes), then the profile (the window
// empties, the contact loses its profile).
TEST_F(ListDragDropTest, CalendarDeletionsFromTheServerReachTheOpenMeetingsWindow)
{
    Start();
    TContactRepository* ann = Person("CON1", "Abel", "2100");
    auto made = std::make_unique<TProfile>();
    made->Ref = "PR1";
    made->Mailbox = "ann@example.org";
    TProfile* profile = Dir().Calendar.AddProfile(std::move(made));
    profile->AddContact(ann);
    for (const auto& [ref, start] : {std::pair{"M1", 46000.5}, std::pair{"M2", 46001.5}}) {
        auto meeting = std::make_unique<TMeeting>();
        meeting->Ref = ref;
        meeting->Subject = ref;
        meeting->Start = common::TDateTime(start);
        meeting->End = common::TDateTime(start + 0.01);
        TMeeting* m = Dir().Calendar.AddMeeting(std::move(meeting));
        auto pm = std::make_unique<TProfileMeeting>();
        pm->MeetingRef = ref;
        pm->ProfileRef = "PR1";
        pm->Profile = profile;
        pm->Meeting = m;
        TProfileMeeting* raw = Dir().Calendar.AddProfileMeeting(std::move(pm));
        AddOrdered(profile->Meetings, raw);
        AddOrdered(m->ProfileMeetings, raw);
    }
    TMeetingsForm window(Ctx(), form.get());
    window.SetEnvironment(profile, ann->PhoneList.GetObject(0));
    window.show();
    form->DirectoryActions().MeetingsForm = &window;
    const auto lines = [&] {
        int n = 0;
        for (int i = 0; i < window.Tree()->topLevelItemCount(); ++i) n += window.Tree()->topLevelItem(i)->childCount();
        return n;
    };
    ASSERT_EQ(lines(), 2);

    // Keyed by the meeting, then the profile.
    server.Push(common::EncodeRecordChange(common::RecordChangeOf("PR1", "M1", "", 53, 1, common::ICDDS_DELETE)));
    EXPECT_TRUE(PumpUntil([&] { return Dir().Calendar.ProfileMeetingCount() == 1; }));
    EXPECT_EQ(lines(), 1);
    server.Push(common::EncodeRecordChange(common::RecordChangeOf("PR1", "", "", 51, 1, common::ICDDS_DELETE)));
    EXPECT_TRUE(PumpUntil([&] { return Dir().Calendar.ProfileCount() == 0; }));
    EXPECT_EQ(window.Tree()->topLevelItemCount(), 0);
    EXPECT_EQ(ann->Profile, nullptr);
    form->DirectoryActions().MeetingsForm = nullptr;
}

// The held calls' header: resized by hand, the rest of the width is shared
// and the widths become the settings; the current calls' header is not
// resized by hand. A floating toolbar comes back where it was left.
TEST_F(ListDragDropTest, HeadersAndTheFloatingToolbarFollowTheSettings)
{
    StoreSettings([](TRegistryObject& s) {
        s.FloatingCallControlToolbar = true;
        s.FloatingCallControlToolbarLeft = 40;
        s.FloatingCallControlToolbarTop = 50;
        s.DisplayCallControlToolbar = true;
    });
    Start();
    QToolBar* bar = form->CallControlActionToolBar;
    EXPECT_TRUE(bar->isFloating());
    EXPECT_EQ(bar->pos(), QPoint(40, 50));

    auto* held = dynamic_cast<TOwnerDrawnHeader*>(form->HeldCallsHeaderControl);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(held->sectionResizeMode(2), QHeaderView::Interactive);
    auto* active = dynamic_cast<TOwnerDrawnHeader*>(form->ActiveCallsHeaderControl);
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->sectionResizeMode(1), QHeaderView::Fixed);

    const int total = held->width();
    const int before = held->sectionSize(3) + held->sectionSize(4);
    held->SectionTracked(2, held->sectionSize(2) + 30);
    const TRegistryObject& s = *Ctx().G_Operator_Registry;
    EXPECT_EQ(s.HeldTimeColumnWidth, held->sectionSize(2));
    EXPECT_EQ(s.HeldCallFromColumnWidth, held->sectionSize(3));
    EXPECT_EQ(s.HeldStatusColumnWidth, held->sectionSize(4));
    // The sections after it share what is left, the last to the edge.
    EXPECT_LE(std::abs(held->sectionSize(3) - held->sectionSize(4)), 1);
    EXPECT_LE(held->sectionSize(3) + held->sectionSize(4), before);
    EXPECT_EQ(held->sectionPosition(4) + held->sectionSize(4), total);

    // Closing keeps the toolbar's place.
    form->CloseWithoutAsking = true;
    form.reset();
    TStringConstants texts;
    texts.UpdateStrings();
    TColumnCatalogues catalogues(texts);
    TRegistryObject stored(texts, nullptr, nullptr, (dir_ / "registry.reg").string());
    stored.SetCatalogues(&catalogues);
    stored.ReadRegistrySettings();
    EXPECT_TRUE(stored.FloatingCallControlToolbar);
    EXPECT_EQ(stored.FloatingCallControlToolbarLeft, 40);
}

// A forced delivery call carries its mark at the left of its second line.
TEST_F(ListDragDropTest, AForcedDeliveryCallIsMarked)
{
    Start();
    Ctx().Queues->AddQueue("Q1", "Sales", "Logged In", 6);
    TCallObject* call = QueueCall("Q1", 77);
    form->QueuesListBox->setCurrentRow(QueueRow("Q1"));
    ASSERT_EQ(form->CallList->count(), 1);
    form->CallList->clearSelection();
    const QRect line = form->CallList->visualItemRect(form->CallList->item(0));
    const int unit = line.height() / 3;
    const QRect mark(line.left(), line.top() + unit, 16, unit);
    const QImage plain = form->CallList->viewport()->grab(mark).toImage();
    call->QueueLocationType = ACD_QUEUE_LOCATION_TYPE;
    form->CallList->viewport()->update();
    const QImage marked = form->CallList->viewport()->grab(mark).toImage();
    EXPECT_NE(plain, marked);
}

}  // namespace
