// The dial processing against a fake server on loopback: typed digits, DTMF,
// new calls, consultation and blind transfers with their destinations, the
// move through the service queue and its bounded wait, and the answers that
// free the dial slots.
#include "console/events/DialKeys.h"

#include "common/TGenericIPClient.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "console/events/CallLists.h"
#include "console/events/IPCallEvents.h"
#include "console/events/tests/FakeCallListScreen.h"
#include "console/link/testing/TFakeServer.h"
#include "console/model/TAppTimer.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TDeviceSnapShots.h"
#include "console/model/TICDQueue.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/link/testing/LoggedOnAgentFixture.h"

#include <chrono>
#include <functional>
#include <memory>

namespace console {
namespace {

using namespace std::chrono_literals;
using common::GetFixedText;
using common::GetUInt32;

// The record types RequestsUpTo keeps; other records of the session are dropped, so a test sees
// the dial processing's requests alone.
constexpr uint16_t kCallControl = common::crtCallControl, kMove = 121, kAttach = 100;
constexpr int32_t kMakeCall = 5, kConsult = 8, kBlind = 9, kDigit = 20;

int32_t Int(const std::string& record, size_t offset) { return static_cast<int32_t>(GetUInt32(record, offset)); }

// Keeps the box as a plain string and counts button refreshes. ContactOfNumber finds nobody, so a
// test that wants the presence warning switches it on through presenceWarning.
class TFakeDialScreen : public IDialScreen {
public:
    std::string box;
    int setups = 0;
    bool presenceWarning = false;
    std::string DialingBoxText() const override { return box; }
    void SetDialingBoxText(const std::string& text) override { box = text; }
    void SetupToolButtonState(TCustomDisplayObject*) override { ++setups; }
    TContactRepository* ContactOfNumber(const std::string&) override { return nullptr; }
    void AssignContactRefToCallObject(TCallObject*, TContactRepository*, const std::string&) override {}
    bool DisplayPresenceWarning(TCallObject*, TContactRepository*) override { return presenceWarning; }
};

// Joins the dial processing, the call commands and the lists to a logged-on agent whose server is
// a fake on loopback. Requests leave through the agent, and the agent event brings the answers
// back once the loop is pumped.
class DialKeysTest : public testing::LoggedOnAgentFixture {
protected:
    void SetUp() override
    {
        LoggedOnAgentFixture::SetUp();
        session_.digits = 4;
        session_.clientRef = "CL1";
        // The wait inside the dial processing calls this repeatedly. onPump runs before the loop
        // does, so a test can change things in the middle of a wait.
        auto pump = [this](int ms) {
            if (onPump) onPump();
            loop_.ProcessPending(ms);
        };
        commands = std::make_unique<TCallControl>(ctx_, *agent, pump);
        events = std::make_unique<TIPCallEvents>(ctx_, *agent);
        lists = std::make_unique<TCallLists>(ctx_, screen, queued, current, held);
        // Built from the agent, events, commands and lists, so it comes last here and goes first
        // in TearDown; the other way round it would outlive objects it uses.
        dial = std::make_unique<TDialKeys>(ctx_, *agent, *events, *commands, *lists, box, pump);
        agent->OnICDAgentEvent = [this](const void*, int32_t type) {
            const auto invoke = static_cast<uint32_t>(agent->Properties().InvokeIdentifier);
            const int32_t reason = agent->Properties().ReasonCode;
            // The dial processing sees an answer first. A false return passes it on to the call
            // commands, which have requests of their own, such as the transfer after a move.
            if (type == aeConfirmation && !dial->ProcessConfirmation(invoke)) commands->ProcessConfirmation(invoke);
            if (type == aeFailure && !dial->ProcessFailure(invoke, reason)) commands->ProcessFailure(invoke, reason);
        };
        // Moves and call control are confirmed unless a test says otherwise.
        for (uint16_t type : {kMove, kCallControl}) {
            server.OnRequest(type, [this](const console::testing::TReceivedRecord& r) {
                std::string out;
                // The flag is read when a request arrives, not when the handler is installed, so a
                // test can switch it off later. An empty list sends nothing back and leaves the
                // request's slot taken.
                if (!answer) return std::vector<std::string>{};
                common::AppendConfirmation(out, static_cast<int32_t>(r.Header.InvokeId));
                return std::vector<std::string>{out};
            });
        }
        ASSERT_NO_FATAL_FAILURE(ConnectAndLogOn());

        TRegistryObject& s = *ctx_.G_Operator_Registry;
        s.UserExt = "2001";
        s.ServerRequestsTimeOutMS = 60000;
        s.UseExternalAccessDigit = false;
        s.ExternalAccessNo.clear();
        s.AreaCode.clear();
        s.ExternalSuffix = "#";
        ctx_.InternalDevices = std::make_unique<TInternalDeviceList>();
        // 2002 is the extension monitored from the start. 2999 is internal by its length but
        // absent from this list, which is why its transfer goes through the service queue.
        ctx_.InternalDevices->Add(std::make_unique<TInternalDevice>("2002"));
        AddServiceQueue();
    }
    void TearDown() override
    {
        // Current() makes the lines with new and they are freed here. A line leaves the list
        // before it is deleted, so the list holds no dangling pointer, and index 0 stays right
        // because the rest move up.
        while (current.Count() > 0) {
            TBaseCallDisplayObject* line = current.Line(0);
            current.Remove(0);
            delete line;
        }
        dial.reset();
        lists.reset();
        events.reset();
        commands.reset();
        LoggedOnAgentFixture::TearDown();
    }

