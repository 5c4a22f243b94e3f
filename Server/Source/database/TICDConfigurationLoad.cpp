/*
 * Runs the start-up load of the configuration and holds the small helpers its table loaders share.
 * FetchStaticConfiguration starts four reads ahead of time, then walks a fixed table of steps,
 * each filling part of one TICDStaticDetails and answering through a failure flag. A step whose
 * read went ahead collects and places those rows, or else reads on the main connection. Failures
 * are reported per table and do not stop the walk. The helpers read columns by name with a
 * remembered position, write log lines, and keep exceptions from event handlers away from the
 * loaders.
 */
#include "Server/Source/database/TICDConfigurationLoad.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/database/TConfigurationReadAhead.h"
#include "common/SQLText.h"

namespace server {

// Looks in three places: the position after the last hit, then the names already met, then the
// query itself. With columns A, B, C read on each row, row one fills seen_ and leaves next_ at 3;
// on row two A is found by the scan at position 0, which sets next_ to 1, and B and C then match
// at once. Columns skipped or asked twice only cost a scan. The stored positions belong to one
// result set, so a TConfigRow must not be reused for another select.
const common::TSQLField& TConfigRow::Field(std::string_view column) const
{
    if (next_ < seen_.size() && seen_[next_].Name == column) return query_.Fields(seen_[next_++].Index);
    for (size_t i = 0; i < seen_.size(); ++i) {
        if (seen_[i].Name == column) {
            next_ = i + 1;
            return query_.Fields(seen_[i].Index);
        }
    }
    // A throw here leaves seen_ and next_ as they were.
    const common::TSQLField& field = query_.FieldByName(column);  // throws for a missing column
    // Finds the position by comparing addresses, so it relies on FieldByName returning a reference
    // to the very object that Fields gives for some index; a copy would never match.
    int index = 0;
    while (&query_.Fields(index) != &field) ++index;
    // The name is copied because the view need not outlive this call, while seen_ lasts for the
    // whole walk.
    seen_.push_back({std::string(column), index});
    next_ = seen_.size();
    return field;
}

using common::TSQLDatabaseConnectionItem;

// Returns before the quoted text is built when no handler is set, so an unlogged load pays nothing
// for formatting here.
void TICDConfigurationLoad::Log(std::initializer_list<std::string_view> fields) const
{
    if (!OnDebugEvent) return;
    try {
        OnDebugEvent(common::QuotedFields(fields));
    } catch (...) {
        // A log sink that fails must not end the load.
    }
}

// Handler exceptions are swallowed, so a caller already dealing with a database error does not get
// a second one.
void TICDConfigurationLoad::ReportConnectionError(common::TDBErrorGroup group) const
{
    if (!OnConnectionErrorGroup) return;
    try {
        OnConnectionErrorGroup(kConfigurationDatabaseType, group);
    } catch (...) {
    }
}

// RunTableLoader calls this from its catch blocks, where its lock on the connection is still held.
// With a null `e` (something thrown that is not a std::exception) nothing is logged, the query is
// still closed, and the group stays dbegNoError.
common::TDBErrorGroup TICDConfigurationLoad::EndAfterException(TSQLDatabaseConnectionItem* c, const std::exception* e,
                                                              const std::string& context)
{
    common::TDBErrorGroup group = common::dbegNoError;
    try {
        if (e != nullptr) c->HandleSQLException(*e, context, group);
        c->Query.Close();
    } catch (...) {
    }
    return group;
}

// Minutes are written nn because mm is already the month: 5 March 2024, 14:07:09 gives "05/03/2024
// 14:07:09".
std::string TICDConfigurationLoad::LogDateTime(common::TDateTime dt)
{
    return common::FormatDateTime("dd/mm/yyyy hh:nn:ss", dt);
}

// The calling thread does all the placing into `configuration`; the reads ahead fill only the
// local containers below.
int32_t TICDConfigurationLoad::FetchStaticConfiguration(TICDStaticDetails* configuration)
{
    TSQLDatabaseConnectionItem* c = StaticConnection;
    if (configuration == nullptr || c == nullptr || !c->IsConnected()) return -11;
    TICDStaticDetails* cfg = configuration;
    // Reads that need nothing the steps before them build go ahead on
    // connections of their own while those steps run; each one's step waits
    // for it and places what it read. The queue filters and their items come
    // early in the load, the extension directory, the largest read, and the
    // mailbox addresses late: each pair has its own connection, so that the
    // directory's read starts at once.
    TRowsByOwner<TICDQueueFilter> filters;
    // The lambdas below keep references to these containers, so they are declared before the two
    // read-ahead objects and destroyed after them. Until a read's Finish has returned, its
    // container belongs to that read.
    TRowsByOwner<TICDQueueFilterItem> filterItems;
    std::vector<std::unique_ptr<TExtensionDirectoryNode>> entries;
    std::vector<std::string> addresses;
    // The position in this list is the number given to Finish: 0 for the filters, 1 for their
    // items. The lambdas must use the loader and connection they are handed, not `this` and `c`,
    // which the steps are using meanwhile.
    TConfigurationReadAhead filtersAhead(
        *this, *c,
        {[&filters](TICDConfigurationLoad& r, TSQLDatabaseConnectionItem* rc, uint8_t& failed) {
             r.ReadQueueFilters(rc, filters, failed);
         },
         [&filterItems](TICDConfigurationLoad& r, TSQLDatabaseConnectionItem* rc, uint8_t& failed) {
             r.ReadQueueFilterItems(rc, filterItems, failed);
         }});
    TConfigurationReadAhead directoryAhead(
        *this, *c,
        {[&entries](TICDConfigurationLoad& r, TSQLDatabaseConnectionItem* rc, uint8_t& failed) {
             r.ReadExtensionDirectory(rc, entries, failed);
         },
         [&addresses](TICDConfigurationLoad& r, TSQLDatabaseConnectionItem* rc, uint8_t& failed) {
             r.ReadMailboxAddresses(rc, addresses, failed);
         }});

    struct TStep {
        const char* Reported;
        std::function<void(uint8_t&)> Run;
    };
    // Captures by value because the returned TStep outlives this call; a reference to the `loader`
    // parameter would dangle.
    const auto step = [&](const char* reported, void (TICDConfigurationLoad::*loader)(
                                                    TSQLDatabaseConnectionItem*, TICDStaticDetails*, uint8_t&)) {
        return TStep{reported, [this, c, cfg, loader](uint8_t& failed) { (this->*loader)(c, cfg, failed); }};
    };
    // Order matters: records are linked to ones that earlier steps built, as contact statuses are
    // to directory entries. Reason_Codes appears twice, once for type "CCT" into the completion
    // list and once for every type into the general list, so one load can report that name twice.
    const TStep steps[] = {
        step("Community_Details", &TICDConfigurationLoad::FetchCommunityDetails),
        step("Community_Elements", &TICDConfigurationLoad::FetchCommunityElements),
        step("Community_Items", &TICDConfigurationLoad::FetchCommunityItems),
        step("Permission_Properties", &TICDConfigurationLoad::FetchPermissionProperties),
        step("Permission_Groups", &TICDConfigurationLoad::FetchPermissionGroups),
        step("Permission_Group_Items", &TICDConfigurationLoad::FetchPermissionGroupItems),
        step("Permission_Group_Instances", &TICDConfigurationLoad::FetchPermissionGroupInstances),
        step("Default_details", &TICDConfigurationLoad::FetchDefaultDetails),
        step("Resource_Access_Groups", &TICDConfigurationLoad::FetchResourceAccessGroups),
        step("Resource_Groups", &TICDConfigurationLoad::FetchResourceGroups),
        step("Main_Device_Group_List", &TICDConfigurationLoad::FetchMainDevices),
        step("Resource_Group_Allocations", &TICDConfigurationLoad::FetchResourceGroupAllocations),
        step("Environment_Properties", &TICDConfigurationLoad::FetchEnvironmentProperties),
        step("Queue_Details", &TICDConfigurationLoad::FetchQueueDetails),
        step("Skill_Details", &TICDConfigurationLoad::FetchSkillDetails),
        step("Agent_Details", &TICDConfigurationLoad::FetchAgentDetails),
        step("Agent_Options", &TICDConfigurationLoad::FetchAgentOptions),
        step("Agent_Forwarding", &TICDConfigurationLoad::FetchAgentForwarding),
        step("Agent_Skills", &TICDConfigurationLoad::FetchAgentSkills),
        step("Queue_Skills", &TICDConfigurationLoad::FetchQueueSkills),
        {"Reason_Codes",
         [this, c, cfg](uint8_t& failed) { FetchReasonCodes(c, cfg->CompletionReasonCodeList.get(), failed, "CCT"); }},
        step("Completion_Groups", &TICDConfigurationLoad::FetchCompletionGroups),
        step("Completion_Codes", &TICDConfigurationLoad::FetchCompletionCodes),
        step("Message_Groups", &TICDConfigurationLoad::FetchMessageGroups),
        step("Message_Group_Items", &TICDConfigurationLoad::FetchMessageGroupItems),
        {"Reason_Codes", [this, c, cfg](uint8_t& failed) { FetchReasonCodes(c, cfg->ReasonCodeList.get(), failed, ""); }},
        {"Queue_Filters",
         [this, c, cfg, &filtersAhead, &filters](uint8_t& failed) {
             // The placing half takes no failure flag, so on this path the flag reported is the
             // one Finish left. When Finish answers false, the step does the whole read on `c`.
             if (filtersAhead.Finish(0, failed))
                 PlaceQueueFilters(cfg, filters);
             else
                 FetchQueueFilters(c, cfg, failed);
         }},
        {"Queue_Filter_Items",
         [this, c, cfg, &filtersAhead, &filterItems](uint8_t& failed) {
             if (filtersAhead.Finish(1, failed))
                 PlaceQueueFilterItems(cfg, filterItems);
             else
                 FetchQueueFilterItems(c, cfg, failed);
         }},
        step("Queue_Messages", &TICDConfigurationLoad::FetchQueueMessages),
        step("Out_Of_Hours", &TICDConfigurationLoad::FetchOutOfHours),
        step("Out_Of_Hours_Details", &TICDConfigurationLoad::FetchOutOfHoursDetails),
        step("Page_Group", &TICDConfigurationLoad::FetchPageGroups),
        step("Ext_Source_Header", &TICDConfigurationLoad::FetchExtSourceHeaders),
        step("Ext_Source_Mapping", &TICDConfigurationLoad::FetchExtSourceMappings),
        step("Ext_Source_Properties", &TICDConfigurationLoad::FetchExtSourceProperties),
        step("Ext_Source_Rule_Header", &TICDConfigurationLoad::FetchExtSourceRuleHeaders),
        step("Ext_Source_Rule_Items", &TICDConfigurationLoad::FetchExtSourceRuleItems),
        step("Ext_Source_Rule_Group", &TICDConfigurationLoad::FetchExtSourceRuleGroups),
        step("Contact_Properties", &TICDConfigurationLoad::FetchContactProperties),
        step("Queue_Overflow_Details", &TICDConfigurationLoad::FetchQueueOverflowDetails),
        step("Directory_Regions", &TICDConfigurationLoad::FetchDirectoryRegions),
        step("Directory_Branches", &TICDConfigurationLoad::FetchDirectoryBranches),
        step("Directory_Branch_Queues", &TICDConfigurationLoad::FetchDirectoryBranchQueues),
        step("Directory_Depts", &TICDConfigurationLoad::FetchDirectoryDepts),
        {"ExtensionDirectory",
         [this, c, cfg, &directoryAhead, &entries](uint8_t& failed) {
             // Must come before the Contact_Status step, which links to the entries placed here.
             if (directoryAhead.Finish(0, failed))
                 PlaceExtensionDirectory(cfg, entries);
             else
                 FetchExtensionDirectory(c, cfg, failed);
         }},
        step("Presence_Status", &TICDConfigurationLoad::FetchPresenceStatus),
        step("Contact_Status", &TICDConfigurationLoad::FetchContactStatus),
        step("Resource_Access_Internal", &TICDConfigurationLoad::FetchResourceAccessInternal),
        step("Notes_Keyword", &TICDConfigurationLoad::FetchNotesKeywords),
        step("Speed_Dials", &TICDConfigurationLoad::FetchSpeedDials),
        step("Skill_Templates", &TICDConfigurationLoad::FetchSkillTemplates),
        step("Skill_Templates_Items", &TICDConfigurationLoad::FetchSkillTemplateItems),
        {"Contact_Items",
         [this, c, cfg, &directoryAhead, &addresses](uint8_t& failed) {
             // Uses the second read of the directory pair, yet has its own flag and reported name,
             // so either read can fail without marking the other's table.
             if (directoryAhead.Finish(1, failed))
                 PlaceMailboxAddresses(cfg, addresses);
             else
                 FetchMailboxAddresses(c, cfg, failed);
         }},
        step("CLI_Numbers", &TICDConfigurationLoad::FetchCLINumbers),
        step("DDI_Numbers", &TICDConfigurationLoad::FetchDDINumbers),
    };

    // Failed tables do not touch this value; only OnLoaded can change it.
    int32_t result = 0;
    for (const TStep& s : steps) {
        // Starts at failed, so a loader that returns early counts as failed. If the connection
        // drops midway, RunTableLoader returns with the flag at 1, each later step reading through
        // it is reported, and the load still runs to the end.
        uint8_t failed = 1;
        try {
            s.Run(failed);
        } catch (...) {
            // Needed even when the flag was already cleared: if a read ahead ended with 0 and the
            // placing then throws, the table is still reported.
            failed = 1;  // a loader keeps its own exceptions; this is a last guard
        }
        // An exception from the handler is dropped so that the remaining tables still load.
        if (failed == 1 && OnDatabaseTableErrorEvent) {
            try {
                OnDatabaseTableErrorEvent(kConfigurationDatabaseType, s.Reported, 0);
            } catch (...) {
            }
        }
        std::this_thread::yield();
    }
    // Runs even when tables failed. If the handler throws, whatever it had already assigned to
    // `result` is still returned.
    if (OnLoaded) {
        try {
            OnLoaded(*cfg, result);
        } catch (...) {
        }
    }
    return result;
}

}  // namespace server
