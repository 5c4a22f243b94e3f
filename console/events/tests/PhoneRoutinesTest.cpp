// The operator's single requests around calls, and the held-call actions
// built on them, against a fake server on loopback: each request is read
// back off the wire, with the slot its invoke identifier went into and what
// a refused or unsendable request leaves behind.
#include "console/events/PhoneRoutines.h"

#include "console/events/CallLists.h"
#include "console/events/HeldCallActions.h"
#include "console/events/IPCallEvents.h"
#include "console/events/tests/FakeCallListScreen.h"
#include "console/model/testing/DirectoryFixture.h"

#include "common/TGenericIPClient.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ContactWriteRequests.h"
#include "common/protocol/XMLMessageRecords.h"
#include "common/protocol/TICDAgentCallData.h"
#include "console/link/testing/TFakeServer.h"
#include "console/model/TCallObject.h"
#include "console/model/TCompleteCallInfo.h"
#include "console/model/TContactList.h"
#include "console/model/TICDQueue.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/link/testing/LoggedOnAgentFixture.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>

namespace console {
namespace {

using namespace std::chrono_literals;
using common::GetFixedText;
using common::GetUInt32;
using console::testing::TReceivedRecord;

// Record types as the fake server finds them in Header.RecordType. They are uint16_t because
// kPickup and kDeleteItem are also passed to server.OnRequest to register answers.
constexpr uint16_t kAttach = 100, kMove = 121, kDeletePacket = 125, kQueuedDeletePacket = 124, kPickup = 99,
                   kDeleteContact = 55, kDeleteItem = 173, kAmendGroupNumber = 111;

// The cast to signed matters: a field sent as -1 has all its bits set and would read as 4294967295
// without it, and the page test compares such fields with -1.
int32_t Int(const std::string& record, size_t offset) { return static_cast<int32_t>(GetUInt32(record, offset)); }
// Valid only for the attach and delete packets, where the label's length stands at offset 76 and
// its characters start at 80.
std::string Label(const std::string& packet) { return packet.substr(80, Int(packet, 76)); }
std::string Data(const std::string& packet)
{
    // The data has no fixed offset: its length follows straight after the label, without padding.
    // For the 16 characters of "Console_VMPrefix" the length is at 80 + 16 = 96 and the data
    // starts at 100.
    const size_t at = 80 + static_cast<size_t>(Int(packet, 76));
    return packet.substr(at + 4, Int(packet, at));
}

// A call event of the link: status, type, instance and destination queue.
std::string CallEvent(int32_t status, bool inbound, int32_t instance, const std::string& destination)
{
    // The event carries call 40, whichever call a test then passes to a routine. A request that
    // took its identifier from the event instead of from the call would therefore show up as 40.
    common::TICDAgentCallData call;
    call.CallIdentifier = 40;
    call.CallType = inbound;
    call.CallDestinationUnique = destination;
    std::vector<uint8_t> image;
    common::WriteComponentImage(call, image);
    std::string body(image.begin(), image.end());
    common::TCallInformationHead head;
    head.Category = 1;
    head.Status = static_cast<uint16_t>(status);
    head.Instance = static_cast<uint16_t>(instance);
    // The length field leaves out the first 8 bytes of the record, so it is the head plus the
    // component image, less 8. It has to be worked out before the head is appended, because the
    // head goes in front of the body.
    head.Length = static_cast<int32_t>(common::CallInformationHeadSize + body.size() - 8);
    std::string out;
    common::AppendCallInformationHead(out, head);
    return out + body;
}

// Puts the routines under test beside the call control and call events they are built from, all on
// one logged-on agent. Requests leave through the agent to the fake server; answers come back as
// agent events while the loop is pumped, and the handler set in SetUp hands them to whoever owns
// the invoke identifier.
class PhoneRoutinesTest : public testing::LoggedOnAgentFixture {
protected:
    void SetUp() override
    {
        LoggedOnAgentFixture::SetUp();
        // The callback lets the call control keep the test's loop turning for a number of
        // milliseconds. Without a running loop, nothing from the server would be handled while it
        // waits.
        commands = std::make_unique<TCallControl>(ctx_, *agent, [this](int ms) { loop_.ProcessPending(ms); });
        events = std::make_unique<TIPCallEvents>(ctx_, *agent);
        routines = std::make_unique<TPhoneRoutines>(ctx_, *agent, *commands, *events);
        // An answer is offered to the routines first and goes to the call control only if they
        // return false, so an identifier is handled once. The identifier and reason are copied
        // before the dispatch, so both see the same values. The handler is in place before the
        // log-on starts.
        agent->OnICDAgentEvent = [this](const void*, int32_t type) {
            const auto invoke = static_cast<uint32_t>(agent->Properties().InvokeIdentifier);
            const int32_t reason = agent->Properties().ReasonCode;
            if (type == aeConfirmation && !routines->ProcessConfirmation(invoke)) commands->ProcessConfirmation(invoke);
            if (type == aeFailure && !routines->ProcessFailure(invoke, reason))
                commands->ProcessFailure(invoke, reason);
        };
        // A fatal assertion inside a helper ends only that helper. The wrapper ends SetUp as well,
        // so the lines below do not run on an agent that never logged on.
        ASSERT_NO_FATAL_FAILURE(ConnectAndLogOn());
        // Turns up again as the data of Console_VMPrefix, which is expected when a page message is
        // attached and not for an automatic park.
        ctx_.G_Operator_Registry->VoicemailPrefix = "8";
        AddServiceQueue();
    }
    void TearDown() override
    {
        // Taken down in the reverse of the order they were built: the routines were given the call
        // control and the events, and all three were given the agent, which the base fixture looks
        // after.
        routines.reset();
        events.reset();
        commands.reset();
        LoggedOnAgentFixture::TearDown();
    }

