// TICDCTCallTracker: what the routing engine does with the driver's line and
// media events. It keeps the engine's calls and connections in step with
// what the monitored devices report, updates device features, detects
// transfers (two on-hooks at one device) and redirections (a call that
// reappears elsewhere with an instigating device), collects IVR digits, and
// turns each report into the routing event the call's type needs, posted
// into the routing thread's FIFO.
//
// Attached to one environment for its life: it takes the environment's line
// and media seams and registers the teTransferDetect timer handler. Its
// handlers run on the routing thread between passes (never during a pass,
// never two at a time), under the routing lock; the event context below is
// therefore plain members. Traces go to the router trace.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TTimerEventQueueItem.h"
#include "common/SeamMembers.h"
#include "common/platform/TDateTime.h"
#include "common/platform/cti/ttapi.h"

namespace server {

using common::TSeamMember;
using common::TSeamMembers;

class TICDEnvironment;
class TICDCfgDetails;
struct TRedirectionEvent;
struct TTransferEvent;

// The causes, options and all-causes flag of one redirection filter value.
struct TRedirectionFilter {
    bool AllCauses = false;
    std::bitset<40> Causes;
    uint32_t Options = 0;  // bits 20 to 23 of the value
    static TRedirectionFilter FromValue(int32_t value);
    bool Passes(int32_t cause) const;
};

class TICDCTCallTracker {
public:
    // What a transfer-detection timer holds besides its call, device and
    // subtype (the connection's state before its on-hook).
    struct TTransferTimerData {
        common::TDateTime ConnectionCreated;
        TICDCallInformation* Information = nullptr;  // the connection's agent information link
    };

    explicit TICDCTCallTracker(TICDEnvironment& environment);
    ~TICDCTCallTracker();
    TICDCTCallTracker(const TICDCTCallTracker&) = delete;
    TICDCTCallTracker& operator=(const TICDCTCallTracker&) = delete;

    // ---- seams (set before the routing thread runs; each is called only when set)
    // Notifications to the main service thread.
    std::function<void(TDeviceQueueItem*, const TTAPILineEvent&, TICDCallItem*, TICDCallInformation*, int32_t processType)>
        CTCallNE;
    std::function<void(TDeviceQueueItem*, const std::string* destination, const TTAPILineEvent&)> CTEnvironmentNE;
    std::function<void(TDeviceQueueItem*, const TTAPIMediaEvent&)> CTMediaNE;
    std::function<void(TDeviceQueueItem*, common::TDateTime)> DeviceFeatureNE;
    std::function<void(TICDCallInformation*, common::TDateTime)> CINE;
    std::function<void(TDeviceQueueItem*, int32_t callIndex)> DeviceCCNE;
    // Routing engine routines.
    std::function<void(TICDCallItem*, TDeviceQueueItem*)> PQRules;
    std::function<void(TICDCallItem*, int32_t event)> GenerateQueueCall;
    std::function<bool(TICDCallItem*)> ProcessQueuedCalls;  // unset: allowed
    std::function<void(TDeviceQueueItem*)> DeviceTriggerDP;
    std::function<void(TDeviceQueueItem*, int32_t event)> RefreshXMLMessageDP;
    // Restores a device's automatic redirect when its user forwarding ends.
    std::function<void(TDeviceQueueItem*, bool redirect, const std::string& destination)> RuntimeAutoRedirect;
    std::function<bool(TDeviceQueueItem*, const std::string& destination)> IsUserDefinedForwarding;
    // Every seam above, for the start-up check.
    TSeamMembers SeamMembers() const
    {
        return {
            BRENVO_SEAM(CTCallNE),
            BRENVO_SEAM(CTEnvironmentNE),
            BRENVO_SEAM(CTMediaNE),
            BRENVO_SEAM(DeviceFeatureNE),
            BRENVO_SEAM(CINE),
            BRENVO_SEAM(DeviceCCNE),
            BRENVO_SEAM(PQRules),
            BRENVO_SEAM(GenerateQueueCall),
            BRENVO_SEAM(ProcessQueuedCalls),
            BRENVO_SEAM(DeviceTriggerDP),
            BRENVO_SEAM(RefreshXMLMessageDP),
            BRENVO_SEAM(RuntimeAutoRedirect),
            BRENVO_SEAM(IsUserDefinedForwarding),
        };
    }

    // The three redirection filters (alerting, connected, held); the start-up
    // fills them from the configuration, tests set them.
    TRedirectionFilter AlertingFilter, ConnectedFilter, HeldFilter;
    void LoadFilters(const TICDCfgDetails& cfg);

    // ---- the handlers
    void CTDeviceEvent(const TTAPILineEvent& record);
    void CTInfoChangeEvent();
    void CTFeatureStateEvent(const TTAPILineEvent& record);
    void CTMediaEvent(const TTAPIMediaEvent& record);

    // ---- call tracking (on the event context)
    void MaintainCall();
    // MaintainCall's steps: the numbers of the device's side, and the
    // connection (false when the event goes no further).
    void MaintainCallNumbers(int32_t event);
    bool MaintainConnection(int32_t event);
    void MaintainCallDeletion();
    void SetCallNumbers(bool inbound);
    void AddSystemCallObject(TICDConnectionItem* connection);
    void RemoveSystemCallObject(TICDConnectionItem* connection, TDeviceQueueItem* device, TICDCallItem* call);
    void GenerateAgentCallEvent();
    void GenerateVoiceCallEvent();
    void GenerateRedirectedCallEvent();
    int32_t VoicePortAllocation();
    void DistributionDeviceCallMatch();

