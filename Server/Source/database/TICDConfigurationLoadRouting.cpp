// Loaders of reason codes, completion groups and codes, queue and agent
// filters with their items, queue messages, business hours and overflows.
//
// Filters, filter items and business hours belong to one queue, agent,
// filter or header each. Rows read before a failure are still handed out. They are read with one select per table and handed
// out by their owner's key in the order the owners are walked (queues, then
// agents; filters of each owner in list order), which gives each owner the
// rows of its own select in result-set order without one statement per
// owner and without putting any key into SQL text.
#include <memory>
#include <unordered_map>
#include <vector>

#include "Server/Source/database/TICDConfigurationLoad.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "common/SQLText.h"

namespace server {

using common::TSQLDatabaseConnectionItem;

namespace {

// Looks the key up with find, so asking for an owner without rows adds no empty entry to the map.
// The vector returned still belongs to the map. Callers move the records out of it and leave null
// pointers behind, so each key is meant to be walked once.
template <class TRecord>
std::vector<std::unique_ptr<TRecord>>* RowsOf(TRowsByOwner<TRecord>& rows, const std::string& key)
{
    const auto it = rows.find(key);
    return it == rows.end() ? nullptr : &it->second;
}

}  // namespace

// Appends the matching reason codes to target, which takes ownership of each record. An empty
// reasonType loads the whole table, any other value only the rows of that type.
void TICDConfigurationLoad::FetchReasonCodes(TSQLDatabaseConnectionItem* c, TICDReasonCodeList* target,
                                             uint8_t& failed, std::string_view reasonType)
{
    // Set before the null test, so that a call without a target returns with failure reported and
    // no query run.
    failed = 1;
    if (target == nullptr) return;
    std::string sql = "select * from Reason_Codes";
    // The one value in these loaders that becomes part of the statement text, hence the call to
    // SQLQuoted.
    if (!reasonType.empty()) sql += " where Reason_Type = " + common::SQLQuoted(reasonType);
    RunTableLoader(c, failed, sql, "Reason_Codes", [&](const TConfigRow& r) {
        auto code = std::make_unique<TICDReasonCodeDetails>();
        TICDReasonCodesUpdates::Binding().Load(r, *code);
        target->AddReasonCode(std::move(code));
    });
}

// Has to run before FetchCompletionCodes, which looks its groups up in the list filled here.
void TICDConfigurationLoad::FetchCompletionGroups(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                  uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Completion_Groups", "Completion_Groups", [&](const TConfigRow& r) {
        if (Logging()) Log({"Completion_Groups", "Record", "Completion_Unique_Ref:" + r.Text("Completion_Unique_Ref")});
        auto g = std::make_unique<TICDCompletionGroup>();
        TICDCompletionGroupUpdates::Binding().Load(r, *g);
        // The key is copied out first. Read in the same call that moves g, it could be reached
        // through a pointer that is already empty, since the order of argument evaluation is not
        // fixed.
        const std::string key = g->Completion_Unique_Ref;
        cfg->CompletionGroupList->AddOrReplaceObject(key, std::move(g));
    });
}

// Each row links one completion group to one reason code, a many-to-many relation that can then be
// walked from either side. CompletionGroupList and CompletionReasonCodeList must be filled
// beforehand, because both ends are resolved while the row is read.
void TICDConfigurationLoad::FetchCompletionCodes(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                 uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Completion_Codes", "Completion_Codes", [&](const TConfigRow& r) {
        const std::string& groupRef = r.Text("Completion_Unique_Ref");
        const std::string& reasonRef = r.Text("Reason_Unique_Ref");
        if (Logging())
            Log({"Completion_Codes", "Record", "Completion_Unique_Ref:" + groupRef, "Reason_Unique_Ref:" + reasonRef});
        TICDCompletionGroup* group = cfg->CompletionGroupList->FindObject(groupRef);
        TICDReasonCodeDetails* reason = cfg->CompletionReasonCodeList->FindReasonCode(reasonRef);
        // A link with only one end known is skipped, and the remaining rows are still read.
        if (group == nullptr || reason == nullptr) return;
        auto link = std::make_unique<TICDCompletionGroupCode>();
        link->Reason_Unique_Ref = reasonRef;
        link->Completion_Unique_Ref = groupRef;
        link->Group = group;
        link->ReasonCode = reason;
        // Kept because link is empty after the move below, while the reason code's list still
        // needs the address.
        TICDCompletionGroupCode* raw = link.get();
        // Into the group first: a link it replaces leaves the reason code's
        // list as it is freed, before the new one is listed there.
        group->Codes.AddOrReplaceObject(raw->Reason_Unique_Ref.str(), std::move(link));
        // The group owns the link through its unique_ptr, and the reason code lists the bare
        // pointer. The keys cross over: the group finds a link by reason code, the reason code
        // finds it by group.
        reason->CompletionGroups.AddOrReplaceObject(raw->Completion_Unique_Ref.str(), raw);
    });
}