    // A selected current line with a call in the given status and category.
    TCallObject* Current(int32_t id, int32_t status = 2, int32_t category = 1)
    {
        TCallObject* call = NewCall(id, "");
        call->CallStatus = status;
        call->CallCategory = category;
        ctx_.CallMatchingList.AddCall(call);
        auto* line = new TCallDisplayObject(NoPicture, NoPicture);
        line->SetCall(call);
        current.Insert(current.Count(), line);
        current.Select(current.Count() - 1);
        window_.currentCalls = current.Count();
        return call;
    }
    void MakeBusy(const std::string& number)
    {
        auto snapShot = std::make_unique<TCallDeviceSnapShot>();
        // A single snapshot, whatever its key, makes the extension busy. The number must have been
        // added to InternalDevices first, since the result of Find is used directly.
        ctx_.InternalDevices->Find(number)->CallSnapShots[77] = std::move(snapShot);
    }
    void Enter(const std::string& number, bool consultation = false, bool campon = false)
    {
        dial->ProcessDialKey(nullptr, kKeyEnter, 0, false, campon, consultation, number);
    }
    // The requests of the dial processing, in the order they arrived, up to
    // and including the first of type `last`.
    std::vector<console::testing::TReceivedRecord> RequestsUpTo(uint16_t last, int32_t code = -1)
    {
        std::vector<console::testing::TReceivedRecord> out;
        for (;;) {
            // If nothing arrives within a minute, what was collected so far is returned, possibly
            // nothing. Callers therefore assert that the result is not empty before they read
            // back().
            auto r = server.NextRecord(60s);
            if (!r) break;
            const uint16_t t = r->Header.RecordType;
            if (t != kCallControl && t != kMove && t != kAttach) continue;
            out.push_back(*r);
            // With the default code of -1 the first record of the type ends the search. With
            // kBlind, a call-control record of another code is collected and the search goes on.
            if (t == last && (code < 0 || Int(r->Bytes, 52) == code)) break;
        }
        return out;
    }
    static std::string Label(const std::string& packet) { return packet.substr(80, Int(packet, 76)); }
    static std::string Data(const std::string& packet)
    {
        // The label's length stands at 76 and its text at 80, followed by the data's length and
        // text. For Console_CallReason, 18 characters long, the data's length is at 98 and its
        // text at 102.
        const size_t at = 80 + static_cast<size_t>(Int(packet, 76));
        return packet.substr(at + 4, Int(packet, at));
    }
    static std::string Destination(const std::string& record) { return GetFixedText(record, 76, 41); }

    // When false, a request stays open: its invoke id remains in G_InvokeIDs, and the test plays
    // the server by calling ProcessConfirmation or ProcessFailure itself.
    bool answer = true;
    std::function<void()> onPump;
    console::testing::TFakeScreen screen;
    TPlainCallListBox queued{"CallList"}, current{"CurrentCallList"}, held{"HoldQueueList"};
    TFakeDialScreen box;
    std::unique_ptr<TCallControl> commands;
    std::unique_ptr<TIPCallEvents> events;
    std::unique_ptr<TCallLists> lists;
    std::unique_ptr<TDialKeys> dial;
};

TEST_F(DialKeysTest, InternalNumbersCountOnlyDigitsHashAndStar)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"2001", true},  {"20-01", true}, {" 2 0 0 1 ", true}, {"#21*", true}, {"201", true},
        {"20011", false}, {"2-0-0-1-1", false}, {"", false},      {"   ", false},
    };
    // The setting of 4 is an upper limit on the counted characters. 20-01 counts four and 201
    // three, so both are internal; 2-0-0-1-1 counts five and is not, nor is a text with nothing to
    // count.
    for (const auto& [number, internal] : cases) {
        SCOPED_TRACE(number);
        EXPECT_EQ(GP_IsInternalNumber(ctx_, number), internal);
    }
    session_.digits = 0;
    EXPECT_FALSE(GP_IsInternalNumber(ctx_, "1"));
}

