// The filter item handlers (TFilterItemAdministration), and the switching of an
// item on and off in the router's call filter groups.
//
// A filter made while the server runs holds one item and becomes its
// owner's location or agent match filter as the configuration load makes
// it, so that an owner never gets a second one of those kinds.
#include <algorithm>
#include <exception>

#include "Server/Source/configadmin/CallFilterActivation.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministrationFilters.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TResourceGroup.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDataFilterGroups.h"
#include "Server/Source/routing/TFilterItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/routing/TQueueList.h"
#include "common/SQLText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// Adds, amends and deletes the call filter items of queues and agents. A request is read from a
// fixed record, checked against the configuration in memory and written to the database; only then
// do the records in memory, the router's filter groups and the owner's mirrored location or DDI
// follow, and last the answer and the notice. A refused check or a failed write therefore leaves
// memory as it was. The steps of an amend share two structures: the Find steps fill the target,
// the write step draws new keys into the request, and the Keep steps change memory.
constexpr size_t AmendFilterItemSize = 704;
// The sizes must cover the fields read: the delete's reference ends at 8 + 10 = 18 of 20 bytes,
// the amend's group reference at 692 + 10 = 702 of 704.
constexpr size_t DeleteFilterItemSize = 20;
// The key kind for a new filter's reference; the item's own key uses the family's kind.
constexpr uint8_t FilterKeyKind = 3;
// The family: checked against the owner's "QUE" rights (an agent's filters
// too), announced to every client as the system's; an add draws the item's
// key (and its filter's, above).
const TRecordFamily FilterItemFamily{"Queue_Filter_Items", "QUE", 5, 6, ICDIT_SYSTEM};

// Filter types (Queue_Filters.Filter_Type as a number).
enum : int32_t {
    // Requests carry these numbers, running from 1 (QFT_ALL) to 21 (QFT_DIVM). The range check in
    // AmendFilterItem names the first and the last, so a kind inserted in between would shift the
    // meaning of the numbers after it.
    QFT_ALL = 1, QFT_CLIE, QFT_DDIE, QFT_CLIM, QFT_DDIM, QFT_AGTM, QFT_AGTL, QFT_QUEM, QFT_TNM, QFT_VIPM, QFT_AAM,
    QFT_DIVRT, QFT_EXT, QFT_INT, QFT_LABEL, QFT_RTAG, QFT_NODM, QFT_DIVINT, QFT_DIVEXT, QFT_DIVE, QFT_DIVM
};

// For these kinds the owner reference names an agent; for the others it names a queue.
bool AgentFilter(int32_t type) { return type == QFT_AGTM || type == QFT_AGTL; }
// The kinds kept for queues whose medium is not "TEL"; AmendFilterItem refuses them on "TEL" and
// the other kinds elsewhere.
bool DataFilter(int32_t type) { return type == QFT_LABEL || type == QFT_RTAG || type == QFT_NODM; }

// Keeps a location index in step with the record's location field.
template <class T>
void MoveLocation(TBinarySearchList<T>& index, T* record, TFixedText<40>& field, const std::string& location)
{
    // The old text is the key the record is filed under, so it is copied before the field is
    // overwritten; afterwards the entry could no longer be found.
    const std::string old = field.str();
    if (!TrimBlanks(old).empty()) {
        // The record is passed along with the text, so that another record with the same location
        // keeps its entry.
        const int i = IndexOfEntry(index, old, record);
        if (i >= 0) index.Delete(i);
    }
    field = location;
    // A blank location gets no entry. The key is read back from the field, not taken from
    // `location`, so that it equals the text the next move will look up.
    if (!TrimBlanks(field.str()).empty()) index.AddObject(field.str(), record);
}

