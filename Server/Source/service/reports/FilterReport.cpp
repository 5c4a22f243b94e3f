// The call filter report: the call filter groups or the data filter groups
// of the routing engine. The filters' queues are read under the routing
// lock, the groups under their own lock inside it; the lines are sent once
// both are released.
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDataFilterGroups.h"
#include "Server/Source/routing/TFilterGroupList.h"
#include "Server/Source/routing/TFilterItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/RouterReports.h"

namespace server {
namespace {

// Takes a reference, so callers test the filter's queue pointer first and write "Nil" themselves
// when there is none.
std::string QueueText(const TBaseQueue& q) { return Quoted(q.QueueRef) + " [" + q.QueueName + "]"; }

// Shared by the group and single layouts, which add their own indent. Both call it only when the
// filter has a configuration item.
std::string ItemText(const TICDQueueFilterItem& i)
{
    return "Unique: " + Quoted(i.Filter_Item_Unique_Ref) + ", Tag: " + Quoted(i.Route_Tag) +
           ", Priority: " + std::to_string(i.Filter_Priority);
}

// One row of the call filter report. Group decides whether Type is looked up as a list of filters
// or as a single filter.
struct TMember {
    const char* Title;
    bool Group;
    uint8_t Type;
};

// The row order is the order of the report, and a type without a row is not shown. Group has to
// match how TICDFilterGroups keeps that type, since it selects between List and Single.
constexpr TMember kCallMembers[] = {
    {"Default Voice Location", false, cftVoiceLocation},
    {"Agent DDI Filters", true, cftAgentDDI},
    {"Queue DDI Filters", true, cftQueueDDI},
    {"Internal Diverted", false, cftInternalDiverted},
    {"External Diverted", false, cftExternalDiverted},
    {"Diverted Exact Match Filters", true, cftDivertedExact},
    {"Diverted Like Match Filters", true, cftDivertedLike},
    {"Diverted Default", false, cftDiverted},
    {"CLI Exact Match Filters", true, cftCLIExact},
    {"CLI Like Match Filters", true, cftCLILike},
    {"Trunk Match Filters", true, cftTrunk},
    {"DDI Exact Match Filters", true, cftDDIExact},
    {"DDI Like Match Filters", true, cftDDILike},
    {"Internal", false, cftInternal},
    {"External", false, cftExternal},
    {"Default", false, cftDefault},
};

}  // namespace

// A null list is reported like an empty one: the title with "(0)" and "None." between the braces.
// The caller holds the locks that keep the filters and their queues in place.
void SendFilterGroup(TReportLines& Lines, const std::string& Title, const TFilterGroupList* List)
{
    const int count = List ? List->Count() : 0;
    Lines.push_back(Title + " (" + std::to_string(count) + ")");
    Lines.push_back("{");
    if (count == 0) Lines.push_back("  None.");
    for (int i = 0; i < count; ++i) {
        const TFilterItem& f = Entry(List->Items(i));
        Lines.push_back("  Index: " + std::to_string(i) + ", Queue: " + (f.Queue ? QueueText(*f.Queue) : "Nil") +
                        ", Data: " + Quoted(f.Value));
        // A filter without a configuration item shows just its index, queue and data.
        if (f.ConfigItem) Lines.push_back("  - " + ItemText(*f.ConfigItem));
        Lines.push_back("  }");
    }
    Lines.push_back("}");
}

// Keeps two cases apart: no filter at all gives "None.", while a filter that has no queue gives
// "Queue: Nil".
void SendSingleFilter(TReportLines& Lines, const std::string& Title, const TFilterItem* Filter)
{
    Lines.push_back(Title + " Filter");
    Lines.push_back("{");
    if (Filter == nullptr) {
        Lines.push_back("  None.");
    } else {
        Lines.push_back(Filter->Queue ? "  Queue: " + QueueText(*Filter->Queue) : std::string("  Queue: Nil"));
        if (Filter->ConfigItem) Lines.push_back("    " + ItemText(*Filter->ConfigItem));
    }
    Lines.push_back("}");
}

void SendCallFilters(TICDFilterGroups& Groups, TReportLines& Lines)
{
    Lines.insert(Lines.end(), {" ", "Call Filter Information ..................", " "});
    // Nests inside the routing lock taken by FilterReport and is held over all rows, so the whole
    // table shows one state of the groups.
    TLockHold<TICDFilterGroups> hold(Groups);
    for (const TMember& m : kCallMembers) {
        if (m.Group) SendFilterGroup(Lines, m.Title, Groups.List(m.Type));
        else SendSingleFilter(Lines, m.Title, Groups.Single(m.Type));
        Lines.push_back(" ");
    }
}

// The data filters have three fixed sections, so they are written out here without a table. The
// two lists are passed by address and are never null; an empty one still prints "None."
void SendDataFilters(TDataFilterGroups& Groups, TReportLines& Lines)
{
    Lines.insert(Lines.end(), {" ", "Data Filter Information ..................", " "});
    TLockHold<TDataFilterGroups> hold(Groups);
    SendFilterGroup(Lines, "Route Tag Exact Match Filters", &Groups.RouteTags());
    Lines.push_back(" ");
    SendFilterGroup(Lines, "Label Exact Match Filters", &Groups.Labels());
    Lines.push_back(" ");
    SendSingleFilter(Lines, "Default", Groups.Default());
    Lines.push_back(" ");
}

// Sub-code 45 gives the call filters and 46 the data filters. For a null server nothing is built
// here.
void TMainServiceObject::FilterReport(TServiceEventItem& Event)
{
    TReportGateLock gate;
    const int32_t sub = Event.SubKind;
    IMainServiceThread* server = EnterSubCodeReport(Event, gate, sub == 45 || sub == 46);
    if (server == nullptr) return;
    // A failure ends the section where it happened; the lines formed before
    // it are sent.
    SendBuiltLines(Event, [&](TReportLines& lines) {
        // Looked up inside the builder so that a missing router ends the build by exception,
        // before any lock is taken or line added.
        TICDEnvironment* router = server->Router();
        if (router == nullptr) throw std::runtime_error("The router is not there");
        // Taken before the groups' own lock, which the section functions add inside it. It also
        // covers the queues that the filters point to.
        TRoutingLockHolder routing(*server);
        // The check on entry lets only 45 and 46 through, so the else branch means 46.
        if (sub == 45) SendCallFilters(router->FilterGroups(), lines);
        else SendDataFilters(router->DataFilterGroups(), lines);
    });
}

}  // namespace server
