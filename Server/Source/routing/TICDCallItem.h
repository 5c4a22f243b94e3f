// TICDCallItem: the routing engine's whole memory of one call (or of one
// system call: an XML message or a work item waiting in a queue): its CT
// identity, its two call information records, its route, redirection,
// delivery and voice state, its pending timers and its links to the calls
// that belong to it.
//
// Owns its two information records, its distribution list, its connection
// list (not the connections: the devices own those), its two inline event
// lists, its completion event and its voice message list; refers to
// everything else. Created, changed and freed on the routing thread or under
// the routing lock; no lock of its own. Fires no events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/routing/TCallDistributionList.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TInlineEventQueueList.h"
#include "Server/Source/routing/TRouteDestination.h"
#include "Server/Source/routing/TTimerEventQueueItem.h"
#include "Server/Source/routing/TVoiceMessageList.h"
#include "Server/Source/telephony/TICDCTEvent.h"
#include "common/TDLList.h"

namespace server {

class TBaseQueue;
class TDeviceQueueItem;
class TICDCallList;
class TICDClientConn;
class TICDEnvironment;
class TQueueAgentDeviceInstance;

// The agent device instance belongs to the queue agent lists; whoever
// creates one hands over the way to free it with it.
using TAgentInstanceOwner = std::unique_ptr<TQueueAgentDeviceInstance, void (*)(TQueueAgentDeviceInstance*)>;

enum TCallMedia : uint8_t { mptTelephony = 0, mptData = 1, mptState = 2 };
enum TRouteProcess : uint8_t {
    rpNone = 0,
    rpAwaitingAllocation = 1,
    rpSystemAllocation = 2,
    rpRedirectionAllocation = 3,
    rpRedirectionCompletion = 4,
    rpCallRouteOffline = 5,
};
// "rpNone" ...; "rp[n]" outside the enumeration.
std::string RouteProcessName(int32_t process);
enum TRouteCallType : uint8_t {
    rctUnknownCall = 0,
    rctQueueCall = 1,
    rctHeldCall = 2,
    rctAgentEnquiryCall = 3,
    rctVoiceEnquiryCall = 4,
    rctAgentCall = 5,
    rctRedirectedCall = 6,
};
enum TRouteOrientationType : uint8_t { rotInbound = 0, rotOutbound = 1 };
enum TRedirectionAssignment : uint8_t { raeNone = 0, raeOffline = 1, raeCall = 2, raeVoid = 3 };
enum TRedirectionStatus : uint8_t {
    rseInitial = 0,
    rseDeflection = 1,
    rsePrepare = 2,
    rseEnquiryDial = 3,
    rseEnquiryAlerting = 4,
    rseEnquiryFailed = 5,
    rseEnquiryPendingTransfer = 6,
    rseEnquiryTransferred = 7,
};
enum TRedirectionReason : uint8_t {
    rsrAutomatic = 0,
    rsrOflowMaxWait = 1,
    rsrOflowMaxLimit = 2,
    rsrOflowNoAgents = 3,
    rsrOflowNoVoice = 4,
    rsrOflowRouteError = 5,
    rsrOflowExternal = 6,
    rsrOutOfHours = 8,
    rsrFwdNoLogin = 9,
    rsrFwdAlways = 10,
    rsrFwdBusy = 11,
    rsrFwdNoAnswer = 12,
    rsrTransfer = 13,
    rsrCampon = 14,
    rsrPark = 15,
    rsrIVR = 16,
    rsrOutOfService = 17,
    rsrOther = 18,
};
// What a device completion (recall) timer brings back.
enum TDeviceCompletionType : uint8_t {
    dctHold = 0,
    dctTransfer = 1,
    dctCampon = 2,
    dctPark = 3,
    dctExtPark = 4,
    dctParkAuto = 5,
    dctIVR = 6,
};
enum TAgentAssignType : uint8_t { aatNone = 0, aatOffline = 1, aatActive = 2 };
enum TAgentRouteStatus : uint8_t {
    rsInitial = 0,
    rsDeflected = 1,
    rsPrepare = 2,
    rsEnquiryDial = 3,
    rsEnquiryDialing = 4,
    rsEnquiryAlerting = 5,
    rsEnquiryFailed = 6,
    rsEnquiryConnected = 7,
    rsEnquiryTransferred = 8,
};
// Voice actions above vatEvent mean a voice interaction is in progress.
enum TVoiceAction : uint8_t {
    vatNone = 0,
    vatDisabled = 1,
    vatError = 2,
    vatEvent = 3,
    vatOut = 4,
    vatOutCall = 5,
    vatVoiceInteract = 6,
    vatIn = 7,
    vatInCall = 8,
    vatTidyUp = 9,
    vatVoid = 10,
};

class TICDCallItem : public common::TDLLNode {
public:
    // The creation values; `environment` is where the item posts its
    // deletion and writes its traces.
    explicit TICDCallItem(TICDEnvironment& environment);
    ~TICDCallItem() override;

