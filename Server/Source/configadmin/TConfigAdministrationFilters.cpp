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

constexpr size_t AmendFilterItemSize = 704;
constexpr size_t DeleteFilterItemSize = 20;
constexpr uint8_t FilterKeyKind = 3;
// The family: checked against the owner's "QUE" rights (an agent's filters
// too), announced to every client as the system's; an add draws the item's
// key (and its filter's, above).
const TRecordFamily FilterItemFamily{"Queue_Filter_Items", "QUE", 5, 6, ICDIT_SYSTEM};

// Filter types (Queue_Filters.Filter_Type as a number).
enum : int32_t {
    QFT_ALL = 1, QFT_CLIE, QFT_DDIE, QFT_CLIM, QFT_DDIM, QFT_AGTM, QFT_AGTL, QFT_QUEM, QFT_TNM, QFT_VIPM, QFT_AAM,
    QFT_DIVRT, QFT_EXT, QFT_INT, QFT_LABEL, QFT_RTAG, QFT_NODM, QFT_DIVINT, QFT_DIVEXT, QFT_DIVE, QFT_DIVM
};

bool AgentFilter(int32_t type) { return type == QFT_AGTM || type == QFT_AGTL; }
bool DataFilter(int32_t type) { return type == QFT_LABEL || type == QFT_RTAG || type == QFT_NODM; }

// Keeps a location index in step with the record's location field.
template <class T>
void MoveLocation(TBinarySearchList<T>& index, T* record, TFixedText<40>& field, const std::string& location)
{
    const std::string old = field.str();
    if (!TrimBlanks(old).empty()) {
        const int i = IndexOfEntry(index, old, record);
        if (i >= 0) index.Delete(i);
    }
    field = location;
    if (!TrimBlanks(field.str()).empty()) index.AddObject(field.str(), record);
}

// The owner row's mirrored field of a location or agent filter: the
// queue's Queue_Location, the agent's DDI or Agent_Location.
std::unique_ptr<TICDDatabaseUpdateItem> MirrorStatement(int32_t type, const std::string& owner,
                                                        const std::string& value)
{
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
        TRoutingChange hold(Router);
        TBaseQueue* queue = Router->QueueList().FindQueue(owner);
        hold.Release();
        return queue != nullptr && queue->QueueType == qtAgent ? queue : nullptr;
    }
    TICDQueueDetails* record = configuration_.QueueList ? configuration_.QueueList->FindQueue(owner) : nullptr;
    return record == nullptr ? nullptr : record->RoutingQueue;
}

void TFilterItemAdministration::ActivateCallFilterItem(TICDQueueFilterItem& item)
{
    if (Router == nullptr) return;
    std::string failure;
    if (server::ActivateCallFilterItem(*Router, configuration_, item, &failure) == cfaRefused && !failure.empty()) {
        Trace({"ActivateCallFilterItem", "Exception", failure});
        RunError("5091", "0", failure, "");
    }
}

void TFilterItemAdministration::DeactivateCallFilterItem(TICDQueueFilterItem& item)
{
    if (Router == nullptr) return;
    std::string failure;
    if (server::DeactivateCallFilterItem(*Router, item, &failure) == 2) {
        Trace({"DeactivateCallFilterItem", "Exception", failure});
        RunError("5092", "0", failure, "");
    }
}