    TCallObject* Call(int32_t id)
    {
        TCallObject* call = NewCall(id, "");
        // Entered in the matching list and not on the service queue; calls that must be queued
        // come from Queued in the derived fixture.
        ctx_.CallMatchingList.AddCall(call);
        return call;
    }

    // Sends a request of its own and gives every record the server got
    // before it: a routine that should send nothing is seen to send nothing.
    std::vector<TReceivedRecord> RecordsBeforeMarker()
    {
        // The marker travels on the same connection as the routines' requests, so whatever was
        // sent earlier arrives ahead of it. The request must succeed, so this helper needs a live
        // link; tests that cut the link look at the slots and prompts instead.
        int32_t marker = 0;
        EXPECT_EQ(agent->GetServerInformation(marker), 0);
        std::vector<TReceivedRecord> out;
        for (;;) {
            auto r = server.NextRecord(60s);
            // A wait of 60 seconds without a record ends the loop too, and what was read so far is
            // returned. Reading takes the records out of the server's queue, so a later call
            // starts after this marker.
            if (!r || static_cast<int32_t>(r->Header.InvokeId) == marker) break;
            out.push_back(*r);
        }
        return out;
    }

    void DropLink()
    {
        server.DropConnection();
        // The server closes its side at once, but the agent learns of it only while the loop is
        // pumped. Going on earlier would let the next request go out as if the link were still up.
        ASSERT_TRUE(PumpUntil([this] { return !agent->Properties().Connected; }));
    }

