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
#include "Server/Source/model/RoutingTableStatements.h"
#include "common/SQLText.h"

namespace server {

using common::TSQLDatabaseConnectionItem;

namespace {

// Rows of one table, kept by the key of the record they belong to, in
// result-set order.
template <class TRow>
using TRowsByOwner = std::unordered_map<std::string, std::vector<TRow>>;

template <class TRow>
const std::vector<TRow>* RowsOf(const TRowsByOwner<TRow>& rows, const std::string& key)
{
    const auto it = rows.find(key);
    return it == rows.end() ? nullptr : &it->second;
}

struct TFilterRow {
    std::string Filter_Unique_Ref;
    int32_t Filter_Seq = 0;
    std::string Filter_Type;
    std::string Filter_Desc;
    std::string Queue_Unique_Ref;
    std::string Filter_Process_Type;
};

std::unique_ptr<TICDQueueFilter> MakeFilter(const TFilterRow& row)
{
    auto f = std::make_unique<TICDQueueFilter>();
    f->Filter_Unique_Ref = row.Filter_Unique_Ref;
    f->Filter_Seq = row.Filter_Seq;
    f->Filter_Type = row.Filter_Type;
    f->Filter_Desc = row.Filter_Desc;
    f->Queue_Unique_Ref = row.Queue_Unique_Ref;
    f->Filter_Process_Type = row.Filter_Process_Type;
    return f;
}

struct TFilterItemRow {
    std::string Filter_Unique_Ref;
    int32_t Item_Seq = 0;
    std::string Filter_Data;
    std::string Route_Tag;
    int32_t Filter_Priority = 0;
    std::string Filter_Item_Unique_Ref;
    std::string Data_Content;
    std::string Salutation;
    std::string Resource_Group_Unique;
};

struct TBHItemRow {
    std::string BH_Unique_Ref;
    std::string BHI_Unique_Ref;
    std::string Reason_Unique_Ref;
    common::TDateTime Break_Date{};
    common::TDateTime From_Time{};
    common::TDateTime To_Time{};
    std::string Destination_Type;
    std::string Destination;
};

struct TBHRow {
    std::string BH_Unique_Ref;
    std::string Queue_Unique_Ref;
    std::string Type;
    int32_t Day_Type = 0;
    std::string Day_Desc;
    common::TDateTime Date_Time{};
};

}  // namespace

void TICDConfigurationLoad::FetchReasonCodes(TSQLDatabaseConnectionItem* c, TICDReasonCodeList* target,
                                             uint8_t& failed, std::string_view reasonType)
{
    failed = 1;
    if (target == nullptr) return;
    std::string sql = "select * from Reason_Codes";
    if (!reasonType.empty()) sql += " where Reason_Type = " + common::SQLQuoted(reasonType);
    RunTableLoader(c, failed, sql, "Reason_Codes", [&](const TConfigRow& r) {
        auto code = std::make_unique<TICDReasonCodeDetails>();
        TICDReasonCodesUpdates::Binding().Load(r, *code);
        target->AddReasonCode(std::move(code));
    });
}

void TICDConfigurationLoad::FetchCompletionGroups(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                  uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Completion_Groups", "Completion_Groups", [&](const TConfigRow& r) {
        if (Logging()) Log({"Completion_Groups", "Record", "Completion_Unique_Ref:" + r.Text("Completion_Unique_Ref")});
        auto g = std::make_unique<TICDCompletionGroup>();
        g->Completion_Unique_Ref = r.Text("Completion_Unique_Ref");
        g->Completion_Name = r.Text("Completion_Name");
        g->Completion_Description = r.Text("Completion_Description");
        g->Completion_Multi_Selection = r.Text("Completion_Multi_Selection");
        const std::string key = g->Completion_Unique_Ref;
        cfg->CompletionGroupList->AddOrReplaceObject(key, std::move(g));
    });
}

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
        if (group == nullptr || reason == nullptr) return;
        auto link = std::make_unique<TICDCompletionGroupCode>();
        link->Reason_Unique_Ref = reasonRef;
        link->Completion_Unique_Ref = groupRef;
        link->Group = group;
        link->ReasonCode = reason;
        TICDCompletionGroupCode* raw = link.get();
        // Into the group first: a link it replaces leaves the reason code's
        // list as it is freed, before the new one is listed there.
        group->Codes.AddOrReplaceObject(raw->Reason_Unique_Ref.str(), std::move(link));
        reason->CompletionGroups.AddOrReplaceObject(raw->Completion_Unique_Ref.str(), raw);
    });
}

