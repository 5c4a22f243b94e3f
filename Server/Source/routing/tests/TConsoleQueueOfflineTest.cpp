// The console queue's offline processing and in-queue messaging, which it
// shares with the ICD queue under its own trace tags.
#include <gtest/gtest.h>

#include <algorithm>

#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

bool Traced(const TRoutingFixture& f, const std::string& text)
{
    const auto lines = f.Handlers.Trace();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(TConsoleQueue, OfflineProcessingAndInQueueMessagingAsTheICDQueues)
{
    TRoutingFixture f;
    f.Initialize();
    std::scoped_lock guard(f.Thread().RoutingLock());
    auto* reception = static_cast<TConsoleQueue*>(f.Env->QueueList().GetQueue("Reception", qtConsole));
    reception->InQueueMessageFailRetry = true;
    reception->InQueueMessageFailRetryDelay = 1500;
    auto m = std::make_unique<TVoiceMessageItem>();
    m->Message = "M1";
    m->Offset = 4000;
    reception->VoiceMessages.AddMessage(std::move(m));

    TICDCallItem* call = f.Waiting(reception, 1, f.Clock.Now());
    reception->InQueueMessaging(call);
    ASSERT_EQ(call->TimerEventType, teVoiceExpiry);
    EXPECT_EQ(call->VoiceMessage->Message, "M1");
    EXPECT_EQ(common::MilliSecondsBetween(call->TimerEvent->Expiry, f.Clock.Now()), 4000);
    EXPECT_TRUE(Traced(f, "\"TConsoleQueue\",\"IQM\",\"Generate(teVoiceExpiry)\""));
    // A message that failed is tried again after the queue's retry delay.
    f.Env->TimerEvents().RemoveEvent(call->TimerEvent);
    call->TimerEvent = nullptr;
    reception->InQueueMessaging(call);
    EXPECT_EQ(common::MilliSecondsBetween(call->TimerEvent->Expiry, f.Clock.Now()), 1500);

    // Offline: a purged call is left alone; a call with no offline
    // assignment only goes back to waiting for an allocation.
    TICDCallItem* purged = f.Waiting(reception, 2, f.Clock.Now());
    purged->Purge = true;
    purged->RouteProcess = rpSystemAllocation;
    reception->QueueOfflineProcessing(purged);
    EXPECT_EQ(purged->RouteProcess, rpSystemAllocation);
    EXPECT_TRUE(Traced(f, "\"TConsoleQueue\",\"QOP\",\"Purged\""));
    call->RouteProcess = rpSystemAllocation;
    reception->QueueOfflineProcessing(call);
    EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
}

}  // namespace
}  // namespace server
