// Paging, page replies, salutations and the emergency dialog as the main
// window runs them after its real start-up, against a fake server on
// loopback: the window's deferred messages open the dialogs, the dialogs'
// requests are read back off the wire, and the server's call events end
// what shows a call that goes.
#include "console/dialogs/TEmergencyForm.h"
#include "console/dialogs/TMACAddressDetailsForm.h"
#include "console/dialogs/TPagingForm.h"
#include "console/dialogs/TSalutationForm.h"
#include "console/dialogs/TXMLMsgReplyForm.h"
#include "console/events/LogonDownload.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/mainwindow/tests/LoggedOnWindowFixture.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TCompleteCallInfo.h"
#include "console/model/TContactList.h"
#include "console/model/TDeviceLists.h"
#include "console/model/TICDQueue.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"

#include "common/protocol/AgentRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/QueueEmergencyRequest.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/protocol/TICDAgentCallData.h"
#include "common/protocol/XMLMessageRecords.h"

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

using namespace console;
using console::testing::PumpUntil;

namespace {

// Record type the reply test asks the fake server for when a call is moved; kMakeCall below is
// compared with the number at offset 52 of a call control record.
constexpr uint16_t kMove = 121;
constexpr int32_t kMakeCall = 5;

int32_t Int(const std::string& record, size_t offset) { return static_cast<int32_t>(common::GetUInt32(record, offset)); }

// A call event of the server: status, destination queue and call filter.
std::string CallEvent(int32_t id, int32_t status, const std::string& destination, const std::string& filter)
{
    // The body is built before the head because the head states its length. The call's id,
    // destination and filter travel in the body, the status in the head alone.
    common::TICDAgentCallData call;
    call.CallIdentifier = id;
    call.CallType = true;
    call.CallDestinationUnique = destination;
    call.CallFilterUnique = filter;
    std::vector<uint8_t> image;
    common::WriteComponentImage(call, image);
    std::string body(image.begin(), image.end());
    common::TCallInformationHead head;
    head.Category = 1;
    head.Status = static_cast<uint16_t>(status);
    // The length counts the record without its first 8 bytes: a 100-byte body gives
    // CallInformationHeadSize + 92.
    head.Length = static_cast<int32_t>(common::CallInformationHeadSize + body.size() - 8);
    std::string out;
    common::AppendCallInformationHead(out, head);
    return out + body;
}

// A message group or item record as the configuration download keeps it.
std::unique_ptr<TDownloadRecord> ItemRecord(uint16_t type, const std::map<std::string, common::TSetValue>& values)
{
    TConfigItemRow row;
    row.Layout = common::ItemRecordLayout(type);
    row.Record.Header.RecordType = type;
    // The loop runs over the layout, not over the given values, so the record gets one value per
    // field in layout order. A field the caller leaves out becomes 0 or an empty text by its kind;
    // a name the layout does not have is dropped without a word, so a misspelt one shows up as an
    // empty field.
    for (const auto& field : row.Layout->Fields) {
        const auto at = values.find(field.Name);
        if (at != values.end())
            row.Record.Fields.push_back(at->second);
        else if (field.Kind == common::TItemFieldKind::Int32)
            row.Record.Fields.emplace_back(int64_t{0});
        else
            row.Record.Fields.emplace_back(std::string());
    }
    return std::make_unique<TDownloadCopy<TConfigItemRow>>(std::move(row));
}

// Fixture of these tests: a logged-on window set up for server-based call control, with prompts
// answered Yes and kept, and helpers that put a current call, a page catalogue and a dialog's
// operator in place.
class PagingWindowTest : public console::testing::LoggedOnWindowFixture {
protected:
    PagingWindowTest() : LoggedOnWindowFixture("console_paging_") {}
    void SetUp() override
    {
        LoggedOnWindowFixture::SetUp();
        // A failed start ends SetUp here, before the lines below reach into the window's context.
        ASSERT_NO_FATAL_FAILURE(StartLoggedOn());
        settings().UserExt = "2001";
        settings().ServerBasedCallControl = true;
        settings().UseExternalAccessDigit = false;
        auto* service = new TICDQueue;
        service->Reference = "SQ";
        // The reply test expects this reference, SQ, in the move record that parks a call.
        ctx().ServiceQueues->AddObject("SQ", service);
    }
    int Answer(const TPromptRequest& r) override
    {
        // Kept as caption, bar, text, so that a test can look for a message after the prompt has
        // been answered; the emergency test finds its failure text this way.
        boxes.push_back(r.Caption + "|" + r.Text);
        return int(mrYes);
    }

