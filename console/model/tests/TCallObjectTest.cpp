/*
 * Checks how calls are ordered, looked up and shown as text, colour and picture, on plain objects
 * without a window or a clock. Each test that needs calls makes its own sequence, which numbers
 * them from 1 in the order they are built, so arrival order is known. Calls and display lines
 * point at each other, and the tests destroy either side first to check that the other lets go of
 * it.
 */
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallMatchingList.h"
#include "console/model/TCallObject.h"
#include "console/model/TInvokeIDs.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace console {
namespace {

// Handed to the sorting functions as the text that marks a call urgent when it stands in the first
// line of its page response.
const std::string Urgent = "URGENT";

// Turns a list into arrival numbers, so that a whole order can be compared at once.
std::vector<int32_t> Sequences(const TCallPriorityList& list)
{
    std::vector<int32_t> out;
    for (const TCallObject* call : list) out.push_back(call->Sequence());
    return out;
}

TEST(TCallObject, QueuedCallsSortByPriorityUrgencyThenArrival)
{
    TCallSequence sequence;
    // Owns the calls, while the priority list holds bare pointers. Growing this vector moves only
    // the unique_ptrs, so pointers handed out earlier stay valid.
    std::vector<std::unique_ptr<TCallObject>> calls;
    auto make = [&](int32_t priority, bool urgent) {
        calls.push_back(std::make_unique<TCallObject>(sequence));
        calls.back()->SetPriority(priority);
        if (urgent) {
            calls.back()->PageResponse->Line1 = Urgent;
            calls.back()->PageResponse->Line2 = "call me";
        }
        return calls.back().get();
    };
    TCallPriorityList list;
    InsertCallByPriority(list, make(5, false), Urgent);  // 1
    InsertCallByPriority(list, make(5, false), Urgent);  // 2: equal priority keeps arrival order
    InsertCallByPriority(list, make(2, false), Urgent);  // 3: smaller number first
    InsertCallByPriority(list, make(5, true), Urgent);   // 4: urgent first within its priority
    // Call 3 leads with priority 2. Among the calls of priority 5 the urgent fourth comes first,
    // then 1 and 2 as they arrived.
    EXPECT_EQ(Sequences(list), (std::vector<int32_t>{3, 4, 1, 2}));
    // The key is made of three two-digit parts: priority 05, then 00 for urgent or 01 for not,
    // then the sequence 04.
    EXPECT_EQ(calls[3]->GetSortKey(Urgent), "050004");
    EXPECT_EQ(calls[0]->GetSortKey(Urgent), "050101");
    EXPECT_EQ(IndexOfIPCallID(list, -1), 0);
}

TEST(TCallObject, The256thCallSortsAfterThe255th)
{
    TCallSequence sequence;
    std::vector<std::unique_ptr<TCallObject>> calls;
    for (int i = 0; i < 256; ++i) calls.push_back(std::make_unique<TCallObject>(sequence));
    EXPECT_EQ(calls[254]->SequenceText(), "FF");
    // Compared as text, "100" would come before "FF", so the order below has to rest on the
    // numbers.
    EXPECT_EQ(calls[255]->SequenceText(), "100");
    TCallPriorityList list;
    // Inserted the wrong way round on purpose, so the expected order can only come from the
    // sorting.
    InsertCallByPriority(list, calls[255].get(), Urgent);
    InsertCallByPriority(list, calls[254].get(), Urgent);
    EXPECT_EQ(Sequences(list), (std::vector<int32_t>{255, 256}));
    // The first call has number 1 and belongs before both; only the position is worked out,
    // nothing is inserted.
    EXPECT_EQ(FindInsertPosition(list, *calls[0], Urgent), 0);
    sequence.Reset();
    EXPECT_EQ(TCallObject(sequence).SequenceText(), "01");
}

TEST(TCallObject, PriorityConferenceAndCallForText)
{
    TCallSequence sequence;
    TCallObject call(sequence);
    EXPECT_EQ(call.PriorityText(), "00");
    call.SetPriority(26);
    // Two hexadecimal digits: 26 is 1 * 16 + 10.
    EXPECT_EQ(call.PriorityText(), "1A");
    call.SetConferenceParty(true);
    EXPECT_FALSE(call.ConferenceCancelled);
    call.SetConferenceParty(false);
    // Leaving a conference sets the mark and joining again takes it back.
    EXPECT_TRUE(call.ConferenceCancelled);
    call.SetConferenceParty(true);
    EXPECT_FALSE(call.ConferenceCancelled);
    EXPECT_EQ(call.GetCallForText(), "");
    call.CallForExt = "4001";
    EXPECT_EQ(call.GetCallForText(), "4001");
    call.CallForName = "Ann";
    // The extension goes into brackets only when there is a name as well; either one alone stands
    // without them.
    EXPECT_EQ(call.GetCallForText(), "Ann (4001)");
    call.CallForExt.clear();
    EXPECT_EQ(call.GetCallForText(), "Ann");
}

TEST(TCallMatchingList, FindsRemovesAndClears)
{
    TCallSequence sequence;
    TCallMatchingList list;
    auto* a = new TCallObject(sequence);
    a->IPCID = 10;
    auto* b = new TCallObject(sequence);
    b->CTCID = 20;
    // The list takes over the calls: none is deleted here, and RemoveCall destroys the one it
    // takes out.
    list.AddCall(a);
    list.AddCall(b);
    EXPECT_EQ(list.FindCall(10, true), a);
    EXPECT_EQ(list.FindCall(20, false), b);
    // The flag picks the id to compare: true for IPCID, false for CTCID. 20 was set only as a
    // CTCID, so the search by IPCID finds nothing.
    EXPECT_EQ(list.FindCall(20, true), nullptr);
    list.RemoveCall(99, true);
    EXPECT_EQ(list.Count(), 2);

    TCallDisplayObject line(1, 2);
    line.SetCall(a);
    // From here on `a` points to a destroyed call and must not be used.
    list.RemoveCall(10, true);
    EXPECT_EQ(list.Count(), 1);
    // The line outlives its call: no colour, no call.
    EXPECT_EQ(line.Call, nullptr);
    EXPECT_EQ(line.GetTextColour(), NoColour);
    list.ClearAll();
    EXPECT_EQ(list.Count(), 0);
}

TEST(TCallDisplayObject, TextColoursByCall)
{
    struct TCase {
        bool controller;
        int32_t origin, status, type;
        int32_t colour;
    };
    // The first two rows differ only in the controller mark, which decides the colour before the
    // origin does. Rows four and five differ only in the type, and the last row shows the colour
    // for a call with nothing set.
    const TCase cases[] = {
        {true, 1, 8, 1, 0x808000}, {false, 1, 8, 1, 0xFF0000}, {false, 2, 8, 2, 0x0000FF},
        {false, 2, 2, 1, 0x0000FF}, {false, 2, 2, 2, 0x008000}, {false, 0, 0, 0, 0x008000},
    };
    TCallSequence sequence;
    for (const TCase& c : cases) {
        TCallObject call(sequence);
        call.ConferenceController = c.controller;
        call.CallOrigin = c.origin;
        call.CallStatus = c.status;
        call.CallType = c.type;
        // 7 and 8 are the picture numbers for notes and voice, which the bitmap getters hand back.
        TCallDisplayObject line(7, 8);
        line.SetCall(&call);
        EXPECT_EQ(line.GetTextColour(), c.colour);
        EXPECT_EQ(line.GetNotesBitmap(), NoPicture);
        line.NotesText = " note ";
        line.Voice = true;
        EXPECT_EQ(line.GetNotesBitmap(), 7);
        EXPECT_EQ(line.GetVoiceBitmap(), 8);
    }
}

TEST(THeldCallDisplayObject, TextsPicturesAndMutualReferences)
{
    TCallSequence sequence;
    auto call = std::make_unique<TCallObject>(sequence);
    {
        // Lives in an inner block so that it is destroyed while the call still exists.
        THeldCallDisplayObject line(3, 4);
        EXPECT_EQ(line.GetOwnerBitmap("ME"), NoPicture);
        line.SetCall(call.get());
        EXPECT_EQ(call->DisplayObject, &line);
        line.FirstName = " Ann ";
        line.LastName = "Lee ";
        // The names are joined with one blank and only the ends are trimmed, so the blank after
        // "Ann" stays and two blanks remain in the middle.
        EXPECT_EQ(line.GetCallerText(), "Ann  Lee");
        line.FirstName = " ";
        EXPECT_EQ(line.GetCallerText(), "Lee");
        line.LastName.clear();
        line.Company = " Acme ";
        // The company is used only once both names are blank; a first name of a single blank
        // counts as none.
        EXPECT_EQ(line.GetCallerText(), "Acme");
        line.HeldMinutes = 3;
        line.HeldSeconds = 9;
        // Seconds are padded to two digits, minutes are not.
        EXPECT_EQ(line.GetHeldTimeText(), "3:09");
        line.HeldSeconds = 10;
        EXPECT_EQ(line.GetHeldTimeText(), "3:10");
        call->QueuedBy = "ME";
        EXPECT_EQ(line.GetOwnerBitmap("ME"), NoPicture);
        // The owner picture appears only for a call queued by someone else; one's own call shows
        // none.
        EXPECT_EQ(line.GetOwnerBitmap("OTHER"), 4);
        EXPECT_EQ(line.GetNotesBitmap(), NoPicture);
        call->HeldNotes = "x";
        EXPECT_EQ(line.GetNotesBitmap(), 3);
    }
    // Destroying the line leaves the call without one.
    EXPECT_EQ(call->DisplayObject, nullptr);
}

TEST(TInvokeIDs, ResetClearsEverySlot)
{
    TInvokeIDs ids;
    TCallSequence sequence;
    TCallObject call(sequence);
    ids.Logon = 0x70000001;
    ids.AnswerNextCallID = 5;
    ids.CallCompletionID = 6;
    ids.ClearedCallID = 7;
    // Reset may only forget this pointer, not delete it: the call is a local variable of the test.
    ids.PendingMoveCall = &call;
    ids.PendingMoveReason = "Held";
    ids.LastPageRef = "PG1";
    ids.Configuration[14] = 0x70000002;
    // The decimal text of 0x70000003, as this list holds its ids as strings.
    ids.ContactChanges.push_back("1879048195");
    ids.Reset();
    EXPECT_EQ(ids.Logon, 0u);
    // Call ids are cleared to -1, invoke ids to 0.
    EXPECT_EQ(ids.AnswerNextCallID, -1);
    EXPECT_EQ(ids.CallCompletionID, -1);
    EXPECT_EQ(ids.ClearedCallID, -1);
    EXPECT_EQ(ids.PendingMoveCall, nullptr);
    EXPECT_TRUE(ids.PendingMoveReason.empty());
    EXPECT_TRUE(ids.LastPageRef.empty());
    EXPECT_TRUE(ids.Configuration.empty());
    EXPECT_TRUE(ids.ContactChanges.empty());
}

}  // namespace
}  // namespace console