    std::unique_ptr<TCallControl> commands;
    std::unique_ptr<TIPCallEvents> events;
    std::unique_ptr<TPhoneRoutines> routines;
};

TEST_F(PhoneRoutinesTest, ParkForPageClearsTheCompletionMarkAttachesThePageAndMovesTheCall)
{
    // Line2 and Line4 stay empty. The expected labels therefore go from Console_PageMsg1 straight
    // to Console_PageMsg3: an empty line is left out and the later ones keep their numbers. The
    // blanks around the client data must survive.
    TXMLMsgPage page;
    page.MessageRef = "PM1";
    page.Line1 = "Visitor at reception";
    page.Line3 = "Line three";
    page.Priority = 2;
    page.Timeout = 30;
    page.ClientData = " raw ";
    using TLabels = std::vector<std::pair<std::string, std::string>>;
    // The reason serves three times: as the trace text, as the data of Console_CallReason and as
    // PendingMoveReason. The labels are listed in the order in which they must be sent.
    struct TCase {
        bool autoPark;
        const TXMLMsgPage* message;
        std::string reason;
        TLabels labels;
    };
    const std::vector<TCase> cases = {
        {false, &page, "Page",
         {{"Console_DataAddedBy", "OP1"},
          {"ECO_ContactID", "CON7"},
          {"Console_PageForExt", "3005"},
          {"Console_PageForGroup", "PG1"},
          {"Console_CallForName", "Ann"},
          {"Console_PageMsgPriority", "2"},
          {"Console_PageMsgTimeout", "30"},
          {"Console_PageMsgRef", "PM1"},
          {"Console_PageMsg1", "Visitor at reception"},
          {"Console_PageMsg3", "Line three"},
          {"Console_PageClientData", " raw "},
          {"Console_CallReason", "Page"},
          {"Console_VMPrefix", "8"}}},
        {true, nullptr, "AutoPark",
         {{"Console_DataAddedBy", "OP1"},
          {"ECO_ContactID", "CON7"},
          {"Console_PageForExt", "3005"},
          {"Console_PageForGroup", "PG1"},
          {"Console_CallForName", "Ann"},
          {"Console_CallReason", "AutoPark"}}},
    };
    int32_t id = 30;
    // The slots are not cleared between the rounds, so the second park has to replace the
    // identifiers and the pending call left by the first.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.reason);
        TCallObject* call = Call(++id);
        // Comes back as the data of ECO_ContactID, while the resource group below goes into the
        // move record and not into a label.
        call->CallForHdrRef = "CON7";
        call->ResourceGroup = "RG1";
        ASSERT_TRUE(routines->GP_ParkForPage(c.message, "3005", "PG1", c.autoPark, call, "Ann"));

        auto records = RecordsBeforeMarker();
        // One delete goes before the labels and one move after them: 13 labels make 15 records for
        // the page, 6 make 8 for the automatic park. It is an assertion because the loop below
        // indexes the records by label.
        ASSERT_EQ(records.size(), c.labels.size() + 2);
        EXPECT_EQ(records.front().Header.RecordType, kDeletePacket);
        EXPECT_EQ(Int(records.front().Bytes, 60), id);
        EXPECT_EQ(Label(records.front().Bytes), "Console_ServiceQCallCompleted");
        for (size_t i = 0; i < c.labels.size(); ++i) {
            const TReceivedRecord& r = records[i + 1];
            SCOPED_TRACE(c.labels[i].first);
            EXPECT_EQ(r.Header.RecordType, kAttach);
            EXPECT_EQ(Int(r.Bytes, 60), id);
            EXPECT_EQ(Label(r.Bytes), c.labels[i].first);
            EXPECT_EQ(Data(r.Bytes), c.labels[i].second);
        }
        // The move comes last, so the server has the call's data before the call changes queue.
        const TReceivedRecord& move = records.back();
        EXPECT_EQ(move.Header.RecordType, kMove);
        EXPECT_EQ(Int(move.Bytes, 20), id);
        // The service queue and the resource group where the server reads them.
        EXPECT_EQ(GetFixedText(move.Bytes, 8, 10), "SQ");
        EXPECT_EQ(GetFixedText(move.Bytes, 120, 10), "RG1");

        const TInvokeIDs& ids = ctx_.G_InvokeIDs;
        // Each identifier must be the one in the record that was really sent, since an answer is
        // matched by it alone. PendingMoveCall and PendingMoveReason keep what the move was for
        // until that answer arrives.
        EXPECT_EQ(ids.MoveCall, move.Header.InvokeId);
        EXPECT_EQ(ids.DeleteData, records.front().Header.InvokeId);
        EXPECT_EQ(ids.PendingMoveCall, call);
        EXPECT_EQ(ids.PendingMoveReason, c.reason);
        // Once the move is out, MoveRequested is set and HoldRequested and ServiceQCall are clear.
        // A park that could not be sent leaves exactly the opposite three values, as the test of
        // the unsent park shows.
        EXPECT_TRUE(call->MoveRequested);
        EXPECT_FALSE(call->ServiceQCall);
        EXPECT_FALSE(call->HoldRequested);
    }
}

TEST_F(PhoneRoutinesTest, ParkForPageIsRefusedWithoutServiceQueueOrWhileTheCallIsMoving)
{
    TCallObject* call = Call(31);
    // The mark of a park already under way. It alone refuses the call here, since the service
    // queue from SetUp is still present.
    call->HoldRequested = true;
    EXPECT_FALSE(routines->GP_ParkForPage(nullptr, "3005", "", false, call, ""));
    TCallObject* other = Call(32);
    // A new, empty list takes away the queue that SetUp added. The call must be refused before it
    // is marked, or it could not be parked once a queue exists again.
    ctx_.ServiceQueues = std::make_unique<TServiceQueueList>();
    EXPECT_FALSE(routines->GP_ParkForPage(nullptr, "3005", "", false, other, ""));
    EXPECT_FALSE(other->HoldRequested);
    EXPECT_TRUE(RecordsBeforeMarker().empty());
    // Both refusals are silent, unlike a request that fails to go out, which shows a box.
    EXPECT_TRUE(prompts_.calls.empty());
}

TEST_F(PhoneRoutinesTest, AnUnsentParkForPageShowsItsBoxAndKeepsTheCallMarked)
{
    for (bool autoPark : {false, true}) {
        SCOPED_TRACE(autoPark);
        // The link is cut in the first round and stays down for the second, so it is dropped once.
        // The prompts are cleared afterwards, so that the log holds nothing but the park's own
        // box.
        if (agent->Properties().Connected) DropLink();
        prompts_.calls.clear();
        TCallObject* call = Call(autoPark ? 41 : 40);
        EXPECT_FALSE(routines->GP_ParkForPage(nullptr, "3005", "", autoPark, call, ""));
        const std::string text =
            autoPark ? "Unable to send call to destination." : "Unable to park the call";
        EXPECT_EQ(prompts_.calls, std::vector<std::string>{"Info " + text + " /" + std::to_string(mbOK)});
        // The marks were set before the send failed and are not taken back, while the slot and the
        // pending call stay empty, so no later answer can be mistaken for this move's.
        EXPECT_TRUE(call->HoldRequested);
        EXPECT_TRUE(call->ServiceQCall);
        EXPECT_FALSE(call->MoveRequested);
        EXPECT_EQ(ctx_.G_InvokeIDs.MoveCall, 0u);
        EXPECT_EQ(ctx_.G_InvokeIDs.PendingMoveCall, nullptr);
        // The mark refuses a second attempt at once.
        prompts_.calls.clear();
        EXPECT_FALSE(routines->GP_ParkForPage(nullptr, "3005", "", autoPark, call, ""));
        EXPECT_TRUE(prompts_.calls.empty());
    }
}

TEST_F(PhoneRoutinesTest, PageMessagesGoInTheirFieldOrderAndEmptyOnesAreNotSent)
{
    TXMLMsgPage page;
    page.MessageRef = "PM1";
    page.Line1 = "one";
    page.Line2 = "two";
    page.Line4 = "four";
    page.Urgent = true;
    page.Priority = 3;
    page.Timeout = 20;
    page.ClientData = "  kept as typed ";
    ASSERT_TRUE(routines->GP_SendXMLMessage(&page, "RQ", "3005", 77, "PG1"));
    auto records = RecordsBeforeMarker();
    ASSERT_EQ(records.size(), 1u);
    // The record has fixed fields, so the offsets add up: four lines of 256 from 32 end at 1056,
    // the extension's 41 end at 1097 and the group's 51 at 1148. The urgent byte is followed by
    // three bytes of padding, which puts the next integer at 1152.
    const std::string& r = records[0].Bytes;
    EXPECT_EQ(records[0].Header.RecordType, common::xrtSendMessage);
    EXPECT_EQ(GetFixedText(r, 8, 10), "PM1");
    EXPECT_EQ(GetFixedText(r, 18, 10), "RQ");
    EXPECT_EQ(Int(r, 28), 77);
    EXPECT_EQ(GetFixedText(r, 32, 256), "one");
    EXPECT_EQ(GetFixedText(r, 288, 256), "two");
    // An empty line keeps its place in this record and reads as blank, so "four" is still found in
    // the fourth field. On a parked call an empty line has no label at all.
    EXPECT_EQ(GetFixedText(r, 544, 256), "");
    EXPECT_EQ(GetFixedText(r, 800, 256), "four");
    EXPECT_EQ(GetFixedText(r, 1056, 41), "3005");
    EXPECT_EQ(GetFixedText(r, 1097, 51), "PG1");
    EXPECT_EQ(r[1148], 1);
    // Priority and time-out travel with the call, not with the page.
    EXPECT_EQ(Int(r, 1152), -1);
    EXPECT_EQ(Int(r, 1156), -1);
    EXPECT_EQ(GetFixedText(r, 1160, 256), "  kept as typed ");
    EXPECT_EQ(ctx_.G_InvokeIDs.Page, records[0].Header.InvokeId);

    // Cleared by hand because this test sets up no answer to the page. The zero expected at the
    // end then shows that the refused and the unsendable pages left the slot alone.
    ctx_.G_InvokeIDs.Page = 0;
    TXMLMsgPage empty;
    // A reference by itself is not a message: with no line filled in, the page is refused just
    // like a null one.
    empty.MessageRef = "PM2";
    EXPECT_FALSE(routines->GP_SendXMLMessage(&empty, "", "3005", 0, ""));
    EXPECT_FALSE(routines->GP_SendXMLMessage(nullptr, "", "3005", 0, ""));
    EXPECT_TRUE(RecordsBeforeMarker().empty());

    DropLink();
    EXPECT_FALSE(routines->GP_SendXMLMessage(&page, "", "3005", 0, ""));
    EXPECT_EQ(ctx_.G_InvokeIDs.Page, 0u);
}

TEST_F(PhoneRoutinesTest, RetractAndPickupSendOnceWhilePending)
{
    routines->GP_RetractPageMessage("");
    EXPECT_TRUE(RecordsBeforeMarker().empty());

    // The second reference is dropped and not queued, because RecallPage still holds the first
    // request. The record must therefore carry TX42 and not TX43.
    routines->GP_RetractPageMessage("TX42");
    routines->GP_RetractPageMessage("TX43");
    auto records = RecordsBeforeMarker();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Header.RecordType, common::xrtRecallMessage);
    EXPECT_EQ(GetFixedText(records[0].Bytes, 8, 256), "TX42");
    EXPECT_EQ(ctx_.G_InvokeIDs.RecallPage, records[0].Header.InvokeId);