    TICDEnvironment& Environment;
    TICDCallList* Owner = nullptr;
    int32_t CallID = -1;
    int32_t EventType = 0;
    uint8_t CallEventState = 0;
    bool Purge = false;
    TCallMedia CallMedia = mptTelephony;
    bool RouteAssigned = false;
    TRouteProcess RouteProcess = rpNone;
    TBaseQueue* Queue = nullptr;
    TDeviceQueueItem* Device = nullptr;
    TRouteCallType CallType = rctUnknownCall;
    common::TDateTime QueuedTime;
    // The agents already offered the call. Held in the item beside the
    // fields a routing pass reads for every waiting call, so that the pass
    // learns the list is empty without a read elsewhere in memory.
    TCallDistributionList Distribution;
    // The routing order's note of the call: which order last found it
    // waiting, in which pass, and the key it was placed by. Written and read
    // by that order only (routing thread, routing lock held).
    struct TOrderNote {
        const void* Order = nullptr;
        uint64_t Pass = 0;
        int32_t Priority = 0;
        common::TDateTime QueuedTime;
    } OrderNote;
    TRouteOrientationType CallOrientation = rotInbound;

    TRedirectionAssignment RedirectionAssignment = raeNone;
    TRedirectionStatus RedirectionStatus = rseInitial;
    TRedirectionOptions RedirectionOptions = 0;
    TRouteDestinationType RedirectionDestinationType = rdtNone;
    TBaseQueue* RedirectionQueue = nullptr;
    TFixedText<63> RedirectionDestination;
    TFixedText<20> RedirectionDestinationName;
    TFixedText<63> RedirectionParameter;
    TRedirectionReason RedirectionReason = rsrOther;
    int32_t RedirectionErrorCode = 0;
    TICDCallItem* RedirectionCall = nullptr;
    TDeviceQueueItem* RedirectionPrimaryDevice = nullptr;
    TDeviceQueueItem* RedirectionTargetDevice = nullptr;
    bool RedirectionCompletionActive = false;
    TFixedText<63> RedirectionDisplay;

    int32_t VoiceMessageIndex = -1;
    uint8_t VoiceControl = 0;
    uint8_t VoiceCallHandling = 0;
    bool VoiceMessagePlayed = false;
    bool VoiceRecovery = false;
    TVoiceAction VoiceAction = vatNone;
    uint8_t VoiceProcess = 0;
    TVoiceMessageItem* VoiceMessage = nullptr;
    TDeviceQueueItem* VoicePort = nullptr;
    TICDCallItem* VoiceCall = nullptr;