// The owner row's mirrored field of a location or agent filter: the
// queue's Queue_Location, the agent's DDI or Agent_Location.
std::unique_ptr<TICDDatabaseUpdateItem> MirrorStatement(int32_t type, const std::string& owner,
                                                        const std::string& value)
{
    // Only QFT_QUEM selects the queue's row; every other type falls through to the agent's.
    // Callers must therefore pass just the three mirrored kinds.
    if (type == QFT_QUEM) {
        auto mirror = std::make_unique<TICDQueueDetailsUpdates>();
        mirror->UpdateType = dbUpdate;
        mirror->Queue_Unique_Ref = owner;
        mirror->Queue_Location = value;
        return mirror;
    }
    auto mirror = std::make_unique<TICDAgentDetailsUpdates>();
    mirror->UpdateType = dbUpdate;
    mirror->Agent_Unique_Ref = owner;
    (type == QFT_AGTM ? mirror->DDI : mirror->Agent_Location) = value;
    return mirror;
}

// Gives nullptr for an empty reference or when there is no item list; callers answer nullptr as an
// invalid reference.
TICDQueueFilterItem* FindItem(TICDStaticDetails& configuration, const std::string& reference)
{
    TICDFilterItemList* items = configuration.FilterItemList.get();
    return reference.empty() || items == nullptr ? nullptr : items->Items(items->IndexOf(reference));
}

}  // namespace

TBaseQueue* TFilterItemAdministration::FilterOwnerQueue(int32_t type, const std::string& owner)
{
    if (Router == nullptr) return nullptr;
    if (AgentFilter(type)) {
        // An agent's queue is sought in the router's own list, under a routing change that is
        // released as soon as the lookup is done.
        TRoutingChange hold(Router);
        TBaseQueue* queue = Router->QueueList().FindQueue(owner);
        hold.Release();
        // A queue of another type under the same reference does not count as the agent's.
        return queue != nullptr && queue->QueueType == qtAgent ? queue : nullptr;
    }
    TICDQueueDetails* record = configuration_.QueueList ? configuration_.QueueList->FindQueue(owner) : nullptr;
    return record == nullptr ? nullptr : record->RoutingQueue;
}

void TFilterItemAdministration::ActivateCallFilterItem(TICDQueueFilterItem& item)
{
    if (Router == nullptr) return;
    std::string failure;
    // The qualifier is needed: without it the name would find this member function instead of the
    // free one. A refusal without a failure text passes silently. A failure is only traced and
    // reported, because the change is already in the database by then and the handler must go on
    // to answer it.
    if (server::ActivateCallFilterItem(*Router, configuration_, item, &failure) == cfaRefused && !failure.empty()) {
        Trace({"ActivateCallFilterItem", "Exception", failure});
        RunError("5091", "0", failure, "");
    }
}

void TFilterItemAdministration::DeactivateCallFilterItem(TICDQueueFilterItem& item)
{
    if (Router == nullptr) return;
    std::string failure;
    // Only result 2 is reported. Nothing is returned to the caller, which goes on to change or
    // remove the item either way.
    if (server::DeactivateCallFilterItem(*Router, item, &failure) == 2) {
        Trace({"DeactivateCallFilterItem", "Exception", failure});
        RunError("5092", "0", failure, "");
    }
}

// Request 49 as the record carries it.
struct TFilterItemAdministration::TFilterItemRequest {
    // An empty ItemRef asks for a new item, and WriteFilterItem then puts the drawn key there.
    // RequestedFilter is only traced: the filter used is the stored item's or a newly made one.
    std::string Owner, RequestedFilter, ItemRef;
    int32_t Type = 0;
    std::string Description, Data, RouteTag;
    int32_t Priority = 0;
    std::string Content, Salutation, GroupRef;
    std::string Code;  // the type's code
};

// What the checks found: the stored item and its filter (none for a new
// item), the owner queue or agent, the media type, the resource group.
struct TFilterItemAdministration::TFilterItemTarget {
    // Stays nullptr for an add until KeepNewFilterItem sets it, so before that step it tells an
    // add from an amend.
    TICDQueueFilterItem* Item = nullptr;
    TICDQueueFilter* OwnFilter = nullptr;
    // FindFilterOwner sets either Queue or Agent, by the filter type, and leaves the other
    // nullptr. Later steps choose by the same type before they follow the pointer.
    TICDQueueDetails* Queue = nullptr;
    TICDAgentDetails* Agent = nullptr;
    // Agent filters keep this default, as only a queue owner replaces it.
    std::string Media = "TEL";
    TResourceGroup* Group = nullptr;
    // True when an amend names the group the item already has; its group fields are then left
    // alone.
    bool KeepsGroup = false;
};