TEST_F(DialKeysTest, TypedDigitsGoToTheBoxUnlessAHeldCallIsSelected)
{
    ctx_.G_Operator_Registry->AutoDial = true;
    for (char c : std::string("20#*")) dial->ProcessDialKey(nullptr, c, 0, false, false, false, "");
    EXPECT_EQ(box.box, "20#*");
    EXPECT_EQ(box.setups, 4);
    EXPECT_TRUE(ctx_.G_AppTimer->IsOn(TAppTimer::kDial));
    EXPECT_FALSE(ctx_.G_ProcessingDialKey);

    // A selected call that is not connected takes no digits; Ctrl and a
    // digit on an inbound connected call is a digit for the box.
    box.box.clear();
    Current(5, /*held*/ 3);
    dial->ProcessDialKey(nullptr, '7', 0, false, false, false, "");
    EXPECT_EQ(box.box, "");
    lists->CurrentCallList.Line(0)->Call->CallStatus = 2;
    // Ctrl sends DTMF for an outbound call, category 4 in the next test. This call has category 1,
    // so the digit lands in the box.
    dial->ProcessDialKey(nullptr, '7', ssCtrl, false, false, false, "");
    EXPECT_EQ(box.box, "7");
    // Enter with nothing to dial does nothing.
    box.box.clear();
    Enter("");
    EXPECT_EQ(ctx_.G_InvokeIDs.MakeCall, 0u);
    EXPECT_EQ(ctx_.G_InvokeIDs.ConsultationTransfer, 0u);
}

TEST_F(DialKeysTest, CtrlDigitOnAConnectedOutboundCallSendsDTMF)
{
    TCallObject* call = Current(8, 2, /*outbound*/ 4);
    answer = false;
    dial->ProcessDialKey(nullptr, '5', ssCtrl, false, false, false, "");
    auto r = RequestsUpTo(kCallControl);
    ASSERT_FALSE(r.empty());
    const auto& digit = r.back();
    EXPECT_EQ(Int(digit.Bytes, 52), kDigit);
    EXPECT_EQ(Int(digit.Bytes, 56), 2);
    EXPECT_EQ(Int(digit.Bytes, 60), call->IPCID);
    EXPECT_EQ(Destination(digit.Bytes), "5");
    EXPECT_EQ(digit.Header.InvokeId, ctx_.G_InvokeIDs.GenerateDigit);
    EXPECT_EQ(box.box, "");
    // Refused: the box shows why.
    EXPECT_TRUE(dial->ProcessFailure(ctx_.G_InvokeIDs.GenerateDigit, 3));
    EXPECT_EQ(ctx_.G_InvokeIDs.GenerateDigit, 0u);
    Pump();
    ASSERT_FALSE(prompts_.calls.empty());
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
    // whatever follows the text is left open.
    EXPECT_EQ(prompts_.calls.back().rfind("Info " + ctx_.Texts.strUNABLE_TO_GENERATE_DIGIT, 0), 0u);
}

TEST_F(DialKeysTest, ANumberWithoutACallIsDialledWithTheExternalSuffixOnlyWhenExternal)
{
    answer = false;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2002", "2002"},
        {"0123 456-789", "0123456789#"},
    };
    // 2002 has four digits and goes out as typed. The other loses its space and dash; the ten
    // digits left exceed the limit of 4, so it is external and gets the # suffix.
    for (const auto& [typed, dialled] : cases) {
        SCOPED_TRACE(typed);
        Enter(typed);
        auto r = RequestsUpTo(kCallControl, kMakeCall);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(Int(r.back().Bytes, 52), kMakeCall);
        EXPECT_EQ(Destination(r.back().Bytes), dialled);
        EXPECT_EQ(GetFixedText(r.back().Bytes, 8, 41), "2001");
        EXPECT_EQ(r.back().Header.InvokeId, ctx_.G_InvokeIDs.MakeCall);
        EXPECT_EQ(box.box, "");
        EXPECT_FALSE(ctx_.G_ProcessingDialKey);
    }
    EXPECT_EQ(lists->G_LastDialledNumber, "0123456789");
    // Still the first case's number, because the external call did not overwrite it.
    EXPECT_EQ(dial->G_DialledDevice, "2002");
    // A failed call is shown only without a current call.
    EXPECT_TRUE(dial->ProcessFailure(ctx_.G_InvokeIDs.MakeCall, 3));
    Pump();
    ASSERT_FALSE(prompts_.calls.empty());
    EXPECT_EQ(prompts_.calls.back().rfind("Info " + ctx_.Texts.strUNABLE_TO_MAKE_CALL, 0), 0u);
}

