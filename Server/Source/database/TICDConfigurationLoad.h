// TICDConfigurationLoad: the load of the whole configuration from the
// configuration database into the in-memory configuration (TICDStaticDetails)
// at start-up, one table loader per table, called in a fixed order by
// FetchStaticConfiguration; and the one loader that also runs later, the fill
// of a single extension directory entry (FetchExtensionDirectoryNode).
//
// The databases object owns one of these and hands it its configuration
// connection (StaticConnection) and its events. Runs on the main service
// thread during start-up (nothing else reads the configuration yet);
// FetchExtensionDirectoryNode runs on whichever thread changes the extension
// directory, inside the directory's lock, and then takes the connection's
// lock: directory lock first, connection lock second, never the reverse.
//
// Every loader follows one pattern (RunTableLoader): failure flag 1, the
// connection's lock for the whole loader, one select, one walk over the rows,
// the flag 0 only when the select and the walk ended without error. A failed
// table is reported through OnDatabaseTableErrorEvent and the load goes on;
// records built before a failure stay. Nothing here raises to its caller.
//
// Reading a row (TConfigRow): a NULL column reads as 0, the empty text or the
// date-time 0; a text is cut to its record field's capacity by the field; a
// flag is set only when the column holds exactly "Y".
//
// The texts of the statements are fixed; no value from a row or a record is
// ever put into SQL text except through the one escaping function.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/platform/TDateTime.h"
#include "common/sql/TKTSQLDatabase.h"

namespace server {

// The database type of the configuration database in the databases
// object's events (its icddtStatic).
inline constexpr int32_t kConfigurationDatabaseType = 0;

// Records of one table, read through their binding before their owner is
// known, kept by the key of the record they belong to, in result-set order.
template <class TRecord>
using TRowsByOwner = std::unordered_map<std::string, std::vector<std::unique_ptr<TRecord>>>;

// The current row of an open query, read by column name with the
// configuration conventions. A missing column throws (the loader then reports
// its table).
class TConfigRow {
public:
    explicit TConfigRow(const common::TSQLQuery& query) : query_(query) {}

    const std::string& Text(std::string_view column) const { return Field(column).AsString(); }
    int32_t Int(std::string_view column) const { return Field(column).AsInteger(); }
    common::TDateTime Date(std::string_view column) const { return Field(column).AsDateTime(); }
    // True exactly when the column holds "Y" (case-sensitive).
    bool Flag(std::string_view column) const { return Text(column) == "Y"; }
    // 'Y' exactly when the column holds "Y", else 'N'.
    char YN(std::string_view column) const { return Flag(column) ? 'Y' : 'N'; }

private:
    // The column of the name, as FieldByName finds it. A loader asks for the
    // same columns in the same order on every row, so the names met are
    // kept with their positions and the one after the last asked is tried
    // first: a row's columns cost one comparison each instead of a search
    // through every column.
    const common::TSQLField& Field(std::string_view column) const;

    struct TSeen {
        std::string Name;
        int Index = 0;
    };
    const common::TSQLQuery& query_;
    mutable std::vector<TSeen> seen_;
    mutable size_t next_ = 0;
};

class TICDConfigurationLoad {
public:
    using TDebugEvent = std::function<void(const std::string& text)>;
    using TTableErrorEvent = std::function<void(int32_t database, const std::string& table, int32_t code)>;

    TICDConfigurationLoad() = default;
    TICDConfigurationLoad(const TICDConfigurationLoad&) = delete;
    TICDConfigurationLoad& operator=(const TICDConfigurationLoad&) = delete;

    // The configuration connection every loader reads through; not owned.
    common::TSQLDatabaseConnectionItem* StaticConnection = nullptr;

