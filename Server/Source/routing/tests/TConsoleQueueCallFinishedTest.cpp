// The end of a console queue's call at the operator it was offered to: a
// queued call whose offer is withdrawn, or a redirected one, gives the
// operator back as the ICD queue does.
#include <gtest/gtest.h>

#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

TEST(ConsoleCallFinished, QueuedAndRedirectedCallsByRouteStatus)
{
    struct Case {
        const char* Name;
        TRouteCallType Type;
        TAgentRouteStatus Status;
        bool Expired;    // the offer is reported expired (reason 2)
        int32_t Final;   // the operator's ACD state afterwards
    };
    for (Case c : {Case{"queued, delivery not started", rctQueueCall, rsInitial, false, AG_READY},
                   Case{"queued, enquiry dial", rctQueueCall, rsEnquiryDial, false, AG_READY},
                   Case{"queued, enquiry dialing", rctQueueCall, rsEnquiryDialing, true, AG_PROCESSING},
                   Case{"queued, enquiry connected", rctQueueCall, rsEnquiryConnected, true, AG_PROCESSING},
                   Case{"queued, transferred", rctQueueCall, rsEnquiryTransferred, false, AG_PROCESSING},
                   Case{"redirected", rctRedirectedCall, rsEnquiryAlerting, true, AG_READY}}) {
        TRoutingFixture f;
        f.Initialize();
        std::vector<std::pair<int32_t, int32_t>> states;  // ace, kind
        f.Env->OnAgentCallStateEvent = [&](TICDEnvironment*, TQueueAgentDeviceInstance*, int32_t, TICDCallInformation*,
                                           int32_t ace, int32_t kind, int32_t, common::TDateTime) {
            states.emplace_back(ace, kind);
        };
        std::scoped_lock guard(f.Thread().RoutingLock());
        auto* reception = static_cast<TConsoleQueue*>(f.Env->QueueList().GetQueue("Reception", qtConsole));
        TDeviceQueueItem* op = f.Device("3001");
        op->SetReady(true);
        op->AgentICDStatus.store(AG_PROCESSING);
        TICDCallItem* call = f.Waiting(reception, 77, f.Clock.Now());
        call->CallType = c.Type;
        call->RouteStatus = c.Status;
        call->AgentDevice = TQueueAgentDeviceInstance::Create();
        call->AgentDevice->Device = op;
        call->AgentDevice->Queue = reception;

        reception->CallFinished(call, c.Type);

        EXPECT_EQ(op->AgentICDStatus.load(), c.Final) << c.Name;
        if (c.Expired) {
            EXPECT_EQ(states, (std::vector<std::pair<int32_t, int32_t>>{{aceCallExpired, 2}})) << c.Name;
            EXPECT_EQ(call->AgentReadyReason, 2) << c.Name;
        } else {
            EXPECT_TRUE(states.empty()) << c.Name;
        }
    }
}

}  // namespace
}  // namespace server