void TFilterItemAdministration::AmendFilterItem(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendFilterItem", connection, invokeId, FilterItemFamily};
    const char* const tag = call.Tag;
    RunStepped("ICDSupervisedAmendFilterItem", "1008", "0", connection, invokeId, nullptr, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string r = FixedRecord(record, AmendFilterItemSize);
        const std::string owner = Text(r, 8, 10);
        const std::string requestedFilter = Text(r, 18, 10);
        std::string itemRef = Text(r, 28, 10);
        const int32_t type = Int32(r, 40);
        const std::string description = Text(r, 44, 51);
        const std::string data = Text(r, 100, 41);
        const std::string routeTag = Text(r, 141, 31);
        const int32_t priority = Int32(r, 172);
        const std::string content = Text(r, 180, 256);
        const std::string salutation = Text(r, 436, 256);
        const std::string groupRef = Text(r, 692, 10);
        const std::string address = "IPA:" + (connection ? connection->IPAddress.str() : "");
        const std::string port = "IPP:" + std::to_string(connection ? connection->Port : 0);
        const std::string invoke = "TN:" + std::to_string(invokeId);
        const std::string code = FilterTypeToCode(type);
        Trace({tag, "Request.", address, port, "QUR:" + owner, "FUR:" + requestedFilter, "FIUR:" + itemRef});
        const auto refuse = [&](const char* error, uint16_t failure, std::initializer_list<std::string_view> fields) {
            RefuseClientLine(call, failure, error, fields);
        };

        TICDQueueFilterItem* item = nullptr;
        if (!itemRef.empty()) {
            item = FindItem(configuration_, itemRef);
            if (item == nullptr)
                return refuse("Modify.Error(ICDEC_INVALIDREFERENCE)", common::ICDEC_INVALIDREFERENCE, {"FIUR:" + itemRef});
            if (item->Filter == nullptr)
                return refuse("Modify.Error(ICDEC_INVALIDFILTERREFERENCE)", common::ICDEC_INVALIDFILTERREFERENCE,
                              {"FIUR:" + itemRef});
            if (CodeToFilterType(item->Filter->Filter_Type.str()) != type)
                return refuse("Modify.Error(ICDEC_INVALIDFILTERTYPE)", common::ICDEC_INVALIDFILTERTYPE,
                              {"FIUR:" + itemRef, "FT:" + std::to_string(type)});
            if (item->Filter->Queue_Unique_Ref.str() != owner)
                return refuse("Modify.Error(ICDEC_INVALIDQUEUEREFERENCE)", common::ICDEC_INVALIDQUEUEREFERENCE,
                              {"FIUR:" + itemRef, "QUR:" + owner});
        }
        TICDQueueFilter* ownFilter = item != nullptr ? item->Filter : nullptr;
        if (type < QFT_ALL || type > QFT_DIVM)
            return refuse("Error(ICDEC_INVALIDFILTERTYPE)", common::ICDEC_INVALIDFILTERTYPE,
                          {"FT:" + std::to_string(type)});
        if (owner.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
        if (!MayWrite(call, owner)) return;
        if (priority < 0) return Fail(connection, invokeId, common::ICDEC_INVALIDFILTERPRIORITY);

        TICDQueueDetails* queue = nullptr;
        TICDAgentDetails* agent = nullptr;
        std::string media = "TEL";
        if (AgentFilter(type)) {
            agent = configuration_.AgentList ? configuration_.AgentList->FindAgent(owner) : nullptr;
            if (agent == nullptr || FilterOwnerQueue(type, owner) == nullptr)
                return refuse("Error(ICDEC_INVALIDAGENTREFERENCE)", common::ICDEC_INVALIDAGENTREFERENCE,
                              {"AUR:" + owner, "FT:" + code});
            TICDQueueFilter* held = type == QFT_AGTM ? agent->AGTMFilter : agent->AGTLFilter;
            if (held != nullptr && held != ownFilter)
                return refuse("Error(ICDEC_INVALIDFILTERTYPE)", common::ICDEC_INVALIDFILTERTYPE,
                              {"AUR:" + owner, "FT:" + code});
        } else {
            queue = configuration_.QueueList ? configuration_.QueueList->FindQueue(owner) : nullptr;
            const bool live = queue != nullptr && queue->RoutingQueue != nullptr &&
                              (type == QFT_QUEM || queue->RoutingQueue->QueueType == qtRouter);
            if (!live)
                return refuse("Error(ICDEC_INVALIDQUEUEREFERENCE)", common::ICDEC_INVALIDQUEUEREFERENCE,
                              {"QUR:" + owner, "FT:" + code});
            if (type == QFT_QUEM && queue->QUEMFilter != nullptr && queue->QUEMFilter != ownFilter)
                return refuse("Error(ICDEC_INVALIDFILTERTYPE)", common::ICDEC_INVALIDFILTERTYPE,
                              {"QUR:" + owner, "FT:" + code});
            media = queue->Queue_Process_Type.str();
        }
        if (DataFilter(type) == (media == "TEL"))
            return refuse("Error(ICDEC_INVALIDMEDIATYPE)", common::ICDEC_INVALIDMEDIATYPE,
                          {"QUR:" + owner, "FT:" + code, "QPT:" + media});
        TResourceGroup* group = nullptr;
        const bool keepsGroup = item != nullptr && item->Resource_Group_Unique.str() == groupRef;
        if (keepsGroup) {
            group = item->ResourceGroup;
        } else if (!groupRef.empty()) {
            group = configuration_.ResourceGroupList ? configuration_.ResourceGroupList->FindObject(groupRef) : nullptr;
            if (group == nullptr)
                return refuse("Error(ICDEC_INVALIDRESOURCEREFERENCE)", common::ICDEC_INVALIDRESOURCEREFERENCE,
                              {"RGU:" + groupRef});
        }

        std::string filterRef = ownFilter != nullptr ? ownFilter->Filter_Unique_Ref.str() : std::string();
        if (item == nullptr) {
            // A new item always gets a filter of its own.
            if ((filterRef = NewKey(FilterKeyKind)).empty())
                return refuse("Fetch(stFilter).Error(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR,
                              {"QUR:" + owner});
            if ((itemRef = NewKey(call.Family.KeyKind)).empty())
                return refuse("Fetch(stFilterItem).Error(ICDEC_DATABASEUPDATEERROR)",
                              common::ICDEC_DATABASEUPDATEERROR, {"QUR:" + owner});
        }
        const std::string processType = ownFilter != nullptr ? ownFilter->Filter_Process_Type.str() : media;
        const TDBUpdateType kind = item == nullptr ? dbInsert : dbUpdate;
        TICDDatabaseUpdateList list;
        list.AddUpdate(ChangeStatement<TICDQueueFiltersUpdates>(kind, [&](TICDQueueFiltersUpdates& s) {
            s.Queue_Unique_Ref = owner;
            s.Filter_Unique_Ref = filterRef;
            s.Filter_Seq = ownFilter != nullptr ? ownFilter->Filter_Seq : 0;
            s.Filter_Type = code;
            s.Filter_Desc = description;
            s.Filter_Process_Type = processType;
        }));
        list.AddUpdate(ChangeStatement<TICDQueueFilterItemsUpdates>(kind, [&](TICDQueueFilterItemsUpdates& s) {
            s.Filter_Unique_Ref = filterRef;
            s.Filter_Item_Unique_Ref = itemRef;
            s.Item_Seq = item != nullptr ? item->Item_Seq : 0;
            s.Filter_Data = data;
            s.Route_Tag = routeTag;
            s.Filter_Priority = priority;
            s.Data_Content = content;
            s.Salutation = salutation;
            s.Resource_Group_Unique = groupRef;
        }));
        if (type == QFT_QUEM || AgentFilter(type)) list.AddUpdate(MirrorStatement(type, owner, data));
        if (!WriteConfiguration(tag, list))
            return refuse("Update.Error(ICDEC_DATABASEUPDATEERROR)", common::ICDEC_DATABASEUPDATEERROR,
                          {"FIUR:" + itemRef, "QUR:" + owner});

        const bool isNew = item == nullptr;
        if (isNew) {
            auto filter = std::make_unique<TICDQueueFilter>();
            filter->Queue_Unique_Ref = owner;
            filter->Filter_Unique_Ref = filterRef;
            filter->Filter_Type = code;
            filter->Filter_Desc = description;
            filter->Filter_Process_Type = processType;
            ownFilter = filter.get();
            // As the load files them: the owner's location or agent match
            // filter, the queue's other filters in its list.
            if (type == QFT_QUEM)
                queue->QUEMFilter = ownFilter;
            else if (type == QFT_AGTM)
                agent->AGTMFilter = ownFilter;
            else if (type == QFT_AGTL)
                agent->AGTLFilter = ownFilter;
            else
                queue->Filters.push_back(ownFilter);
            configuration_.FilterList->AddFilter(std::move(filter));
            auto created = std::make_unique<TICDQueueFilterItem>();
            created->Filter = ownFilter;
            created->Filter_Unique_Ref = filterRef;
            created->Filter_Item_Unique_Ref = itemRef;
            created->Filter_Data = data;
            created->Route_Tag = routeTag;
            created->Data_Content = content;
            created->Filter_Priority = priority;
            created->Salutation = salutation;
            created->Resource_Group_Unique = groupRef;
            created->ResourceGroup = group;
            item = created.get();
            ownFilter->Items.push_back(item);
            configuration_.FilterItemList->AddFilterItem(std::move(created));
        } else {
            if (item->Filter_Data.str() != data || item->Data_Content.str() != content) DeactivateCallFilterItem(*item);
            if (!keepsGroup) {
                item->Resource_Group_Unique = groupRef;
                item->ResourceGroup = group;
            }
            ownFilter->Filter_Desc = description;
            item->Filter_Data = data;
            item->Route_Tag = routeTag;
            item->Data_Content = content;
            item->Filter_Priority = priority;
            item->Salutation = salutation;
        }
        ActivateCallFilterItem(*item);
        // The owner's mirrored field, kept in its location index.
        if (type == QFT_QUEM && queue->QUEMFilter == ownFilter)
            MoveLocation(configuration_.QueueList->LocationIndex, queue, queue->Queue_Location, data);
        else if (type == QFT_AGTM && agent->AGTMFilter == ownFilter)
            agent->DDI = data;
        else if (type == QFT_AGTL && agent->AGTLFilter == ownFilter)
            MoveLocation(configuration_.AgentList->LocationIndex, agent, agent->Agent_Location, data);

        Online(connection, invokeId, itemRef);
        Trace({tag, isNew ? "Record.Add" : "Record.Amend", invoke, address, port, "FIUR:" + itemRef,
               "QUR:" + ownFilter->Queue_Unique_Ref.str(), "RGU:" + groupRef, "FP:" + std::to_string(priority)});
        NotifyChange(call, itemRef, filterRef, owner, isNew ? ICDDS_ADD : ICDDS_AMEND);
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
        TICDQueueFilter* filter = item->Filter;
        const std::string owner = filter != nullptr ? filter->Queue_Unique_Ref.str() : std::string();
        if (!MayWrite(call, owner)) return;
        const int32_t type = filter != nullptr ? CodeToFilterType(filter->Filter_Type.str()) : 0;
        const bool lastItem = filter != nullptr && filter->Items.size() == 1 && filter->Items.front() == item;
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
        if (mirrored) list.AddUpdate(MirrorStatement(type, owner, ""));
        // The logging database keeps removed filters for the history.
        if (!WriteConfiguration(tag, list, false)) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);

        DeactivateCallFilterItem(*item);
        Trace({"AmendFilterItem", "Record.Delete", "TN:" + std::to_string(invokeId), address, port, "FIUR:" + itemRef,
               "QUR:" + owner, "RGU:" + item->Resource_Group_Unique.str(),
               "FP:" + std::to_string(item->Filter_Priority)});
        const std::string filterRef = item->Filter_Unique_Ref.str();
        std::unique_ptr<TICDQueueFilterItem> removed = configuration_.FilterItemList->DeleteFilterItem(item);
        if (filter != nullptr) std::erase(filter->Items, item);
        item->Filter = nullptr;
        if (mirrored && type == QFT_QUEM)
            MoveLocation(configuration_.QueueList->LocationIndex, queue, queue->Queue_Location, "");
        else if (mirrored && type == QFT_AGTM)
            agent->DDI = "";
        else if (mirrored && type == QFT_AGTL)
            MoveLocation(configuration_.AgentList->LocationIndex, agent, agent->Agent_Location, "");
        if (filter != nullptr && filter->Items.empty()) {
            if (queue != nullptr) {
                std::erase(queue->Filters, filter);
                if (queue->QUEMFilter == filter) queue->QUEMFilter = nullptr;
            }
            if (agent != nullptr && agent->AGTMFilter == filter) agent->AGTMFilter = nullptr;
            if (agent != nullptr && agent->AGTLFilter == filter) agent->AGTLFilter = nullptr;
            configuration_.FilterList->DeleteFilter(filter);  // freed here
        }
        Online(connection, invokeId, itemRef);
        NotifyChange(call, itemRef, filterRef, owner, ICDDS_DELETE);
    });
}

void TFilterItemAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 49, this, &TFilterItemAdministration::AmendFilterItem);
    Bind(dispatcher, 50, this, &TFilterItemAdministration::DeleteFilterItem);
}

}  // namespace server
