/*
 * Files one queue filter item in the router's call or data filter groups, or takes it out again.
 * The table of kinds drives both directions: the type code picks the owner to look up, the queue
 * classes allowed, the slot and the value to pass. Activation checks all of this first and touches
 * the item only once the router has returned an entry. The item's RoutingItem is the shared state:
 * set means active, null means inactive, and deactivation works from it alone.
 */
#include "Server/Source/configadmin/CallFilterActivation.h"

#include <exception>
#include <string>

#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDataFilterGroups.h"
#include "Server/Source/routing/TFilterItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/routing/TQueueList.h"

namespace server {

namespace {

// Tells how Queue_Unique_Ref is looked up: in the configuration's queue list, or directly among
// the router's queues.
enum TOwner : uint8_t { ownQueue, ownAgent };
// valDigits passes the dial digits of Filter_Data and valNone an empty string; valData kinds pass
// Data_Content and Route_Tag instead.
enum TValue : uint8_t { valDigits, valNone, valData };

// One filter type: its owner, its slot in the call (or data) filter groups,
// the value entered and the router queue classes that take it.
struct TFilterKind {
    const char* Code;
    TOwner Owner;
    bool Data;  // the data filter groups
    // A cft value while Data is false and a dft value while it is true, so a slot must be read
    // together with Data.
    uint8_t Slot;
    TValue Value;
    bool LocationQueue;  // any class but router, agent and holding; else a router queue
};

// Several codes may share a slot: CLIE, VIPM and AAM all go to cftCLIExact, so the code cannot be
// told back from the slot.
constexpr TFilterKind kKinds[] = {
    {"CLIE", ownQueue, false, cftCLIExact, valDigits, false},
    {"VIPM", ownQueue, false, cftCLIExact, valDigits, false},
    {"AAM", ownQueue, false, cftCLIExact, valDigits, false},
    {"DDIE", ownQueue, false, cftDDIExact, valDigits, false},
    {"CLIM", ownQueue, false, cftCLILike, valDigits, false},
    {"DDIM", ownQueue, false, cftDDILike, valDigits, false},
    {"TNM", ownQueue, false, cftTrunk, valDigits, false},
    {"DIVE", ownQueue, false, cftDivertedExact, valDigits, false},
    {"DIVM", ownQueue, false, cftDivertedLike, valDigits, false},
    {"INT", ownQueue, false, cftInternal, valNone, false},
    {"EXT", ownQueue, false, cftExternal, valNone, false},
    {"DIVRT", ownQueue, false, cftDiverted, valNone, false},
    {"DIVIN", ownQueue, false, cftInternalDiverted, valNone, false},
    {"DIVEX", ownQueue, false, cftExternalDiverted, valNone, false},
    {"NOQM", ownQueue, false, cftDefault, valNone, false},
    {"QUEM", ownQueue, false, cftQueueDDI, valDigits, true},
    {"AGTL", ownAgent, false, cftAgentDDI, valDigits, false},
    {"AGTM", ownAgent, false, cftAgentDDI, valDigits, false},
    {"LABEL", ownQueue, true, dftLabel, valData, false},
    {"RTAG", ownQueue, true, dftRouteTag, valData, false},
    {"NODM", ownQueue, true, dftDefault, valData, false},
};

// The match is exact and case-sensitive. The pointer leads into the constant table, so callers may
// keep it without owning it.
const TFilterKind* KindOf(std::string_view code)
{
    for (const TFilterKind& kind : kKinds)
        if (code == kind.Code) return &kind;
    return nullptr;
}

// Relies on the order of the cft values: from cftDefault upwards a slot counts as single, except
// the two diverted number lists. So NOQM (cftDefault) is single while DIVE is not; of the data
// kinds only NODM is. A new cft value must be placed with this in mind.
bool IsSingle(const TFilterKind& kind)
{
    return kind.Data ? kind.Slot == dftDefault : (kind.Slot == cftVoiceLocation || kind.Slot >= cftDefault) &&
                                                     kind.Slot != cftDivertedExact && kind.Slot != cftDivertedLike;
}

uint8_t Activate(TICDEnvironment& router, TICDStaticDetails& configuration, TICDQueueFilterItem& item)
{
    // Filing an active item again would overwrite the link to its first entry, which could then no
    // longer be removed through the item.
    if (item.RoutingItem != nullptr) return cfaAlreadyActive;
    TICDQueueFilter* filter = item.Filter;
    // An item without a filter ends like an unknown code: both give a null kind.
    const TFilterKind* kind = filter == nullptr ? nullptr : KindOf(filter->Filter_Type.str());
    if (kind == nullptr) return cfaUnknownType;
    const std::string owner = filter->Queue_Unique_Ref.str();
    TBaseQueue* queue = nullptr;
    if (kind->Owner == ownAgent) {
        // The agent's personal queue carries the agent's key.
        TRoutingChange hold(router);
        queue = router.QueueList().FindQueue(owner);
        hold.Release();
        // The key alone does not prove an agent's queue, so the class is checked too.
        if (queue == nullptr || queue->QueueType != qtAgent) return cfaNoOwnerQueue;
    } else {
        TICDQueueDetails* record = configuration.QueueList ? configuration.QueueList->FindQueue(owner) : nullptr;
        if (record == nullptr || record->RoutingQueue == nullptr) return cfaNoOwnerQueue;
        queue = record->RoutingQueue;
        // Equal sides mean a misfit: a TEL queue with LABEL compares true with true and is
        // refused, as is a non-TEL queue with CLIE (false with false). Agent kinds do not pass
        // this test.
        if ((record->Queue_Process_Type.str() == "TEL") == kind->Data) return cfaWrongProcessType;
        // Of the present kinds only QUEM takes the first branch; the others need a qtRouter queue.
        const bool fits = kind->LocationQueue ? queue->QueueType != qtRouter && queue->QueueType != qtAgent &&
                                                    queue->QueueType != qtHolding
                                              : queue->QueueType == qtRouter;
        if (!fits) return cfaNoOwnerQueue;
    }
    TFilterItem* entry = nullptr;
    if (kind->Data) {
        entry = router.DataFilterGroups().AddFilter(queue, kind->Slot, item.Data_Content.str(), item.Route_Tag.str());
    } else {
        const std::string value = kind->Value == valDigits ? ExtractDialDigits(item.Filter_Data.str()) : std::string();
        entry = router.FilterGroups().AddFilter(queue, kind->Slot, value);
    }
    // Here the value type decides the code, not IsSingle, so LABEL and RTAG also report
    // cfaRefusedSingle.
    if (entry == nullptr) return kind->Value == valDigits ? cfaRefused : cfaRefusedSingle;
    // The entry keeps the item's address, so the item must stay in place until it is deactivated.
    entry->ConfigItem = &item;
    item.RoutingItem = entry;
    return cfaActivated;
}

}  // namespace

bool IsCallFilterType(std::string_view code) { return KindOf(code) != nullptr; }

bool IsSingleCallFilterType(std::string_view code)
{
    // False also stands for an unknown type; IsCallFilterType tells the two apart.
    const TFilterKind* kind = KindOf(code);
    return kind != nullptr && IsSingle(*kind);
}

uint8_t ActivateCallFilterItem(TICDEnvironment& router, TICDStaticDetails& configuration, TICDQueueFilterItem& item,
                               std::string* failure)
{
    try {
        return Activate(router, configuration, item);
    } catch (const std::exception& e) {
        // Written only for an exception, which separates it from an ordinary refusal with the same
        // code.
        if (failure != nullptr) *failure = e.what();
        return cfaRefused;
    }
}

uint8_t DeactivateCallFilterItem(TICDEnvironment& router, TICDQueueFilterItem& item, std::string* failure)
{
    try {
        auto* entry = static_cast<TFilterItem*>(item.RoutingItem);
        if (entry == nullptr) return 1;
        // The groups are chosen by the filter's present type, so an item must be deactivated
        // before its filter changes between a call and a data kind.
        const TFilterKind* kind = item.Filter != nullptr ? KindOf(item.Filter->Filter_Type.str()) : nullptr;
        // Cleared before the removal, so the item does not point at an entry that is going; if the
        // removal throws, the item already counts as inactive.
        item.RoutingItem = nullptr;
        if (kind != nullptr && kind->Data)
            router.DataFilterGroups().RemoveFilter(entry);
        else
            router.FilterGroups().RemoveFilter(entry);
        return 0;
    } catch (const std::exception& e) {
        if (failure != nullptr) *failure = e.what();
        return 2;
    }
}

}  // namespace server