// Works in two steps: the rows are read into a map by owner, then the map is handed out. QueueList
// and AgentList must be filled already, as only owners found there receive filters.
void TICDConfigurationLoad::FetchQueueFilters(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    // Filters that no queue or agent takes stay in this map and are freed with it when the method
    // returns.
    TRowsByOwner<TICDQueueFilter> rows;
    ReadQueueFilters(c, rows, failed);
    PlaceQueueFilters(cfg, rows);
}

// Touches only the map and not the configuration, so nothing is visible to users of the lists
// until PlaceQueueFilters runs.
void TICDConfigurationLoad::ReadQueueFilters(TSQLDatabaseConnectionItem* c, TRowsByOwner<TICDQueueFilter>& rows,
                                             uint8_t& failed)
{
    RunTableLoader(c, failed, "select * from Queue_Filters", "Queue_Filters", [&](const TConfigRow& r) {
        auto f = std::make_unique<TICDQueueFilter>();
        TICDQueueFiltersUpdates::Binding().Load(r, *f);
        // This column carries the owner's key for both kinds of owner: PlaceQueueFilters looks the
        // same map up by Queue_Unique_Ref for queues and by Agent_Unique_Ref for agents.
        const std::string owner = f->Queue_Unique_Ref.str();
        rows[owner].push_back(std::move(f));
    });
}

// FilterList becomes the owner of every filter placed, while queues and agents hold bare pointers
// into it. The filters must therefore stay in FilterList for as long as a queue or agent refers to
// them.
void TICDConfigurationLoad::PlaceQueueFilters(TICDStaticDetails* cfg, TRowsByOwner<TICDQueueFilter>& rows)
{
    TICDQueueList& queues = *cfg->QueueList;
    for (int i = 0; i < queues.Count(); ++i) {
        TICDQueueDetails* q = queues.Items(i);
        auto* own = RowsOf(rows, q->Queue_Unique_Ref.str());
        if (own == nullptr) continue;
        for (auto& f : *own) {
            // For a queue with rows of types X, QUEM, Y, QUEM, Filters ends up as X, Y, the second
            // row becomes QUEMFilter and the fourth stays in the map.
            if (f->Filter_Type != "QUEM") {
                // The pointer is taken before the next line moves the filter away. The other
                // branches keep the same order.
                q->Filters.push_back(f.get());
                cfg->FilterList->AddFilter(std::move(f));
            } else if (q->QUEMFilter == nullptr) {
                q->QUEMFilter = f.get();
                cfg->FilterList->AddFilter(std::move(f));
            }  // a second "QUEM" filter is dropped
        }
    }
    TICDAgentList& agents = *cfg->AgentList;
    for (int i = 0; i < agents.Count(); ++i) {
        TICDAgentDetails* a = agents.Items(i);
        auto* own = RowsOf(rows, a->Agent_Unique_Ref.str());
        if (own == nullptr) continue;
        for (auto& f : *own) {
            // Agents have two single slots and no general list. The first row of each type wins,
            // so AGTL, AGTM, AGTL fills AGTLFilter from the first row and AGTMFilter from the
            // second.
            if (f->Filter_Type == "AGTM" && a->AGTMFilter == nullptr) {
                a->AGTMFilter = f.get();
                cfg->FilterList->AddFilter(std::move(f));
            } else if (f->Filter_Type == "AGTL" && a->AGTLFilter == nullptr) {
                a->AGTLFilter = f.get();
                cfg->FilterList->AddFilter(std::move(f));
            }  // any other type, or a second AGTM/AGTL, is dropped
        }
    }
}

// Must follow FetchQueueFilters, since items are attached through the filters that queues and
// agents hold, and needs ResourceGroupList filled to resolve the groups.
void TICDConfigurationLoad::FetchQueueFilterItems(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                  uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    TRowsByOwner<TICDQueueFilterItem> rows;
    ReadQueueFilterItems(c, rows, failed);
    PlaceQueueFilterItems(cfg, rows);
}