void TICDConfigurationLoad::FetchQueueFilters(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    TRowsByOwner<TFilterRow> rows;
    RunTableLoader(c, failed, "select * from Queue_Filters", "Queue_Filters", [&](const TConfigRow& r) {
        TFilterRow f;
        f.Filter_Unique_Ref = r.Text("Filter_Unique_Ref");
        f.Filter_Seq = r.Int("Filter_Seq");
        f.Filter_Type = r.Text("Filter_Type");
        f.Filter_Desc = r.Text("Filter_Desc");
        f.Queue_Unique_Ref = r.Text("Queue_Unique_Ref");
        f.Filter_Process_Type = r.Text("Filter_Process_Type");
        rows[f.Queue_Unique_Ref].push_back(std::move(f));
    });

    TICDQueueList& queues = *cfg->QueueList;
    for (int i = 0; i < queues.Count(); ++i) {
        TICDQueueDetails* q = queues.Items(i);
        const auto* own = RowsOf(rows, q->Queue_Unique_Ref.str());
        if (own == nullptr) continue;
        for (const TFilterRow& row : *own) {
            auto f = MakeFilter(row);
            if (f->Filter_Type != "QUEM") {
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
        const auto* own = RowsOf(rows, a->Agent_Unique_Ref.str());
        if (own == nullptr) continue;
        for (const TFilterRow& row : *own) {
            auto f = MakeFilter(row);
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

void TICDConfigurationLoad::FetchQueueFilterItems(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                  uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    TRowsByOwner<TFilterItemRow> rows;
    RunTableLoader(c, failed, "select * from Queue_Filter_Items", "Queue_Filter_Items", [&](const TConfigRow& r) {
        TFilterItemRow i;
        i.Filter_Unique_Ref = r.Text("Filter_Unique_Ref");
        i.Item_Seq = r.Int("Item_Seq");
        i.Filter_Data = r.Text("Filter_Data");
        i.Route_Tag = r.Text("Route_Tag");
        i.Filter_Priority = r.Int("Filter_Priority");
        i.Filter_Item_Unique_Ref = r.Text("Filter_Item_Unique_Ref");
        i.Data_Content = r.Text("Data_Content");
        i.Salutation = r.Text("Salutation");
        i.Resource_Group_Unique = r.Text("Resource_Group_Unique");
        rows[i.Filter_Unique_Ref].push_back(std::move(i));
    });

    const auto load = [&](TICDQueueFilter* filter, bool readDataContent) {
        if (filter == nullptr) return;
        const auto* own = RowsOf(rows, filter->Filter_Unique_Ref.str());
        if (own == nullptr) return;
        for (const TFilterItemRow& row : *own) {
            auto item = std::make_unique<TICDQueueFilterItem>();
            item->Filter = filter;
            item->Filter_Unique_Ref = row.Filter_Unique_Ref;
            item->Item_Seq = row.Item_Seq;
            item->Filter_Data = row.Filter_Data;
            item->Route_Tag = row.Route_Tag;
            item->Filter_Priority = row.Filter_Priority;
            item->Filter_Item_Unique_Ref = row.Filter_Item_Unique_Ref;
            if (readDataContent) item->Data_Content = row.Data_Content;
            item->Salutation = row.Salutation;
            item->Resource_Group_Unique = row.Resource_Group_Unique;
            TResourceGroup* group = cfg->ResourceGroupList->FindObject(row.Resource_Group_Unique);
            // The group's member list holds its devices only; the item
            // refers to its group.
            if (group != nullptr) {
                item->ResourceGroup = group;
            } else {
                item->Resource_Group_Unique = "";
            }
            filter->Items.push_back(item.get());
            cfg->FilterItemList->AddFilterItem(std::move(item));
        }
    };
    TICDQueueList& queues = *cfg->QueueList;
    for (int i = 0; i < queues.Count(); ++i) {
        TICDQueueDetails* q = queues.Items(i);
        for (TICDQueueFilter* f : q->Filters) load(f, true);
        load(q->QUEMFilter, true);
    }
    TICDAgentList& agents = *cfg->AgentList;
    for (int i = 0; i < agents.Count(); ++i) {
        TICDAgentDetails* a = agents.Items(i);
        load(a->AGTMFilter, true);
        load(a->AGTLFilter, false);  // the items of an AGTL filter carry no data content
    }
}

void TICDConfigurationLoad::FetchQueueMessages(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    RunTableLoader(c, failed, "select * from Queue_Messages", "Queue_Messages", [&](const TConfigRow& r) {
        TICDQueueDetails* q = cfg->QueueList->FindQueue(r.Text("Queue_Unique_Ref"));
        if (q == nullptr) return;
        auto m = std::make_unique<TICDQueueMessageDetails>();
        m->Queue_Unique_Ref = r.Text("Queue_Unique_Ref");
        m->Message_Unique_Ref = r.Text("Message_Unique_Ref");
        m->Message_Type = r.Text("Message_Type");
        m->Message_Description = r.Text("Message_Description");
        m->Play_Interval = r.Int("Play_Interval");
        q->Messages.AddPointer(std::move(m));
    });
}

void TICDConfigurationLoad::FetchOutOfHours(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    TRowsByOwner<TBHRow> rows;
    RunTableLoader(c, failed, "select * from Out_Of_Hours", "Out_Of_Hours", [&](const TConfigRow& r) {
        TBHRow b;
        b.BH_Unique_Ref = r.Text("BH_Unique_Ref");
        b.Queue_Unique_Ref = r.Text("Queue_Unique_Ref");
        b.Type = r.Text("Type");
        b.Day_Type = r.Int("Day_Type");
        b.Day_Desc = r.Text("Day_Desc");
        b.Date_Time = r.Date("Date_Time");
        rows[b.Queue_Unique_Ref].push_back(std::move(b));
    });

    TICDQueueList& queues = *cfg->QueueList;
    for (int i = 0; i < queues.Count(); ++i) {
        TICDQueueDetails* q = queues.Items(i);
        const auto* own = RowsOf(rows, q->Queue_Unique_Ref.str());
        if (own == nullptr) continue;
        for (const TBHRow& row : *own) {
            if (Logging())
                Log({"Out_Of_Hours", "Record", "BH_Unique_Ref:" + row.BH_Unique_Ref,
                     "Queue_Unique_Ref:" + row.Queue_Unique_Ref, "OutOfHoursType:" + row.Type,
                     "Day_Type:" + std::to_string(row.Day_Type), "Day_Desc:" + row.Day_Desc,
                     "Date_Time:" + LogDateTime(row.Date_Time)});
            auto b = std::make_unique<TICDBHBreak>(q);
            b->BH_Unique_Ref = row.BH_Unique_Ref;
            b->Queue_Unique_Ref = row.Queue_Unique_Ref;
            b->Type = row.Type;
            b->Day_Type = row.Day_Type;
            b->Day_Desc = row.Day_Desc;
            b->Date_Time = row.Date_Time;
            TICDBHBreak* raw = b.get();
            q->BreakHours.AddObject(raw->BH_Unique_Ref.str(), std::move(b));
            cfg->BreakHoursList->AddObject(raw->BH_Unique_Ref.str(), raw);
        }
    }
}

void TICDConfigurationLoad::FetchOutOfHoursDetails(TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                                   uint8_t& failed)
{
    failed = 1;
    if (cfg == nullptr) return;
    if (cfg->BreakHoursList->Count() == 0) {
        failed = 0;
        return;
    }
    TRowsByOwner<TBHItemRow> rows;
    RunTableLoader(c, failed, "Select * from Out_Of_Hours_Details order by BHI_Unique_Ref", "Out_Of_Hours_Details",
                   [&](const TConfigRow& r) {
                       TBHItemRow i;
                       i.BH_Unique_Ref = r.Text("BH_Unique_Ref");
                       i.BHI_Unique_Ref = r.Text("BHI_Unique_Ref");
                       i.Reason_Unique_Ref = r.Text("Reason_Unique_Ref");
                       i.Break_Date = r.Date("Break_Date");
                       i.From_Time = r.Date("From_Time");
                       i.To_Time = r.Date("To_Time");
                       i.Destination_Type = r.Text("Destination_Type");
                       i.Destination = r.Text("Destination");
                       rows[i.BH_Unique_Ref].push_back(std::move(i));
                   });

    auto& headers = *cfg->BreakHoursList;
    for (int h = 0; h < headers.Count(); ++h) {
        TICDBHBreak* header = headers.Items(h);
        const auto* own = RowsOf(rows, header->BH_Unique_Ref.str());
        if (own == nullptr) continue;
        for (const TBHItemRow& row : *own) {
            if (Logging())
                Log({"Out_Of_Hours_Details", "Record", "BH_Unique_Ref:" + row.BH_Unique_Ref,
                     "BHI_Unique_Ref:" + row.BHI_Unique_Ref, "Reason_Unique_Ref:" + row.Reason_Unique_Ref,
                     "Break_Date:" + LogDateTime(row.Break_Date), "From_Time:" + LogDateTime(row.From_Time),
                     "To_Time:" + LogDateTime(row.To_Time), "DestinationType:" + row.Destination_Type,
                     "Destination:" + row.Destination});
            auto item = std::make_unique<TICDBHBreakItem>(header, cfg->ReasonCodeList.get());
            item->BH_Unique_Ref = row.BH_Unique_Ref;
            item->BHI_Unique_Ref = row.BHI_Unique_Ref;
            item->Reason_Unique_Ref = row.Reason_Unique_Ref;
            item->Break_Date = row.Break_Date;
            item->From_Time = row.From_Time;
            item->To_Time = row.To_Time;
            item->Destination_Type = row.Destination_Type;
            item->Destination = row.Destination;
            TICDBHBreakItem* raw = item.get();
            header->Items.AddObject(raw->BHI_Unique_Ref.str(), std::move(item));
            cfg->BreakHoursItemList->AddObject(raw->BHI_Unique_Ref.str(), raw);
        }
    }
}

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