TEST_F(DialKeysTest, OneEnterConsultsAfterTheWaitTwoEntersTransferBlind)
{
    TCallObject* call = Current(20);
    answer = false;
    Enter("2002");
    // The first Enter only starts the wait.
    EXPECT_TRUE(ctx_.G_WaitForBlindXFer);
    EXPECT_TRUE(ctx_.G_AppTimer->IsOn(TAppTimer::kBlindXFer));
    EXPECT_EQ(ctx_.G_AppTimer->BlindXFerDestination(), "2002");
    EXPECT_EQ(ctx_.G_InvokeIDs.ConsultationTransfer, 0u);

    // The wait's end: a consultation transfer (with the suffix rules).
    Enter("2002", /*consultation*/ true);
    auto r = RequestsUpTo(kCallControl, kConsult);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(Int(r.back().Bytes, 60), 20);
    EXPECT_EQ(Destination(r.back().Bytes), "2002");
    EXPECT_EQ(r.back().Header.InvokeId, ctx_.G_InvokeIDs.ConsultationTransfer);
    EXPECT_EQ(call->XFerToDialledNo, "2002");
    EXPECT_TRUE(dial->ProcessConfirmation(ctx_.G_InvokeIDs.ConsultationTransfer));
    EXPECT_EQ(ctx_.G_InvokeIDs.ConsultationTransfer, 0u);

    // Two Enters on a free monitored extension: a blind transfer straight
    // to it (no service-queue detour), its purpose kept for a failure.
    ctx_.G_WaitForBlindXFer = false;
    Enter("2002");
    // The first Enter sets G_WaitForBlindXFer and this one finds it set, which is what makes the
    // transfer blind. The flag was cleared before the pair, so the earlier consultation cannot
    // count as its first half.
    Enter("2002");
    r = RequestsUpTo(kCallControl, kBlind);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(Destination(r.back().Bytes), "2002");
    for (const auto& request : r) EXPECT_NE(request.Header.RecordType, kMove);
    EXPECT_EQ(ctx_.G_InvokeIDs.BlindTransferReason, "BLF Transfer");
    EXPECT_TRUE(events->G_BlindXFerPending);
    EXPECT_FALSE(ctx_.G_WaitForBlindXFer);
    EXPECT_TRUE(call->MoveRequested);

    // Blocked while the blind transfer is pending.
    Enter("2003");
    EXPECT_TRUE(server.TakeAll().empty());

    // Refused busy: the box says so, the call is kept for a camp-on.
    const int setups = box.setups;
    // Reason 11 is the busy refusal. The reason 3 used in the digit and call tests brings up a
    // prompt instead.
    EXPECT_TRUE(dial->ProcessFailure(ctx_.G_InvokeIDs.BlindTransfer, 11));
    EXPECT_EQ(box.box, ctx_.Texts.strBUSY_CAPTION);
    EXPECT_EQ(box.setups, setups + 1);
    EXPECT_EQ(events->G_BusyTransferObj, call);
    EXPECT_FALSE(events->G_BlindXFerPending);
    EXPECT_EQ(ctx_.G_InvokeIDs.BlindTransfer, 0u);
    events->G_BusyTransferObj = nullptr;
}

TEST_F(DialKeysTest, ABusyExtensionIsCampedOnThroughTheServiceQueue)
{
    ctx_.G_Operator_Registry->AutoCampon = true;
    // A busy extension with AutoCampon on is camped on; the free one in the test before was
    // transferred to directly.
    MakeBusy("2002");
    TCallObject* call = Current(30);
    Enter("2002");
    Enter("2002");
    // The notes, the move, and after the move's confirmation the blind
    // transfer the call commands send; both answered, the wait is over.
    auto r = RequestsUpTo(kCallControl, kBlind);
    std::vector<std::pair<std::string, std::string>> notes;
    bool moved = false;
    for (const auto& request : r) {
        // Notes are gathered in arrival order and compared as a whole, so an extra, missing or
        // reordered note fails the test.
        if (request.Header.RecordType == kAttach) notes.emplace_back(Label(request.Bytes), Data(request.Bytes));
        if (request.Header.RecordType == kMove) {
            moved = true;
            EXPECT_EQ(Int(request.Bytes, 20), 30);
            // The queue where the server reads it, no resource group.
            EXPECT_EQ(GetFixedText(request.Bytes, 8, 10), "SQ");
            EXPECT_EQ(GetFixedText(request.Bytes, 120, 10), "");
        }
    }
    EXPECT_TRUE(moved);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Console_DataAddedBy", "CL1"},
        {"Console_AutoCampon", ""},
        {"Console_TransferToDisplayExt", "2002"},
        {"Console_TransferToDialledNumber", "2002"},
        {"Console_CallForExt", "2002"},
        {"Console_CallForName", ""},
        {"Console_CallForEMail", ""},
        {"Console_CallReason", "Campon"},
    };
    EXPECT_EQ(notes, expected);
    EXPECT_EQ(ctx_.G_InvokeIDs.MoveCall, 0u);
    EXPECT_EQ(ctx_.G_InvokeIDs.BlindTransfer, 0u);
    EXPECT_FALSE(ctx_.G_WaitForBlindXFer);
    EXPECT_FALSE(ctx_.G_ProcessingDialKey);
    EXPECT_EQ(call->XFerToDialledNo, "2002");
}

