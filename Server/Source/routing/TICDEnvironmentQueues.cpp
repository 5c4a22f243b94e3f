// The environment's routines that the queues use: the queue engine's
// resource pools, access checks, distribution devices, call timers, delivery
// of queued calls, agent's enquiry call events, agent states, a client's
// requests about a waiting call, redirection with its completion, and the
// park pickup and camp-on triggers and the in-queue voice (forwarded to it),
// the call guard and the agent side of an unassigned call; the registration
// of the agent information handlers and of the voice handlers and seams.
#include <string>

#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TVoiceEventList.h"
#include "common/ExceptionText.h"

namespace server {

char TICDEnvironment::RoutingModeText() const { return queueEngine_->RoutingModeText(); }

TResourcePool* TICDEnvironment::GroupPool(TResourceGroup* group) { return queueEngine_->GroupPool(group); }

TResourcePool* TICDEnvironment::FindGroupPool(const std::string& resourceGroup)
{
    return queueEngine_->FindGroupPool(resourceGroup);
}

TResourcePool* TICDEnvironment::LocateResourcePool(const std::string& resourceGroup)
{
    return queueEngine_->LocateResourcePool(resourceGroup);
}

TDeviceDistributionList* TICDEnvironment::GetGatewayDeviceList(const std::string& resourceGroup, TBaseQueue* queue)
{
    return queueEngine_->GetGatewayDeviceList(resourceGroup, queue);
}

bool TICDEnvironment::ResourceAccessPrivilegeForDevice(TICDCallItem* call, TDeviceQueueItem* source,
                                                       TDeviceQueueItem* destination)
{
    return queueEngine_->ResourceAccessPrivilegeForDevice(call, source, destination);
}

bool TICDEnvironment::ResourceAccessPrivilegeForDestination(TICDCallItem* call, TDeviceQueueItem* source,
                                                            const std::string& destination)
{
    return queueEngine_->ResourceAccessPrivilegeForDestination(call, source, destination);
}

void TICDEnvironment::ActionAutomaticStop(TICDCallItem* call) { queueEngine_->ActionAutomaticStop(call); }

void TICDEnvironment::VoiceEventTerminate(TICDCallItem* call) { queueEngine_->VoiceEventTerminate(call); }

bool TICDEnvironment::GenerateCallWrapup(int32_t action, TICDCallItem* call, TICDCallItem* value)
{
    return queueEngine_->GenerateCallWrapup(action, call, value);
}

bool TICDEnvironment::GenerateLinkedCallWrapup(int32_t action, TICDCallItem* testedCall, TICDCallItem* timerCall,
                                               TICDCallItem* value)
{
    return queueEngine_->GenerateLinkedCallWrapup(action, testedCall, timerCall, value);
}

bool TICDEnvironment::GenerateDeviceCompletionTimer(int32_t completionType, TICDCallItem* call, common::TDateTime time,
                                                    int32_t recallTime, TBaseQueue* queue, TDeviceQueueItem* device)
{
    return queueEngine_->GenerateDeviceCompletionTimer(completionType, call, time, recallTime, queue, device);
}

void TICDEnvironment::ActionAutomaticReset(TICDCallItem* call, int32_t timeoutMs)
{
    queueEngine_->ActionAutomaticReset(call, timeoutMs);
}

bool TICDEnvironment::ReserveDeviceDistribution(TDeviceDistributionList* pool, TICDCallItem* call,
                                                TDeviceQueueItem* device)
{
    return queueEngine_->ReserveDeviceDistribution(pool, call, device);
}

bool TICDEnvironment::AllocateDeviceDistribution(TDeviceDistributionList* pool, TICDCallItem* call)
{
    return queueEngine_->AllocateDeviceDistribution(pool, call);
}

// ---- the delivery timer

int32_t TICDEnvironment::DeliveryTime(const TBaseQueue* queue) { return TQueueEngine::DeliveryTime(queue); }

void TICDEnvironment::RemoveDeliveryTimer(TICDCallItem* call) { queueEngine_->RemoveDeliveryTimer(call); }

void TICDEnvironment::ArmDeliveryTimer(TICDCallItem* call, TBaseQueue* queue, TICDCallItem* enquiry,
                                       TQueueAgentDeviceInstance* agent, common::TDateTime from, int32_t ms)
{
    queueEngine_->ArmDeliveryTimer(call, queue, enquiry, agent, from, ms);
}

// ---- delivery of queued calls to the agent

void TICDEnvironment::FormatToDialableNumber(const std::string& number, const std::string& areaCode,
                                             std::string& result, int32_t maxLength, int32_t minLength,
                                             const std::string& internationalPrefix,
                                             const std::string& standardPrefix) noexcept
{
    TQueueEngine::FormatToDialableNumber(number, areaCode, result, maxLength, minLength, internationalPrefix,
                                         standardPrefix);
}

void TICDEnvironment::DialCharacters(const std::string& text, std::string& result)
{
    TQueueEngine::DialCharacters(text, result);
}

void TICDEnvironment::DialCharactersWithoutBrackets(const std::string& text, std::string& result)
{
    TQueueEngine::DialCharactersWithoutBrackets(text, result);
}

void TICDEnvironment::ProcessSystemCall(TICDCallItem* call) { queueEngine_->ProcessSystemCall(call); }

void TICDEnvironment::ProcessSystemDataCall(TICDCallItem* call) { queueEngine_->ProcessSystemDataCall(call); }

void TICDEnvironment::CompleteSystemCall(TICDCallItem* primary, TICDCallItem* enquiry, bool notificationPlayed)
{
    queueEngine_->CompleteSystemCall(primary, enquiry, notificationPlayed);
}

bool TICDEnvironment::PreDeliveryNotificationProcessing(TICDCallItem* primary, TICDCallItem* enquiry)
{
    return queueEngine_->PreDeliveryNotificationProcessing(primary, enquiry);
}

int32_t TICDEnvironment::DeliveryRequest(const TDeliveryRequest& request)
{
    return queueEngine_->DeliveryRequest(request);
}

int32_t TICDEnvironment::CallRequest(const char* tag, TICDCTEvent kind, TICDCallItem* call, TDeviceQueueItem* device,
                                     const std::string& destination)
{
    return queueEngine_->CallRequest(tag, kind, call, device, destination);
}

// ---- the agent's enquiry call

void TICDEnvironment::HandleAgentCallEvent(TTimerEventQueueItem& event) { queueEngine_->HandleAgentCallEvent(event); }

void TICDEnvironment::ReturnDeliveredCall(TICDCallItem* call, TBaseQueue* queue, bool client)
{
    queueEngine_->ReturnDeliveredCall(call, queue, client);
}

// ---- agent states

void TICDEnvironment::AgentReadyProcessing(TDeviceQueueItem* device, bool ready, const std::string& reasonCode,
                                           uint8_t notReadyType)
{
    queueEngine_->AgentReadyProcessing(device, ready, reasonCode, notReadyType);
}

void TICDEnvironment::HandleAgentReady(TTimerEventQueueItem& event) { queueEngine_->HandleAgentReady(event); }

void TICDEnvironment::HandleWrapUpOverride(TTimerEventQueueItem& event) { queueEngine_->HandleWrapUpOverride(event); }

void TICDEnvironment::HandleCompletionOverride(TTimerEventQueueItem& event)
{
    queueEngine_->HandleCompletionOverride(event);
}

void TICDEnvironment::HandleRemoteOverride(TTimerEventQueueItem& event) { queueEngine_->HandleRemoteOverride(event); }

// ---- a client's request about a waiting call

void TICDEnvironment::HandleCallRequest(TTimerEventQueueItem& event) { queueEngine_->HandleCallRequest(event); }

// ---- redirection and its completion

void TICDEnvironment::ProcessCallRedirection(TICDCallItem* call) { queueEngine_->ProcessCallRedirection(call); }

void TICDEnvironment::SetupDetectedRedirection(TICDCallItem* call, TICDCallItem* redirectionCall,
                                               TDeviceQueueItem* device)
{
    queueEngine_->SetupDetectedRedirection(call, redirectionCall, device);
}

int32_t TICDEnvironment::RedirectionRequest(TICDCTEvent kind, TICDCallItem* subject, TICDCallItem* other,
                                            TDeviceQueueItem* device, const std::string& destination,
                                            TICDCallItem* call, TICDCallItem* second)
{
    return queueEngine_->RedirectionRequest(kind, subject, other, device, destination, call, second);
}

void TICDEnvironment::AppendHashToDialableDestination(std::string& destination) noexcept
{
    queueEngine_->AppendHashToDialableDestination(destination);
}

bool TICDEnvironment::AssignRedirectionCompletion(TICDCallItem* call, uint8_t completionType,
                                                  const std::string& destination)
{
    return queueEngine_->AssignRedirectionCompletion(call, completionType, destination);
}

bool TICDEnvironment::AssignRedirectionCompletionEx(TICDCallItem* call, uint8_t completionType,
                                                    const std::string& destination, const std::string* secondText)
{
    return queueEngine_->AssignRedirectionCompletionEx(call, completionType, destination, secondText);
}

void TICDEnvironment::SetupRC(TICDCallItem* call) { queueEngine_->SetupRC(call); }

void TICDEnvironment::CloseRC(TICDCallItem* call) { queueEngine_->CloseRC(call); }

void TICDEnvironment::StopRedirectionCompletion(TICDCallItem* call) { queueEngine_->StopRedirectionCompletion(call); }

void TICDEnvironment::HandleRedirectCallEvent(TTimerEventQueueItem& event)
{
    queueEngine_->HandleRedirectCallEvent(event);
}

void TICDEnvironment::HandleRedirectedCallEvent(TTimerEventQueueItem& event)
{
    queueEngine_->HandleRedirectedCallEvent(event);
}

// ---- park pickup and camp-on triggers

void TICDEnvironment::SetupIVRC(TICDCallItem* call) { queueEngine_->SetupIVRC(call); }

bool TICDEnvironment::ParkPickupPrefixMatch(TICDCallItem* call) { return queueEngine_->ParkPickupPrefixMatch(call); }

bool TICDEnvironment::ParkPickupExactMatch(TICDCallItem* call) { return queueEngine_->ParkPickupExactMatch(call); }

void TICDEnvironment::StopTriggerDP(TICDCallItem* call) { queueEngine_->StopTriggerDP(call); }

void TICDEnvironment::ResetTriggerDP(TICDCallItem* call) { queueEngine_->ResetTriggerDP(call); }

void TICDEnvironment::DeviceTriggerDP(TDeviceQueueItem* device) { queueEngine_->DeviceTriggerDP(device); }

void TICDEnvironment::HandleTriggerEvent(TTimerEventQueueItem& event) { queueEngine_->HandleTriggerEvent(event); }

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
    routeThread_->SetOfflineHandler(teVoiceCallEvent, [this](TEvent& e) { HandleVoiceCallEvent(*e); });
    routeThread_->SetOfflineHandler(teVoiceNotify, [this](TEvent& e) { HandleVoiceNotify(*e); });
    Seams.ProcessCallVoice = [this](TICDCallItem* call) { ProcessCallVoice(call); };
    Seams.VoiceCallStop = [this](TICDCallItem* call) { VoiceCallStop(call); };
    Seams.VoiceRecoveryReset = [this](TICDCallItem* call) { VoiceRecoveryReset(call); };
    // A call that goes while it kept its port gives the port back.
    Seams.FreeVoicePort = [this](TICDCallItem* call) {
        if (!call || !call->VoicePort) return;
        FreeVoicePort(call->VoicePort);
        call->VoicePort = nullptr;
        call->VoiceRecovery = false;
    };
    Seams.SetDetectedCall = [](TDeviceQueueItem* port, TICDCallItem* call) {
        if (port) port->PortCall = call;
    };
}

