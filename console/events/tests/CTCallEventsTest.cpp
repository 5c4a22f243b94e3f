// The CTI driver's line events of the operator's device beside the server's
// events of the same calls (driver mode): which call object each event
// finds, what it keeps, what is posted to the main window, when the call is
// freed and where its line goes. The sanitizer catches a call freed twice
// or a link left pointing at a freed call.
#include "console/events/CTCallEvents.h"
#include "console/events/tests/FakeCallListScreen.h"
#include "console/events/tests/ServerCallRecords.h"

#include "console/model/TInternalDevice.h"
#include "console/model/TQueuesList.h"
#include "console/model/testing/LoggingModelFixture.h"

#include <cstring>
#include <functional>
#include <variant>

namespace console {
namespace {

// A server call event (record 17).
using TServer = testing::TServerCall;

// A driver line event of the operator's device 2001.
struct TDriver {
    // The defaults describe driver call 7 ringing in on the operator's device, so a step names
    // just what differs.
    int32_t Event = ::DEVT_RINGINGIN;
    int32_t Call = 7;
    int32_t Cause = 0;
    int32_t Process = ::PEVT_NORMAL_STATE;
    const char* Caller = "01632960001";
    const char* DDI = "2001";
    const char* CLI = "01632960001";
    const char* IDevice = "";
};

using TStep = std::variant<TServer, TDriver>;

// Taking the field as an array reference lets the size be deduced, so the limit cannot be passed
// wrongly. Longer text is cut to N - 1 characters, and strncpy writes no terminator in that case,
// hence the explicit one.
template <size_t N>
void Copy(char (&field)[N], const char* text)
{
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

// Device and callee are fixed at 2001, which SetUp also makes the operator's extension, so each
// event belongs to the operator.
TTAPILineEvent Line(const TDriver& d)
{
    // Zeroed first, so a field not set below holds zero, not leftover bytes.
    TTAPILineEvent e{};
    e.ProcessType = d.Process;
    e.Event = d.Event;
    Copy(e.Device, "2001");
    e.CallID = d.Call;
    Copy(e.Caller, d.Caller);
    Copy(e.Callee, "2001");
    Copy(e.CLI, d.CLI);
    Copy(e.DDI, d.DDI);
    Copy(e.IDevice, d.IDevice);
    e.Cause = d.Cause;
    return e;
}

// Joins the server's call handler and the driver's through one context, whose CallMatchingList
// both work on. The members are public because the checks in the tables reach them through a
// CTCallEventsTest reference, which protected access would refuse.
class CTCallEventsTest : public testing::LoggingModelFixture {
public:
    void SetUp() override
    {
        LoggingModelFixture::SetUp();
        // False selects driver mode, where the driver's line events are handled beside the
        // server's.
        ctx_.G_Operator_Registry->ServerBasedCallControl = false;
        ctx_.G_Operator_Registry->UserExt = "2001";
        // Some checks read their result from the log text, so logging has to be on.
        ctx_.G_Operator_Registry->LoggingOn = true;
        ctx_.InternalDevices = std::make_unique<TInternalDeviceList>();
        // A call whose destination is "QA" becomes an ACD-type call through this queue.
        ctx_.Queues->AddQueue("QA", "Acd", "", 11);
        agent = std::make_unique<TICDAgent>();
        // Built in the order of need: the server's handler takes the agent, and the driver's
        // handler takes the server's handler.
        ip = std::make_unique<TIPCallEvents>(ctx_, *agent);
        ct = std::make_unique<TCTCallEvents>(ctx_, *ip);
        ct->CloseHoldForm = [this] { ++holdFormClosed; };
        lists = std::make_unique<TCallLists>(ctx_, screen, queued, current, held);
        // A plain pointer: the handler does not own the lists, which is why TearDown frees them
        // after it.
        ip->Lists = lists.get();
        // Events of other types are ignored, the ones the logon below may raise included.
        agent->OnICDAgentEvent = [this](const void*, int32_t type) {
            if (type == aeCall) ip->GP_ProcessIPCallEvent();
        };
        testing::LogOnOwnAgent(*agent);
        // Whatever the set-up and the logon recorded is dropped, so a test sees the calls of its
        // own steps.
        window_.calls.clear();
        screen.calls.clear();
    }
    void TearDown() override
    {
        // The order matters. The lines go first, while the calls they point at still exist. The
        // agent goes before the handler its callback uses, the driver's handler before the
        // server's handler it was built on, and the lists last.
        lists->GP_CLClearList(queued);
        lists->GP_CLClearList(current);
        lists->GP_HLClearList(held);
        agent.reset();
        ctx_.CallMatchingList.ClearAll();
        ct.reset();
        ip.reset();
        lists.reset();
        LoggingModelFixture::TearDown();
    }
    // Feeds the steps in the given order. A server step goes in as a raw record and reaches its
    // handler through the agent's callback; a driver step is handed to its handler directly.
    // Checks call it again to continue a sequence.
    void Run(const std::vector<TStep>& steps)
    {
        for (const TStep& step : steps) {
            if (const auto* s = std::get_if<TServer>(&step))
                agent->ClientReceiveEvent(testing::CallRecord(*s));
            else
                ct->GP_ProcessCTCallEvent(Line(std::get<TDriver>(step)));
        }
    }
    std::vector<std::string> Posts() const { return testing::PostsAmong(window_.calls); }
    TConsoleContext& Ctx() { return ctx_; }
    std::string Logs() { return LogText(); }
    // The second argument picks the id to search by: false the driver's, true the server's. For a
    // paired call both lookups give the same object.
    TCallObject* ByCT(int32_t id) { return ctx_.CallMatchingList.FindCall(id, false); }
    TCallObject* ByIP(int32_t id) { return ctx_.CallMatchingList.FindCall(id, true); }

    std::unique_ptr<TICDAgent> agent;
    std::unique_ptr<TIPCallEvents> ip;
    std::unique_ptr<TCTCallEvents> ct;
    testing::TFakeScreen screen;
    // The names are not mere labels: the log text checked in the last test contains
    // "CurrentCallList".
    TPlainCallListBox queued{"CallList"};
    TPlainCallListBox current{"CurrentCallList"};
    TPlainCallListBox held{"HoldQueueList"};
    std::unique_ptr<TCallLists> lists;
    int holdFormClosed = 0;
};

// The other fields keep the record's defaults; the checks find such a call under server id 100.
TServer Server(int32_t status, int32_t category = 1)
{
    TServer s;
    s.Status = status;
    s.Category = category;
    return s;
}

TDriver Driver(int32_t event, int32_t call = 7, int32_t cause = 0)
{
    TDriver d;
    d.Event = event;
    d.Call = call;
    d.Cause = cause;
    return d;
}

// Sequences of both sides' events: what each pairs, answers, keeps and
// frees.
TEST_F(CTCallEventsTest, SequencesOfBothSides)
{
    // Before runs on the fresh fixture ahead of the steps, to change settings. Check may run
    // further steps, and the posts are compared after it, so Posts covers those steps too.
    struct TCase {
        const char* Name;
        std::vector<TStep> Steps;
        std::function<void(CTCallEventsTest&)> Check;
        std::vector<std::string> Posts;
        std::function<void(CTCallEventsTest&)> Before = nullptr;
    };
    const TCase cases[] = {
        {"the server's ringing ICD call is paired with the driver's and answered by the driver's id",
         {Server(1), Driver(::DEVT_RINGINGIN)},
         [](CTCallEventsTest& t) {
             // One object, not two: the driver's event has to join the call the server announced.
             // The expected post carries 7, the driver's id, and not 100.
             ASSERT_EQ(t.Ctx().CallMatchingList.Count(), 1);
             EXPECT_EQ(t.ByIP(100), t.ByCT(7));
             EXPECT_TRUE(t.ByCT(7)->OnScreen);
             EXPECT_EQ(t.current.Count(), 1);
             EXPECT_NE(t.Logs().find("\"GP_ProcessCTCallEvent\",\"CallMatchingFound\",\"CT->IP Match\",\"CTCID:7\","
                                        "\"IPCID:100\""),
                       std::string::npos);
         },
         {"Post 1030 7 0"}},
        {"an ACD-type call is not answered automatically",
         {[] {
              // The destination is the queue added in SetUp. Apart from this the events equal
              // those of the first case, which is answered.
              TServer s = Server(1);
              s.Destination = "QA";
              return s;
          }(),
          Driver(::DEVT_RINGINGIN)},
         [](CTCallEventsTest& t) {
             EXPECT_NE(t.Logs().find("\"WM_ANSWERCALL\",\"CTCID:7\",\"IPCID:100\",\"ACD type call will not be "
                                        "auto answered\""),
                       std::string::npos);
         },
         {}},
        {"an ACD-type call is answered when the setting asks",
         {[] {
              // The same events as in the case above; the setting made by Before turns the empty
              // list of posts into an answer.
              TServer s = Server(1);
              s.Destination = "QA";
              return s;
          }(),
          Driver(::DEVT_RINGINGIN)},
         nullptr,
         {"Post 1030 7 0"},
         [](CTCallEventsTest& t) { t.Ctx().G_Operator_Registry->AutoAnswerACDTypeCalls = true; }},
        {"a ringing call without a server call is not answered",
         {Driver(::DEVT_RINGINGIN)},
         [](CTCallEventsTest& t) { EXPECT_EQ(t.ByCT(7)->IPCID, -1); },
         {}},
        {"a ringing direct call is answered only after a confirmed group pickup, once",
         {Server(1, 2), Driver(::DEVT_RINGINGIN)},
         [](CTCallEventsTest& t) { EXPECT_FALSE(t.ip->GroupPickupConfirmed); },
         {"Post 1030 7 0"},
         [](CTCallEventsTest& t) { t.ip->GroupPickupConfirmed = true; }},
        {"a direct call without a group pickup is not answered",
         {Server(1, 2), Driver(::DEVT_RINGINGIN)},
         nullptr,
         {}},
        {"the server's end first: the call goes with the driver's on-hook",
         {Server(1), Driver(::DEVT_RINGINGIN), Driver(::DEVT_CONNECTED), Server(6)},
         [](CTCallEventsTest& t) {
             // After the server's end the call must still be there, marked as ended on that side,
             // because the driver still has it. The on-hook is run from here so that this state in
             // between can be seen.
             ASSERT_NE(t.ByCT(7), nullptr);
             EXPECT_TRUE(t.ByCT(7)->IPPurgeInd);
             t.Run({Driver(::DEVT_ONHOOK)});
             EXPECT_EQ(t.Ctx().CallMatchingList.Count(), 0);
             EXPECT_EQ(t.current.Count(), 0);
             // Exactly one over the whole sequence, so the ringing, the connect and the server's
             // end have not closed the form.
             EXPECT_EQ(t.holdFormClosed, 1);
             EXPECT_TRUE(t.ct->DialledDeviceForgotten);
             EXPECT_EQ(t.ct->DialBoxText, "");
         },
         {"Post 1030 7 0"}},
        {"the driver's end first: the call goes with the server's finish, later driver events are stale",
         {Driver(::DEVT_OFFHOOK, 8), Driver(::DEVT_DIALING, 8), Server(10, 4), Driver(::DEVT_ONHOOK, 8)},
         [](CTCallEventsTest& t) {
             TCallObject* call = t.ByCT(8);
             ASSERT_NE(call, nullptr);
             // The server's event came after the driver had begun dialling and was paired with
             // that call, so the order in which the two sides appear does not matter.
             EXPECT_EQ(call->IPCID, 100);
             EXPECT_TRUE(call->CTPurgeInd);
             // A stale event of the ended driver call changes nothing.
             const int32_t data = call->CallData;
             t.Run({Driver(::DEVT_CONNECTED, 8, 22)});
             EXPECT_EQ(call->CallData, data);
             EXPECT_FALSE(call->Connected);
             // Now both sides have ended, and the call held back by its server side can be freed.
             t.Run({Server(6, 4)});
             EXPECT_EQ(t.Ctx().CallMatchingList.Count(), 0);
         },
         {}},
        {"a driver call with no server call is freed at its on-hook",
         {Driver(::DEVT_OFFHOOK, 9), Driver(::DEVT_ONHOOK, 9)},
         [](CTCallEventsTest& t) {
             // With no server call paired there is no second end to wait for, so the driver's
             // on-hook frees the call at once.
             EXPECT_EQ(t.Ctx().CallMatchingList.Count(), 0);
             EXPECT_TRUE(t.screen.Has("InService"));
         },
         {}},
        {"of two calls only the driver knows, the one that ends takes its own line",
         {Driver(::DEVT_FAIL, 4, 15), Driver(::DEVT_OFFHOOK, 5), Driver(::DEVT_ONHOOK, 5)},
         [](CTCallEventsTest& t) {
             // Neither call has a server id, so a line searched by that id could be the one of
             // call 4, which came first. The line left over must belong to call 4.
             ASSERT_EQ(t.current.Count(), 1);
             ASSERT_NE(t.ByCT(4), nullptr);
             EXPECT_EQ(t.current.Line(0)->Call, t.ByCT(4));
             EXPECT_EQ(t.ByCT(5), nullptr);
         },
         {}},
        {"a failed driver call is never paired with a server call",
         {Server(1), Driver(::DEVT_FAIL, 9, 3)},
         [](CTCallEventsTest& t) {
             EXPECT_EQ(t.Ctx().CallMatchingList.Count(), 2);
             // An id of -1 means that side does not know the call. The server's call stays open
             // for a driver call still to come.
             EXPECT_EQ(t.ByIP(100)->CTCID, -1);
             EXPECT_EQ(t.ByCT(9)->IPCID, -1);
             EXPECT_TRUE(t.ByCT(9)->CallFailed);
             EXPECT_EQ(t.ct->DialBoxText, t.Ctx().Texts.strBUSY_CAPTION);
         },
         {}},
        {"an information change updates only the numbers, the cause and the diversion",
         {Driver(::DEVT_RINGINGIN, 7), [] {
              // Event 0 comes with the information change and must not be taken as a new line
              // state; LastDeviceEvent is expected to stay at the ringing.
              TDriver d = Driver(0, 7, 7);
              d.Process = ::PEVT_INFORMATION_CHANGE;
              d.DDI = "(0163) 296-0999";
              d.CLI = "2005";
              d.IDevice = "2003";
              return d;
          }()},
         [](CTCallEventsTest& t) {
             TCallObject* call = t.ByCT(7);
             // Kept as digits: "(0163) 296-0999" becomes 01632960999.
             EXPECT_EQ(call->DDI, "01632960999");
             EXPECT_EQ(call->CLI, "2005");
             EXPECT_EQ(call->DivertedFrom, "2003");
             EXPECT_EQ(call->CallData, 7);
             EXPECT_EQ(call->LastDeviceEvent, ::DEVT_RINGINGIN);
         },
         {}},
        {"the driver keeps only busy and recall causes in the call data",
         {Driver(::DEVT_FAIL, 7, 33), Driver(::DEVT_CONNECTED, 7, 22)},
         [](CTCallEventsTest& t) { EXPECT_EQ(t.ByCT(7)->CallData, 33); },
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The framework has run SetUp once before the loop and runs TearDown once after it, so
        // tearing down first and setting up again keeps the pairs balanced and gives each case a
        // fresh fixture.
        TearDown();
        SetUp();
        if (c.Before) c.Before(*this);
        Run(c.Steps);
        if (c.Check) c.Check(*this);
        EXPECT_EQ(Posts(), c.Posts);
    }
}

// A consultation from the driver's side: the held call is the transfer
// call, each consultation call is linked to it, the connected consultation
// marks both, and its end posts the held call's retrieve by the driver's id
// and leaves no link behind.
TEST_F(CTCallEventsTest, AConsultationIsLinkedAndItsEndRetrievesTheHeldCall)
{
    Run({Driver(::DEVT_CONNECTED, 1), Driver(::DEVT_ONHOLD, 1)});
    TCallObject* first = ByCT(1);
    // Putting the connected call on hold is enough to make it the transfer call; no second call
    // exists yet.
    ASSERT_EQ(ip->G_TransferObj, first);
    EXPECT_TRUE(first->XFerPending);
    // Set by hand, to ask for the held call to be taken back when the consultation ends.
    first->AutoRetrieve = true;

    Run({Driver(::DEVT_OFFHOOK, 2), Driver(::DEVT_RINGINGOUT, 2)});
    TCallObject* second = ByCT(2);
    EXPECT_TRUE(second->EnquiryCall);
    // The link runs both ways, so when either call goes the other's pointer has to be cleared as
    // well.
    EXPECT_EQ(first->LinkCall, second);
    EXPECT_EQ(second->LinkCall, first);
    Run({Driver(::DEVT_CONNECTED, 2)});
    EXPECT_TRUE(second->XFerConnected);
    EXPECT_TRUE(first->XFerConnected);

    // This frees the second call. The pointer `second` must not be used after it, so the checks
    // look the call up by id and read the first call.
    Run({Driver(::DEVT_ONHOOK, 2)});
    EXPECT_EQ(ByCT(2), nullptr);
    EXPECT_EQ(ip->G_TransferObj, nullptr);
    EXPECT_EQ(first->LinkCall, nullptr);
    EXPECT_FALSE(first->AutoRetrieve);
    EXPECT_FALSE(first->XFerPending);
    // The 1 is the driver's id of the held call, the one to be retrieved, and not the ended call's
    // 2.
    EXPECT_EQ(Posts(), std::vector<std::string>{"Post 1025 1 0"});

    // With the switch answering held calls itself nothing is posted.
    window_.calls.clear();
    ctx_.G_Operator_Registry->SwitchAutoAnswersHeldCalls = true;
    Run({Driver(::DEVT_ONHOLD, 1), Driver(::DEVT_OFFHOOK, 3)});
    // The first round cleared the flag, so it is set again. It must be cleared here too, although
    // no retrieve is posted.
    first->AutoRetrieve = true;
    Run({Driver(::DEVT_ONHOOK, 3)});
    EXPECT_TRUE(Posts().empty());
    EXPECT_FALSE(first->AutoRetrieve);
}

// The held call taken back ends the transfer: no link to itself, the
// consultation's link is cleared, and once the failed consultation is freed
// the held call no longer points at it.
TEST_F(CTCallEventsTest, TheHeldCallTakenBackEndsTheTransfer)
{
    Run({Driver(::DEVT_CONNECTED, 1), Driver(::DEVT_ONHOLD, 1), Driver(::DEVT_OFFHOOK, 2), Driver(::DEVT_FAIL, 2, 3)});
    TCallObject* first = ByCT(1);
    TCallObject* second = ByCT(2);
    // The failed consultation leaves the held call as the busy transfer, and the transfer no
    // longer counts as pending.
    EXPECT_EQ(ip->G_BusyTransferObj, first);
    // The failed event carries 2001 as its callee and DDI.
    EXPECT_EQ(first->XFerToDisplayNo, "2001");
    EXPECT_FALSE(first->XFerPending);
    Run({Driver(::DEVT_CONNECTED, 1)});
    EXPECT_EQ(ip->G_TransferObj, nullptr);
    // A connect can also come from the consultation, as in the test above. This one comes from the
    // transfer call itself, which must be neither linked to itself nor marked as an enquiry.
    EXPECT_NE(first->LinkCall, first);
    EXPECT_FALSE(first->EnquiryCall);
    EXPECT_EQ(second->LinkCall, nullptr);
    // The failed consultation goes on hook and is freed; nothing points at it.
    Run({Driver(::DEVT_ONHOOK, 2)});
    EXPECT_EQ(ByCT(2), nullptr);
    EXPECT_EQ(first->LinkCall, nullptr);
}

// A pressed line of the current calls is checked in driver mode: a stale
// one goes with its call (and only that call), a sound one stays.
TEST_F(CTCallEventsTest, CheckValidCallRemovesOnlyStaleLines)
{
    // Change alters the call directly after the steps, for states that are set by hand and not
    // reached through events. Stale is both the result expected from the check and the sign that
    // line and call are gone.
    struct TCase {
        const char* Name;
        std::vector<TStep> Steps;
        int32_t Shown;  // the driver id of the line pressed
        std::function<void(TCallObject&)> Change;
        bool Stale;
    };
    const TCase cases[] = {
        {"a paired call", {Server(1), Driver(::DEVT_RINGINGIN, 5)}, 5, nullptr, false},
        {"a driver call dialling out", {Driver(::DEVT_OFFHOOK, 5), Driver(::DEVT_DIALING, 5)}, 5, nullptr, false},
        {"a failed driver call", {Driver(::DEVT_FAIL, 5, 15)}, 5, nullptr, false},
        {"a driver call ringing out without the server's call",
         {Driver(::DEVT_OFFHOOK, 5), Driver(::DEVT_RINGINGOUT, 5)}, 5, nullptr, true},
        {"a call whose server side ended", {Server(1), Driver(::DEVT_RINGINGIN, 5)}, 5,
         [](TCallObject& c) { c.IPPurgeInd = true; }, true},
        {"a call the driver does not know", {Server(1), Driver(::DEVT_RINGINGIN, 5)}, 5,
         [](TCallObject& c) { c.CTCID = -1; }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        // Another call only the driver knows, on screen first, which no
        // check may take (failed: no server call pairs with it).
        Run({Driver(::DEVT_FAIL, 4, 15)});
        Run(c.Steps);
        // Looked up before Change runs, because one case sets the driver's id to -1 and the call
        // could not be found by it afterwards.
        TCallObject* call = ByCT(c.Shown);
        ASSERT_NE(call, nullptr);
        ASSERT_NE(call->DisplayObject, nullptr);
        if (c.Change) c.Change(*call);
        // Searched for, because the line of call 4 is in the list too and the check takes a
        // position, not a call.
        int index = -1;
        for (int i = 0; i < current.Count(); ++i)
            if (current.Line(i)->Call == call) index = i;
        ASSERT_GE(index, 0);
        // Copied now: a stale call is freed by the check, and the log text below still needs its
        // id.
        const int32_t ipId = call->IPCID;
        EXPECT_EQ(ct->CheckValidCall(current, index), c.Stale);
        // Two lines stand before the check, call 4's and the pressed one. A stale line leaves 1, a
        // sound one leaves both.
        EXPECT_EQ(current.Count(), c.Stale ? 1 : 2);
        // Call 4 has no server id, and neither has the stale call that rings out, so a removal
        // that went by that id could take the wrong one.
        ASSERT_NE(ByCT(4), nullptr);
        EXPECT_NE(ByCT(4)->DisplayObject, nullptr);
        EXPECT_EQ(ctx_.CallMatchingList.Count(), c.Stale ? 1 : 2);
        if (c.Stale)
            EXPECT_NE(LogText().find("\"TConsoleForm.CheckValidCall\",\"Removing from screen call IP ID: " +
                                     std::to_string(ipId) + "\""),
                      std::string::npos);
    }

    // A line left without a call goes; server mode checks nothing.
    TearDown();
    SetUp();
    Run({Driver(::DEVT_OFFHOOK, 4)});
    TBaseCallDisplayObject* line = current.Line(0);
    // The line is cut from its call by hand. The call stays in the matching list and is freed by
    // TearDown.
    line->SetCall(nullptr);
    // Server mode is tried first, while the line without a call is still there: the same line is
    // left alone in this mode and removed in the other.
    ctx_.G_Operator_Registry->ServerBasedCallControl = true;
    EXPECT_FALSE(ct->CheckValidCall(current, 0));
    ctx_.G_Operator_Registry->ServerBasedCallControl = false;
    EXPECT_TRUE(ct->CheckValidCall(current, 0));
    EXPECT_EQ(current.Count(), 0);
    // With no call to read an id from, the log gives 0, where a call without a server id would
    // give -1.
    EXPECT_NE(LogText().find("\"Call object should not be in list: CurrentCallList\",\"No call matching object "
                             "found\",\"Removing from screen call IP ID: 0\""),
              std::string::npos);
}

}  // namespace
}  // namespace console
