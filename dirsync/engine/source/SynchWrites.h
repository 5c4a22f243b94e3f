// The direct write of a synchronised record's statements: one transaction on
// the configuration database, then (only once that committed) one on the
// dynamic database, each over the same statements in list order.
//
// The first statement that fails ends its list and rolls the transaction
// back, so a database never keeps part of a record; the response follows
// that statement's error group (10 for a statement the database rejected, 2
// for a lost link, 1 otherwise).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/sql/TSQLError.h"
#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/engine/source/SynchRecords.h"
#include "dirsync/engine/source/SynchUpdates.h"

namespace dirsync {

// The statements of one record in the order they run; not owned.
using TSynchStatementList = std::vector<TSynchUpdateItem*>;

// One transaction over the list on that database. True when committed;
// otherwise the group and code of the failure (-10 when the database is not
// connected, with no statement run). A lost link is reported to the
// databases, which queue its reconnect. Takes that connection's lock only.
bool OnlineStaticUpdates(TICDDatabases& db, const TSynchStatementList& list, common::TDBErrorGroup& group,
                         int32_t& code);
bool OnlineDynamicUpdates(TICDDatabases& db, const TSynchStatementList& list, common::TDBErrorGroup& group,
                          int32_t& code);

struct TSynchWriteResult {
    int32_t Response = 1;  // 0 written in both databases
    int32_t LinkType = 0;  // 2 the configuration link lost, 3 the dynamic one
    common::TDBErrorGroup Group = common::dbegNoError;  // of the failure
};

// Both transactions. An empty list writes nothing and answers 1.
TSynchWriteResult WriteSynchStatements(TICDDatabases& db, const TSynchStatementList& list);

// The counter of Unique_Numbers that keys rows of the item's kind.
uint8_t UniqueNumberKindOf(TSynchItemKind kind);

// Gives the insert its key (Contact_Unique_Ref of a header, the row's own
// reference otherwise; a row below a header also takes the header's key).
// The group and code of the failure; code 0 when the key was stored.
void UpdSynchItemUR(TICDDatabases& db, TSynchUpdateItem& item, common::TDBErrorGroup& group, int32_t& code);

// A record's actions: every insert of `pending` gets its key first, in list
// order (a header before the rows that take its key), each in its own
// committed transaction; then the statements of `pending` and after them
// those of `dbOnly` are written as WriteSynchStatements writes them. A key
// that could not be allocated stops the record before any statement runs
// (keys already given are not returned).
TSynchWriteResult WriteSynchActions(TICDDatabases& db, const TSynchStatementList& pending,
                                    const TSynchStatementList& dbOnly);

// The direct write of a record: its PendActns, then its DBOnlyActns, as
// WriteSynchActions writes them; once both databases committed, both lists
// move (in order) into CommitActns. Otherwise they stay where they are.
TSynchWriteResult WriteSynchRecord(TICDDatabases& db, TSynchRecord& record);

// The result of a direct write as its requester takes it. From then on the
// handler answers the record's source; the record itself stays its
// transaction's. Called on the offline thread, or on the caller's thread
// when the request is answered at once.
using TDBSynchResEvent = std::function<void(TExternalSource* source, TSynchRecord* record, int32_t response,
                                            int32_t ctNo, TSessionLinkType linkType, common::TDateTime time)>;

// Hands a record to the offline thread: when both databases are connected
// the write is queued as a tetSynchRecord event due now; otherwise the
// request is answered at once with 2 (the configuration link). Runs on the
// caller's thread and writes nothing itself. Without a handler the request
// is refused with an error report.
void ProcSynchRecordReq(TICDDatabases& db, std::unique_ptr<TSynchRecordRequest> request, TDBSynchResEvent onResult);

// The queued write on the offline thread: a link down gives 2 (the
// configuration link) without a statement; otherwise the record is written
// as WriteSynchRecord writes it and answered with its result (0 written; 1
// a record without actions; else the failure's response and link).
void SynchRecordRequest(TICDDatabases& db, std::unique_ptr<TSynchRecordRequest> request,
                        const TDBSynchResEvent& onResult);

// Traces the result and hands it to the handler; without a request the
// handler is told 1 with no source and no record.
void ProcessSynchRecordResponse(TICDDatabases& db, std::unique_ptr<TSynchRecordRequest> request, int32_t response,
                                common::TDateTime time, TSessionLinkType linkType, const TDBSynchResEvent& onResult);

}  // namespace dirsync