    TConsoleContext& ctx() { return form->Context(); }
    TRegistryObject& settings() { return *ctx().G_Operator_Registry; }
    TDirectory& directory() { return form->DirectoryPanels()->Directory(); }
    // Puts a connected-looking call in front of the window without the server: it is filed for
    // matching, shown in the current box and then selected. Fields a test sets on the returned
    // call, such as PageForGroup, come after the display was updated, but before the posted
    // message is handled.
    TCallObject* CurrentCall(int32_t id)
    {
        auto* call = new TCallObject(ctx().CallSequence);
        // The id by which server events and posted messages name the call: 40 here is the 40 in
        // CallEvent and in the message's first parameter.
        call->IPCID = id;
        call->CallStatus = 2;
        call->CallCategory = 1;
        ctx().CallMatchingList.AddCall(call);
        form->CallPanels().Lists().GP_UpdateCallDisplay(call, TCallLists::modeAdd, form->CallPanels().CurrentBox());
        // Row 0 is the new call only while the box holds no other, so a test that wants a second
        // call lets the first one go before it calls this again.
        form->CallPanels().CurrentBox().Select(0);
        return call;
    }
    TDeviceLists& devices() { return *form->DeviceLists(); }
    // A catalogue of one message group with one item, and a page group.
    void Catalogue()
    {
        auto message = std::make_unique<TPageMessage>();
        message->MessageRef = "G1";
        message->DisplayName = "Visitors";
        message->AutoOpen = true;
        // The item keeps a plain pointer to its group. It stays good after the release below,
        // which gives up the ownership but does not move the object.
        auto* item = new TPageMessageItem("I1", "At reception", 1, message.get());
        item->DefaultContent = "Visitor at reception";
        message->Items.AddOrdered("I1", 1, item);
        devices().FilePageMessage(message.release(), true, -1);
        // The key is what a call's PageForGroup holds; the name is what the paging dialog shows as
        // its recipient.
        directory().PageGroups["PG1"] = std::make_unique<TPageGroup>("PG1", "North Floor", "", nullptr);
    }
    // Runs `act` on the modal dialog of type T once it shows.
    template <class T>
    void WhenShown(std::function<void(T&)> act)
    {
        // A modal dialog runs its own event loop, so the test body cannot act on it in sequence. A
        // timer fires inside that loop instead, which is why WhenShown is called before the
        // message or action that opens the dialog. The form owns the timer, so one whose dialog
        // never came goes with the window.
        auto* timer = new QTimer(form.get());
        QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
            // Another modal widget, or none, gives null here and the timer simply tries again 10
            // ms later.
            if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget())) {
                // Stopped before the action runs: a click may process events itself, and a running
                // timer would then start the action a second time.
                timer->stop();
                // The timer is in the middle of its own signal, so it is deleted later and not on
                // the spot.
                timer->deleteLater();
                act(*dialog);
            }
        });
        timer->start(10);
    }

    std::vector<std::string> boxes;
};

}  // namespace