bool TFilterItemAdministration::FindAmendedItem(const TChangeCall& call, const TFilterItemRequest& q,
                                                TFilterItemTarget& target)
{
    const auto refuse = [&](const char* error, uint16_t failure, std::initializer_list<std::string_view> fields) {
        RefuseClientLine(call, failure, error, fields);
        return false;
    };
    // An add has nothing stored to compare with and passes with an empty target.
    if (q.ItemRef.empty()) return true;
    TICDQueueFilterItem* item = FindItem(configuration_, q.ItemRef);
    if (item == nullptr)
        return refuse("Modify.Error(ICDEC_INVALIDREFERENCE)", common::ICDEC_INVALIDREFERENCE, {"FIUR:" + q.ItemRef});
    if (item->Filter == nullptr)
        return refuse("Modify.Error(ICDEC_INVALIDFILTERREFERENCE)", common::ICDEC_INVALIDFILTERREFERENCE,
                      {"FIUR:" + q.ItemRef});
    // An amend cannot turn an item into another kind. If the stored filter is QFT_QUEM (8) and the
    // request says 6 (QFT_AGTM), it is refused here.
    if (CodeToFilterType(item->Filter->Filter_Type.str()) != q.Type)
        return refuse("Modify.Error(ICDEC_INVALIDFILTERTYPE)", common::ICDEC_INVALIDFILTERTYPE,
                      {"FIUR:" + q.ItemRef, "FT:" + std::to_string(q.Type)});
    // Nor can an amend move an item to another owner; the later steps rely on the requested owner
    // being the stored one.
    if (item->Filter->Queue_Unique_Ref.str() != q.Owner)
        return refuse("Modify.Error(ICDEC_INVALIDQUEUEREFERENCE)", common::ICDEC_INVALIDQUEUEREFERENCE,
                      {"FIUR:" + q.ItemRef, "QUR:" + q.Owner});
    target.Item = item;
    target.OwnFilter = item->Filter;
    return true;
}

bool TFilterItemAdministration::FindFilterOwner(const TChangeCall& call, const TFilterItemRequest& q,
                                                TFilterItemTarget& target)
{
    const auto refuse = [&](const char* error, uint16_t failure, std::initializer_list<std::string_view> fields) {
        RefuseClientLine(call, failure, error, fields);
        return false;
    };
    if (AgentFilter(q.Type)) {
        target.Agent = configuration_.AgentList ? configuration_.AgentList->FindAgent(q.Owner) : nullptr;
        // Both are needed: the agent's record, which holds the filter pointers, and a live agent
        // queue in the router.
        if (target.Agent == nullptr || FilterOwnerQueue(q.Type, q.Owner) == nullptr)
            return refuse("Error(ICDEC_INVALIDAGENTREFERENCE)", common::ICDEC_INVALIDAGENTREFERENCE,
                          {"AUR:" + q.Owner, "FT:" + q.Code});
        TICDQueueFilter* held = q.Type == QFT_AGTM ? target.Agent->AGTMFilter : target.Agent->AGTLFilter;
        // An agent has at most one filter of each of these two kinds. On an add OwnFilter is
        // nullptr, so a filter already held refuses it; on an amend the held filter passes if it
        // is the item's own.
        if (held != nullptr && held != target.OwnFilter)
            return refuse("Error(ICDEC_INVALIDFILTERTYPE)", common::ICDEC_INVALIDFILTERTYPE,
                          {"AUR:" + q.Owner, "FT:" + q.Code});
        return true;
    }
    TICDQueueDetails* queue = configuration_.QueueList ? configuration_.QueueList->FindQueue(q.Owner) : nullptr;
    // A location filter may sit on any live queue, while the other kinds need a router queue.
    const bool live = queue != nullptr && queue->RoutingQueue != nullptr &&
                      (q.Type == QFT_QUEM || queue->RoutingQueue->QueueType == qtRouter);
    if (!live)
        return refuse("Error(ICDEC_INVALIDQUEUEREFERENCE)", common::ICDEC_INVALIDQUEUEREFERENCE,
                      {"QUR:" + q.Owner, "FT:" + q.Code});
    // The same single-filter rule as for agents: a second location filter is refused, amending the
    // held one is not.
    if (q.Type == QFT_QUEM && queue->QUEMFilter != nullptr && queue->QUEMFilter != target.OwnFilter)
        return refuse("Error(ICDEC_INVALIDFILTERTYPE)", common::ICDEC_INVALIDFILTERTYPE,
                      {"QUR:" + q.Owner, "FT:" + q.Code});
    target.Queue = queue;
    // The queue's medium decides which filter kinds it accepts and becomes the process type of a
    // new filter.
    target.Media = queue->Queue_Process_Type.str();
    return true;
}

