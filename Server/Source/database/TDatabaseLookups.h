// TDatabaseLookups: the small questions other parts of the server ask about
// contacts and directory groups (caller naming, busy-lamp devices, row
// existence and contents, directory group members, write access). Owned by
// TICDDatabases; each look-up takes one connection's lock for its select and
// may be called from any thread. All read; none writes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Server/Source/model/TGenericObject.h"
#include "Server/Source/model/CommonModel.h"
#include "common/sql/TKTSQLDatabase.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TDeviceBroadcastList;
class TICDDatabases;
class TRecordParamList;
class TSQLCondition;

// The row lists that the look-ups fill: one object per row, keyed "1", "2",
// ... in the order of the select, its leading slots the row's columns.
using TRowObjectList = TGenericObjectList<TGenericObject, TOwnership::Owns>;

// What a caller look-up found: a row, no row, or nothing to go by (the
// connection missing or down, or the select failed), which says nothing
// about the caller.
enum class TLookupOutcome : uint8_t { Found, None, Failed };

class TDatabaseLookups {
public:
    explicit TDatabaseLookups(TICDDatabases& databases) : Databases(databases) {}
    TDatabaseLookups(const TDatabaseLookups&) = delete;
    TDatabaseLookups& operator=(const TDatabaseLookups&) = delete;

    // Each answers false when its connection is missing or down, its list is
    // nil or its select fails; they take the connection's lock, never the
    // list's. Values are escaped literals; tables and columns given by name
    // must be in the schema.
    // Caller naming from the outside person database (the contact
    // connection) or from Contact_Summary_Details: the first matching row,
    // by extension or by mobile and DDI / business number; the outs change
    // only when found. These two tell a look-up that could not run (Failed)
    // apart from one that matched no row (None). The summary look-up answers
    // from a copy of the table's number columns, read whole on the first
    // look-up, again after ContactSummariesChanged and once the copy is
    // older than kSummaryCopyAge (for summaries written by other programs):
    // a table scan per caller costs the CT driver's thread more than all
    // else it does.
    TLookupOutcome PersonLookup(const std::string& number, bool byExtension, std::string& personKey,
                                std::string& firstName, std::string& lastName, std::string& company);
    TLookupOutcome ContactSummaryLookup(const std::string& number, bool byExtension, std::string& contact,
                                        std::string& firstName, std::string& lastName, std::string& company);
    // The summaries were (or may have been) written: the next summary
    // look-up reads the table again. Any thread.
    void ContactSummariesChanged();
    static constexpr std::chrono::seconds kSummaryCopyAge{60};
    // Adds one device reference per busy-lamp membership of each internal
    // contact's internal extension; the caller holds the list's lock.
    bool LoadBLFDevices(TDeviceBroadcastList* list);
    // Fill the named fields of an amend record (54, 56, 58) held in `record`
    // from the stored row; the other bytes stay. False when absent.
    bool FetchContactHeader(const std::string& reference, std::string& record);
    bool FetchContactNumber(const std::string& reference, std::string& record);
    bool FetchContactInfo(const std::string& reference, std::string& record);
    bool RecordExists(const std::string& table, const std::string& column, const std::string& value);
    bool RecordExistsWhere(const std::string& table, const TSQLCondition& condition);
    // As RecordExistsWhere, telling a look-up that could not run apart:
    // nothing then, else whether a row matched.
    std::optional<bool> RecordExistsAsked(const std::string& table, const TSQLCondition& condition);
    // Sets each parameter's Value to the text of the column of its Name.
    bool FetchRecordFields(const std::string& table, const std::string& column, const std::string& value,
                           TRecordParamList& params);
    bool FetchContactMailboxAddresses(const std::string& reference, TRowObjectList* list);
    bool FetchContactBLFNumbers(const std::string& reference, TRowObjectList* list);
    // Whether the contact has another number (not `number`) of that kind.
    bool ContactNumberKindExists(const std::string& contact, const std::string& number, int32_t deviceType);
    bool FetchDirectoryGroupContacts(const std::string& group, TRowObjectList* list);
    bool FetchPagingDirectoryGroups(TRowObjectList* list);
    bool FetchDirectoryGroupExtensions(const std::string& group, TRowObjectList* list);
    // True when the permission group's community has full access or may
    // write the contact through one of its directory groups; `communities`
    // receives every community that may read the contact (keyed by it).
    bool CheckContactWriteAccess(const std::string& permissionGroup, const std::string& contact,
                                 TRowObjectList* communities);

private:
    TICDDatabases& Databases;
    struct TSummaryCopy;
    // The copy as the table holds it now, read again when stale; nil when it
    // cannot be read.
    std::shared_ptr<const TSummaryCopy> CurrentSummaryCopy();
    TRankedMutex<TLockRank::LookupSummary> summaryLock_;  // held while the copy is read: taken before the connection's lock, never under it
    std::shared_ptr<const TSummaryCopy> summaryCopy_;
    std::atomic<uint64_t> summaryGeneration_{0};
    bool RunLookup(int32_t type, const std::string& sql, int retries, const std::string& label,
                   const std::function<void(const common::TSQLQuery&)>& onRow, bool logExceptions = true);
    // A statement asked once per caller number: prepared once on the
    // connection, the values bound to its "?" markers.
    bool RunPreparedLookup(int32_t type, const std::string& sql, std::vector<std::string> params, int retries,
                           const std::string& label, const std::function<void(const common::TSQLQuery&)>& onRow);
    TLookupOutcome FirstRowLookup(int32_t type, const std::string& sql, std::vector<std::string> params,
                                  const std::string& label, const std::array<const char*, 4>& columns,
                                  std::array<std::string*, 4> outs);
    bool FetchSingleRowInto(const std::string& table, const std::string& keyColumn, const std::string& reference,
                            std::string& record,
                            const std::function<void(const common::TSQLQuery&, std::string&)>& fill);
};

}  // namespace server
