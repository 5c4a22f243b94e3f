// The paged fetches of configuration tables for clients: one select (three
// for a directory group with its members) on the configuration database,
// written as fixed-size records between a start record (61) and an end
// record (62).
//
// A reply is built apart and appended to the caller's stream only when every
// select of it ran and every row was written: a failure leaves the stream as
// it was, so the fetch handler answers with a failure code instead of sending
// an empty or partial page as if it were complete.
#include <exception>
#include <mutex>

#include "common/protocol/ConfigFetchRecords.h"
#include "Server/Source/database/FetchStatements.h"
#include "Server/Source/database/TClientFetches.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/SQLText.h"
#include "common/model/ClientTypes.h"

namespace server {

using namespace common;  // the client protocol record codecs

using common::TDBErrorGroup;
using common::TSQLDatabaseConnectionItem;

namespace {

constexpr int kFetchRetries = 1;

// The permission group of the service registration's pseudo connection.

std::string Limit(int32_t maxRecords) { return std::to_string(maxRecords < 0 ? 0 : maxRecords); }

}  // namespace

// The select has one of three shapes, each with or without the community filter: one key by
// equality, a page from the reference on, or a page from the first key. Pages are ordered by the
// key, so a client can continue from the last key it received; because the comparison is >=, that
// record then comes again as the first of the next page.
std::string PagedStatement(const std::string& table, const std::string& key, const std::string& reference,
                           int32_t maxRecords, const std::string* community)
{
    const std::string k = common::SQLQuoted(reference);
    // A null pointer means no filter. A pointer to an empty text still leads to the filtered
    // shapes, so a requester without a community does not see everything.
    if (!community) {
        // There is no TOP here: where the key is not unique in the table, all matching rows come
        // back although maxRecords is 1. One group's numbers and allocations are fetched this way.
        if (!reference.empty() && maxRecords == 1) return "select * from " + table + " where " + key + " = " + k;
        if (!reference.empty())
            return "select top " + Limit(maxRecords) + " * from " + table + " where " + key + " >= " + k +
                   " order by " + key;
        // For CLI_Numbers, 20 records and no reference this gives "select top 20 * from
        // CLI_Numbers order by Unique_Ref_No"; a negative maxRecords becomes "top 0".
        return "select top " + Limit(maxRecords) + " * from " + table + " order by " + key;
    }
    const std::string ci = "Community_Items";
    const std::string conditions = "(" + ci + ".Element_Type = 'DGP') AND (" + ci +
                                   ".Community_Unique = " + common::SQLQuoted(*community) + ") AND (" + ci +
                                   ".Permission_Read = 'Y')";
    // The join uses Directory_Group_Unique_Ref whatever the page's key is, so a community can only
    // be given for tables that have this column.
    const std::string join = table + " INNER JOIN " + ci + " ON " + table + ".Directory_Group_Unique_Ref = " + ci +
                             ".Instance_Unique WHERE ";
    // Selecting only the table's own columns keeps those of Community_Items out of the result,
    // where the record fields are looked up by name.
    if (!reference.empty() && maxRecords == 1)
        return "SELECT " + table + ".* FROM " + join + "(" + table + "." + key + " = " + k + ") AND " + conditions;
    const std::string head = "SELECT TOP " + Limit(maxRecords) + " " + table + ".* FROM " + join;
    const std::string order = " ORDER BY " + table + "." + key;
    if (!reference.empty()) return head + "(" + table + "." + key + " >= " + k + ") AND " + conditions + order;
    return head + conditions + order;
}

void TClientFetches::DoLog(const std::string& text) const { Databases.DoLog(text); }

bool TClientFetches::DirectoryGroupCommunity(const TICDClientConn* client, const std::string& secondary,
                                            std::string& community) const
{
    community.clear();
    std::string group;
    // A given secondary is taken as the permission group itself and outranks whatever the client
    // would lead to.
    if (!secondary.empty()) {
        group = secondary;
    } else if (client && client->ClientType == common::ctOther) {
        // Held while it is read: its logout elsewhere may otherwise free it.
        const TClientConnUse linkedUse = client->PartnerUse();
        const TICDClientConn* linked = linkedUse.get();
        const TICDAgentDetails* linkedAgent = linked ? linked->AgentUnderLock() : nullptr;
        // A service partner gets the service group even when it has an agent. With neither, group
        // stays empty: the client's own Agent is not tried for ctOther.
        if (linked && linked->ClientType == common::ctService)
            group = common::kServicePermissionGroup;
        else if (linkedAgent)
            group = static_cast<const std::string&>(linkedAgent->Permission_Unique);
    } else if (client && client->Agent) {
        group = static_cast<const std::string&>(client->Agent->Permission_Unique);
    }
    // From here on each missing link returns false with an empty community, which
    // StreamDirectoryGroupFetch turns into a filter and not into full access.
    if (!Databases.StaticDetails || !Databases.StaticDetails->PermissionGroupList ||
        !Databases.StaticDetails->CommunityDetailList)
        return false;
    const TPermissionGroup* permission =
        group.empty() ? nullptr : Databases.StaticDetails->PermissionGroupList->FindGroup(group);
    const TCommunityDetail* detail =
        permission ? Databases.StaticDetails->CommunityDetailList->FindCommunity(permission->Community_Unique)
                   : nullptr;
    if (!detail) return false;
    // The one case that returns true. community stays empty then and must not be used as a filter.
    if (detail->Full_Access == 'Y') return true;
    community = detail->Community_Unique;
    return false;
}

TFetchResult TClientFetches::StreamFixedRecords(const std::vector<TFixedFetch>& selects, const std::string& reference,
                                          std::string& stream, uint32_t invokeId, int32_t maxRecords,
                                          const std::string* community)
{
    TFetchResult result;
    TSQLDatabaseConnectionItem* connection = Databases.StaticConnection;
    // Without a connection the result is Code 0 and an untouched stream. The check for empty
    // selects also has to come before front() is called below.
    if (!connection || !connection->IsConnected() || selects.empty()) return result;
    std::string reply;
    // Kept outside the try so that the catch can name the table that was being read.
    const std::string* label = &selects.front().Table;
    // One lock for all selects, because they share the connection's Query and another thread's
    // fetch in between would replace the rows. Taken before the try, it is still held when
    // FetchException closes the query.
    std::scoped_lock lock(*connection);
    try {
        // Asked again, as the connection may have been lost while this thread waited for the lock.
        if (!connection->IsConnected()) return result;
        AppendConfigStart(reply, invokeId);
        for (size_t s = 0; s < selects.size(); ++s) {
            const TFixedFetch& f = selects[s];
            label = &f.Table;
            // Each record type passed in needs a layout known to FixedRecordLayout, since it is
            // dereferenced for every row.
            const TFixedRecordLayout* layout = FixedRecordLayout(f.RecordType);
            int32_t code = 0;
            const TDBErrorGroup group = connection->FetchSQL(
                PagedStatement(f.Table, f.KeyColumn, reference, maxRecords, community), code, kFetchRetries, f.Table);
            if (code != 0) {
                // The error group goes to the connection-loss handling before the return, which
                // drops the partly built reply.
                Databases.DBConnectionLostDP(icddtStatic, group, false);
                return {code};
            }
            // Whether the one record asked for exists is told by the first
            // select: a directory group without allocations still exists.
            if (s == 0) result.NotFound = maxRecords == 1 && connection->Query.Eof();
            for (; !connection->Query.Eof(); connection->Query.Next()) {
                TFixedRecord record{{f.RecordType, rscData, invokeId}, {}};
                // The layout decides the order of the fields; the select's * leaves it to the
                // table, so columns are looked up by name. A YN field is reduced to the one
                // character that TextToYN gives, the others go as their text.
                for (const TFixedField& field : layout->Fields) {
                    const std::string& text = connection->Query.FieldByName(field.Name).AsString();
                    record.Fields.push_back(field.Kind == TFixedFieldKind::YN ? std::string(1, TextToYN(text)) : text);
                }
                AppendFixedRecord(reply, record);
            }
            // Closed before the next round, whose FetchSQL uses the same Query.
            connection->Query.Close();
        }
        AppendConfigEnd(reply, invokeId);
    } catch (const std::exception& e) {
        // A fresh result is returned, so a NotFound set by the first select does not travel with
        // the error code.
        return {FetchException(*connection, e, *label)};
    }
    stream += reply;
    return result;
}

int32_t TClientFetches::FetchException(TSQLDatabaseConnectionItem& connection, const std::exception& e,
                                      const std::string& label)
{
    // The exception may have come between two rows with the query still open, and the connection's
    // next user needs it closed.
    connection.Query.Close();
    TDBErrorGroup group = common::dbegNoError;
    // Fills group besides returning the code, so it must run before DBConnectionLostDP, which
    // would otherwise be told dbegNoError.
    const int32_t code = connection.HandleSQLException(e, label, group);
    Databases.DBConnectionLostDP(icddtStatic, group, false);
    return code;
}

TFetchResult TClientFetches::StreamCLINumbers(const std::string& reference, std::string& stream, uint32_t invokeId,
                                        int32_t maxRecords)
{
    return StreamFixedRecords({{"CLI_Numbers", "Unique_Ref_No", cfrCLINumber}}, reference, stream, invokeId,
                              maxRecords, nullptr);
}

TFetchResult TClientFetches::StreamDDINumbers(const std::string& reference, std::string& stream, uint32_t invokeId,
                                        int32_t maxRecords)
{
    return StreamFixedRecords({{"DDI_Numbers", "Unique_Ref_No", cfrDDINumber}}, reference, stream, invokeId,
                              maxRecords, nullptr);
}

TFetchResult TClientFetches::StreamDirectoryGroupFetch(const std::vector<TFixedFetch>& selects,
                                                       const TICDClientConn* client, const std::string& reference,
                                                       std::string& stream, uint32_t invokeId, int32_t maxRecords,
                                                       const std::string& secondary)
{
    std::string community;
    // Settled before StreamFixedRecords takes the connection's lock.
    const bool fullAccess = DirectoryGroupCommunity(client, secondary, community);
    // Without full access the address is passed even when community is empty, which keeps the
    // filter on. A group that the community may not read gives no row, so asking for it alone
    // reports NotFound, just like a key that does not exist.
    return StreamFixedRecords(selects, reference, stream, invokeId, maxRecords, fullAccess ? nullptr : &community);
}

TFetchResult TClientFetches::StreamDirectoryGroupsWithMembers(const TICDClientConn* client,
                                                              const std::string& reference, std::string& stream,
                                                              uint32_t invokeId, int32_t maxRecords,
                                                              const std::string& secondary)
{
    // Directory_Groups must stay first, because NotFound is taken from the first select. All three
    // use the group's key, so one reference fits them. maxRecords limits each select by itself: 20
    // gives up to 20 groups, 20 numbers and 20 allocations, while 1 with a reference gives one
    // group with all its numbers and allocations.
    return StreamDirectoryGroupFetch({{"Directory_Groups", "Directory_Group_Unique_Ref", cfrDirGroup},
                                      {"Directory_Group_Numbers", "Directory_Group_Unique_Ref", cfrDirGroupNumber},
                                      {"Directory_Group_Allocations", "Directory_Group_Unique_Ref",
                                       cfrDirGroupAllocation}},
                                     client, reference, stream, invokeId, maxRecords, secondary);
}

TFetchResult TClientFetches::StreamDirectoryGroups(const TICDClientConn* client, const std::string& reference,
                                             std::string& stream, uint32_t invokeId, int32_t maxRecords,
                                             const std::string& secondary)
{
    return StreamDirectoryGroupFetch({{"Directory_Groups", "Directory_Group_Unique_Ref", cfrDirGroup}}, client,
                                     reference, stream, invokeId, maxRecords, secondary);
}

TFetchResult TClientFetches::StreamDirectoryGroupNumbers(const TICDClientConn* client, const std::string& reference,
                                                   std::string& stream, uint32_t invokeId, int32_t maxRecords)
{
    // The page runs over the number's own key, so the reference names a number, not a group. The
    // empty secondary leaves the permission group to be found through the client.
    return StreamDirectoryGroupFetch({{"Directory_Group_Numbers", "Directory_Group_Number_Ref", cfrDirGroupNumber}},
                                     client, reference, stream, invokeId, maxRecords, "");
}

TFetchResult TClientFetches::StreamDirectoryGroupAllocations(const TICDClientConn* client, const std::string& reference,
                                                       std::string& stream, uint32_t invokeId, int32_t maxRecords)
{
    // Keyed by the allocation itself, so maxRecords 1 asks for one allocation and not for those of
    // a group.
    return StreamDirectoryGroupFetch(
        {{"Directory_Group_Allocations", "Allocation_Unique_Ref", cfrDirGroupAllocation}}, client, reference, stream,
        invokeId, maxRecords, "");
}

TFetchResult TClientFetches::StreamNumbersOfDirectoryGroups(const TICDClientConn* client, const std::string& reference,
                                                      std::string& stream, uint32_t invokeId, int32_t maxRecords)
{
    // Reads the same table as StreamDirectoryGroupNumbers, but by the group's key and with another
    // record type. With maxRecords 1 and a reference all readable numbers of that group come back,
    // and NotFound means that there are none, not that the group is missing.
    return StreamDirectoryGroupFetch(
        {{"Directory_Group_Numbers", "Directory_Group_Unique_Ref", cfrDirGroupContactNumber}}, client, reference,
        stream, invokeId, maxRecords, "");
}

}  // namespace server
