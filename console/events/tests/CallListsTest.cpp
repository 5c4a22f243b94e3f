// The call lines on screen: the texts of queued, current and held lines (a
// table per list), where lines go by sort key, and what a line coming or
// going sets off (auto answer, auto minimise, selection, the held-time
// counter, the views). The sanitizer catches a line freed twice or never.
#include "console/events/CallLists.h"
#include "console/events/tests/FakeCallListScreen.h"

#include "console/model/TInternalDevice.h"
#include "console/model/testing/ModelFixture.h"

#include <functional>

namespace console {
namespace {

using testing::TFakeScreen;

// Drives TCallLists with plain list boxes and a fake screen that records what it is asked to do as
// strings. The fixture owns the calls and TCallLists manages the lines, so a test can still
// inspect a call after its line has gone.
class CallListsTest : public testing::ModelFixture {
public:
    void SetUp() override
    {
        ModelFixture::SetUp();
        ctx_.InternalDevices = std::make_unique<TInternalDeviceList>();
        ctx_.InternalDevices->Add(std::make_unique<TInternalDevice>("4001"));
        // The operator's own extension. A queued call from this number gets no line, and a
        // conference controller's line shows it as its number.
        ctx_.G_Operator_Registry->UserExt = "2003";
        // The contact name is what a line shows for the internal device 4001, so both the device
        // and this entry are needed to get "Reception".
        screen.contacts["4001"] = "Reception";
        lists = std::make_unique<TCallLists>(ctx_, screen, queued, current, held);
    }
    void TearDown() override
    {
        // Lines point to their calls and calls to their lines, so the lists are emptied while the
        // calls still exist. Left to the destructors, the calls would go first, being the last
        // member.
        lists->GP_CLClearList(queued);
        lists->GP_CLClearList(current);
        lists->GP_HLClearList(held);
        calls.clear();
        ModelFixture::TearDown();
    }
    // Defaults to a connected call of category 1 with an outside number; each table row changes
    // only what it is about. Calls draw their sequence number from the shared counter, so the
    // order of creation decides between calls of equal priority.
    TCallObject* Call(int32_t id, int32_t status = 2)
    {
        calls.push_back(std::make_unique<TCallObject>(ctx_.CallSequence));
        TCallObject* call = calls.back().get();
        call->IPCID = id;
        call->CallStatus = status;
        call->CallCategory = 1;
        call->CLI = "01632960001";
        call->DeliveryQueueRef = "Q1";
        return call;
    }
    // Gives null when the line is of the other kind, so callers check the index or the count
    // before they use it.
    TCallDisplayObject* CallLine(TCallListBox& list, int index)
    {
        return dynamic_cast<TCallDisplayObject*>(list.Line(index));
    }
    THeldCallDisplayObject* HeldLine(int index) { return dynamic_cast<THeldCallDisplayObject*>(held.Line(index)); }
    // The ids from top to bottom; a line without a call shows as -1.
    std::vector<int32_t> Ids(const TCallListBox& list)
    {
        std::vector<int32_t> ids;
        for (int i = 0; i < list.Count(); ++i) ids.push_back(list.Line(i)->Call ? list.Line(i)->Call->IPCID : -1);
        return ids;
    }