bool TFilterItemAdministration::FindItemGroup(const TChangeCall& call, const TFilterItemRequest& q,
                                              TFilterItemTarget& target)
{
    const auto refuse = [&](const char* error, uint16_t failure, std::initializer_list<std::string_view> fields) {
        RefuseClientLine(call, failure, error, fields);
        return false;
    };
    // With an unchanged reference the stored pointer is reused without a lookup, so an amend of
    // other fields does not fail when the group is not in the list. Two empty references also
    // count as unchanged.
    target.KeepsGroup = target.Item != nullptr && target.Item->Resource_Group_Unique.str() == q.GroupRef;
    if (target.KeepsGroup) {
        target.Group = target.Item->ResourceGroup;
    } else if (!q.GroupRef.empty()) {
        target.Group =
            configuration_.ResourceGroupList ? configuration_.ResourceGroupList->FindObject(q.GroupRef) : nullptr;
        if (target.Group == nullptr)
            return refuse("Error(ICDEC_INVALIDRESOURCEREFERENCE)", common::ICDEC_INVALIDRESOURCEREFERENCE,
                          {"RGU:" + q.GroupRef});
    }
    // When the request empties a group the item had, Group is still nullptr here, and
    // KeepAmendedFilterItem clears the item's group with it.
    return true;
}