    // ---- transfer and redirection detection
    bool TransferDetect();
    bool RedirectionFilter();
    bool RedirectionDetect();
    bool RedirectionAnalysis();
    // The steps of TransferDetect and RedirectionDetect: the kind of a
    // recognised transfer (false when it is not posted), the timer armed for
    // a lone on-hook, the kind of a detected redirection and the closing of
    // its source's held-back timer.
    bool TransferKind(TTransferEvent& te, TICDCallItem* p, TICDCallItem* q, TDeviceQueueItem* d,
                      const std::string& number);
    bool ArmTransferTimer(TICDConnectionItem* k, TDeviceQueueItem* d, TICDCallItem* x, int32_t s,
                          const std::string& number);
    void RedirectionKind(TRedirectionEvent& re, TICDCallItem* x, TICDCallItem* y, TDeviceQueueItem* d,
                         TDeviceQueueItem* i, int32_t e, int32_t sy, bool& detected, bool& result);
    void CloseRedirectionSource(TICDCallItem* y, TDeviceQueueItem* i, bool detected);
    bool ValidateRedirectionTarget(TDeviceQueueItem* instigator, TICDCallItem* source, TICDConnectionItem*& target,
                                   TICDCallItem* redirected);
    void ProcessTransferParty(TDeviceQueueItem* device, TICDCallItem* call, TICDCallInformation* link);
    // The timer handler of teTransferDetect: the late replay of a lone on-hook.
    void HandleTransferDetectExpiry(TTimerEventQueueItem& event);

    // ---- the device failure tidy-up (the CT link's seam)
    void DeviceFailureEvent(TDeviceQueueItem* device);
    // Drops the call at the connection's device ("CTS_CR:" 7), tells the
    // device's tapping clients, replays the party's on-hook, frees the
    // connection and deletes the call once it has none left. `tag`: the
    // trace fields in front ("DeviceFailureEvent" ...), `tappingTag` those of
    // the tapping line, `requestTag` those of the host request's lines (each
    // empty: `tag`).
    void DropConnection(TICDConnectionItem* connection, const std::string& tag, const std::string& tappingTag = {},
                        const std::string& requestTag = {});

    // The context of the current line event (tests read it).
    TTAPILineEvent Record{};
    TDeviceQueueItem* Device = nullptr;
    TICDCallItem* Call = nullptr;
    TICDCallInformation* Info = nullptr;
    TICDConnectionItem* Connection = nullptr;
    bool Duplicate = false;
    bool ConnectionCreated = false;
    int32_t DebugCode = 0;
    // Redirection detection's part of the context.
    TDeviceQueueItem* Instigator = nullptr;
    TICDCallItem* SourceCall = nullptr;
    int32_t SourceState = 0;
    TICDConnectionItem* TargetConnection = nullptr;
    TTimerEventQueueItem* SourceTimer = nullptr;

private:
    const TICDCfgDetails* Cfg() const;
    bool Tracing() const;
    void Trace(const std::string& line);
    void Post(TTimerEventType kind, TICDCallItem* call, TDeviceQueueItem* device, int32_t subtype,
              const std::function<void(TTimerEventQueueItem&)>& fill = {});
    TICDCallItem* FindCall(TDeviceQueueItem* device, int32_t callId, TICDConnectionItem** connection);
    bool IsInternal(const std::string& number, bool lowerBound) const;
    void TrunkRule();
    void ResourceRule(TICDCallInformation* side, const char* word);
    void StretchWrapup(TICDCallItem* call, int32_t milliseconds);
    bool IsTapped(TDeviceQueueItem* device) const { return device != nullptr && device->IsTapped(); }
    bool RoutingEvent();
    // RoutingEvent's steps, by the type of the event's call.
    void UnknownCallRouting();
    // The system call (a gateway's queued call) an unknown call belongs to.
    TICDCallItem* SystemCallOfUnknownCall() const;
    // The unknown call was dialled from the system call (ringing out, failed
    // or a call tone change): the agent's enquiry, a voice port or a
    // redirection's consultation.
    void SystemCallDialled(TICDCallItem* system);
    void ParkedSystemCallEvent(TICDCallItem* system);
    // Agent-to-port delivery: the agent dials for its assigned queued call.
    void AgentDialsFromAgentToPort();
    // The event's call becomes the enquiry of the agent's queued call.
    void BecomeAgentEnquiry(TICDCallItem* agentCall);
    void AgentEnquiryCallRouting();
    void VoiceEnquiryCallRouting();
    void AgentCallRouting();
    void QueueCallRouting();
    // Among the event device's queued calls, the one dialling `callee` (its
    // agent's number) for its delivery; the first call when it is that one.
    TICDCallItem* QueuedCallDialling(const std::string& callee) const;
    void AgentInformationEvent();
    void RedirectAndLostLinkEvents();
    void ConsultLink(TICDCallItem* system, TICDCallItem* call);
    // The call information's two texts of the party that moved the call
    // (the agent's key or a device): the destination agent reference and the
    // instigation data, written as one pair as the engine writes them.
    static void SetRedirectingParty(TICDCallInformation& info, const std::string& party);
    // Ends a transfer-detection timer: replays, unlinks, frees; the purge
    // of its call follows when nothing else holds it.
    // After a posted transfer the second on-hook (`call` with `link`) is
    // replayed too.
    void CloseTransferTimer(std::unique_ptr<TTimerEventQueueItem> timer, TTimerEventQueueItem* raw,
                            TDeviceQueueItem* device, const char* tag, TICDCallItem* call = nullptr,
                            TICDCallInformation* link = nullptr);
    static TICDCallInformation* TimerLink(const TTimerEventQueueItem& timer);

    TICDEnvironment& env_;
    // The transfer-detection timer taken out by a redirection analysis,
    // until the detection closes it.
    std::unique_ptr<TTimerEventQueueItem> heldTimer_;
};

}  // namespace server
