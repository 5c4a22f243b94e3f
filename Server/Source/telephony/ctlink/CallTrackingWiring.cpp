#include "Server/Source/telephony/ctlink/CallTrackingWiring.h"

#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"
#include "Server/Source/telephony/ctlink/TICDCTRecovery.h"

namespace server {

namespace {

// The engine's queue rules read the line event being processed from its CT
// event context; the tracker's context fills it for the one call.
class TContextScope {
public:
    TContextScope(TICDEnvironment& environment, TICDCTCallTracker& tracker, TICDCallItem* call, TDeviceQueueItem* device)
        : env_(environment)
    {
        env_.CTEventContext = {&tracker.Record, device, call, tracker.Connection};
    }
    ~TContextScope() { env_.CTEventContext = {}; }
    TContextScope(const TContextScope&) = delete;
    TContextScope& operator=(const TContextScope&) = delete;

private:
    TICDEnvironment& env_;
};

}  // namespace

void ConnectCallTracking(TICDEnvironment& environment, TICDCTLink& link, TICDCTCallTracker& tracker,
                         TICDCTRecovery& recovery)
{
    TICDEnvironment* env = &environment;
    TICDCTCallTracker* t = &tracker;
    TICDCTLink* l = &link;

    link.DeviceFailureEvent = [t](TDeviceQueueItem* device) { t->DeviceFailureEvent(device); };
    recovery.DropConnection = [t](TICDConnectionItem* connection, const std::string& tag, const std::string& tapping) {
        t->DropConnection(connection, tag, tapping);
    };
    recovery.ClearRedirectionCall = [env](TICDCallItem* call) { env->ClearRedirectionCall(call); };
    // A call given back to its queue after a failed transfer is answered
    // (or held) again; a failed outgoing voice step stops the interaction.
    recovery.ProcessCallArrival = [env](TICDCallItem* call) { env->CallAnswer(call); };
    recovery.AdvanceVoiceAction = [env](TICDCallItem* call) { env->Queues().VoiceCallStop(call); };
    // At shutdown the engine's own calls are cleared by their kind.
    link.ClearCTCall = [env](TICDCallItem* call, int32_t kind) {
        switch (kind) {
        case 1: env->ClearRedirectionCall(call); break;
        case 3: env->ClearSystemCall(call); break;
        case 4: env->ClearVoiceCall(call); break;
        default: break;
        }
    };
    environment.ReleaseConnection = [t](TICDConnectionItem* connection, const std::string& tag) {
        t->DropConnection(connection, tag);
    };

    tracker.PQRules = [env, t](TICDCallItem* call, TDeviceQueueItem* device) {
        TContextScope scope(*env, *t, call, device);
        env->ProcessQueueRules();
    };
    tracker.ProcessQueuedCalls = [env, t](TICDCallItem* call) {
        TContextScope scope(*env, *t, call, t->Device);
        return env->ProcessQueuedCalls();
    };
    // A call a gateway takes back from its agent becomes a queue call that
    // enters its queue as a new call.
    tracker.GenerateQueueCall = [env](TICDCallItem* call, int32_t event) { env->QueueRulesNewCall(call, event); };
    // A device that frees itself (on-hook, hold) fires the camp-on triggers
    // waiting on it.
    tracker.DeviceTriggerDP = [env](TDeviceQueueItem* device) { env->Queues().DeviceTriggerDP(device); };
    tracker.RefreshXMLMessageDP = [env](TDeviceQueueItem* device, int32_t event) { env->RefreshXMLMessageDP(device, event); };
    tracker.RuntimeAutoRedirect = [l](TDeviceQueueItem* device, bool redirect, const std::string& destination) {
        l->RuntimeAutoRedirect(device, redirect, destination);
    };
    tracker.IsUserDefinedForwarding = [l](TDeviceQueueItem* device, const std::string& destination) {
        return l->IsUserDefinedForwarding(device, destination);
    };
}

void DisconnectCallTracking(TICDEnvironment& environment, TICDCTLink& link)
{
    link.DeviceFailureEvent = nullptr;
    link.ClearCTCall = nullptr;
    environment.ReleaseConnection = nullptr;
}

}  // namespace server