bool TFilterItemAdministration::WriteFilterItem(const TChangeCall& call, TFilterItemRequest& q,
                                                const TFilterItemTarget& target, std::string& filterRef)
{
    const auto refuse = [&](const char* error, std::initializer_list<std::string_view> fields) {
        RefuseClientLine(call, common::ICDEC_DATABASEUPDATEERROR, error, fields);
        return false;
    };
    const TICDQueueFilterItem* item = target.Item;
    const TICDQueueFilter* ownFilter = target.OwnFilter;
    filterRef = ownFilter != nullptr ? ownFilter->Filter_Unique_Ref.str() : std::string();
    // Both keys are drawn before a statement is built, so a failed draw leaves nothing written.
    if (item == nullptr) {
        // A new item always gets a filter of its own.
        if ((filterRef = NewKey(FilterKeyKind)).empty())
            return refuse("Fetch(stFilter).Error(ICDEC_DATABASEUPDATEERROR)", {"QUR:" + q.Owner});
        // From here on ItemRef is filled for an add too, so only target.Item still tells the two
        // cases apart. The statement, the record in memory, the answer and the notice all use this
        // key.
        if ((q.ItemRef = NewKey(call.Family.KeyKind)).empty())
            return refuse("Fetch(stFilterItem).Error(ICDEC_DATABASEUPDATEERROR)", {"QUR:" + q.Owner});
    }
    // An amend keeps the filter's stored process type, even if the owner queue's medium differs
    // from it.
    const std::string processType = ownFilter != nullptr ? ownFilter->Filter_Process_Type.str() : target.Media;
    const TDBUpdateType kind = item == nullptr ? dbInsert : dbUpdate;
    TICDDatabaseUpdateList list;
    // Filter and item share one kind, both inserted or both updated. Amending an item thus also
    // rewrites its filter's description.
    list.AddUpdate(ChangeStatement<TICDQueueFiltersUpdates>(kind, [&](TICDQueueFiltersUpdates& s) {
        s.Queue_Unique_Ref = q.Owner;
        s.Filter_Unique_Ref = filterRef;
        // New rows get sequence 0, here and for the item below; an amend writes the stored number
        // back unchanged.
        s.Filter_Seq = ownFilter != nullptr ? ownFilter->Filter_Seq : 0;
        s.Filter_Type = q.Code;
        s.Filter_Desc = q.Description;
        s.Filter_Process_Type = processType;
    }));
    list.AddUpdate(ChangeStatement<TICDQueueFilterItemsUpdates>(kind, [&](TICDQueueFilterItemsUpdates& s) {
        s.Filter_Unique_Ref = filterRef;
        s.Filter_Item_Unique_Ref = q.ItemRef;
        s.Item_Seq = item != nullptr ? item->Item_Seq : 0;
        s.Filter_Data = q.Data;
        s.Route_Tag = q.RouteTag;
        s.Filter_Priority = q.Priority;
        s.Data_Content = q.Content;
        s.Salutation = q.Salutation;
        s.Resource_Group_Unique = q.GroupRef;
    }));
    // The owner's row goes in the same list as the filter data it mirrors, so the two are written
    // together.
    if (q.Type == QFT_QUEM || AgentFilter(q.Type)) list.AddUpdate(MirrorStatement(q.Type, q.Owner, q.Data));
    if (!WriteConfiguration(call.Tag, list))
        return refuse("Update.Error(ICDEC_DATABASEUPDATEERROR)", {"FIUR:" + q.ItemRef, "QUR:" + q.Owner});
    return true;
}

void TFilterItemAdministration::KeepNewFilterItem(const TFilterItemRequest& q, TFilterItemTarget& target,
                                                  const std::string& filterRef)
{
    auto filter = std::make_unique<TICDQueueFilter>();
    filter->Queue_Unique_Ref = q.Owner;
    filter->Filter_Unique_Ref = filterRef;
    filter->Filter_Type = q.Code;
    filter->Filter_Desc = q.Description;
    filter->Filter_Process_Type = target.Media;
    // The plain pointer is taken before the filter is moved into the list below, after which
    // `filter` is empty. The handler needs it in the target for its trace and for the mirrored
    // field.
    TICDQueueFilter* ownFilter = target.OwnFilter = filter.get();
    // As the load files them: the owner's location or agent match
    // filter, the queue's other filters in its list.
    if (q.Type == QFT_QUEM)
        target.Queue->QUEMFilter = ownFilter;
    else if (q.Type == QFT_AGTM)
        target.Agent->AGTMFilter = ownFilter;
    else if (q.Type == QFT_AGTL)
        target.Agent->AGTLFilter = ownFilter;
    else
        target.Queue->Filters.push_back(ownFilter);
    // The configuration's list takes over the filter here; the owner, the item and the target hold
    // plain pointers to it.
    configuration_.FilterList->AddFilter(std::move(filter));
    auto created = std::make_unique<TICDQueueFilterItem>();
    created->Filter = ownFilter;
    created->Filter_Unique_Ref = filterRef;
    created->Filter_Item_Unique_Ref = q.ItemRef;
    created->Filter_Data = q.Data;
    created->Route_Tag = q.RouteTag;
    created->Data_Content = q.Content;
    created->Filter_Priority = q.Priority;
    created->Salutation = q.Salutation;
    created->Resource_Group_Unique = q.GroupRef;
    created->ResourceGroup = target.Group;
    // Set before the move for the same reason; the handler activates the item through it.
    target.Item = created.get();
    // DeleteFilterItem goes by this list to see whether an item is the filter's last.
    ownFilter->Items.push_back(target.Item);
    configuration_.FilterItemList->AddFilterItem(std::move(created));
}