    // Record and exception lines of the loaders (database log category).
    TDebugEvent OnDebugEvent;
    // Once per failed table: the configuration database's type, the table's
    // reported name, 0.
    TTableErrorEvent OnDatabaseTableErrorEvent;
    // Runs after the last table (the restore of the history-table counters);
    // it may change the result.
    std::function<void(TICDStaticDetails& configuration, int32_t& result)> OnLoaded;
    // The error group of a failed select of FetchExtensionDirectoryNode, for
    // the connection-loss handling of the configuration database.
    std::function<void(int32_t database, common::TDBErrorGroup group)> OnConnectionErrorGroup;

    // Runs the site details statement as one transaction in the database
    // they are written to; true when it committed.
    std::function<bool(TICDDatabaseUpdateList& list)> OnlineSiteUpdates;

    // The installation's company, user and product names that the site
    // details carry (set with the registry configuration; empty without).
    std::string CompanyName;
    std::string UserName;
    std::string ProductName;

    // Writes the site's identification into Site_Details through
    // OnlineSiteUpdates: an update when `connection` sees a row there,
    // else an insert; the version from the configuration's registry details.
    // `failed` 0 when the write committed.
    void UpdateSiteDetails(common::TSQLDatabaseConnectionItem* connection, const TICDStaticDetails* configuration,
                           uint8_t& failed);

    // Loads every table into `configuration` (normally freshly built).
    // 0 when the load ran, whatever individual tables did; -11 when the
    // configuration connection is missing or not connected (nothing read,
    // nothing reported, OnLoaded not run). The logging database plays no part:
    // the configuration loads while it is disabled or not yet connected.
    int32_t FetchStaticConfiguration(TICDStaticDetails* configuration);

    // Adds the in-memory default community "CDU000000" and the default
    // permission group common::kServicePermissionGroup (after the load and the key mirror).
    void LoadSystemDefaults(TICDStaticDetails* configuration);

    // Fills a new extension directory entry (its contact reference set, not
    // yet placed) with the contact's five property pairs and its user contact
    // status. Called inside the directory's lock. False when the connection
    // is down or a select failed.
    bool FetchExtensionDirectoryNode(TICDStaticDetails* configuration, TExtensionDirectoryNode* entry);

