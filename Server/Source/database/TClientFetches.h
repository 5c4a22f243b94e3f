// TClientFetches: the paged fetches of configuration tables and the contact
// record sets that clients ask for (TClientFetches.cpp: fixed-size records;
// TClientFetchesContacts.cpp: contact record sets). Owned by TICDDatabases;
// each fetch takes the configuration connection's lock for its selects and
// may be called from any thread. A fetch keeps nothing between calls: what
// it found out comes back in its TFetchResult.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "common/sql/TKTSQLDatabase.h"

namespace server {

class TICDClientConn;
class TICDDatabases;

// What a fetch answers: Code is 0 when the whole reply was appended to the
// stream (or the configuration database is not connected, when nothing is
// appended), else the error code of the select that failed (nothing is
// appended). NotFound is set by a fetch of one record (maxRecords 1 with a
// reference) when that record does not exist.
struct TFetchResult {
    int32_t Code = 0;
    bool NotFound = false;
};

class TClientFetches {
public:
    explicit TClientFetches(TICDDatabases& databases) : Databases(databases) {}
    TClientFetches(const TClientFetches&) = delete;
    TClientFetches& operator=(const TClientFetches&) = delete;

    // --- paged fetches of fixed-size records ---
    // Each appends a whole reply (start record 61, data records, end record
    // 62, sub-code 2, the invoke identifier) to the stream, or nothing when
    // the configuration database is not connected or a select fails. A page
    // of maxRecords records starts at the reference (>=), or at the first key
    // when it is empty; maxRecords 1 with a reference asks for that one
    // record. The directory group fetches show a requester whose community
    // lacks full access only the groups that the community may read; they
    // read the permission groups and communities of the databases object's
    // StaticDetails.
    TFetchResult StreamCLINumbers(const std::string& reference, std::string& stream, uint32_t invokeId,
                                  int32_t maxRecords);
    TFetchResult StreamDDINumbers(const std::string& reference, std::string& stream, uint32_t invokeId,
                                  int32_t maxRecords);
    TFetchResult StreamDirectoryGroupsWithMembers(const TICDClientConn* client, const std::string& reference,
                                                  std::string& stream, uint32_t invokeId, int32_t maxRecords,
                                                  const std::string& secondary);
    TFetchResult StreamDirectoryGroups(const TICDClientConn* client, const std::string& reference,
                                       std::string& stream, uint32_t invokeId, int32_t maxRecords,
                                       const std::string& secondary);
    TFetchResult StreamDirectoryGroupNumbers(const TICDClientConn* client, const std::string& reference,
                                             std::string& stream, uint32_t invokeId, int32_t maxRecords);
    TFetchResult StreamDirectoryGroupAllocations(const TICDClientConn* client, const std::string& reference,
                                                 std::string& stream, uint32_t invokeId, int32_t maxRecords);
    TFetchResult StreamNumbersOfDirectoryGroups(const TICDClientConn* client, const std::string& reference,
                                                std::string& stream, uint32_t invokeId, int32_t maxRecords);

    // --- contact record sets ---
    // Same course and results as the fixed-size fetches, with record sets of
    // variable-length rows; no permission filter. Headers (76), numbers (77)
    // and information (78) sets appear only when they have rows; the item
    // (170) and summary (324, 325, 327) sets always, with at most
    // maxRecords rows. StreamContact sends one whole contact: its header,
    // numbers, first information row and items. StreamContactNumbersOfKind
    // restricts the numbers to the internal kinds ("INTN%") or the others and
    // never answers NotFound.
    TFetchResult StreamContact(const TICDClientConn* client, const std::string& reference, std::string& stream,
                               uint32_t invokeId, int32_t maxRecords);
    TFetchResult StreamContactHeaders(const TICDClientConn* client, const std::string& reference,
                                      std::string& stream, uint32_t invokeId, int32_t maxRecords);
    TFetchResult StreamContactNumbers(const TICDClientConn* client, const std::string& reference,
                                      std::string& stream, uint32_t invokeId, int32_t maxRecords);
    TFetchResult StreamContactInfo(const TICDClientConn* client, const std::string& reference, std::string& stream,
                                   uint32_t invokeId, int32_t maxRecords);
    TFetchResult StreamContactNumbersOfKind(const TICDClientConn* client, const std::string& reference,
                                            std::string& stream, bool internal, uint32_t invokeId,
                                            int32_t maxRecords);
    TFetchResult StreamContactItems(const TICDClientConn* client, const std::string& reference, std::string& stream,
                                    uint32_t invokeId, int32_t maxRecords);
    TFetchResult StreamContactSummaryDetails(const TICDClientConn* client, const std::string& reference,
                                             std::string& stream, uint32_t invokeId, int32_t maxRecords);
    TFetchResult StreamContactSummaryAlternate(const TICDClientConn* client, const std::string& reference,
                                               std::string& stream, uint32_t invokeId, int32_t maxRecords);
    TFetchResult StreamContactSummaryPhonetic(const TICDClientConn* client, const std::string& reference,
                                              std::string& stream, uint32_t invokeId, int32_t maxRecords);

    // The community whose read rights filter a directory group fetch of this
    // requester: true when its community has full access (no filter); else
    // false with `community` the community's key, or empty when the
    // requester has no permission group or community (nothing matches).
    bool DirectoryGroupCommunity(const TICDClientConn* client, const std::string& secondary,
                                 std::string& community) const;

private:
    TICDDatabases& Databases;
    void DoLog(const std::string& text) const;
    struct TFixedFetch {
        std::string Table;
        std::string KeyColumn;
        uint16_t RecordType;
    };
    // Trace lines of a contact set fetch: none, the item fetch's, the
    // summaries' (with or without a line per row).
    enum TContactSetTrace { ctsNone, ctsItems, ctsSummary, ctsSummaryRows };
    struct TContactSetFetch {
        std::string Table;
        std::string SQL;
        uint16_t RecordType = 0;
        bool KeepEmpty = false;     // written also without rows
        bool LimitRows = false;     // at most maxRecords rows
        bool OnlyFirstRow = false;
        const char* TraceTag = nullptr;
        TContactSetTrace TraceStyle = ctsNone;
    };
    TFetchResult StreamContactSets(const std::vector<TContactSetFetch>& fetches, std::string& stream,
                                   uint32_t invokeId, int32_t maxRecords, const std::string& reference,
                                   bool setNotFound);
    // One page of one table's rows from the reference on, keyed by `key`, as
    // a set that is written also when empty.
    TFetchResult StreamContactPage(const char* table, const char* key, uint16_t recordType, const char* traceTag,
                                   TContactSetTrace traceStyle, const std::string& reference, std::string& stream,
                                   uint32_t invokeId, int32_t maxRecords);
    // A fetch's exception: the query closed, the exception logged and handed
    // to the connection-loss handling; its error code.
    int32_t FetchException(common::TSQLDatabaseConnectionItem& connection, const std::exception& e,
                           const std::string& label);
    TFetchResult StreamFixedRecords(const std::vector<TFixedFetch>& selects, const std::string& reference,
                                    std::string& stream, uint32_t invokeId, int32_t maxRecords,
                                    const std::string* community);
    TFetchResult StreamDirectoryGroupFetch(const std::vector<TFixedFetch>& selects, const TICDClientConn* client,
                                           const std::string& reference, std::string& stream, uint32_t invokeId,
                                           int32_t maxRecords, const std::string& secondary);
};

}  // namespace server