void TFilterItemAdministration::KeepAmendedFilterItem(const TFilterItemRequest& q, const TFilterItemTarget& target)
{
    TICDQueueFilterItem* item = target.Item;
    // The item is taken out of the router while it still holds the old data. This is needed
    // because the handler's later activation leaves an active item as it is, so the new data would
    // not be filed. A change of priority, route tag or salutation alone does not take it out.
    if (item->Filter_Data.str() != q.Data || item->Data_Content.str() != q.Content) DeactivateCallFilterItem(*item);
    if (!target.KeepsGroup) {
        item->Resource_Group_Unique = q.GroupRef;
        item->ResourceGroup = target.Group;
    }
    // Type, owner and process type are not touched: the checks have held the first two equal to
    // the stored ones, and the third was written back as it was.
    target.OwnFilter->Filter_Desc = q.Description;
    item->Filter_Data = q.Data;
    item->Route_Tag = q.RouteTag;
    item->Data_Content = q.Content;
    item->Filter_Priority = q.Priority;
    item->Salutation = q.Salutation;
}

// Runs after the Keep step, which for a new item sets the owner's filter pointer compared here. Of
// the three fields only DDI is assigned directly; the two locations are also keys of an index and
// must go through MoveLocation.
void TFilterItemAdministration::MirrorFilterData(const TFilterItemRequest& q, const TFilterItemTarget& target)
{
    // The owner's mirrored field, kept in its location index.
    if (q.Type == QFT_QUEM && target.Queue->QUEMFilter == target.OwnFilter)
        MoveLocation(configuration_.QueueList->LocationIndex, target.Queue, target.Queue->Queue_Location, q.Data);
    else if (q.Type == QFT_AGTM && target.Agent->AGTMFilter == target.OwnFilter)
        target.Agent->DDI = q.Data;
    else if (q.Type == QFT_AGTL && target.Agent->AGTLFilter == target.OwnFilter)
        MoveLocation(configuration_.AgentList->LocationIndex, target.Agent, target.Agent->Agent_Location, q.Data);
}

