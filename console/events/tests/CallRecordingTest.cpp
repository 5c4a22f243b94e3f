// The recording of a current call: the server's confirmation marks the line
// of the call the request named (not whichever line is selected by then),
// disables the Record action and starts its flashing; a refusal shows its
// text only while the operator has a call; and the state check keeps the
// action disabled and flashing only for a selected, connected, recorded
// call that is no page message.
#include "console/events/CallRecording.h"
#include "console/events/ActionStates.h"

#include "console/events/CodeNames.h"
#include "console/model/TAppTimer.h"
#include "console/model/TCallObject.h"
#include "console/model/testing/ModelFixture.h"

#include <functional>
#include <map>

namespace console {
namespace {

class TRecordingActions : public IActionWindow {
public:
    std::map<std::string, bool, std::less<>> enabled;
    TActionInputs Inputs() const override { return {}; }
    bool Enabled(std::string_view a) const override
    {
        auto it = enabled.find(a);
        return it != enabled.end() && it->second;
    }
    void SetEnabled(std::string_view a, bool on) override { enabled[std::string(a)] = on; }
    bool Visible(std::string_view) const override { return true; }
    void SetVisible(std::string_view, bool) override {}
    void SetChecked(std::string_view, bool) override {}
    void SetHint(std::string_view, const std::string&) override {}
    void SetRemoveNumberFromBLFAction(std::string_view) override {}
    // The window's recount ends with the recording state.
    std::function<void()> onRefresh;
    void RefreshDependentStates(TCallObject*) override
    {
        if (onRefresh) onRefresh();
    }
};

class CallRecordingTest : public testing::ModelFixture {
protected:
    void TearDown() override
    {
        for (int i = box_.Count() - 1; i >= 0; --i) {
            TBaseCallDisplayObject* line = box_.Line(i);
            box_.Remove(i);
            delete line;
        }
        ctx_.CallMatchingList.ClearAll();
        ModelFixture::TearDown();
    }
    // A current call's line, appended.
    TCallDisplayObject* Line(int32_t id, int32_t status = 2, int32_t instance = 1)
    {
        auto* call = new TCallObject(ctx_.CallSequence);
        call->IPCID = id;
        call->CallStatus = status;
        call->CallInstance = instance;
        ctx_.CallMatchingList.AddCall(call);
        auto* line = new TCallDisplayObject(NoPicture, NoPicture);
        line->CallID = id;
        line->SetCall(call);
        box_.Insert(box_.Count(), line);
        return line;
    }
    bool Flashing() const { return ctx_.G_AppTimer->IsOn(TAppTimer::kRecordFlash); }