TEST_F(DialKeysTest, AVoicemailNumberIsNeverBusy)
{
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    s.AutoCampon = true;
    s.VoicemailPrefix = "8";
    s.VoicemailPrefixLength = 1;
    session_.digits = 5;
    ctx_.InternalDevices->Add(std::make_unique<TInternalDevice>("82002"));
    // The extension is busy and AutoCampon is on, just as in the camp-on test; the voicemail
    // prefix 8 is what makes the outcome differ.
    MakeBusy("82002");
    Current(31);
    Enter("82002");
    Enter("82002");
    auto r = RequestsUpTo(kCallControl, kBlind);
    ASSERT_FALSE(r.empty());
    for (const auto& request : r) {
        EXPECT_NE(request.Header.RecordType, kMove);
        if (request.Header.RecordType == kAttach) EXPECT_NE(Label(request.Bytes), "Console_AutoCampon");
    }
    EXPECT_EQ(Destination(r.back().Bytes), "82002");
}

TEST_F(DialKeysTest, TheMoveWaitEndsAtTheTimeOutAndSurvivesTheCallGoing)
{
    ctx_.G_Operator_Registry->ServerRequestsTimeOutMS = 300;
    answer = false;
    Current(40);
    // An unmonitored number goes through the service queue; the server
    // never answers and the call is freed while the console waits.
    int pumps = 0;
    // Acts once, on the second pump: line and call disappear, and the dial processing has to
    // finish without touching either. It captures a local variable, so it is unset again before
    // the test ends.
    onPump = [&] {
        if (++pumps != 2) return;
        TBaseCallDisplayObject* line = current.Line(0);
        current.Remove(0);
        delete line;
        ctx_.CallMatchingList.ClearAll();
    };
    Enter("2999");
    Enter("2999");
    EXPECT_GE(pumps, 2);
    // No answer came, so the time-out leaves the move's id in its slot, and a late failure can
    // still be matched to it, as below.
    EXPECT_NE(ctx_.G_InvokeIDs.MoveCall, 0u);
    EXPECT_FALSE(ctx_.G_ProcessingDialKey);
    EXPECT_FALSE(ctx_.G_WaitForBlindXFer);
    EXPECT_EQ(box.box, "");
    // The move's failure ends the blind transfer.
    onPump = nullptr;
    ctx_.G_InvokeIDs.PendingMoveCall = nullptr;
    // The false return lets the call commands have the failure too, although the pending blind
    // transfer has already been ended by this call.
    EXPECT_FALSE(dial->ProcessFailure(ctx_.G_InvokeIDs.MoveCall, 3));
    EXPECT_FALSE(events->G_BlindXFerPending);
}

TEST_F(DialKeysTest, TheTransferCallItselfAndAPresenceWarningStopTheDial)
{
    TCallObject* call = Current(50);
    events->G_TransferObj = call;
    Enter("2002");
    EXPECT_FALSE(ctx_.G_WaitForBlindXFer);
    events->G_TransferObj = nullptr;

    box.presenceWarning = true;
    // With the flag set beforehand a single Enter counts as the second one, so the warning meets
    // the blind transfer itself. The flag must be cleared as well, or the next Enter would be
    // taken for a second.
    ctx_.G_WaitForBlindXFer = true;
    Enter("2002");
    EXPECT_FALSE(ctx_.G_WaitForBlindXFer);
    EXPECT_EQ(ctx_.G_InvokeIDs.BlindTransfer, 0u);
    EXPECT_EQ(ctx_.G_InvokeIDs.MoveCall, 0u);
    EXPECT_FALSE(events->G_BlindXFerPending);
}

}  // namespace
}  // namespace console