// ---- in-queue voice

void TICDEnvironment::ProcessVoiceServerResponse(int32_t code, TICDCallItem* call, TDeviceQueueItem* device,
                                                 TDeviceQueueItem* valueDevice, int64_t value,
                                                 std::unique_ptr<TVoiceEventOutcome> outcome)
{
    queueEngine_->ProcessVoiceServerResponse(code, call, device, valueDevice, value, std::move(outcome));
}

void TICDEnvironment::ProcessCallVoice(TICDCallItem* call) { queueEngine_->ProcessCallVoice(call); }

void TICDEnvironment::VoiceCallStop(TICDCallItem* call) { queueEngine_->VoiceCallStop(call); }

void TICDEnvironment::VoiceCallClear(TICDCallItem* call) { queueEngine_->VoiceCallClear(call); }

void TICDEnvironment::FreeVoicePort(TDeviceQueueItem* port) { queueEngine_->FreeVoicePort(port); }

void TICDEnvironment::VoiceRecoveryReset(TICDCallItem* call) { queueEngine_->VoiceRecoveryReset(call); }

void TICDEnvironment::HandleVoiceCallEvent(TTimerEventQueueItem& event) { queueEngine_->HandleVoiceCallEvent(event); }

void TICDEnvironment::HandleVoiceNotify(TTimerEventQueueItem& event) { queueEngine_->HandleVoiceNotify(event); }

}  // namespace server