    TICDCallItem* CallLink = nullptr;
    int32_t CallReference = 0;
    int32_t IFCID = 0;
    TTimerEventQueueItem* TriggerEvent = nullptr;  // owned: the call's camp-on trigger
    TTimerEventQueueItem* TimerEvent = nullptr;
    TTimerEventType TimerEventType = teNone;
    TAgentAssignType AgentAssign = aatNone;
    TAgentInstanceOwner AgentDevice{nullptr, nullptr};
    TAgentRouteStatus RouteStatus = rsInitial;
    uint8_t AgentReadyReason = 0;
    TDeviceQueueItem* OutboundDevice = nullptr;
    std::unique_ptr<TICDCallInformation> OutboundInfo;
    TDeviceQueueItem* InboundDevice = nullptr;
    std::unique_ptr<TICDCallInformation> InboundInfo;
    bool Related = false;
    TICDCallItem* RelatedCall = nullptr;
    std::unique_ptr<TICDConnectionList> Connections = std::make_unique<TICDConnectionList>(false);
    std::unique_ptr<TInlineEventQueueList> DetectEvents;
    std::unique_ptr<TTimerEventQueueItem> CompletionEvent;
    std::unique_ptr<TInlineEventQueueList> CompletionEvents;
    int32_t CallInfoCode = 0;
    TICDClientConn* RequestClient = nullptr;
    int32_t RequestTransaction = 0;
    TDeviceQueueItem* DistributionRouteDevice = nullptr;
    common::TDateTime CallWrapup;
    int32_t RejectCount = 0;
    common::TDateTime Created;
    int32_t RetryCount = 0;
    std::string TransactionRef;
    TICDCTEvent CallRoutingState = cteUnknown;
    std::unique_ptr<TVoiceMessageList> VoiceMessages = std::make_unique<TVoiceMessageList>();
    bool DeleteQueuedDataPending = false;  // a deletion of its queued data was asked for
    // Its deletion came while the CT link's connections still named it: it
    // is purged and unrouted, and freed once the last connection goes.
    bool DeletionAwaitsLink = false;
    // A pre-delivery notification was sent; the transfer to the agent waits
    // for the driver to report it played.
    bool DeliveryTransferPending = false;

    // The ICD call index of the inbound record ("CI:").
    int32_t CallIndex() const { return InboundInfo->CallIdentifier; }

    // Marks the call purged once; the first time, with no detection event
    // in flight, posts teDeleteCall for it into the FIFO. A purged call whose
    // deletion waited for the CT link posts it again.
    void DeleteCallOffline();
    // Takes the call out of its queue's call list and clears its route.
    void RouteUnassign();
    // Takes the call out of its queue's call list; the route stays.
    void RouteQueueCallUnassign();
    // Ends the link to the related (enquiry) call on both sides.
    void UnlinkRelated();
    // Links the two calls as related, each naming the other. A call may stay
    // named by an earlier partner (a gateway that carries several queued
    // calls can pair two enquiry calls with one queued call, which then
    // names the second only); whichever of them is freed first, no call is
    // left naming it.
    static void Relate(TICDCallItem* enquiry, TICDCallItem* call);
    // Releases the pool device that holds the call as its distribution call.
    void DistributionUnassign();

    bool IsVoiceEventScheduled() const { return VoiceAction == vatEvent; }
    bool IsVoiceInProgress() const { return VoiceAction > vatEvent; }
    bool HasActiveVoiceMessage() const { return IsVoiceInProgress() && VoiceMessage && VoiceMessage->Active; }
    bool HasCompletionEvent() const { return CompletionEvent != nullptr; }
    bool HasPendingEvents() const { return !CompletionEvents->IsEmpty() || CompletionEvent != nullptr; }
    bool HasTriggerEvent() const { return TriggerEvent != nullptr; }
    // "Call Expiry Iterations" above 0 and below RetryCount, and the call is
    // older than 60000 ms at `now`.
    bool IsRecoveryExhausted(int32_t callExpiryIterations, common::TDateTime now) const;

private:
    friend class TICDCallList;
    // Kept by the list that holds the item: the CallID it is indexed under
    // and its place in the list.
    int32_t indexedId_ = -1;
    uint64_t listSequence_ = 0;
    // Kept by Relate and the destructor: the call whose namedBy_ holds this
    // one, and the calls Relate made name this one (each holds it as its
    // namedCall_).
    TICDCallItem* namedCall_ = nullptr;
    std::vector<TICDCallItem*> namedBy_;

    void UnassignFromQueue(const char* tag);
    void Name(TICDCallItem* call);
    void Unname();
};

}  // namespace server