    TPlainCallListBox box_{"CurrentCallList"};
    TRecordingActions actions_;
    TCallRecording recording_{ctx_, box_, actions_};
};

TEST_F(CallRecordingTest, AConfirmationMarksTheCallAskedAboutAndFlashesTheAction)
{
    TCallDisplayObject* recorded = Line(71);
    TCallDisplayObject* other = Line(72);
    box_.Select(1);  // the operator moved on to the other call
    actions_.enabled["CallControlRecordAction"] = true;
    ctx_.G_InvokeIDs.Record = 900;
    ctx_.G_InvokeIDs.RecordCallID = 71;

    EXPECT_FALSE(recording_.ProcessConfirmation(901));
    EXPECT_FALSE(recording_.ProcessConfirmation(0));
    EXPECT_TRUE(recording_.ProcessConfirmation(900));
    EXPECT_EQ(ctx_.G_InvokeIDs.Record, 0u);
    EXPECT_EQ(ctx_.G_InvokeIDs.RecordCallID, -1);
    EXPECT_TRUE(recorded->Recording);
    EXPECT_FALSE(other->Recording);
    EXPECT_FALSE(actions_.Enabled("CallControlRecordAction"));
    EXPECT_TRUE(Flashing());

    // The call went before the answer came: nothing is marked, nothing
    // flashes, the slot is free again.
    ctx_.G_AppTimer->SetRecordFlashTimerOn(false);
    actions_.enabled["CallControlRecordAction"] = true;
    ctx_.G_InvokeIDs.Record = 902;
    ctx_.G_InvokeIDs.RecordCallID = 99;
    EXPECT_TRUE(recording_.ProcessConfirmation(902));
    EXPECT_EQ(ctx_.G_InvokeIDs.Record, 0u);
    EXPECT_FALSE(other->Recording);
    EXPECT_TRUE(actions_.Enabled("CallControlRecordAction"));
    EXPECT_FALSE(Flashing());
}

TEST_F(CallRecordingTest, ARefusalShowsItsTextOnlyWithACall)
{
    const TStringConstants& t = ctx_.Texts;
    for (const int calls : {1, 0}) {
        SCOPED_TRACE(calls);
        window_.currentCalls = calls;
        prompts_.calls.clear();
        ctx_.G_InvokeIDs.Record = 910;
        ctx_.G_InvokeIDs.RecordCallID = 71;
        EXPECT_FALSE(recording_.ProcessFailure(911, 3));
        EXPECT_TRUE(recording_.ProcessFailure(910, 3));
        Pump();
        EXPECT_EQ(ctx_.G_InvokeIDs.Record, 0u);
        EXPECT_EQ(ctx_.G_InvokeIDs.RecordCallID, -1);
        if (calls == 0) {
            EXPECT_TRUE(prompts_.calls.empty());
        } else {
            ASSERT_EQ(prompts_.calls.size(), 1u);
            EXPECT_EQ(prompts_.calls[0], "Info " + t.strUNABLE_TO_RECORD_CALL + t.strDUE_TO_REASON +
                                             EVT_GetFailReason(3, t) + " /" + std::to_string(mbOK));
        }
        // The cursor is left as it is.
        EXPECT_EQ(std::count(window_.calls.begin(), window_.calls.end(), "Cursor normal"), 0);
    }
}

TEST_F(CallRecordingTest, TheStateFlashesOnlyForASelectedConnectedRecordedCall)
{
    struct TCase {
        const char* name;
        bool marked;
        int32_t status;
        int32_t instance;
        bool selected;
        bool flashes;
    };
    const TCase cases[] = {
        {"recorded and connected", true, 2, 1, true, true},
        {"not recorded", false, 2, 1, true, false},
        {"held", true, 3, 1, true, false},
        {"page message", true, 2, 4, true, false},
        {"not selected", true, 2, 1, false, false},
    };
    int id = 80;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCallDisplayObject* line = Line(++id, c.status, c.instance);
        line->Recording = c.marked;
        box_.Select(c.selected ? box_.Count() - 1 : -1);
        // As the call actions leave it: enabled, the flashing off.
        actions_.enabled["CallControlRecordAction"] = true;
        ctx_.G_AppTimer->SetRecordFlashTimerOn(false);
        window_.calls.clear();
        recording_.ProcessCallRecordingState();
        EXPECT_EQ(Flashing(), c.flashes);
        EXPECT_EQ(actions_.Enabled("CallControlRecordAction"), !c.flashes);
        // Otherwise the button is not left lit.
        const bool still = std::count(window_.calls.begin(), window_.calls.end(), "RecordImage 12") == 1;
        EXPECT_EQ(still, !c.flashes);
    }
}

// The call actions are recounted at every selection or call change, each
// recount ending with the recording state: the flashing keeps its period
// through them, so a recorded call's button flashes however often the
// operator's lists change.
TEST_F(CallRecordingTest, RecountsKeepTheFlashingPeriod)
{
    TCallDisplayObject* line = Line(91);
    line->Recording = true;
    box_.Select(0);
    TActionStates states{ctx_, actions_};
    actions_.onRefresh = [this] { recording_.ProcessCallRecordingState(); };
    states.GP_SetupToolButtonState(nullptr);
    ASSERT_TRUE(Flashing());
    window_.calls.clear();
    // A recount every 600 ms for 2.4 s: the picture changes at 1.2 s and
    // 2.4 s (each period counts from the end of the last change).
    for (int i = 0; i < 4; ++i) {
        clock_.AdvanceMs(600);
        states.GP_SetupToolButtonState(nullptr);
        ASSERT_TRUE(Flashing());
        ctx_.G_AppTimer->ProcessTimers();
        Pump();
    }
    EXPECT_EQ(window_.Count("RecordImage 15") + window_.Count("RecordImage 12"), 2)
        << ::testing::PrintToString(window_.calls);
    EXPECT_FALSE(actions_.Enabled("CallControlRecordAction"));
}

}  // namespace
}  // namespace console