    // Pickup has a slot of its own, so the recall still pending above does not hold it back; the
    // second pickup is dropped because GroupPickup is taken.
    routines->GP_GroupPickUpCall("2005", 61);
    routines->GP_GroupPickUpCall("2006", 62);
    records = RecordsBeforeMarker();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Header.RecordType, kPickup);
    EXPECT_EQ(GetFixedText(records[0].Bytes, 28, 41), "2005");
    EXPECT_EQ(Int(records[0].Bytes, 20), 61);
    EXPECT_EQ(ctx_.G_InvokeIDs.GroupPickup, records[0].Header.InvokeId);
}

TEST_F(PhoneRoutinesTest, ClearDownPicksTheRequestByTheCurrentCallEvent)
{
    constexpr int32_t kAlerting = 1, kInformation = 7, kQueued = 8, kConnected = 2;
    constexpr int32_t kNew = 1, kTransfer = 2;
    struct TCase {
        const char* name;
        int32_t status;
        bool inbound;
        int32_t instance;
        bool ownData;
        bool serviceQCall;
        int expected;  // record type, 0 none
    };
    // Two things decide: the state of the current event and, for some states, the call's own
    // marks. New information needs an inbound call whose data this operator added; transferred
    // information needs an outbound one and does not ask who added the data. A queued call uses
    // the other record type unless it is a service queue call.
    const std::vector<TCase> cases = {
        {"alerting inbound", kAlerting, true, kNew, false, false, kDeletePacket},
        {"alerting outbound", kAlerting, false, kNew, false, false, 0},
        {"information new inbound, own data", kInformation, true, kNew, true, false, kDeletePacket},
        {"information new inbound, other's data", kInformation, true, kNew, false, false, 0},
        {"information transfer outbound", kInformation, false, kTransfer, false, false, kDeletePacket},
        {"information transfer inbound", kInformation, true, kTransfer, true, false, 0},
        {"queued", kQueued, true, kNew, false, false, kQueuedDeletePacket},
        {"queued on the service queue", kQueued, true, kNew, false, true, 0},
        {"connected", kConnected, true, kNew, true, false, 0},
    };
    int32_t id = 50;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Handed to the agent directly and not through the server, so the status is in its
        // properties on return and nothing has to be pumped.
        agent->ClientReceiveEvent(CallEvent(c.status, c.inbound, c.instance, "Q9"));
        ASSERT_EQ(agent->Properties().CallStatus, c.status);
        TCallObject* call = Call(++id);
        // OP1 is the logged-on operator, the same name that a park attaches as
        // Console_DataAddedBy.
        call->DataAddedBy = c.ownData ? "OP1" : "OP2";
        call->ServiceQCall = c.serviceQCall;
        // An identifier left by the round before would make the zero check for the cases without a
        // request fail.
        ctx_.G_InvokeIDs.DeleteData = 0;
        routines->GP_ClearDownCallData(call, "Console_PageMsg1");
        auto records = RecordsBeforeMarker();
        if (c.expected == 0) {
            EXPECT_TRUE(records.empty());
            EXPECT_EQ(ctx_.G_InvokeIDs.DeleteData, 0u);
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Header.RecordType, c.expected);
        // The record names the call that was passed in, 51 in the first round, although the event
        // that chose the request was for call 40.
        EXPECT_EQ(Int(records[0].Bytes, 60), id);
        EXPECT_EQ(Label(records[0].Bytes), "Console_PageMsg1");
        EXPECT_EQ(ctx_.G_InvokeIDs.DeleteData, records[0].Header.InvokeId);
    }
}

TEST_F(PhoneRoutinesTest, BusyLampChangesOnlyWhenTheFlagDiffers)
{
    TDirectoryGroupNo number;
    number.Ref = "DGN1";
    number.GroupRef = "DG1";
    number.BLF = false;
    // The flag asked for equals the one the number has, so no request is needed and none may go
    // out.
    routines->GP_ModifyBLFState(number, "CON7", false);
    EXPECT_TRUE(RecordsBeforeMarker().empty());
    routines->GP_ModifyBLFState(number, "CON7", true);
    // Set by hand so that the third call asks for the opposite change. The two requests must then
    // read Y and N in that order.
    number.BLF = true;
    routines->GP_ModifyBLFState(number, "CON7", false);
    auto records = RecordsBeforeMarker();
    ASSERT_EQ(records.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // As the server reads it: the group and the contact each in its place.
        EXPECT_EQ(records[i].Header.RecordType, kAmendGroupNumber);
        common::TDirGroupNumberRequest r;
        ASSERT_TRUE(common::DecodeDirGroupNumberRequest(records[i].Bytes, r));
        EXPECT_EQ(r.Directory_Group_Number_Ref, "DGN1");
        EXPECT_EQ(r.Directory_Group_Unique_Ref, "DG1");
        EXPECT_EQ(r.BLF, i == 0 ? 'Y' : 'N');
        EXPECT_EQ(r.Contact_Unique_Ref, "CON7");
    }
}

