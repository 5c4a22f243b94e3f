/*
 * Validates agent queue forwards and links them into, or takes them off, the queue's four
 * per-condition lists. CheckAgentForwarding only reports a result code, while LinkAgentForwarding
 * resolves the destination again for the entry it stores. The list owns the entry; the forward
 * keeps a bare pointer to it in ActiveEntry, and the entry points back at the forward, so a
 * forward must be unlinked before it is destroyed.
 */
#include "Server/Source/configadmin/AgentForwardingLinks.h"

#include <memory>
#include <mutex>
#include <string>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TRouteDestination.h"

namespace server {
namespace {

// The destination's result in the forwarding's terms: a device not
// registered at the CT link is still a destination.
uint8_t MapRouteResult(uint8_t result)
{
    switch (result) {
    case lrrAccepted:
    case lrrUnregisteredDevice:
        return afrValid;
    case lrrBadQueue:
        return afrBadQueue;
    case lrrBadAgent:
        return afrBadAgent;
    default:
        return afrNoDestination;
    }
}

// The queue's list for the forward's condition, else nullptr.
TAgentForwardingList* ConditionList(TAgentQueue& queue, const std::string& redirection)
{
    if (redirection == "FWDIM") return &queue.ForwardImmediate;
    if (redirection == "FWDNL") return &queue.ForwardNoAgent;
    if (redirection == "FWDNA") return &queue.ForwardNoAnswer;
    if (redirection == "FWDBY") return &queue.ForwardOnBusy;
    return nullptr;
}

bool IsForwardType(const std::string& type) { return type == "DEF" || type == "CLI"; }

// Takes the forward's entry off whichever list of the queue holds it.
void DropEntry(TAgentQueue& queue, TICDAgentForwarding& forward)
{
    // ActiveEntry is cleared before the search, so no pointer to the freed entry stays behind and
    // a repeated call does nothing.
    auto* entry = static_cast<TAgentForwardingItem*>(forward.ActiveEntry);
    forward.ActiveEntry = nullptr;
    if (entry == nullptr) return;
    // All four lists are searched because the redirection type may have changed since linking: an
    // entry added under FWDIM is still found on ForwardImmediate after the forward says FWDBY.
    for (TAgentForwardingList* list :
         {&queue.ForwardNoAgent, &queue.ForwardImmediate, &queue.ForwardOnBusy, &queue.ForwardNoAnswer}) {
        if (list->DefaultItem.get() == entry) {
            list->DefaultItem.reset();
            return;
        }
        if (list->RemoveItem(entry)) return;  // freed here
    }
}

}  // namespace

uint8_t CheckAgentForwarding(const TLinkRouteContext& context, const TICDAgentForwarding& forward, TAgentQueue* queue)
{
    const std::string redirection = forward.Forward_Redirection_Type.str();
    if (redirection != "FWDIM" && redirection != "FWDNL" && redirection != "FWDNA" && redirection != "FWDBY")
        return afrBadRedirectionType;
    if (!IsForwardType(forward.Forward_Type.str())) return afrBadForwardType;
    // Scratch destination: only the result code is used, the resolved route is dropped on return.
    TRouteDestination destination;
    return MapRouteResult(LinkRouteProperties(context, queue, &destination, forward.Forward_Dest_Type.str(),
                                              forward.Forward_Destination.str()));
}

uint8_t LinkAgentForwarding(const TLinkRouteContext& context, TICDAgentForwarding& forward, TAgentQueue& queue,
                            bool remove)
{
    // The routing thread reads the lists under this lock only: it never
    // sees a half-changed list.
    std::scoped_lock guard(queue.Mutex());
    // The old entry goes first, so relinking never leaves two entries, but any failure below
    // leaves the forward unlinked.
    DropEntry(queue, forward);
    if (remove) return afrValid;
    TAgentForwardingList* list = ConditionList(queue, forward.Forward_Redirection_Type.str());
    if (list == nullptr) return afrBadRedirectionType;
    const std::string type = forward.Forward_Type.str();
    auto entry = std::make_unique<TAgentForwardingItem>();
    const uint8_t result = MapRouteResult(LinkRouteProperties(context, &queue, &entry->Destination,
                                                              forward.Forward_Dest_Type.str(),
                                                              forward.Forward_Destination.str()));
    if (result != afrValid) return result;
    if (type == "CLI") {
        entry->CLI = ExtractDialDigits(forward.Forward_Data.str());
        entry->Forwarding = &forward;
        // The bare pointer is taken before the move, which leaves entry empty.
        forward.ActiveEntry = entry.get();
        list->AddItem(std::move(entry));
        return afrValid;
    }
    // The earlier default stays in force and this forward's ActiveEntry stays null, so unlinking
    // it later does not disturb that default.
    if (type == "DEF") {
        // A second default forward for the same condition is not applied.
        if (list->DefaultItem) return afrValid;
        entry->Forwarding = &forward;
        forward.ActiveEntry = entry.get();
        list->DefaultItem = std::move(entry);
        return afrValid;
    }
    // Reached only once the destination has resolved: an unknown type with a bad queue yields
    // afrBadQueue here, but afrBadForwardType from CheckAgentForwarding.
    return afrBadForwardType;
}

}  // namespace server