TEST_F(PagingWindowTest, ThePageActionPagesTheCallsGroupAndCompletesAPagingCall)
{
    Catalogue();
    TCallObject* call = CurrentCall(40);
    // Set before the message is posted, and equal to the catalogue's key, so that the dialog opens
    // with North Floor filled in.
    call->PageForGroup = "PG1";
    call->CallInstance = 4;
    std::string to;
    WhenShown<TPagingForm>([&](TPagingForm& paging) {
        // Read before the click, since the page button ends the dialog and its edit field with it.
        to = paging.ToEdit->text().toStdString();
        EXPECT_EQ(form->CallListsController().PagingForm, &paging);
        paging.PageButton->click();
    });
    // Posting only queues the message; the dialog opens once PumpUntil runs the events.
    form->PostMessage(WM_PAGEACTION, 0, 0);
    std::optional<console::testing::TReceivedRecord> sent;
    ASSERT_TRUE(PumpUntil([&] {
        // Asks without waiting: a blocking read would hold up the event loop that has to send the
        // record. The pump does the waiting, and the assertion around it keeps an empty optional
        // from being read below.
        sent = server.NextRecordOf(common::xrtSendMessage, std::chrono::milliseconds(0));
        return sent.has_value();
    }));
    EXPECT_EQ(to, "North Floor");
    EXPECT_EQ(sent->Header.InvokeId, ctx().G_InvokeIDs.Page);
    EXPECT_EQ(form->CallListsController().PagingForm, nullptr);
    // The paging call's entry is completed once the page went.
    EXPECT_TRUE(PumpUntil([&] { return ctx().G_InvokeIDs.AssignCallState != 0; }));
}

TEST_F(PagingWindowTest, ThePageReplyShowsUntilItsCallEndsAndTakeCallNowParksIt)
{
    TCallObject* call = CurrentCall(40);
    call->PageResponse->ReplyType = "NOW";
    call->PageResponse->ReplyExtension = "2002";
    call->PageResponse->SenderName = "Operator 1";
    std::string memo;
    WhenShown<TXMLMsgReplyForm>([&](TXMLMsgReplyForm& reply) {
        // The text is taken while the dialog is up, and only then is the call ended with status 6,
        // so the close has to come from the event and not from a button.
        memo = reply.XMLMsgReplyMemo->toPlainText().toStdString();
        server.Push(CallEvent(40, 6, "Q1", ""));
    });
    form->PostMessage(WM_SHOWXMLMSGFORM, 40, 0);
    ASSERT_TRUE(PumpUntil([&] { return !memo.empty(); }));
    EXPECT_NE(memo.find("Operator 1 says:"), std::string::npos);
    EXPECT_NE(memo.find("Take call now"), std::string::npos);
    // The call's end closed the dialog before the call went.
    ASSERT_TRUE(PumpUntil([&] {
        // Both must hold: the dialog's pointer is cleared and the call is out of the matching
        // list. The call is looked up by id because the pointer from CurrentCall may not be used
        // once the call has gone.
        return form->CallListsController().XMLMsgReplyForm == nullptr && !ctx().CallMatchingList.FindCall(40, true);
    }));

    // A reply to take the call now parks it for the responder.
    TCallObject* next = CurrentCall(42);
    // The same kind of reply as before, but its message is processed directly, so no dialog action
    // is prepared for it.
    next->PageResponse->ReplyType = "NOW";
    next->PageResponse->ReplyExtension = "2002";
    form->PostMessage(WM_PROCESSPAGERESPONSE, 42, 0);
    std::optional<console::testing::TReceivedRecord> move;
    ASSERT_TRUE(PumpUntil([&] {
        move = server.NextRecordOf(kMove, std::chrono::milliseconds(0));
        return move.has_value();
    }));
    EXPECT_EQ(Int(move->Bytes, 20), 42);
    // The service queue where the server reads a move's queue.
    EXPECT_EQ(common::GetFixedText(move->Bytes, 8, 10), "SQ");
}

