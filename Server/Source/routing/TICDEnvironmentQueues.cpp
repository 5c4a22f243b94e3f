// The environment's own routines beside the queue engine: the call guard
// and the agent side of an unassigned call; the registration of the queue
// engine's agent information handlers and of its voice handlers and seams.
#include <string>

#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TVoiceEventList.h"
#include "common/ExceptionText.h"

namespace server {

// ---- the call guard and the agent side of an unassigned call

bool TICDEnvironment::CallStateAssignment(TICDCallItem* call, TICDCTEvent kind)
{
    const bool duplicate = call->CallRoutingState == kind;
    try {
        if (duplicate) {
            if (RouterTraceOn())
                TraceRouter(TraceFields({"TIEnv", "CSA", "Duplicate", CallField(call), CallIndexField(call), "CS:" + std::to_string(kind)}));
            return true;
        }
        call->CallRoutingState = kind;
    } catch (...) {
        ReportException("7116", "DebugCode=" + std::to_string(DebugStep.load()));
        if (RouterTraceOn()) TraceRouter(TraceFields({"CallStateAssignment", "Exception", common::CurrentExceptionText()}));
    }
    return duplicate;
}

void TICDEnvironment::AgentCallPhysicalRouteUnassign(TICDCallItem* call, TDeviceQueueItem* device, bool stamp)
{
    if (!call) return;
    if (RouterTraceOn())
        TraceRouter(TraceFields({"AgentCallPhysicalRouteUnassign", "Call Match", "Unassign", CallField(call), CallIndexField(call),
                                 device ? device->Number() : std::string()}));
    call->AgentAssign = aatNone;
    call->UnlinkRelated();
    if (!device) return;
    device->AgentCallAssigned = false;
    device->AgentCall = nullptr;
    if (stamp) device->IdleSince = Now();
}

// The agent sessions and the calls at agents' devices outside the queues
// are the queue engine's; the routing thread calls it directly.
void TICDEnvironment::RegisterAgentInfoHandlers()
{
    using TEvent = std::unique_ptr<TTimerEventQueueItem>;
    TQueueEngine& engine = *queueEngine_;
    routeThread_->SetOfflineHandler(teAgentInfoEvent, [&engine](TEvent& e) { engine.HandleAgentInfoEvent(*e); });
    routeThread_->SetOfflineHandler(teAgentCallInfoEvent, [&engine](TEvent& e) { engine.HandleAgentCallInfoEvent(*e); });
    routeThread_->SetOfflineHandler(teAgentInitialize, [&engine](TEvent& e) { engine.HandleAgentInitialize(*e); });
}

void TICDEnvironment::RegisterVoiceHandlers()
{
    using TEvent = std::unique_ptr<TTimerEventQueueItem>;
    routeThread_->SetOfflineHandler(teVoiceCallEvent, [this](TEvent& e) { queueEngine_->HandleVoiceCallEvent(*e); });
    routeThread_->SetOfflineHandler(teVoiceNotify, [this](TEvent& e) { queueEngine_->HandleVoiceNotify(*e); });
    Seams.ProcessCallVoice = [this](TICDCallItem* call) { queueEngine_->ProcessCallVoice(call); };
    Seams.VoiceCallStop = [this](TICDCallItem* call) { queueEngine_->VoiceCallStop(call); };
    Seams.VoiceRecoveryReset = [this](TICDCallItem* call) { queueEngine_->VoiceRecoveryReset(call); };
    // A call that goes while it kept its port gives the port back.
    Seams.FreeVoicePort = [this](TICDCallItem* call) {
        if (!call || !call->VoicePort) return;
        queueEngine_->FreeVoicePort(call->VoicePort);
        call->VoicePort = nullptr;
        call->VoiceRecovery = false;
    };
    Seams.SetDetectedCall = [](TDeviceQueueItem* port, TICDCallItem* call) {
        if (port) port->PortCall = call;
    };
}

}  // namespace server