// Each step that returns false has already answered the client, so the handler then just returns.
void TFilterItemAdministration::AmendFilterItem(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendFilterItem", connection, invokeId, FilterItemFamily};
    const char* const tag = call.Tag;
    RunStepped("ICDSupervisedAmendFilterItem", "1008", "0", connection, invokeId, nullptr, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string r = FixedRecord(record, AmendFilterItemSize);
        TFilterItemRequest q;
        // Fields are read at fixed offsets that are not always adjacent. The data takes bytes 100
        // to 140 and the route tag starts at 141, but the description ends at 94, five bytes
        // before the data.
        q.Owner = Text(r, 8, 10);
        q.RequestedFilter = Text(r, 18, 10);
        q.ItemRef = Text(r, 28, 10);
        q.Type = Int32(r, 40);
        q.Description = Text(r, 44, 51);
        q.Data = Text(r, 100, 41);
        q.RouteTag = Text(r, 141, 31);
        q.Priority = Int32(r, 172);
        q.Content = Text(r, 180, 256);
        q.Salutation = Text(r, 436, 256);
        q.GroupRef = Text(r, 692, 10);
        // Derived before the type is checked, but used only after the range check below has
        // passed.
        q.Code = FilterTypeToCode(q.Type);
        // Without a connection the traces show an empty address and port 0.
        const std::string address = "IPA:" + (connection ? connection->IPAddress.str() : "");
        const std::string port = "IPP:" + std::to_string(connection ? connection->Port : 0);
        const std::string invoke = "TN:" + std::to_string(invokeId);
        Trace({tag, "Request.", address, port, "QUR:" + q.Owner, "FUR:" + q.RequestedFilter, "FIUR:" + q.ItemRef});

        // The checks: the stored item, the type, owner, right and priority,
        // the owner by type, the media type, the resource group.
        TFilterItemTarget target;
        if (!FindAmendedItem(call, q, target)) return;
        // Matters for an add above all, since an amend has already been compared with its stored
        // type.
        if (q.Type < QFT_ALL || q.Type > QFT_DIVM)
            return RefuseClientLine(call, common::ICDEC_INVALIDFILTERTYPE, "Error(ICDEC_INVALIDFILTERTYPE)",
                                    {"FT:" + std::to_string(q.Type)});
        if (q.Owner.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        if (!MayWrite(call, q.Owner)) return;
        if (q.Priority < 0) return Fail(connection, invokeId, common::ICDEC_INVALIDFILTERPRIORITY);
        if (!FindFilterOwner(call, q, target)) return;
        // Refuses when both sides agree: QFT_LABEL on a "TEL" queue gives true and true, QFT_CLIE
        // on a queue of another medium gives false and false. Agent filters pass, being no data
        // kinds and having "TEL" as their medium.
        if (DataFilter(q.Type) == (target.Media == "TEL"))
            return RefuseClientLine(call, common::ICDEC_INVALIDMEDIATYPE, "Error(ICDEC_INVALIDMEDIATYPE)",
                                    {"QUR:" + q.Owner, "FT:" + q.Code, "QPT:" + target.Media});
        if (!FindItemGroup(call, q, target)) return;

        std::string filterRef;
        if (!WriteFilterItem(call, q, target, filterRef)) return;
        // Must be read before the Keep steps: KeepNewFilterItem sets target.Item, and an add would
        // then be traced and announced as an amend.
        const bool isNew = target.Item == nullptr;
        if (isNew)
            KeepNewFilterItem(q, target, filterRef);
        else
            KeepAmendedFilterItem(q, target);
        // Comes after the records hold the new data, group and owner links, as the router files
        // the item from them.
        ActivateCallFilterItem(*target.Item);
        MirrorFilterData(q, target);

        // For an add this tells the client the key just drawn.
        Online(connection, invokeId, q.ItemRef);
        Trace({tag, isNew ? "Record.Add" : "Record.Amend", invoke, address, port, "FIUR:" + q.ItemRef,
               "QUR:" + target.OwnFilter->Queue_Unique_Ref.str(), "RGU:" + q.GroupRef,
               "FP:" + std::to_string(q.Priority)});
        NotifyChange(call, q.ItemRef, filterRef, q.Owner, isNew ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TFilterItemAdministration::DeleteFilterItem(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteFilterItem", connection, invokeId, FilterItemFamily};
    const char* const tag = call.Tag;
    RunHandler(tag, "1007", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string itemRef = Text(FixedRecord(record, DeleteFilterItemSize), 8, 10);
        const std::string address = "IPA:" + (connection ? connection->IPAddress.str() : "");
        const std::string port = "IPP:" + std::to_string(connection ? connection->Port : 0);
        Trace({tag, "Request.", address, port, "FIUR:" + itemRef});
        TICDQueueFilterItem* item = FindItem(configuration_, itemRef);
        if (item == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // The item may have no filter. The owner is then empty, the type 0, and the steps that
        // concern the filter or a mirrored field are skipped.
        TICDQueueFilter* filter = item->Filter;
        const std::string owner = filter != nullptr ? filter->Queue_Unique_Ref.str() : std::string();
        if (!MayWrite(call, owner)) return;
        const int32_t type = filter != nullptr ? CodeToFilterType(filter->Filter_Type.str()) : 0;
        // The filter goes together with its last item. With two items in its list only the item's
        // row is deleted and the filter stays.
        const bool lastItem = filter != nullptr && filter->Items.size() == 1 && filter->Items.front() == item;
        // The owner reference is looked up both as a queue and as an agent; whichever is found has
        // its pointers to the filter cleared below.
        TICDQueueDetails* queue = configuration_.QueueList ? configuration_.QueueList->FindQueue(owner) : nullptr;
        TICDAgentDetails* agent = configuration_.AgentList ? configuration_.AgentList->FindAgent(owner) : nullptr;
        // The owner's mirrored field follows the owner's own filter only.
        const bool mirrored = filter != nullptr && ((type == QFT_QUEM && queue && queue->QUEMFilter == filter) ||
                                                    (type == QFT_AGTM && agent && agent->AGTMFilter == filter) ||
                                                    (type == QFT_AGTL && agent && agent->AGTLFilter == filter));

        TICDDatabaseUpdateList list;
        if (lastItem)
            list.AddUpdate(ChangeStatement<TICDQueueFiltersUpdates>(dbDelete, [&](TICDQueueFiltersUpdates& s) {
                s.Filter_Unique_Ref = filter->Filter_Unique_Ref.str();
            }));
        list.AddUpdate(ChangeStatement<TICDQueueFilterItemsUpdates>(
            dbDelete, [&](TICDQueueFilterItemsUpdates& s) { s.Filter_Item_Unique_Ref = itemRef; }));
        // Empties the owner's location or DDI in the same list that deletes the filter item.
        if (mirrored) list.AddUpdate(MirrorStatement(type, owner, ""));
        // The logging database keeps removed filters for the history.
        if (!WriteConfiguration(tag, list, false)) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);

        // Done after the write, so a failed delete leaves the item working, and before the item
        // loses its filter and is taken from the list.
        DeactivateCallFilterItem(*item);
        Trace({"AmendFilterItem", "Record.Delete", "TN:" + std::to_string(invokeId), address, port, "FIUR:" + itemRef,
               "QUR:" + owner, "RGU:" + item->Resource_Group_Unique.str(),
               "FP:" + std::to_string(item->Filter_Priority)});
        // Copied for the notice, because the filter itself may be freed before it is sent.
        const std::string filterRef = item->Filter_Unique_Ref.str();
        // The list gives up ownership, and `removed` holds the item until the handler ends. That
        // keeps `item` valid for the lines below.
        std::unique_ptr<TICDQueueFilterItem> removed = configuration_.FilterItemList->DeleteFilterItem(item);
        if (filter != nullptr) std::erase(filter->Items, item);
        item->Filter = nullptr;
        // Repeats in memory what the mirror statement wrote. `mirrored` was worked out earlier,
        // while the owner still pointed to the filter.
        if (mirrored && type == QFT_QUEM)
            MoveLocation(configuration_.QueueList->LocationIndex, queue, queue->Queue_Location, "");
        else if (mirrored && type == QFT_AGTM)
            agent->DDI = "";
        else if (mirrored && type == QFT_AGTL)
            MoveLocation(configuration_.AgentList->LocationIndex, agent, agent->Agent_Location, "");
        // Every pointer the owner holds to the filter is cleared before the filter is freed; one
        // left behind would dangle and would also block a new filter of that kind.
        if (filter != nullptr && filter->Items.empty()) {
            if (queue != nullptr) {
                std::erase(queue->Filters, filter);
                if (queue->QUEMFilter == filter) queue->QUEMFilter = nullptr;
            }
            if (agent != nullptr && agent->AGTMFilter == filter) agent->AGTMFilter = nullptr;
            if (agent != nullptr && agent->AGTLFilter == filter) agent->AGTLFilter = nullptr;
            configuration_.FilterList->DeleteFilter(filter);  // freed here
        }
        // From here only copied texts are used, since the filter may be gone.
        Online(connection, invokeId, itemRef);
        NotifyChange(call, itemRef, filterRef, owner, ICDDS_DELETE);
    });
}

void TFilterItemAdministration::Install(TRequestDispatcher& dispatcher)
{
    // The rows are bound to this object, so it must live as long as the dispatcher can call them.
    Bind(dispatcher, 49, this, &TFilterItemAdministration::AmendFilterItem);
    Bind(dispatcher, 50, this, &TFilterItemAdministration::DeleteFilterItem);
}

}  // namespace server