    // Table loaders (configuration connection, configuration, failure flag):
    // 3.121-style routing records.
    void FetchQueueDetails(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchSkillDetails(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchAgentDetails(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchAgentOptions(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchAgentForwarding(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchAgentSkills(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchQueueSkills(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchSkillTemplates(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchSkillTemplateItems(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    // Reason codes, completion codes, filters, messages, business hours,
    // overflows. `reasonType` empty: every type.
    void FetchReasonCodes(common::TSQLDatabaseConnectionItem* c, TICDReasonCodeList* target, uint8_t& failed,
                          std::string_view reasonType);
    void FetchCompletionGroups(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchCompletionCodes(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchQueueFilters(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchQueueFilterItems(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    // The halves of the two above: the select and the walk, which build the
    // records by their owner's key; and their placing with their owners.
    void ReadQueueFilters(common::TSQLDatabaseConnectionItem* c, TRowsByOwner<TICDQueueFilter>& rows, uint8_t& failed);
    static void PlaceQueueFilters(TICDStaticDetails* cfg, TRowsByOwner<TICDQueueFilter>& rows);
    void ReadQueueFilterItems(common::TSQLDatabaseConnectionItem* c, TRowsByOwner<TICDQueueFilterItem>& rows,
                              uint8_t& failed);
    static void PlaceQueueFilterItems(TICDStaticDetails* cfg, TRowsByOwner<TICDQueueFilterItem>& rows);
    void FetchQueueMessages(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchOutOfHours(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchOutOfHoursDetails(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchQueueOverflowDetails(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    // Defaults, resources, devices, environment.
    void FetchDefaultDetails(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchResourceAccessGroups(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchResourceGroups(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchMainDevices(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchResourceGroupAllocations(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                       uint8_t& failed);
    void FetchEnvironmentProperties(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchResourceAccessInternal(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    // Directory structure, extension directory, presence, contact properties.
    void FetchContactProperties(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchDirectoryRegions(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchDirectoryBranches(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchDirectoryBranchQueues(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchDirectoryDepts(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchExtensionDirectory(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    // Its two halves: the select and the walk over its rows, which build the
    // entries in the rows' order (record lines and failures as the loader
    // gives them); and the placing of the entries into the directory.
    void ReadExtensionDirectory(common::TSQLDatabaseConnectionItem* c,
                                std::vector<std::unique_ptr<TExtensionDirectoryNode>>& entries, uint8_t& failed);
    static void PlaceExtensionDirectory(TICDStaticDetails* cfg,
                                        std::vector<std::unique_ptr<TExtensionDirectoryNode>>& entries);
    void FetchPresenceStatus(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchContactStatus(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchMailboxAddresses(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    // Its two halves: the select and the walk, which give the addresses
    // lower-cased, trimmed and sorted; and their placing into the list (each
    // once).
    void ReadMailboxAddresses(common::TSQLDatabaseConnectionItem* c, std::vector<std::string>& addresses,
                              uint8_t& failed);
    static void PlaceMailboxAddresses(TICDStaticDetails* cfg, const std::vector<std::string>& addresses);
    // External contact sources.
    void FetchExtSourceHeaders(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchExtSourceMappings(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchExtSourceProperties(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchExtSourceRuleHeaders(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchExtSourceRuleItems(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchExtSourceRuleGroups(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    // Communities and permissions.
    void FetchCommunityDetails(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchCommunityElements(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchCommunityItems(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchPermissionProperties(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchPermissionGroups(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchPermissionGroupItems(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchPermissionGroupInstances(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg,
                                       uint8_t& failed);
    // Message groups, page groups, notes keywords, speed dials, numbers.
    void FetchMessageGroups(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchMessageGroupItems(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchPageGroups(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchNotesKeywords(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchSpeedDials(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchCLINumbers(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);
    void FetchDDINumbers(common::TSQLDatabaseConnectionItem* c, TICDStaticDetails* cfg, uint8_t& failed);

    // The one loader pattern: sets `failed` to 1, holds the connection's lock,
    // runs `sql` (Retries 3, `context`), calls `row` for each row, closes; 0
    // in `failed` only when all of it ran without error. An exception is
    // logged under `context`; records built before it stay.
    template <class TRowFn>
    static void RunTableLoader(common::TSQLDatabaseConnectionItem* c, uint8_t& failed, const std::string& sql,
                               const std::string& context, TRowFn&& row);

    // After an exception while reading: logs it through the connection's
    // exception handling under `context` (when it is a std::exception) and
    // closes the query; gives the error group of the exception.
    static common::TDBErrorGroup EndAfterException(common::TSQLDatabaseConnectionItem* c, const std::exception* e,
                                                   const std::string& context);

    // One log line: the fields between double quotes, separated by commas.
    void Log(std::initializer_list<std::string_view> fields) const;
    bool Logging() const { return static_cast<bool>(OnDebugEvent); }
    void ReportConnectionError(common::TDBErrorGroup group) const;

    // A date-time as the record lines show it (short date, long time, ":").
    static std::string LogDateTime(common::TDateTime dt);
};

template <class TRowFn>
void TICDConfigurationLoad::RunTableLoader(common::TSQLDatabaseConnectionItem* c, uint8_t& failed,
                                           const std::string& sql, const std::string& context, TRowFn&& row)
{
    failed = 1;
    if (c == nullptr) return;
    std::scoped_lock lock(*c);
    if (!c->IsConnected()) return;
    try {
        int32_t code = 0;
        c->FetchSQL(sql, code, 3, context);
        if (code != 0) return;
        const TConfigRow reader(c->Query);
        while (!c->Query.Eof()) {
            row(reader);
            c->Query.Next();
        }
        c->Query.Close();
        failed = 0;
    } catch (const std::exception& e) {
        EndAfterException(c, &e, context);
    } catch (...) {
        EndAfterException(c, nullptr, context);
    }
}

}  // namespace server