    TFakeScreen screen;
    TPlainCallListBox queued{"CallList"};
    TPlainCallListBox current{"CurrentCallList"};
    TPlainCallListBox held{"HoldQueueList"};
    std::unique_ptr<TCallLists> lists;
    std::vector<std::unique_ptr<TCallObject>> calls;
};

// One row: set changes a fresh call, and the screen where needed, before the line is made; the
// other fields are the four texts expected on it.
struct TLineCase {
    const char* name;
    std::function<void(TCallObject&, TFakeScreen&)> set;
    std::string status, party, state, number;
};

TEST_F(CallListsTest, CurrentCallLineTexts)
{
    // An untouched call reads "Talking", "External " and its number. The party starts with the
    // origin and a space, and a name adds another space behind it, so the trailing spaces in the
    // expected texts matter.
    const std::vector<TLineCase> cases = {
        {"ringing in", [](TCallObject& c, TFakeScreen&) { c.CallStatus = 1; }, "Ringing", "External ", "",
         "01632960001"},
        {"calling out shows the dialled number",
         [](TCallObject& c, TFakeScreen&) {
             // With Ringingout set, status 1 reads "Calling" and not "Ringing", and the dialled
             // number takes the place of the caller's.
             c.CallStatus = 1;
             c.EnquiryCall = true;
             c.Ringingout = true;
             c.DDI = "4001";
         },
         "Calling", "External ", "", "4001"},
        {"calling a park device keeps the caller's number",
         [](TCallObject& c, TFakeScreen&) {
             // The status stays at 2, so the line says "Talking" although the call is ringing out,
             // and 7001 is not shown.
             c.Ringingout = true;
             c.DDI = "7001";
             c.DDIIsParkDevice = true;
         },
         "Talking", "External ", "", "01632960001"},
        {"internal talking with a contact",
         [](TCallObject& c, TFakeScreen&) {
             // The names are trimmed and joined: " Ada " and "Lovell" give "Ada Lovell ". The
             // company is left out as soon as there is a person's name.
             c.CallOrigin = 1;
             c.ContactFirstName = " Ada ";
             c.ContactLastName = "Lovell";
             c.ContactCompany = "Acme";
         },
         "Talking", "Internal Ada Lovell ", "", "01632960001"},
        {"company alone", [](TCallObject& c, TFakeScreen&) { c.ContactCompany = "Acme"; }, "Talking",
         "External Acme ", "", "01632960001"},
        {"page group replaces the party",
         [](TCallObject& c, TFakeScreen& s) {
             // The group's name comes from the screen and displaces the company. Unlike a contact,
             // it gets no space behind it.
             s.groups["PG1"] = "Porters";
             c.ContactCompany = "Acme";
             c.PageForGroup = "PG1";
         },
         "Talking", "External Porters", "", "01632960001"},
        {"held", [](TCallObject& c, TFakeScreen&) { c.CallStatus = 3; }, "Held", "External ", "", "01632960001"},
        {"hold time-out recall with a name",
         [](TCallObject& c, TFakeScreen&) {
             // With a name the bracket follows the text directly; in the next row, without one, a
             // trailing space is left.
             c.CallData = HOLD_TIMEOUT_DATA;
             c.CallForName = "Bob";
         },
         "Talking", "External ", "Hold Timeout(Bob)", "01632960001"},
        {"hold time-out recall without a name", [](TCallObject& c, TFakeScreen&) { c.CallData = HOLD_TIMEOUT_DATA; },
         "Talking", "External ", "Hold Timeout ", "01632960001"},
        {"recall from an internal device names it",
         [](TCallObject& c, TFakeScreen&) {
             // The spaces around the number are trimmed before the device is looked up, and its
             // contact name is shown in place of the number.
             c.CallData = 27;
             c.InstigationData = " 4001 ";
         },
         "Talking", "External ", "No Reply Reception", "01632960001"},
        {"recall of another category is not a recall",
         [](TCallObject& c, TFakeScreen&) {
             // The same data as in the row before, but category 2 in place of 1, so the state
             // stays empty.
             c.CallData = 27;
             c.CallCategory = 2;
             c.InstigationData = "4001";
         },
         "Talking", "External ", "", "01632960001"},
        {"diverted from a colleague",
         [](TCallObject& c, TFakeScreen&) { c.DivertedFrom = "OP2"; },
         "Talking", "External ", "Diverted (Operator Two)", "01632960001"},
        {"diverted from an internal device",
         [](TCallObject& c, TFakeScreen&) { c.DivertedFrom = "4001"; },
         "Talking", "External ", "Diverted (Reception)", "01632960001"},
        {"diverted from an unknown number",
         [](TCallObject& c, TFakeScreen&) { c.DivertedFrom = "9999"; },
         "Talking", "External ", "Diverted (9999)", "01632960001"},
        {"retrieved from hold",
         [](TCallObject& c, TFakeScreen&) {
             // The extension is shown as a bare number here, although 4001 has a contact name that
             // the diverted rows do use.
             c.RevertStatus = "Held";
             c.CallForExt = "4001";
         },
         "Talking", "External ", "Retrieved From Hold (4001)", "01632960001"},
        {"retrieved from park without a name",
         [](TCallObject& c, TFakeScreen&) { c.RevertStatus = "From Park"; },
         "Talking", "External ", "Retrieved From Park", "01632960001"},
        {"reclaimed",
         [](TCallObject& c, TFakeScreen&) {
             // This status takes its bracket from the transfer number, as there is no name to
             // show.
             c.RevertStatus = "Call Reclaim";
             c.XFerToDisplayNo = "4002";
         },
         "Talking", "External ", "Call Reclaim (4002)", "01632960001"},
        {"camped on",
         [](TCallObject& c, TFakeScreen&) {
             // Both a name and a transfer number are set; the name wins.
             c.RevertStatus = "Campon";
             c.CallForName = "Bob";
             c.XFerToDisplayNo = "4002";
         },
         "Talking", "External ", "Campon (Bob)", "01632960001"},
        {"other revert status as it is", [](TCallObject& c, TFakeScreen&) { c.RevertStatus = "Odd"; }, "Talking",
         "External ", "Odd", "01632960001"},
        {"an enquiry call shows no state",
         [](TCallObject& c, TFakeScreen&) {
             // RevertStatus alone would show "Odd", as the row before proves. The enquiry mark
             // suppresses it.
             c.EnquiryCall = true;
             c.RevertStatus = "Odd";
         },
         "Talking", "External ", "", "01632960001"},
        {"conference controller", [](TCallObject& c, TFakeScreen&) { c.ConferenceController = true; },
         "Conference Controller", "", "", "2003"},
        {"conference party", [](TCallObject& c, TFakeScreen&) { c.SetConferenceParty(true); }, "Conference",
         "External ", "", "01632960001"},
        {"off hook", [](TCallObject& c, TFakeScreen&) { c.CallStatus = 10; }, "", "Off Hook", "", "01632960001"},
        {"code wanted", [](TCallObject& c, TFakeScreen&) {
             c.CallStatus = 15;
             c.CallData = 40;
         },
         "", "CMC Required", "", "01632960001"},
        {"busy beside the number", [](TCallObject& c, TFakeScreen&) { c.CallData = 3; }, "Busy", "External ", "",
         "01632960001"},
        {"busy without a number goes to the party",
         [](TCallObject& c, TFakeScreen&) {
             // 33 reads "Busy" just as 3 does. With no number on the line the text moves from the
             // status to the party, where it replaces "External ".
             c.CallData = 33;
             c.CLI.clear();
         },
         "", "Busy", "", ""},
        {"do not disturb",
         [](TCallObject& c, TFakeScreen& s) {
             // The cause is the same 3 as for busy. Only the screen's flag turns the text into "Do
             // Not Disturb".
             c.CallData = 3;
             s.dnd = true;
         },
         "Do Not Disturb", "External ", "", "01632960001"},
        {"invalid", [](TCallObject& c, TFakeScreen&) { c.CallData = 15; }, "Invalid Destination", "External ", "",
         "01632960001"},
        {"failed", [](TCallObject& c, TFakeScreen&) { c.CallData = 29; }, "Failed", "External ", "", "01632960001"},
        {"FAC failure", [](TCallObject& c, TFakeScreen&) {
             // 39 has two readings: with CallFailed set it is a failure, without it, as in the
             // next row, the code is still awaited.
             c.CallData = 39;
             c.CallFailed = true;
         },
         "FAC Failure", "External ", "", "01632960001"},
        {"FAC required", [](TCallObject& c, TFakeScreen&) { c.CallData = 39; }, "FAC Required", "External ", "",
         "01632960001"},
        {"paging", [](TCallObject& c, TFakeScreen&) { c.CallInstance = 4; }, "Paging", "External ", "",
         "01632960001"},
    };
    // OP2 must be known as a colleague for its name to appear. 9999 is neither colleague nor
    // device and is shown as it stands.
    ctx_.Colleagues["OP2"] = TColleague{"OP2", "4100", "Operator Two", 4};
    int32_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The new value is assigned into the same object, which the lists refer to. This drops the
        // groups, flags and recorded calls of the row before, and the contact has to be put back.
        screen = TFakeScreen();
        screen.contacts["4001"] = "Reception";
        TCallObject* call = Call(id++);
        c.set(*call, screen);
        const int index = lists->GP_UpdateCallDisplay(call, TCallLists::modeAdd, current);
        ASSERT_GE(index, 0);
        const TCallDisplayObject* line = CallLine(current, index);
        EXPECT_EQ(line->StatusText, c.status);
        EXPECT_EQ(line->PartyText, c.party);
        EXPECT_EQ(line->StateText, c.state);
        EXPECT_EQ(line->NumberText, c.number);
        EXPECT_EQ(line->CallID, call->IPCID);
        EXPECT_EQ(call->DisplayObject, line);
        EXPECT_TRUE(call->OnScreen);
        EXPECT_TRUE(screen.Has("InService"));
        // The removal goes by call id alone. It ends the line's life, so the pointer taken above
        // is not used after this.
        lists->GP_RemoveCallFromScreen(call->IPCID);
        EXPECT_EQ(call->DisplayObject, nullptr);
    }
    EXPECT_EQ(current.Count(), 0);
}

TEST_F(CallListsTest, InternalDeviceNameIsLookedUpOnce)
{
    // Both calls need the name of the same device. The screen may be asked only for the first, yet
    // the second line must show the name too.
    for (int32_t id : {1, 2}) {
        TCallObject* call = Call(id);
        call->DivertedFrom = "4001";
        lists->GP_UpdateCallDisplay(call, TCallLists::modeAdd, current);
    }
    EXPECT_EQ(std::count(screen.calls.begin(), screen.calls.end(), "Contact 4001"), 1);
    EXPECT_EQ(CallLine(current, 1)->StateText, "Diverted (Reception)");
}

TEST_F(CallListsTest, QueuedLinesTextsAndOwnExtension)
{
    TCallObject* a = Call(1, 8);
    // 75 seconds must be split into 1 minute and 15 seconds on the line.
    a->QueuedTime = 75;
    a->DivertedFrom = "OP9";
    a->ContactFirstName = "Ada";
    ASSERT_EQ(lists->GP_UpdateCallDisplay(a, TCallLists::modeAdd, queued), 0);
    const TCallDisplayObject* line = CallLine(queued, 0);
    // A queued line puts the origin in the status and leaves only the name in the party, where a
    // current line has both in the party.
    EXPECT_EQ(line->StatusText, "External");
    EXPECT_EQ(line->PartyText, "Ada ");
    EXPECT_EQ(line->StateText, "Diverted (OP9)");
    EXPECT_EQ(line->Minutes, 1);
    EXPECT_EQ(line->Seconds, 15);
    // A queued line is not selected and does not touch the ring timer.
    EXPECT_EQ(queued.Selected(), -1);
    EXPECT_FALSE(screen.Has("StopSound"));

    // The operator's own extension ringing the queue gets no line, but the
    // call counts as shown.
    TCallObject* own = Call(2, 8);
    // The spaces show that the number is trimmed before it is compared with the extension 2003.
    own->CLI = " 2003 ";
    // The beep is still expected when the operator is unavailable, even though this call gets no
    // line.
    screen.unavailable = true;
    EXPECT_EQ(lists->GP_UpdateCallDisplay(own, TCallLists::modeAdd, queued), -1);
    EXPECT_EQ(queued.Count(), 1);
    EXPECT_TRUE(own->OnScreen);
    EXPECT_EQ(own->DisplayObject, nullptr);
    EXPECT_TRUE(screen.Has("Beep"));

    // An update of a line that is not there changes nothing.
    TCallObject* missing = Call(3, 8);
    EXPECT_EQ(lists->GP_UpdateCallDisplay(missing, TCallLists::modeUpdate, queued), -1);
    EXPECT_EQ(queued.Count(), 1);
    // An update repaints the line in place with the new texts.
    a->DivertedFrom.clear();
    a->ContactFirstName = "Eve";
    EXPECT_EQ(lists->GP_UpdateCallDisplay(a, TCallLists::modeUpdate, queued), 0);
    EXPECT_EQ(CallLine(queued, 0)->PartyText, "Eve ");
    EXPECT_EQ(queued.Repainted, std::vector<int>{0});
}

TEST_F(CallListsTest, ServiceQueueCallIsNotShownUnderAllQueues)
{
    ctx_.ServiceQueues = std::make_unique<TServiceQueueList>();
    auto* sq = new TICDQueue();
    sq->Reference = "SQ";
    ctx_.ServiceQueues->AddObject("SQ", sq);
    TCallObject* call = Call(1, 8);
    call->DeliveryQueueRef = "SQ";
    // With all queues in view the service queue's call is left out. Unlike a call from the
    // operator's own extension it does not count as shown, so OnScreen stays false.
    screen.allQueues = true;
    EXPECT_EQ(lists->GP_UpdateCallDisplay(call, TCallLists::modeAdd, queued), -1);
    EXPECT_FALSE(call->OnScreen);
    EXPECT_EQ(queued.Count(), 0);
}

TEST_F(CallListsTest, InsertPositionsBySortKey)
{
    // Priorities 5, 3, 5, 3 (sequences 1..4), then an urgent priority 5.
    std::vector<TCallObject*> in;
    // A lower priority number stands higher in the list, and equal ones keep their sequence: the
    // threes, calls 2 and 4, come before the fives, calls 1 and 3.
    for (int32_t p : {5, 3, 5, 3}) {
        TCallObject* call = Call(static_cast<int32_t>(in.size()) + 1, 8);
        call->SetPriority(p);
        in.push_back(call);
        lists->GP_UpdateCallDisplay(call, TCallLists::modeAdd, queued);
    }
    TCallObject* urgent = Call(5, 8);
    urgent->SetPriority(5);
    // The urgent mark is this text in the page response. It lifts call 5 above the other fives,
    // although its sequence is the latest, but not above the threes.
    urgent->PageResponse->Line1 = ctx_.Texts.strURGENT_TEXT;
    lists->GP_UpdateCallDisplay(urgent, TCallLists::modeAdd, queued);
    EXPECT_EQ(Ids(queued), (std::vector<int32_t>{2, 4, 5, 1, 3}));

    // A call with the same key as a line lands before it.
    TCallSequence same;
    // Each of these two calls has its own counter, so both get the same sequence number. Drawn
    // from the shared counter they could never have equal keys.
    TCallObject twin(same);
    twin.SetPriority(3);
    TCallSequence same2;
    TCallObject first(same2);
    first.SetPriority(3);
    // Both take sequence 1, the key of neither line of priority 3.
    TPlainCallListBox box("Box");
    auto* line = new TCallDisplayObject(NoPicture, NoPicture);
    line->SetCall(&first);
    box.Insert(0, line);
    // 0 puts the twin before the line with the equal key. -1 below means that no line comes after
    // the call, so it belongs at the end.
    EXPECT_EQ(lists->InsertPosition(twin, box), 0);
    EXPECT_EQ(lists->InsertPosition(*in[0], box), -1);
    delete line;

    // The current-calls list appends in arrival order, and the first line
    // resets the directory search.
    TCallObject* c1 = Call(10, 2);
    c1->SetPriority(9);
    // By priority this call would go above the first, 1 against 9. The order 10, 11 shows that the
    // current list ignores the key.
    TCallObject* c2 = Call(11, 2);
    c2->SetPriority(1);
    lists->GP_UpdateCallDisplay(c1, TCallLists::modeAdd, current);
    lists->GP_UpdateCallDisplay(c2, TCallLists::modeAdd, current);
    EXPECT_EQ(Ids(current), (std::vector<int32_t>{10, 11}));
    EXPECT_EQ(std::count(screen.calls.begin(), screen.calls.end(), "ResetSearch"), 1);
    // Two lines, the second connected: the new one is selected.
    EXPECT_EQ(current.Selected(), 1);
}

TEST_F(CallListsTest, RemovingTheLastCurrentCallStartsAutoAnswerOnlyWhenCallsWait)
{
    auto& s = *ctx_.G_Operator_Registry;
    s.AutoAnswerCalls = true;
    for (bool waiting : {false, true}) {
        SCOPED_TRACE(waiting);
        // The timer may still run from the pass before, so each pass starts with it off.
        ctx_.G_AppTimer->SetAutoAnswerTimerOn(false);
        TCallObject* waitingCall = nullptr;
        if (waiting) {
            waitingCall = Call(50, 8);
            lists->GP_UpdateCallDisplay(waitingCall, TCallLists::modeAdd, queued);
        }
        TCallObject* call = Call(60, 2);
        // Set so that its clearing can be seen: when the last current call goes, the number must
        // be forgotten.
        lists->G_LastDialledNumber = "4001";
        lists->GP_UpdateCallDisplay(call, TCallLists::modeAdd, current);
        // A current call stops auto answer.
        EXPECT_FALSE(ctx_.G_AppTimer->IsOn(TAppTimer::kAutoAnswer));
        lists->GP_UpdateCallDisplay(call, TCallLists::modeRemove, current);
        // Removing the last current call is the trigger in both passes; only a line in the queued
        // list makes the timer start.
        EXPECT_EQ(ctx_.G_AppTimer->IsOn(TAppTimer::kAutoAnswer), waiting);
        EXPECT_EQ(lists->G_LastDialledNumber, "");
        EXPECT_TRUE(screen.Has("ResetDir 60"));
        EXPECT_TRUE(screen.Has("ResetPark 60"));
        if (waitingCall) lists->GP_UpdateCallDisplay(waitingCall, TCallLists::modeRemove, queued);
    }
}

TEST_F(CallListsTest, RemovalSelectsTheLastLineAndShowsItsFilter)
{
    TCallObject* a = Call(1);
    TCallObject* b = Call(2);
    TCallObject* c = Call(3);
    for (auto* call : {a, b, c}) lists->GP_UpdateCallDisplay(call, TCallLists::modeAdd, current);
    // Adding the lines also leaves records on the screen. Clearing them makes sure that the filter
    // and park entries below come from the removal.
    screen.calls.clear();
    // The middle line goes, so calls 1 and 3 are left at indexes 0 and 1. The last of them is
    // selected, and the views must follow to call 3.
    lists->GP_UpdateCallDisplay(b, TCallLists::modeRemove, current);
    EXPECT_EQ(Ids(current), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(current.Selected(), 1);
    EXPECT_TRUE(screen.Has("Filter 3"));
    EXPECT_TRUE(screen.Has("Park 3"));
    EXPECT_EQ(b->DisplayObject, nullptr);
    // Removing a call that has no line changes nothing.
    EXPECT_FALSE(lists->GP_CLDeleteCall(current, 99));
    EXPECT_EQ(current.Count(), 2);
}

TEST_F(CallListsTest, AutoMinimiseAfterAMovedCallLeavesEmptyLists)
{
    ctx_.G_Operator_Registry->AutoMinimize = true;
    // In both passes the lists end up empty, so MoveRequested alone makes the difference: a call
    // that simply ended must not minimise the console.
    for (bool moved : {false, true}) {
        TCallObject* call = Call(1);
        call->MoveRequested = moved;
        lists->GP_UpdateCallDisplay(call, TCallLists::modeAdd, current);
        screen.calls.clear();
        lists->GP_UpdateCallDisplay(call, TCallLists::modeRemove, current);
        EXPECT_EQ(screen.Has("Minimize"), moved);
    }
    // A call still held keeps the console up.
    TCallObject* keep = Call(2, 3);
    keep->ServiceQReason = "Held";
    // This time a held line remains. The moved call alone would minimise the console, as the loop
    // showed, so all the lists have to be empty.
    lists->GP_UpdateHeldCallDisplay(keep, TCallLists::modeAdd);
    TCallObject* call = Call(3);
    call->MoveRequested = true;
    lists->GP_UpdateCallDisplay(call, TCallLists::modeAdd, current);
    screen.calls.clear();
    lists->GP_UpdateCallDisplay(call, TCallLists::modeRemove, current);
    EXPECT_FALSE(screen.Has("Minimize"));
}

// One row for a held line: its status text, the number it targets, the recall priority it carries
// and whether the call counts as reverted.
struct THeldCase {
    const char* name;
    std::function<void(TCallObject&)> set;
    std::string status, target;
    int32_t priority;
    bool reverted;
};

TEST_F(CallListsTest, HeldLineTexts)
{
    auto& s = *ctx_.G_Operator_Registry;
    // Three different values, so that the number on a line tells which setting it came from. The
    // table shows the hold priority used for camp-on, page and calls without a reason too.
    s.AutoAnswerHoldRecallPriority = 11;
    s.AutoAnswerTransferRecallPriority = 22;
    s.AutoAnswerParkRecallPriority = 33;
    const std::vector<THeldCase> cases = {
        {"held", [](TCallObject& c) { c.ServiceQReason = "Held"; c.CallForExt = "4001"; }, "Held", "4001", 11, false},
        {"hold time-out",
         [](TCallObject& c) {
             // The time-out data marks the call as reverted and adds the bracket. Without a name
             // the extension fills it.
             c.ServiceQReason = "Held";
             c.CallData = HOLD_TIMEOUT_DATA;
             c.CallForExt = "4001";
         },
         "Hold Timeout (4001)", "4001", 11, true},
        {"parked recall",
         [](TCallObject& c) {
             // The bracket prefers the name, while the target stays the extension: "(Bob)" on the
             // line, 7001 as the number.
             c.ServiceQReason = "Parked";
             c.CallData = 27;
             c.CallForName = "Bob";
             c.CallForExt = "7001";
         },
         "Park Timeout (Bob)", "7001", 33, true},
        {"transfer recalled busy",
         [](TCallObject& c) {
             // The first cause decides the text of a recalled transfer: 3 gives "Busy".
             c.ServiceQReason = "Transfer";
             c.CallData = 27;
             c.FirstCallCause = 3;
             c.XFerToDisplayNo = "4002";
         },
         "Busy (4002)", "4002", 22, true},
        {"transfer busy recalled unanswered",
         [](TCallObject& c) {
             // The reason says busy, but the first cause is 0, and the line reads "No Reply". The
             // text follows the cause and not the reason.
             c.ServiceQReason = "Transfer Busy";
             c.CallData = 27;
             c.FirstCallCause = 0;
             c.XFerToDisplayNo = "4002";
         },
         "No Reply (4002)", "4002", 22, true},
        {"campon shown by choice",
         [](TCallObject& c) {
             // Without recall data the line shows the bare reason, with no bracket, and the call
             // is not reverted.
             c.ServiceQReason = "Campon";
             c.UserDisplayCampon = true;
             c.XFerToDisplayNo = "4002";
         },
         "Campon", "4002", 11, false},
        {"campon recalled",
         [](TCallObject& c) {
             // UserDisplayCampon is not set here. The recall alone is enough to give a camped-on
             // call its line.
             c.ServiceQReason = "Campon";
             c.CallData = 27;
             c.XFerToDisplayNo = "4002";
         },
         "Campon Timeout (4002)", "4002", 11, true},
        {"page reply failed to send",
         [](TCallObject& c) {
             // For this reply type the target is the page extension, while the bracket shows the
             // name.
             c.ServiceQReason = "Page";
             c.CallData = 27;
             c.FirstCallCause = 15;
             c.PageResponse->ReplyType = "NOW";
             c.PageForExt = "4003";
             c.CallForName = "Bob";
         },
         "Error sending call (Bob)", "4003", 11, true},
        {"page reply timed out",
         [](TCallObject& c) {
             // With this reply type the line has no target number, though the transfer number
             // still appears in the bracket.
             c.ServiceQReason = "Page";
             c.CallData = 27;
             c.FirstCallCause = 10;
             c.PageResponse->ReplyType = "VMAIL";
             c.XFerToDisplayNo = "4004";
         },
         "Page Timeout (4004)", "", 11, true},
        {"no reason", [](TCallObject&) {}, "External", "", 11, false},
    };
    int32_t id = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCallObject* call = Call(id++, 3);
        c.set(*call);
        lists->GP_UpdateHeldCallDisplay(call, TCallLists::modeAdd);
        // The line is looked up by call id, since adding a held line does not report where it
        // went.
        const int index = TCallLists::HLIndexOfCallID(held, call->IPCID);
        ASSERT_GE(index, 0);
        const THeldCallDisplayObject* line = HeldLine(index);
        EXPECT_EQ(line->StatusText, c.status);
        EXPECT_EQ(line->TargetNumber, c.target);
        // Of the numbers in the table only 4001 is a known device. For the others the line's
        // device must agree with a lookup that finds none.
        EXPECT_EQ(line->TargetDevice, ctx_.InternalDevices->Find(c.target));
        EXPECT_EQ(line->RecallPriority, c.priority);
        EXPECT_EQ(call->Reverted, c.reverted);
        EXPECT_EQ(line->FirstName, "External");
        lists->GP_UpdateHeldCallDisplay(call, TCallLists::modeRemove);
        // Removal has to take back both marks, or the call would still count as a shown recall
        // when it is next held.
        EXPECT_FALSE(call->Reverted);
        EXPECT_FALSE(call->OnScreen);
    }
    EXPECT_EQ(held.Count(), 0);
}

TEST_F(CallListsTest, HeldLinesComeAndGo)
{
    // A camped-on call not chosen for display gets no line.
    TCallObject* campon = Call(1, 3);
    campon->ServiceQReason = "Campon";
    // The add is refused without a trace: there is no line, and OnScreen stays false, so the call
    // can still be shown later.
    lists->GP_UpdateHeldCallDisplay(campon, TCallLists::modeAdd);
    EXPECT_EQ(held.Count(), 0);
    EXPECT_FALSE(campon->OnScreen);

    // A held line starts its counter, brings the console forward, and with
    // no current call is selected and clicked.
    TCallObject* a = Call(2, 3);
    a->ServiceQReason = "Transfer";
    // With a company but no person the first name stays empty; "External" is only put there when
    // neither is known.
    a->ContactCompany = "Acme";
    lists->GP_UpdateHeldCallDisplay(a, TCallLists::modeAdd);
    ASSERT_EQ(held.Count(), 1);
    EXPECT_EQ(HeldLine(0)->Company, "Acme");
    EXPECT_EQ(HeldLine(0)->FirstName, "");
    EXPECT_EQ(held.Selected(), 0);
    // Each held line runs a counter of its own, so the number of counters must follow the number
    // of lines.
    EXPECT_EQ(ctx_.TimeThread->Count(), 1u);
    EXPECT_TRUE(screen.Has("HeldClick"));
    EXPECT_EQ(actions_.calls, std::vector<std::string>{"Maximize 0"});

    // The operator's own held call does not pop the console up.
    actions_.calls.clear();
    TCallObject* own = Call(3, 3);
    own->ServiceQReason = "Held";
    // Being queued by this client is what makes the held call the operator's own. The call before
    // had no such mark and did bring the console forward.
    own->QueuedBy = session_.clientRef;
    lists->GP_UpdateHeldCallDisplay(own, TCallLists::modeAdd);
    EXPECT_TRUE(actions_.calls.empty());

    // A recall starts the reverted-call sound and auto answer.
    ctx_.G_Operator_Registry->AutoAnswerCalls = true;
    // 27 with category 3 is a recall, so this update starts what a plain held line does not. No
    // name or number is set on the call, which is why the bracket in the text is empty.
    own->CallData = 27;
    own->CallCategory = 3;
    lists->GP_UpdateHeldCallDisplay(own, TCallLists::modeUpdate);
    EXPECT_EQ(HeldLine(TCallLists::HLIndexOfCallID(held, 3))->StatusText, "Hold Timeout ()");
    EXPECT_TRUE(ctx_.G_AppTimer->IsOn(TAppTimer::kAutoAnswer));
    EXPECT_TRUE(ctx_.G_AppTimer->IsOn(TAppTimer::kRevertedPlay));

    // Removing a line stops its counter and selects the first line left.
    lists->GP_UpdateHeldCallDisplay(a, TCallLists::modeRemove);
    EXPECT_EQ(held.Count(), 1);
    EXPECT_EQ(held.Selected(), 0);
    EXPECT_EQ(ctx_.TimeThread->StopCount(), 1u);
    // An update of a line that is not there changes nothing.
    lists->GP_UpdateHeldCallDisplay(a, TCallLists::modeUpdate);
    EXPECT_EQ(held.Count(), 1);

    // Clearing the list must also stop the remaining counter and take the line's address out of
    // its call, otherwise the call would point to a freed line.
    lists->GP_HLClearList(held);
    EXPECT_EQ(held.Count(), 0);
    EXPECT_EQ(ctx_.TimeThread->Count(), 0u);
    EXPECT_EQ(own->DisplayObject, nullptr);
}

TEST_F(CallListsTest, ANewHeldLineLeavesTheCurrentCallSelected)
{
    TCallObject* talking = Call(1, 2);
    lists->GP_UpdateCallDisplay(talking, TCallLists::modeAdd, current);
    current.Select(-1);
    TCallObject* h = Call(2, 3);
    h->ServiceQReason = "Held";
    screen.calls.clear();
    lists->GP_UpdateHeldCallDisplay(h, TCallLists::modeAdd);
    EXPECT_EQ(current.Selected(), 0);
    EXPECT_EQ(held.Selected(), -1);
    // With a current call there is no click on the held line, the opposite of what happened with
    // an empty current list.
    EXPECT_FALSE(screen.Has("HeldClick"));
}

TEST_F(CallListsTest, ParkDevices)
{
    ctx_.G_Operator_Registry->ShowAllParkDevicesAfterCallPark = false;
    EXPECT_FALSE(lists->GP_IsParkDevice("7001"));
    TCallObject* call = Call(1, 8);
    call->CallForName = "Bob";
    call->CallForExt = "4001";
    // A port with no device yet gets one, filed as a park device.
    lists->GP_AddorUpdateParkDevice(2, nullptr, call, "7001");
    // The number is trimmed before the lookup, and an empty one is never a park device.
    EXPECT_TRUE(lists->GP_IsParkDevice(" 7001 "));
    EXPECT_FALSE(lists->GP_IsParkDevice(""));
    // 7001 was not among the internal devices at the start, so finding it here shows that the
    // device was created and filed there.
    TInternalDevice* device = ctx_.InternalDevices->Find("7001");
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->ParkDevice, nullptr);
    EXPECT_EQ(device->ParkDevice->State, 2);
    EXPECT_EQ(device->ParkDevice->ParkedCall, call);
    // The text is made from the parked call's name and extension, not from the port.
    EXPECT_TRUE(screen.Has("ParkedForEdit Bob (4001)"));
    EXPECT_TRUE(screen.Has("RefillParkDevices"));