void TICDConfigurationLoad::ReadQueueFilterItems(TSQLDatabaseConnectionItem* c,
                                                 TRowsByOwner<TICDQueueFilterItem>& rows, uint8_t& failed)
{
    RunTableLoader(c, failed, "select * from Queue_Filter_Items", "Queue_Filter_Items", [&](const TConfigRow& r) {
        auto item = std::make_unique<TICDQueueFilterItem>();
        TICDQueueFilterItemsUpdates::Binding().Load(r, *item);
        const std::string owner = item->Filter_Unique_Ref.str();
        rows[owner].push_back(std::move(item));
    });
}

// Reaches the filters through their owners and not through FilterList, because the owner's slot
// decides whether an item keeps its data content. Items whose filter was dropped are never asked
// for and are freed with the map.
void TICDConfigurationLoad::PlaceQueueFilterItems(TICDStaticDetails* cfg, TRowsByOwner<TICDQueueFilterItem>& rows)
{
    const auto load = [&](TICDQueueFilter* filter, bool readDataContent) {
        // The QUEM, AGTM and AGTL slots are null for owners without such a filter.
        if (filter == nullptr) return;
        auto* own = RowsOf(rows, filter->Filter_Unique_Ref.str());
        if (own == nullptr) return;
        for (auto& item : *own) {
            item->Filter = filter;
            if (!readDataContent) item->Data_Content = "";
            TResourceGroup* group = cfg->ResourceGroupList->FindObject(item->Resource_Group_Unique.str());
            // The group's member list holds its devices only; the item
            // refers to its group.
            if (group != nullptr) {
                item->ResourceGroup = group;
            } else {
                // A key that matches no group is cleared, so that after loading an item has either
                // a key with its group set or an empty key.
                item->Resource_Group_Unique = "";
            }
            // As with filters, the filter lists the bare pointer and FilterItemList takes
            // ownership.
            filter->Items.push_back(item.get());
            cfg->FilterItemList->AddFilterItem(std::move(item));
        }
    };
    TICDQueueList& queues = *cfg->QueueList;
    for (int i = 0; i < queues.Count(); ++i) {
        TICDQueueDetails* q = queues.Items(i);
        for (TICDQueueFilter* f : q->Filters) load(f, true);
        // QUEMFilter is never part of Filters, so its items need a call of their own.
        load(q->QUEMFilter, true);
    }
    TICDAgentList& agents = *cfg->AgentList;
    for (int i = 0; i < agents.Count(); ++i) {
        TICDAgentDetails* a = agents.Items(i);
        load(a->AGTMFilter, true);
        load(a->AGTLFilter, false);  // the items of an AGTL filter carry no data content
    }
}

// Needs the queues loaded first. Each message goes to its queue as the row is read, so no map by
// owner is built.
void TICDConfigurationLoad::FetchQueueMessages(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Queue_Messages", "Queue_Messages", [&](const TConfigRow& r) {
        TICDQueueDetails* q = cfg->QueueList->FindQueue(r.Text("Queue_Unique_Ref"));
        // Tested before anything is allocated: a message of an unknown queue is passed over.
        if (q == nullptr) return;
        auto m = std::make_unique<TICDQueueMessageDetails>();
        TICDQueueMessagesUpdates::Binding().Load(r, *m);
        q->Messages.AddPointer(std::move(m));
    });
}

// Loads the business hours headers and files each under its queue and in the configuration-wide
// BreakHoursList. FetchOutOfHoursDetails later walks that list to attach the items.
void TICDConfigurationLoad::FetchOutOfHours(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    // A header's queue is set when it is handed to its queue.
    TRowsByOwner<TICDBHBreak> rows;
    RunTableLoader(c, failed, "select * from Out_Of_Hours", "Out_Of_Hours", [&](const TConfigRow& r) {
        auto b = std::make_unique<TICDBHBreak>(nullptr);
        TICDBHHeaderUpdates::Binding().Load(r, *b);
        const std::string owner = b->Queue_Unique_Ref.str();
        rows[owner].push_back(std::move(b));
    });

    TICDQueueList& queues = *cfg->QueueList;
    for (int i = 0; i < queues.Count(); ++i) {
        TICDQueueDetails* q = queues.Items(i);
        auto* own = RowsOf(rows, q->Queue_Unique_Ref.str());
        if (own == nullptr) continue;
        for (auto& b : *own) {
            // Logged while handing out, so headers whose queue is unknown leave no record in the
            // log.
            if (Logging())
                Log({"Out_Of_Hours", "Record", "BH_Unique_Ref:" + b->BH_Unique_Ref.str(),
                     "Queue_Unique_Ref:" + b->Queue_Unique_Ref.str(), "OutOfHoursType:" + b->Type.str(),
                     "Day_Type:" + std::to_string(b->Day_Type), "Day_Desc:" + b->Day_Desc.str(),
                     "Date_Time:" + LogDateTime(b->Date_Time)});
            b->Queue = q;
            TICDBHBreak* raw = b.get();
            // The queue's list takes ownership. BreakHoursList below gets the bare pointer under
            // the same key, which is why raw is taken before the move.
            q->BreakHours.AddObject(raw->BH_Unique_Ref.str(), std::move(b));
            cfg->BreakHoursList->AddObject(raw->BH_Unique_Ref.str(), raw);
        }
    }
}