TEST_F(PagingWindowTest, ARingingQueueCallShowsItsFiltersSalutation)
{
    settings().DisplaySalutation = true;
    // The filter is created under the reference the event carries; the salutation reaches the
    // dialog through that match alone.
    directory().GetOrCreateCallFilter("F1")->Salutation = "Quarn Hotels, good morning";
    std::string shown;
    WhenShown<TSalutationForm>([&](TSalutationForm& salutation) {
        shown = salutation.Memo()->toPlainText().toStdString();
        salutation.CloseButton()->click();
    });
    // Call 44 was not set up beforehand: this event with status 1 is what brings it to the window.
    server.Push(CallEvent(44, 1, "Q1", "F1"));
    ASSERT_TRUE(PumpUntil([&] { return !shown.empty(); }));
    EXPECT_EQ(shown, "Quarn Hotels, good morning");
}

TEST_F(PagingWindowTest, TheEmergencyDialogMovesAQueueOnlyWhenTheServerAgrees)
{
    settings().DisplayQueues = true;
    auto* queue = new TICDQueue;
    queue->Reference = "Q1";
    queue->Name = "Sales";
    queue->Location = "5001";
    queue->State = 1;
    queue->PutOverflow({"E", EmergencyOverflow, 2, "9000"});
    // The same queue is entered twice, here as an object and below as a row of the queue list.
    // Both use Q1, the reference seen on the wire, while the dialog's lists show the name Sales.
    ctx().QueueLocations->AddQueue(queue);
    ctx().Queues->AddQueue("Q1", "Sales", "Logged In", 6);
    // The server's handler holds this by reference, so the dialog action can change the next
    // answer between its two clicks.
    bool refuse = true;
    std::vector<std::string> requests;
    server.OnRequest(common::QueueEmergencyRequestType, [&](const console::testing::TReceivedRecord& request) {
        // Recorded before the answer is chosen, so refused requests count as well.
        requests.push_back(common::GetFixedText(request.Bytes, 8, 10));
        std::string out;
        if (refuse)
            common::AppendFailure(out, static_cast<int32_t>(request.Header.InvokeId), 7);
        else
            common::AppendConfirmation(out, static_cast<int32_t>(request.Header.InvokeId));
        return std::vector<std::string>{out};
    });
    std::vector<std::string> available, inEmergency;
    WhenShown<TEmergencyForm>([&](TEmergencyForm& emergency) {
        emergency.AddAllButton->click();  // refused: stays
        // The test reads the list right after the click, so it relies on the click having dealt
        // with the server's answer. After a refusal Sales is still the first available queue; had
        // it moved, there would be no item 0 to read.
        available.push_back(emergency.AvailableQueuesListBox->item(0)->text().toStdString());
        refuse = false;
        emergency.AddAllButton->click();
        inEmergency.push_back(emergency.EmergencyQueuesListBox->item(0)->text().toStdString());
        emergency.OKButton->click();
    });
    // Triggering a disabled action does nothing, so it is enabled by hand first.
    form->EmergencyAction->setEnabled(true);
    form->EmergencyAction->trigger();
    // Checked without pumping, as the trigger returns after the dialog has ended. Q1 appears
    // twice: the refused attempt and the one that was confirmed.
    EXPECT_EQ(requests, (std::vector<std::string>{"Q1", "Q1"}));
    EXPECT_EQ(available, std::vector<std::string>{"Sales"});
    EXPECT_EQ(inEmergency, std::vector<std::string>{"Sales"});
    ASSERT_TRUE(PumpUntil([&] {
        for (const std::string& box : boxes)
            if (box.find(ctx().Texts.strSET_QUEUE_EMERGENCY_FAILURE) != std::string::npos) return true;
        return false;
    }));
}

TEST_F(PagingWindowTest, TheClearDownEndsThePagingDialogAndForgetsTheCatalogue)
{
    Catalogue();
    CurrentCall(40)->PageForGroup = "PG1";
    // The clear-down runs from inside the open dialog and no button is clicked, so the dialog can
    // only end through it.
    WhenShown<TPagingForm>([&](TPagingForm&) { form->GP_ClearDownAllListObjects(); });
    form->PostMessage(WM_PAGEACTION, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return devices().PageMessages.Count() == 0 && form->CallListsController().PagingForm == nullptr; }));
    EXPECT_EQ(form->CallPanels().CurrentCallCount(), 0);
}