    // The same port again: the same device, freed; the setting shows all.
    ctx_.G_Operator_Registry->ShowAllParkDevicesAfterCallPark = true;
    const std::string parkedBy = "OP2";
    lists->GP_AddorUpdateParkDevice(3, &parkedBy, call, "7001");
    // State 1 without a call frees the port. The device object stays the same, so the pointer
    // taken earlier can show the new state.
    lists->GP_AddorUpdateParkDevice(1, nullptr, nullptr, "7001");
    // Three updates of one port must leave a single entry here and a single device in the internal
    // list.
    EXPECT_EQ(lists->CallParkDevices.Count(), 1);
    EXPECT_EQ(ctx_.InternalDevices->FindAll("7001").size(), 1u);
    EXPECT_EQ(device->ParkDevice->State, 1);
    EXPECT_EQ(device->ParkDevice->ParkedCall, nullptr);
    EXPECT_TRUE(screen.Has("AllParkDevices"));
    // An existing internal device is taken, not made again.
    lists->GP_AddorUpdateParkDevice(1, nullptr, nullptr, "4001");
    // 4001 has been an internal device since SetUp. It only gains its park part, with no second
    // device under the same number.
    EXPECT_EQ(ctx_.InternalDevices->FindAll("4001").size(), 1u);
    EXPECT_NE(ctx_.InternalDevices->Find("4001")->ParkDevice, nullptr);
}

}  // namespace
}  // namespace console
