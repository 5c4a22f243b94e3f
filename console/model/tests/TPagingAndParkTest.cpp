// The paging, park and external-source objects: page replies, page
// messages in display order, park pictures and hints, the mapping look-up,
// and the links that outlive neither side.
#include "console/model/TPagingObjects.h"
#include "console/model/TParkDevices.h"

#include <gtest/gtest.h>

namespace console {
namespace {

TEST(TXMLMsgResponse, ReplyTexts)
{
    TStringConstants texts;
    texts.UpdateStrings();
    struct TCase {
        const char* Type;
        std::string Reply, Status;
        bool Action;
    };
    // Every row runs with ReplyText set to "On my way", so the table shows which types use it:
    // TEXT and DISMISS give it back, the others answer with a fixed text or, for FAIL and ODD,
    // with nothing.
    const TCase cases[] = {
        {"NOW", texts.strTAKE_CALL_NOW_TEXT, texts.strPAGE_RESPONSE_TEXT, true},
        {"CAMPON", texts.strQUEUE_CALL_NOW_TEXT, texts.strPAGE_RESPONSE_TEXT, true},
        {"VMAIL", texts.strSEND_TO_VMAIL_TEXT, texts.strPAGE_RESPONSE_TEXT, true},
        {"TEXT", "On my way", texts.strPAGE_RESPONSE_TEXT, false},
        {"DISMISS", "On my way", texts.strPAGE_DISMISSED_TEXT, false},
        {"TIMEOUT", texts.strPAGE_TIMEOUT_TEXT, texts.strPAGE_TIMEOUT_TEXT, false},
        {"RETRACT", texts.strPAGE_RECLAIMED_TEXT, texts.strPAGE_RECLAIMED_TEXT, false},
        {"FAIL", "", texts.strPAGE_ERROR_TEXT, false},
        {"ODD", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        TXMLMsgResponse r;
        r.ReplyType = c.Type;
        r.ReplyText = "On my way";
        EXPECT_EQ(r.GetReplyText(texts), c.Reply);
        EXPECT_EQ(r.GetReplyStatusText(texts), c.Status);
        EXPECT_EQ(r.IsCallAction(), c.Action);
        // A reply is new only while it has text and has not been viewed. FAIL has a status text
        // but an empty reply, so it is not new even before Viewed is set.
        EXPECT_EQ(r.HasNewReply(texts), !c.Reply.empty());
        r.Viewed = true;
        EXPECT_FALSE(r.HasNewReply(texts));
        // Without a reply text a dismissed page says so.
        r.ReplyText.clear();
        if (std::string(c.Type) == "DISMISS") EXPECT_EQ(r.GetReplyText(texts), texts.strPAGE_DISMISSED_TEXT);
        r.Clear();
        EXPECT_EQ(r.ReplyItemId, -1);
        EXPECT_TRUE(r.ReplyType.empty());
    }
    TXMLMsgPage page;
    EXPECT_FALSE(page.HasMessage());
    page.ClientData = "x";
    EXPECT_TRUE(page.HasMessage());
}

TEST(TPageMessage, ItemsInDisplayOrderAreFreedWithTheMessage)
{
    auto message = std::make_unique<TPageMessage>();
    // The sequence numbers arrive as 3, 1, 1: ordering has to move I3 to the end, and the repeated
    // 1 must keep both items, I1 before I2.
    for (const auto& [ref, seq] : {std::pair{"I3", 3}, std::pair{"I1", 1}, std::pair{"I2", 1}})
        message->Items.AddOrdered(ref, seq, new TPageMessageItem(ref, ref, seq, message.get()));
    ASSERT_EQ(message->Items.Order.Count(), 3);
    EXPECT_EQ(message->Items.Order.GetObject(0)->ItemRef, "I1");
    EXPECT_EQ(message->Items.Order.GetObject(1)->ItemRef, "I2");
    EXPECT_EQ(message->Items.Order.GetObject(2)->ItemRef, "I3");
    EXPECT_EQ(message->Items.GetObject(0)->ItemRef, "I1");
    // Deleting by text index takes the integer entry too.
    TPageMessageItem* gone = message->Items.GetObject(1);
    // Delete drops the index entries but not the object, which is why the pointer is fetched first
    // and deleted by hand. The message then frees only the two items that remain.
    message->Items.Delete(1);
    delete gone;
    EXPECT_EQ(message->Items.Order.Count(), 2);
    message.reset();  // the sanitizer checks the items are freed once
}

TEST(TParkDevice, PicturesHintsAndLinks)
{
    TStringConstants texts;
    texts.UpdateStrings();
    auto device = std::make_unique<TInternalDevice>("7001");
    TParkDevice park;
    park.Device = device.get();
    // The link is set on both sides by hand. The device needs this pointer back to the park device
    // so that its destruction can clear park.Device.
    device->ParkDevice = &park;
    EXPECT_EQ(park.GetBitmap(), ppUnavailable);
    // With both flags set the picture follows State: its initial value gives ppState1, 2 gives
    // ppState2 and 3 gives ppState3.
    device->InService1 = device->InService2 = true;
    EXPECT_EQ(park.GetBitmap(), ppState1);
    park.State = 2;
    EXPECT_EQ(park.GetBitmap(), ppState2);
    park.State = 3;
    EXPECT_EQ(park.GetBitmap(), ppState3);
    EXPECT_EQ(park.GetDisplayText(), "7001");
    // No parked call: no hint.
    EXPECT_EQ(park.GetHintText(texts), "");
    TCallSequence sequence;
    TCallObject call(sequence);
    call.ContactFirstName = "Ann";
    call.ContactLastName = "Smith";
    call.CLI = "01632960001";
    call.RouteTag = "SALES";
    call.ParkedBy = "Operator 1";
    park.ParkedCall = &call;
    const std::string hint = park.GetHintText(texts);
    // A hint line is the caption, " : " and the value, ended by a carriage return; the caller's
    // value is first name, last name and the CLI in brackets.
    EXPECT_NE(hint.find(texts.strCALLER + " : Ann Smith (01632960001)\r"), std::string::npos) << hint;
    EXPECT_NE(hint.find(texts.strROUTION_TAG + " : SALES\r"), std::string::npos);
    EXPECT_NE(hint.find(texts.strPARKED_BY + " : Operator 1"), std::string::npos);
    // The call is declared after park and so is destroyed before it; clearing the pointer keeps
    // park from holding a dead call.
    park.ParkedCall = nullptr;
    // The device goes first: the park device forgets it.
    device.reset();
    EXPECT_EQ(park.Device, nullptr);
    // State is still 3 here, so a missing device outranks it.
    EXPECT_EQ(park.GetBitmap(), ppUnavailable);
}

TEST(TExternalSource, MappingByDestinationProperty)
{
    TExternalSource source;
    auto* mapping = new TExtSourceMapping();
    mapping->Source_Mapping_Unique_Ref = "MAP1";
    mapping->Destination_Property = "JOBTITLE";
    mapping->Direction_Type = "R";
    source.Mappings.AddObject(mapping->Source_Mapping_Unique_Ref, mapping);
    // The stored "JOBTITLE" is found by "Job Title", so letter case and the blank do not count.
    // The result is the mapping's index, with -1 for no match.
    EXPECT_EQ(source.IndexOfDestinationProperty("Job Title"), 0);
    EXPECT_EQ(source.IndexOfDestinationProperty("Department"), -1);
}

}  // namespace
}  // namespace console