// The download's message groups and items, handed to the runtime jobs as
// the download hands them over, reach the catalogue the paging dialog
// shows: the window binds one loader for them.
TEST_F(PagingWindowTest, DownloadedPageMessagesShowInThePagingDialog)
{
    directory().PageGroups["PG1"] = std::make_unique<TPageGroup>("PG1", "North Floor", "", nullptr);
    CurrentCall(40)->PageForGroup = "PG1";
    auto groups = std::make_unique<TDownloadList>();
    // Handed over in the wrong order on purpose: G2 with sequence 2 comes before G1 with sequence
    // 1, and the tree must still list Visitors first.
    for (const auto& [ref, seq, name] : {std::tuple{"G2", 2, "Deliveries"}, std::tuple{"G1", 1, "Visitors"}})
        groups->Records.push_back(ItemRecord(common::sirMessageGroup, {{"Message_Group_Unique", std::string(ref)},
                                                                       {"Message_Type", std::string("REQ")},
                                                                       {"Display_Seq", int64_t{seq}},
                                                                       {"Display_Name", std::string(name)},
                                                                       {"Display_Auto_Open", std::string("Y")}}));
    auto items = std::make_unique<TDownloadList>();
    items->Records.push_back(ItemRecord(common::sirMessageGroupItem, {{"Message_Group_Unique", std::string("G1")},
                                                                      {"Message_Item_Unique", std::string("I1")},
                                                                      {"Display_Seq", int64_t{1}},
                                                                      {"Display_Name", std::string("At reception")},
                                                                      {"Default_Content", std::string("Visitor")}}));
    // The groups are queued ahead of the items, because the item refers to its group by G1.
    ctx().RuntimeEvents->AddOfflineEvent(std::move(groups), retPageMessageHdrDetails, 0);
    ctx().RuntimeEvents->AddOfflineEvent(std::move(items), retPageMessageItmDetails, 0);
    ASSERT_TRUE(PumpUntil([&] {
        // Null until the group has been loaded; the item count then shows that the second job has
        // run too.
        const TPageMessage* visitors = devices().FindPageMessage("G1");
        return visitors && visitors->Items.Count() == 1;
    }));

    std::vector<std::string> shown;
    WhenShown<TPagingForm>([&](TPagingForm& paging) {
        for (int i = 0; i < paging.MessagesTreeView->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* group = paging.MessagesTreeView->topLevelItem(i);
            shown.push_back(group->text(0).toStdString());
            // Two spaces mark an item under its group, so the flat list also proves the nesting:
            // At reception belongs to Visitors, and Deliveries has none.
            for (int j = 0; j < group->childCount(); ++j) shown.push_back("  " + group->child(j)->text(0).toStdString());
        }
        paging.CancelButton->click();
    });
    form->PostMessage(WM_PAGEACTION, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !shown.empty() && form->CallListsController().PagingForm == nullptr; }));
    EXPECT_EQ(shown, (std::vector<std::string>{"Visitors", "  At reception", "Deliveries"}));
}

TEST_F(PagingWindowTest, AMakeCallMessageDialsItsDestination)
{
    auto info = std::make_unique<TCompleteCallInfo>();
    info->Destination = "2002";
    // The call details are handed over with the message; info is empty from here on.
    PostCompleteCallInfo(*form, WM_MAKECALL, std::move(info));
    std::optional<console::testing::TReceivedRecord> made;
    ASSERT_TRUE(PumpUntil([&] {
        made = server.NextRecordOf(common::crtCallControl, std::chrono::milliseconds(0));
        // A call control record with another number at offset 52 is passed over, and the next poll
        // replaces it with the one after.
        return made.has_value() && Int(made->Bytes, 52) == kMakeCall;
    }));
    EXPECT_EQ(common::GetFixedText(made->Bytes, 76, 41), "2002");
}