// Must run after FetchOutOfHours, whose BreakHoursList supplies the headers.
void TICDConfigurationLoad::FetchOutOfHoursDetails(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                   uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    // Without headers no item could be attached, so the query is saved and the call counts as a
    // success.
    if (cfg->BreakHoursList->Count() == 0) {
        failed = 0;
        return;
    }
    // An item's header is set when it is handed to its header.
    TRowsByOwner<TICDBHBreakItem> rows;
    // Rows keep their result order within each header's vector, so this sort puts every header's
    // items in BHI_Unique_Ref order although rows of different headers are mixed.
    RunTableLoader(c, failed, "Select * from Out_Of_Hours_Details order by BHI_Unique_Ref", "Out_Of_Hours_Details",
                   [&](const TConfigRow& r) {
                       auto item = std::make_unique<TICDBHBreakItem>(nullptr, cfg->ReasonCodeList.get());
                       TICDBHItemUpdates::Binding().Load(r, *item);
                       const std::string owner = item->BH_Unique_Ref.str();
                       rows[owner].push_back(std::move(item));
                   });

    auto& headers = *cfg->BreakHoursList;
    for (int h = 0; h < headers.Count(); ++h) {
        TICDBHBreak* header = headers.Items(h);
        auto* own = RowsOf(rows, header->BH_Unique_Ref.str());
        if (own == nullptr) continue;
        for (auto& item : *own) {
            if (Logging())
                Log({"Out_Of_Hours_Details", "Record", "BH_Unique_Ref:" + item->BH_Unique_Ref.str(),
                     "BHI_Unique_Ref:" + item->BHI_Unique_Ref.str(),
                     "Reason_Unique_Ref:" + item->Reason_Unique_Ref.str(),
                     "Break_Date:" + LogDateTime(item->Break_Date), "From_Time:" + LogDateTime(item->From_Time),
                     "To_Time:" + LogDateTime(item->To_Time), "DestinationType:" + item->Destination_Type.str(),
                     "Destination:" + item->Destination.str()});
            item->Break = header;
            TICDBHBreakItem* raw = item.get();
            // The header owns its items, and BreakHoursItemList refers to the same objects by bare
            // pointer.
            header->Items.AddObject(raw->BHI_Unique_Ref.str(), std::move(item));
            cfg->BreakHoursItemList->AddObject(raw->BHI_Unique_Ref.str(), raw);
        }
    }
}

// Needs the queues loaded. Each queue owns its overflows and keeps them in the order the rows
// arrive, without a check for duplicates.
void TICDConfigurationLoad::FetchQueueOverflowDetails(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                      uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Queue_Overflow_Details", "Queue_Overflow_Details",
                   [&](const TConfigRow& r) {
                       TICDQueueDetails* q = cfg->QueueList->FindQueue(r.Text("Queue_Unique_Ref"));
                       if (q == nullptr) return;
                       auto o = std::make_unique<TICDQueueOverflow>();
                       TICDQueueOverflowUpdates::Binding().Load(r, *o);
                       // Logged after Load because Overflow_Data is taken from the filled record,
                       // while the other values come straight from the row.
                       if (Logging())
                           Log({"Queue_Overflow_Details", "Record", "Queue_Unique_Ref:" + r.Text("Queue_Unique_Ref"),
                                "Overflow_Type:" + r.Text("Overflow_Type"), "Queue_Index:" + r.Text("Queue_Code_Idx"),
                                "Overflow_Destination_Type:" + r.Text("Overflow_Destination_Type"),
                                "Overflow_Destination:" + r.Text("Overflow_Destination"),
                                "Overflow_Data:" + std::to_string(o->Overflow_Data)});
                       q->Overflows.push_back(std::move(o));
                   });
}

}  // namespace server
