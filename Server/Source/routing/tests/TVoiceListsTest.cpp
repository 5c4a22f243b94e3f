/*
 * Checks the small containers and values that voice processing hands around: the message list
 * ordered by time, the copy of a queue's messages into a call, the event list searched by invoke
 * ID, the flags set from a script's result code, and the route destination. The copy test alone
 * needs a routing fixture, which supplies the call; the others work on bare objects.
 */
#include <gtest/gtest.h>

#include "Server/Source/routing/TVoiceEventList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

std::unique_ptr<TVoiceMessageItem> Message(int32_t time, const std::string& id)
{
    auto m = std::make_unique<TVoiceMessageItem>();
    m->MessageTime = time;
    m->Message = id;
    return m;
}

TEST(TVoiceMessageList, OrdersByTimeEqualTimesAfterTheExisting)
{
    TVoiceMessageList list;
    list.AddMessage(Message(10, "first"));
    list.AddMessage(Message(5, "early"));
    // Times 10, 5, 10 end up as 5, 10, 10, and the later of the two equal ones goes last, so
    // messages of one time keep the order in which they were added.
    list.AddMessage(Message(10, "second"));
    // A null message is dropped without an entry, so the count stays at three.
    list.AddMessage(nullptr);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetMessage(0)->Message, "early");
    EXPECT_EQ(list.GetMessage(1)->Message, "first");
    EXPECT_EQ(list.GetMessage(2)->Message, "second");
    EXPECT_EQ(list.GetMessage(-1), nullptr);
    EXPECT_EQ(list.GetMessage(3), nullptr);
    EXPECT_EQ(list.GetMessage(1)->OwnerList, &list);
    list.DeleteMessage(list.GetMessage(0));
    EXPECT_EQ(list.Count(), 2);
}

TEST(TVoiceMessageList, CopyIntoACallTwiceKeepsOneCopy)
{
    testing::TRoutingFixture f;
    TVoiceMessageList queueList;
    f.Env->UpdateQueueVoiceMessages(queueList, [](TVoiceMessageList& l) {
        l.AddMessage(Message(1, "MSG1"));
        l.AddMessage(Message(2, "MSG2"));
    });
    TICDCallItem* call = f.Call(1);
    CopyVoiceMessagesToCall(*call, &queueList);
    // Without a check for an earlier copy the call would hold four messages after this line. The
    // null source below leaves the existing two alone.
    CopyVoiceMessagesToCall(*call, &queueList);
    CopyVoiceMessagesToCall(*call, nullptr);
    ASSERT_EQ(call->VoiceMessages->Count(), 2);
    EXPECT_EQ(call->VoiceMessages->GetMessage(1)->Message, "MSG2");
    // The call owns separate objects, so a later change to the queue's list cannot pull a message
    // away from it.
    EXPECT_NE(call->VoiceMessages->GetMessage(1), queueList.GetMessage(1));
}

TEST(TVoiceEventList, ExtractTakesTheEarlierOfTwoWithTheSameId)
{
    TVoiceEventList list;
    for (const char* tag : {"a", "b"}) {
        auto item = std::make_unique<TVoiceEventItem>();
        item->InvokeID = 12;
        item->Text1 = tag;
        list.Add(std::move(item));
    }
    auto first = list.Extract(12);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Text1, "a");
    EXPECT_EQ(list.Count(), 1);
    // An unknown ID gives null and leaves the list as it is.
    EXPECT_EQ(list.Extract(13), nullptr);
}

TEST(TVoiceEventOutcome, ScriptResultCodesSetTheFlags)
{
    TVoiceEventOutcome o;
    o.SetResultCode(5);
    EXPECT_TRUE(o.Ignore);
    EXPECT_FALSE(o.Terminate);
    o.SetResultCode(6);
    EXPECT_TRUE(o.Failed);
}

TEST(TRouteDestination, CopyToKeepsTheTargetsNameAndParameter)
{
    TRouteDestination source;
    source.Kind = rdtQueue;
    source.SetDestination("QUE000001");
    source.DestinationName = "Sales";
    TRouteDestination target;
    target.DestinationName = "Kept";
    target.SetParameter("script");
    // Kind and destination are overwritten, while the target's own name wins over the source's
    // "Sales" and its parameter stays.
    source.CopyTo(target);
    EXPECT_EQ(target.Kind, rdtQueue);
    EXPECT_EQ(target.DestinationText(), "QUE000001");
    EXPECT_EQ(target.NameText(), "Kept");
    EXPECT_EQ(target.ParameterText(), "script");
    TRouteDestination never;
    EXPECT_FALSE(never.IsConfigured());
    // Text that is too long is cut and not refused: of 70 characters 63 remain.
    never.SetDestination(std::string(70, '1'));
    EXPECT_EQ(never.DestinationText().size(), 63u);
}

}  // namespace
}  // namespace server