TEST_F(PhoneRoutinesTest, DeletingAContactAsksAndRemovesItsLinksFirst)
{
    const std::vector<TContactLinkItem> links = {{"ITEM1", true}, {"ITEM2", false}};
    // The form in which the prompts are logged: the kind, the title, the text and, after the
    // slash, the sum of the buttons offered. A changed word or button makes the comparison fail.
    const std::string first = "Ask Delete Contact: If you delete this contact it will no longer exist in the system.\n\n"
                              "Are you sure you want to delete this contact?\n\n /" +
                              std::to_string(mbYes | mbNo | mbCancel);
    // Asked only after a yes to the first question, and only if links were passed; the case
    // without links goes out after a single question.
    const std::string second = "Ask Delete Contact: This contact is being used elsewhere as an alternate.\n"
                               "If you continue this contact will no longer be used as an alternate.\n\n"
                               "Are you sure you want to continue? /" +
                               std::to_string(mbYes | mbNo | mbCancel);
    struct TCase {
        const char* name;
        std::vector<TContactLinkItem> links;
        std::vector<int> answers;
        std::vector<std::string> asked;
        bool sent;
    };
    const std::vector<TCase> cases = {
        {"no", links, {mrNo}, {first}, false},
        {"cancel", {}, {mrCancel}, {first}, false},
        {"yes then no", links, {mrYes, mrNo}, {first, second}, false},
        {"yes without links", {}, {mrYes}, {first}, true},
        {"yes twice", links, {mrYes, mrYes}, {first, second}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        prompts_.calls.clear();
        // One answer is used up per question, in order, so each case lists as many answers as the
        // questions it expects.
        prompts_.answers.assign(c.answers.begin(), c.answers.end());
        ctx_.G_InvokeIDs.ContactChanges.clear();
        ctx_.G_InvokeIDs.Contacts = 0;
        const int32_t result = routines->GP_DeleteContactFromServer("CON7", c.links);
        EXPECT_EQ(prompts_.calls, c.asked);
        auto records = RecordsBeforeMarker();
        if (!c.sent) {
            // Declining at either question gives 1 and sends nothing, not even the removal of the
            // links. A result of 0 means that the requests went out.
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(records.empty());
            continue;
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(records.size(), c.links.size() + 1);
        // The links go first, in the order given, and the contact last, so no item is left naming
        // a contact that is already gone.
        for (size_t i = 0; i < c.links.size(); ++i) {
            EXPECT_EQ(records[i].Header.RecordType, kDeleteItem);
            EXPECT_EQ(GetFixedText(records[i].Bytes, 8, 10), c.links[i].ItemRef);
            ASSERT_EQ(ctx_.G_InvokeIDs.ContactChanges.size(), c.links.size());
            // Several item deletions can be pending together, so their identifiers are kept in a
            // list, as decimal text, while the contact's own deletion has a single numeric slot.
            EXPECT_EQ(ctx_.G_InvokeIDs.ContactChanges[i], std::to_string(records[i].Header.InvokeId));
        }
        EXPECT_EQ(records.back().Header.RecordType, kDeleteContact);
        EXPECT_EQ(GetFixedText(records.back().Bytes, 8, 10), "CON7");
        EXPECT_EQ(ctx_.G_InvokeIDs.Contacts, records.back().Header.InvokeId);
    }
}

// The links a deletion removes first: each item of another contact that
// names the contact as assistant or alternate, nothing else.
TEST(ContactLinks, AreTheAssistantAndAlternateItemsNamingTheContact)
{
    testing::TDirectoryFixture f;
    for (const char* ref : {"CON1", "CON2", "CON3", "CON4"}) f.Contact(ref, {{"LAST_NAME", ref}});
    f.Item("CON2", "ASSISTANT_CONTACT_REF", "CON1", "AS2");
    f.Item("CON3", "ALTERNATE_CONTACT_REF", "CON1", "AL3", 1);
    // Names CON4 and not CON1, so it must be left out although it is of the right type and belongs
    // to a contact that does have a matching item.
    f.Item("CON3", "ALTERNATE_CONTACT_REF", "CON4", "AL4", 2);
    const auto links = ContactLinksTo(f.dir->Contacts->FindContact("CON1")->Repository.get());
    std::vector<std::string> found;
    for (const TContactLinkItem& link : links) found.push_back(link.ItemRef + (link.Assistant ? " assistant" : " alternate"));
    // Sorted so that the test does not depend on the order in which the contacts are searched.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"AL3 alternate", "AS2 assistant"}));
    // CON2 names another contact but no item names CON2. Links are followed towards the contact
    // being deleted, not away from it.
    EXPECT_TRUE(ContactLinksTo(f.dir->Contacts->FindContact("CON2")->Repository.get()).empty());
    EXPECT_TRUE(ContactLinksTo(nullptr).empty());
}

TEST_F(PhoneRoutinesTest, AnUnsentContactDeletionIsShown)
{
    DropLink();
    prompts_.answers = {mrYes};
    EXPECT_NE(routines->GP_DeleteContactFromServer("CON7", {}), 0);
    // The question comes before the attempt to send, so two prompts are logged, with the failure
    // second. The size is asserted because the next line reads the second entry.
    ASSERT_EQ(prompts_.calls.size(), 2u);
    EXPECT_EQ(prompts_.calls[1], "Info Unable to send contact amendments to Server. /" + std::to_string(mbOK));
    EXPECT_EQ(ctx_.G_InvokeIDs.Contacts, 0u);
}

TEST_F(PhoneRoutinesTest, ConfirmedPageIsKeptUntilItsRetractIsConfirmed)
{
    // This answer carries the reference TX42, which is what a later recall has to name. A plain
    // confirmation, as used for the recall below, has no such reference.
    server.OnRequest(common::xrtSendMessage, [](const TReceivedRecord& r) {
        std::string out;
        common::AppendOnlineConfirmation(out, static_cast<int32_t>(r.Header.InvokeId), "TX42");
        return std::vector<std::string>{out};
    });
    server.OnRequest(common::xrtRecallMessage, [](const TReceivedRecord& r) {
        std::string out;
        common::AppendConfirmation(out, static_cast<int32_t>(r.Header.InvokeId));
        return std::vector<std::string>{out};
    });
    TXMLMsgPage page;
    page.Line1 = "one";
    ASSERT_TRUE(routines->GP_SendXMLMessage(&page, "", "3005", 0, ""));
    // The slot is freed when the confirmation is handled, so waiting for zero also ensures that
    // the page's reference has been stored.
    ASSERT_TRUE(PumpUntil([this] { return ctx_.G_InvokeIDs.Page == 0; }));
    EXPECT_EQ(ctx_.G_InvokeIDs.LastPageRef, "TX42");

    routines->GP_RetractPageMessage(ctx_.G_InvokeIDs.LastPageRef);
    // The answer can be handled only while the loop is pumped, so the slot must still be taken at
    // this point.
    EXPECT_NE(ctx_.G_InvokeIDs.RecallPage, 0u);
    ASSERT_TRUE(PumpUntil([this] { return ctx_.G_InvokeIDs.RecallPage == 0; }));
    EXPECT_TRUE(ctx_.G_InvokeIDs.LastPageRef.empty());
}

TEST_F(PhoneRoutinesTest, PickupAndItemDeletionAnswersFreeTheirSlots)
{
    // Captured by reference, so the answers registered once below switch from confirming to
    // refusing when the second round sets it.
    bool refuse = false;
    for (uint16_t type : {kPickup, kDeleteItem}) {
        server.OnRequest(type, [&refuse](const TReceivedRecord& r) {
            std::string out;
            if (refuse) common::AppendFailure(out, static_cast<int32_t>(r.Header.InvokeId), 11);
            else common::AppendConfirmation(out, static_cast<int32_t>(r.Header.InvokeId));
            return std::vector<std::string>{out};
        });
    }
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        refuse = refused;
        // Preset to the opposite of what is expected: false before the confirmed pickup and true
        // before the refused one. Both answers then have to change the flag, and a stale value
        // cannot pass.
        events->GroupPickupConfirmed = refused;
        routines->GP_GroupPickUpCall("2005", 61);
        ASSERT_TRUE(PumpUntil([this] { return ctx_.G_InvokeIDs.GroupPickup == 0; }));
        // A confirmed pickup answers the next alerting call.
        EXPECT_EQ(events->GroupPickupConfirmed, !refused);
        routines->GP_DeleteContactItemFromServer("ITEM1");
        // Sent while the first deletion is still pending. Unlike pickup, a second item deletion is
        // not held back, and both identifiers must leave the list.
        routines->GP_DeleteContactItemFromServer("ITEM2");
        ASSERT_TRUE(PumpUntil([this] { return ctx_.G_InvokeIDs.ContactChanges.empty(); }));
    }
    // Code 11 (invalid state): the pickup is refused without a box; each
    // refused item deletion is shown with the reason.
    const std::string item = "Info Unable to amend contact details." + ctx_.Texts.strDUE_TO_REASON;
    ASSERT_TRUE(PumpUntil([this] { return prompts_.calls.size() >= 2; }));
    // Pumps once more after the two boxes have arrived, so that a surplus one, such as a box for
    // the refused pickup, would be logged before the exact count is checked.
    Pump();
    ASSERT_EQ(prompts_.calls.size(), 2u);
    for (const std::string& shown : prompts_.calls) {
        EXPECT_EQ(shown.rfind(item, 0), 0u) << shown;
        // The logged text must be longer than the fixed words and the button mark together, which
        // shows that a reason was put in between without tying the test to its wording.
        EXPECT_GT(shown.size(), (item + " /1").size()) << shown;
    }
}

TEST_F(PhoneRoutinesTest, RefusedRequestsShowTheirTextWithTheReason)
{
    struct TCase {
        uint16_t type;
        std::function<void()> send;
        // A pointer to member lets one loop watch a different slot for each request.
        uint32_t TInvokeIDs::*slot;
        std::string text;
    };
    TXMLMsgPage page;
    page.Line1 = "one";
    prompts_.answers = {mrYes};
    const std::vector<TCase> cases = {
        {common::xrtSendMessage, [&] { routines->GP_SendXMLMessage(&page, "", "3005", 0, ""); }, &TInvokeIDs::Page,
         "Unable to perform page request."},
        {common::xrtRecallMessage, [&] { routines->GP_RetractPageMessage("TX42"); }, &TInvokeIDs::RecallPage,
         "Unable to reclaim page message."},
        {kPickup, [&] { routines->GP_GroupPickUpCall("2005", 61); }, &TInvokeIDs::GroupPickup,
         "Unable to group pickup call."},
        {kDeleteContact, [&] { routines->GP_DeleteContactFromServer("CON7", {}); }, &TInvokeIDs::Contacts,
         "Unable to delete contact details."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        server.OnRequest(c.type, [](const TReceivedRecord& r) {
            std::string out;
            // Code 7 brings up a box for the pickup as well, whereas code 11 refuses it silently
            // in the test before.
            common::AppendFailure(out, static_cast<int32_t>(r.Header.InvokeId), 7);
            return std::vector<std::string>{out};
        });
        prompts_.calls.clear();
        prompts_.answers = {mrYes};
        c.send();
        EXPECT_NE(ctx_.G_InvokeIDs.*c.slot, 0u);
        // Waits for the slot and the box together. The last prompt has to start with "Info"
        // because deleting a contact logs its question first, and that entry alone must not end
        // the wait.
        ASSERT_TRUE(PumpUntil([&] {
            return ctx_.G_InvokeIDs.*c.slot == 0 && !prompts_.calls.empty() &&
                   prompts_.calls.back().rfind("Info", 0) == 0;
        }));
        const std::string shown = prompts_.calls.back();
        EXPECT_EQ(shown.rfind("Info " + c.text + ctx_.Texts.strDUE_TO_REASON, 0), 0u) << shown;
        EXPECT_GT(shown.size(), ("Info " + c.text + ctx_.Texts.strDUE_TO_REASON + " /1").size()) << shown;
    }
}

TEST_F(PhoneRoutinesTest, PageReplyIsShownOnlyForAReplyDuringAlertingOrInformation)
{
    TCallObject* call = Call(70);
    struct TCase {
        int32_t status;
        const char* reply;
        bool shown;
    };
    // Status and reply both count: 1 and 7 show a reply, 2 and 8 do not, and an empty reply type
    // is not shown even with status 1.
    const std::vector<TCase> cases = {
        {1, "NOW", true}, {7, "TEXT", true}, {2, "NOW", false}, {8, "NOW", false}, {1, "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.reply);
        // The status is taken from the agent's current event, which is for call 40, while the
        // message posted must carry 70, the identifier of the call passed in.
        agent->ClientReceiveEvent(CallEvent(c.status, true, 1, ""));
        call->PageResponse = std::make_unique<TXMLMsgResponse>();
        call->PageResponse->ReplyType = c.reply;
        window_.calls.clear();
        routines->GP_DisplayXMLMsgReply(call);
        const auto posted = std::count(window_.calls.begin(), window_.calls.end(), "Post 1036 70 0");
        EXPECT_EQ(posted, c.shown ? 1 : 0);
    }
    // The log was last cleared in the final case, the one with the empty reply type. The check
    // below therefore covers that case too, besides a call without a response and a null call.
    call->PageResponse.reset();
    routines->GP_DisplayXMLMsgReply(call);
    routines->GP_DisplayXMLMsgReply(nullptr);
    EXPECT_TRUE(window_.calls.empty());
}

// Adds the call lists and the held-call actions on top of the routines, so that a request started
// by an action can be read off the same fake server.
class HeldCallActionsTest : public PhoneRoutinesTest {
protected:
    void SetUp() override
    {
        PhoneRoutinesTest::SetUp();
        lists = std::make_unique<TCallLists>(ctx_, screen, queued, current, held);
        actions = std::make_unique<THeldCallActions>(ctx_, *agent, *events, *lists, *routines);
    }
    void TearDown() override
    {
        // The held list is emptied while the lists object and the calls still exist. The actions
        // go next, as they were built from the lists, and the base fixture comes last because the
        // actions also use its routines and events.
        lists->GP_HLClearList(held);
        actions.reset();
        lists.reset();
        PhoneRoutinesTest::TearDown();
    }
    // A call on the service queue (the queue list owns it).
    TCallObject* Queued(int32_t id, const std::string& reason, const std::string& instigation)
    {
        TCallObject* call = NewCall(id, "SQ");
        call->ServiceQReason = reason;
        call->InstigationData = instigation;
        // The same status that the clear-down test calls queued.
        call->CallStatus = 8;
        ctx_.ServiceQueues->Calls.push_back(call);
        return call;
    }

    console::testing::TFakeScreen screen;
    TPlainCallListBox queued{"CallList"}, current{"CurrentCallList"}, held{"HoldQueueList"};
    std::unique_ptr<TCallLists> lists;
    std::unique_ptr<THeldCallActions> actions;
};

TEST_F(HeldCallActionsTest, TheLastTransferredCallIsCompletedBackOnlyWhileItIsQueued)
{
    // -1 stands for no transferred call, so nothing is looked up or sent.
    events->G_LastTransferredCallID = -1;
    actions->RetrieveLastXFerCallActionExecute();
    // Gone from the service queue: forgotten, so the next try finds no id.
    events->G_LastTransferredCallID = 81;
    actions->RetrieveLastXFerCallActionExecute();
    EXPECT_EQ(events->G_LastTransferredCallID, -1);
    EXPECT_TRUE(RecordsBeforeMarker().empty());

    TCallObject* call = Queued(82, "Transfer", "");
    events->G_LastTransferredCallID = 82;
    actions->RetrieveLastXFerCallActionExecute();
    auto records = RecordsBeforeMarker();
    ASSERT_EQ(records.size(), 1u);
    const std::string& r = records[0].Bytes;
    EXPECT_EQ(records[0].Header.RecordType, 123);
    EXPECT_EQ(GetFixedText(r, 8, 10), "SQ");
    EXPECT_EQ(Int(r, 20), 82);
    EXPECT_EQ(Int(r, 24), 0);  // a hold completion: back to the operator
    EXPECT_EQ(GetFixedText(r, 28, 41), "");
    EXPECT_TRUE(call->AutoRetrieve);
    // The identifier of the call is kept beside that of the request, because the confirmation has
    // to find the call again when it arrives.
    EXPECT_EQ(ctx_.G_InvokeIDs.CallCompletionID, 82);
    EXPECT_EQ(ctx_.G_InvokeIDs.CallCompletion, records[0].Header.InvokeId);

    // Replacing the list also ends the call it owned, so the pointer above must not be used from
    // here on.
    ctx_.ServiceQueues = std::make_unique<TServiceQueueList>();
    // Freed by hand, so that the missing service queue, and not a completion still pending, is
    // what stops the request.
    ctx_.G_InvokeIDs.CallCompletion = 0;
    actions->RetrieveLastXFerCallActionExecute();
    EXPECT_TRUE(RecordsBeforeMarker().empty());
}

TEST_F(HeldCallActionsTest, OnlyThisConsolesCampOnsAreShownAndHidden)
{
    // Each of the other two calls differs from the first in one point, the operator or the reason,
    // so a filter that checked only one of them would list a wrong call.
    TCallObject* mine = Queued(91, "Campon", "OP1");
    TCallObject* others = Queued(92, "Campon", "OP2");
    TCallObject* heldByMe = Queued(93, "Held", "OP1");
    actions->DisplayCamponCallsActionExecute(true);
    EXPECT_TRUE(ctx_.G_Operator_Registry->DisplayCampedOnCalls);
    // An index below zero means that the call is not in the list.
    EXPECT_GE(TCallLists::HLIndexOfCallID(held, 91), 0);
    EXPECT_LT(TCallLists::HLIndexOfCallID(held, 92), 0);
    EXPECT_LT(TCallLists::HLIndexOfCallID(held, 93), 0);
    EXPECT_TRUE(mine->UserDisplayCampon);
    EXPECT_EQ(mine->CallData, -1);
    EXPECT_FALSE(others->UserDisplayCampon);
    EXPECT_FALSE(heldByMe->UserDisplayCampon);

    // Checked again: already listed, not added twice.
    actions->DisplayCamponCallsActionExecute(true);
    EXPECT_EQ(held.Count(), 1);

    // Hiding undoes both marks, the entry in the list and the flag on the call, and stores the
    // choice in the operator's settings.
    actions->DisplayCamponCallsActionExecute(false);
    EXPECT_FALSE(ctx_.G_Operator_Registry->DisplayCampedOnCalls);
    EXPECT_LT(TCallLists::HLIndexOfCallID(held, 91), 0);
    EXPECT_FALSE(mine->UserDisplayCampon);
}

// The confirmation of a completion: only the completion's identifier is
// taken; a paged call's page then goes out for that call, once; a call
// parked for someone has the operator's phone call that person, only with
// "Autocall After Personal Call Park"; the slots are free afterwards.
TEST_F(HeldCallActionsTest, TheCompletionsConfirmationSendsThePageAndCallsWhomTheCallWasParkedFor)
{
    TCallObject* paged = Queued(101, "Page", "OP1");
    paged->PageCall = true;
    paged->PageForExt = "3005";
    paged->PageMessage = std::make_unique<TXMLMsgPage>();
    paged->PageMessage->MessageRef = "PM2";
    paged->PageMessage->Line1 = "caller waiting";
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    ids.CallCompletion = 555;
    ids.CallCompletionID = 101;
    // A false result leaves the completion pending and lets another handler have the confirmation.
    // Zero, the value of a free slot, is not accepted either.
    EXPECT_FALSE(actions->ProcessConfirmation(554));
    EXPECT_FALSE(actions->ProcessConfirmation(0));
    EXPECT_EQ(ids.CallCompletion, 555u);
    EXPECT_TRUE(actions->ProcessConfirmation(555));
    EXPECT_EQ(ids.CallCompletion, 0u);
    EXPECT_EQ(ids.CallCompletionID, -1);
    // Cleared as the page goes out, so a later confirmation for the same call would not send it
    // again.
    EXPECT_FALSE(paged->PageCall);
    auto records = RecordsBeforeMarker();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Header.RecordType, common::xrtSendMessage);
    EXPECT_EQ(GetFixedText(records[0].Bytes, 8, 10), "PM2");
    EXPECT_EQ(GetFixedText(records[0].Bytes, 18, 10), "SQ");
    // The page names the queue and call it belongs to, here SQ and 101, unlike a page sent by
    // itself with an empty queue and call 0.
    EXPECT_EQ(Int(records[0].Bytes, 28), 101);
    EXPECT_EQ(GetFixedText(records[0].Bytes, 1056, 41), "3005");

    TCallObject* parked = Queued(102, "Parked", "OP1");
    parked->ParkForHdrRef = "CON9";
    parked->CallForExt = "2100";
    for (bool autocall : {false, true}) {
        SCOPED_TRACE(autocall ? "autocall" : "no autocall");
        ctx_.G_Operator_Registry->AutocallAfterPersonalCallPark = autocall;
        window_.calls.clear();
        // The confirmation empties both slots, so they are filled again for each round.
        ids.CallCompletion = 556;
        ids.CallCompletionID = 102;
        EXPECT_TRUE(actions->ProcessConfirmation(556));
        // Nothing goes to the server even with autocall on: the call is asked for by a message
        // posted to the window.
        EXPECT_TRUE(RecordsBeforeMarker().empty());
        std::vector<std::string> posts;
        for (const std::string& call : window_.calls)
            if (call.rfind("Post ", 0) == 0) posts.push_back(call);
        ASSERT_EQ(posts.size(), autocall ? 1u : 0u);
        if (!autocall) continue;
        // "Post <message> <record> <mark>": the record is the window's to free.
        std::istringstream fields(posts[0].substr(5));
        uint32_t message = 0;
        intptr_t record = 0, mark = 0;
        fields >> message >> record >> mark;
        EXPECT_EQ(message, WM_MAKECALL);
        // The test acts as the window and takes the record over from the number that was logged.
        // Otherwise nobody would release it.
        auto info = TakeCompleteCallInfo(message, record, mark);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Destination, "2100");
    }
}

TEST_F(HeldCallActionsTest, RetractSendsTheLastPageOnlyWhenThereIsOne)
{
    actions->RetractLastPageMsgActionExecute();
    EXPECT_TRUE(RecordsBeforeMarker().empty());
    // Set directly, without a page having been confirmed, because the action depends on the stored
    // reference alone.
    ctx_.G_InvokeIDs.LastPageRef = "TX7";
    actions->RetractLastPageMsgActionExecute();
    auto records = RecordsBeforeMarker();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Header.RecordType, common::xrtRecallMessage);
    EXPECT_EQ(GetFixedText(records[0].Bytes, 8, 256), "TX7");
}

}  // namespace
}  // namespace console
