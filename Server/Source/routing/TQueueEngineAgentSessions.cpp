// The queue engine's handlers of what the CT link's call tracking reports
// about calls at agents' devices outside the queues, and of the start and
// end of an agent session at a device. Routing thread, routing lock held.
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TCTEventObjects.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TICDCallList.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueEngine.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// The information change's code (the forwarding code's value).
constexpr int32_t kChangeInfo = 32;

TCTLineEventValues ValuesOf(const TTimerEventQueueItem& event)
{
    const TCTLineEventValues* values = event.Value.Get<TCTLineEventValues>();
    return values ? *values : TCTLineEventValues{};
}

}  // namespace

void TQueueEngine::HandleAgentInfoEvent(TTimerEventQueueItem& event)
{
    if (!env_.OnAgentCallInfoEvent) return;
    const TCTLineEventValues values = ValuesOf(event);
    common::FireEvent(env_.OnAgentCallInfoEvent, event.Device, static_cast<int32_t>(event.Data.Number), values.Information,
                      values.Cause, values.State, event.Created);
}

void TQueueEngine::HandleAgentCallInfoEvent(TTimerEventQueueItem& event)
{
    const int32_t code = static_cast<int32_t>(event.Data.Number);
    const TCTLineEventValues values = ValuesOf(event);
    TICDCallItem* call = event.Call;
    if (RouterTraceOn())
        TraceRouter(TraceFields({"teAgentCallInfoEvent", "EventNotify", "E:" + std::to_string(code), CallField(call), CallIndexField(call)}));
    int32_t ace = -1;
    switch (code) {
        case DEVT_ONHOOK:
            if (call) env_.DeleteAgentCallProcessing(call, event.Created);
            return;
        case DEVT_RINGINGIN: ace = aceCallAlerting; break;
        case DEVT_CONNECTED: ace = aceCallConnected; break;
        case DEVT_ONHOLD: ace = aceCallHeld; break;
        case kChangeInfo:
            common::FireEvent(env_.OnCallInfoChangeEvent, &env_, event.Device, values.Information, event.Created);
            return;
        default:
            return;
    }
    if (!call) return;
    common::FireEvent(env_.OnAgentCallStateEvent, &env_, event.Agent, static_cast<int32_t>(call->CallMedia),
                      call->InboundInfo.get(), ace, values.State, values.Cause, event.Created);
}

void TQueueEngine::HandleAgentInitialize(TTimerEventQueueItem& event)
{
    TDeviceQueueItem* device = event.Device;
    if (!device) return;
    const bool start = event.Status;
    const std::string tag = TraceFields({"teAgentInitialize", start ? "StartSession" : "FinishSession"});
    if (RouterTraceOn()) TraceRouter(tag + "," + TraceFields({device->Number()}));
    TICDConnectionList& connections = *device->Connections;
    for (int32_t index = 0; index < connections.Count();) {
        TICDConnectionItem* connection = connections.Item(index);
        TICDCallItem* call = connection ? connection->Call : nullptr;
        event.Call = call;
        const bool agentCall = call && (call->CallType == rctAgentEnquiryCall || call->CallType == rctAgentCall ||
                                        call->CallType == rctRedirectedCall);
        if (!call || call->Purge || (!start && !agentCall) || !env_.ReleaseConnection) {
            ++index;
            continue;
        }
        // Neither a wrap-up nor a completion follows a call the session ends.
        if (call->CallType == rctAgentCall && call->AgentDevice) {
            call->AgentDevice->WrapUpTime = 0;
            call->AgentDevice->CompletionTime = 0;
        }
        const int32_t before = connections.Count();
        env_.ReleaseConnection(connection, tag);
        // The connection at the index is gone and the next one moved up; a
        // connection that stayed is passed over.
        if (connections.Count() >= before) ++index;
    }
    event.Call = nullptr;
    if (start) env_.SetACDStatus(device, AG_READY);
    device->EventType = DEVT_ONHOOK;
    env_.NoteAgentStateChange();
}

}  // namespace server
