/*
 * Resolves a redirection code and its text to a route destination: a queue, an agent's queue, a
 * plain device, the owner's voicemail or none. The owner is the queue the route belongs to; it may
 * not be its own queue or agent target, and the target must carry the owner's media. Without an
 * owner those checks fall away, and without a destination the call only checks. Progress numbers
 * are stored along the way, so that the exception handler can log how far the work got.
 */
#include "Server/Source/configadmin/LinkRouteProperties.h"

#include <exception>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TRouteDestination.h"
#include "Server/Source/telephony/CommonTelephony.h"

namespace server {
namespace {

constexpr uint8_t kTelephone = MediaBit(mptTelephony);

void Step(const TLinkRouteContext& c, int32_t step)
{
    if (c.DebugStep) c.DebugStep->store(step);
}

// The target lacks a media flag of the owner.
bool MediaMismatch(const TBaseQueue* owner, const TBaseQueue* target)
{
    // The target may have more media than the owner but not fewer: owner 3 and target 1 leave 3 &
    // ~1 = 2, a mismatch, while owner 1 and target 3 leave 0. The target must not be null.
    return owner && (owner->MediaSet & ~target->MediaSet) != 0;
}

// The media test comes before any write, so a refused target leaves the destination as it was.
uint8_t FillQueue(TBaseQueue* owner, TBaseQueue* target, TRouteDestination* destination)
{
    if (MediaMismatch(owner, target)) return lrrMediaMismatch;
    if (destination) {
        destination->Kind = rdtQueue;
        destination->Queue = target;
        destination->SetDestination(target->QueueRef);
    }
    return lrrAccepted;
}

// Tries the text as a queue's location, then as an agent's, and only then as a number to dial. The
// first usable match decides: its media mismatch is returned at once, without trying the later
// steps.
uint8_t Device(const TLinkRouteContext& c, TBaseQueue* owner, TRouteDestination* destination, std::string_view text)
{
    const std::string digits = ExtractDialDigits(text);
    if (digits.empty()) return lrrNoDestination;
    Step(c, 192100);
    const TICDStaticDetails* details = c.Router.StaticDetails();
    if (details && details->QueueList) {
        // A CALLQ queue, one not live in the router, or the owner itself is passed over and the
        // search goes on.
        if (TICDQueueDetails* q = details->QueueList->FindQueueByLocation(text);
            q && q->Queue_Type.str() != "CALLQ" && q->RoutingQueue && q->RoutingQueue != owner)
            return FillQueue(owner, q->RoutingQueue, destination);
    }
    Step(c, 192200);
    if (details && details->AgentList) {
        if (TICDAgentDetails* a = details->AgentList->FindAgentByLocation(text)) {
            TBaseQueue* agentQueue = c.Router.QueueList().FindQueue(a->Agent_Unique_Ref.str());
            // A location that leads back to the owner's own queue falls through and is treated as
            // a plain device.
            if (agentQueue && agentQueue->QueueType == qtAgent && agentQueue != owner)
                return FillQueue(owner, agentQueue, destination);
        }
    }
    Step(c, 192300);
    // A bare number can only take calls, so the owner needs the telephony flag; other media are
    // not compared.
    if (owner && (owner->MediaSet & kTelephone) == 0) return lrrMediaMismatch;
    // Filled before the registration test, so lrrUnregisteredDevice comes with a complete
    // destination, unlike the refusals above.
    if (destination) {
        destination->Kind = rdtDevice;
        destination->Queue = nullptr;
        destination->SetDestination(digits);
    }
    // Without a configuration, internal numbers are taken to have up to four digits.
    const int maxDigits = details ? details->Max_Int_Device_Digit_Size : 4;
    ITTSAPI* api = c.Router.TTSAPI();
    // Without the telephony interface no device can be shown to be registered, so each internal
    // number gets this result.
    if (IsInternalNumber(digits, 0, maxDigits) && !(api && api->DeviceRegistered(digits)))
        return lrrUnregisteredDevice;
    return lrrAccepted;
}

uint8_t Resolve(const TLinkRouteContext& c, TBaseQueue* owner, TRouteDestination* destination, std::string_view kind,
                std::string_view text)
{
    if (kind == "RDEV") {
        Step(c, 192000);
        return Device(c, owner, destination, text);
    }
    if (kind == "RQUE" || kind == "RAGT") {
        const bool agent = kind == "RAGT";
        Step(c, agent ? 194000 : 193000);
        const uint8_t refused = agent ? lrrBadAgent : lrrBadQueue;
        if (text.empty()) return refused;
        TBaseQueue* target = c.Router.QueueList().FindQueue(text);
        // A queue pointing at itself would send its calls back to where they came from.
        if (!target || target == owner) return refused;
        // RAGT takes only agent queues. RQUE takes any class except router, agent and service, so
        // a holding queue passes.
        const bool usable = agent ? target->QueueType == qtAgent
                                  : target->QueueType != qtRouter && target->QueueType != qtAgent &&
                                        target->QueueType != qtService;
        return usable ? FillQueue(owner, target, destination) : refused;
    }
    if (kind == "RVOC") {
        Step(c, 195000);
        // The mailbox is the owner's own, so without an owner there is nothing to look up; the
        // code is accepted and the destination stays untouched.
        if (!owner) return lrrAccepted;
        if (owner->QueueType != qtAgent) return lrrNoDestination;
        const TICDStaticDetails* details = c.Router.StaticDetails();
        // An agent queue's QueueRef is the agent's key, which leads to the mailbox.
        TICDAgentDetails* a =
            details && details->AgentList ? details->AgentList->FindAgent(owner->QueueRef) : nullptr;
        if (!a || a->Mailbox_Number.str().empty()) return lrrNoDestination;
        if ((owner->MediaSet & kTelephone) == 0) return lrrMediaMismatch;
        if (destination) {
            destination->Kind = rdtVoiceMail;
            destination->Queue = nullptr;
            // Number and PIN are cut to 40 characters each: 45 become the first 40, while shorter
            // ones stay whole.
            destination->SetDestination(a->Mailbox_Number.str().substr(0, 40));
            destination->SetParameter(a->Mailbox_PIN.str().substr(0, 40));
        }
        return lrrAccepted;
    }
    // Having no destination on purpose is a success, whereas an unknown code below also sets Kind
    // to rdtNone but is refused.
    if (kind == "RNONE") {
        Step(c, 196000);
        if (destination) {
            destination->Kind = rdtNone;
            destination->Queue = nullptr;
        }
        return lrrAccepted;
    }
    Step(c, 197000);
    if (destination) destination->Kind = rdtNone;
    return lrrNoDestination;
}

}  // namespace

uint8_t LinkRouteProperties(const TLinkRouteContext& context, TBaseQueue* owner, TRouteDestination* destination,
                            std::string_view kind, std::string_view text)
{
    uint8_t result = lrrAccepted;
    try {
        Step(context, 190000);
        result = Resolve(context, owner, destination, kind, text);
        Step(context, 199000);
    } catch (const std::exception& e) {
        // Gives the last step stored before the exception, such as 192200 for a failure in the
        // agent lookup, or 0 if the caller gave no counter.
        const std::string step = std::to_string(context.DebugStep ? context.DebugStep->load() : 0);
        if (context.Trace) context.Trace({"LinkRouteProperties", "Exception", e.what(), "DC=" + step});
        WriteRunErrorLog("7273", step, e.what(), "");
    }
    return result;
}

// Gives codes that Resolve understands. RVOC has no number here, and other numbers give an empty
// code, which Resolve refuses as unknown.
const char* DestinationKindCode(int32_t type)
{
    switch (type) {
    case 1: return "RNONE";
    case 2: return "RDEV";
    case 3: return "RQUE";
    case 4: return "RAGT";
    default: return "";
    }
}

}  // namespace server
