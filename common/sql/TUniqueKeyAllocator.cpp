// TUniqueKeyAllocator: record key allocation from the counters of
// Unique_Numbers in the logging database.
//
// The counter row is shared with the directory synchronisation service, so
// an allocation holds the row for its whole transaction: on SQLite the
// transaction is begun IMMEDIATE (the write lock is taken before the first
// read, waiting up to KeyAllocationBusyMs for another writer), on PostgreSQL
// the first select locks the row (FOR UPDATE), on SQL Server it takes an
// update lock. The increment itself happens in the database and the key is
// built from the value read back after it.
//
// Once the counter has wrapped from 999999 to 100001, the keys that follow
// may still be held by live records; each key is therefore looked up in the
// configuration table of its kind and skipped (the counter moves on) while
// it is in use. Lock order: the logging connection's lock, then the
// configuration connection's lock for that look-up.
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/sql/TUniqueKeyAllocator.h"

#include "common/SQLText.h"
#include "common/sql/UniqueNumberKinds.h"

namespace common {

namespace {

constexpr int kKeyRetries = 1;
// Counters handed out at most by one allocation while skipping keys in use:
// the whole range of six-digit counters once.
constexpr int kMaxSkips = UniqueCounterWrapAt - UniqueCounterWrapTo + 1;

}  // namespace

TUniqueKeyAllocator::TUniqueKeyAllocator(TConnectionOf dynamicConnection, TConnectionOf staticConnection,
                                         TConnectionLost connectionLost, TLog log)
    : dynamicConnection_(std::move(dynamicConnection)),
      staticConnection_(std::move(staticConnection)),
      connectionLost_(std::move(connectionLost)),
      log_(std::move(log))
{
    if (!dynamicConnection_ || !staticConnection_ || !connectionLost_ || !log_)
        throw std::invalid_argument("TUniqueKeyAllocator: a connection, loss or log function is unbound");
}

// Whether `key` is held by a record of its kind. 0 when free, 1 when in use,
// -1 when the configuration database could not answer.
int TUniqueKeyAllocator::UniqueKeyInUse(const TUniqueNumberKind& kind, const std::string& key, TDBErrorGroup& group)
{
    TSQLDatabaseConnectionItem* connection = staticConnection_();
    if (!connection || !connection->IsConnected()) return -1;
    std::scoped_lock lock(*connection);
    if (!connection->IsConnected()) return -1;
    int32_t code = 0;
    group =
        connection->FetchSQL(std::string("select ") + kind.KeyColumn + " from " + kind.Table + " where " +
                                 kind.KeyColumn + " = " + common::SQLQuoted(key),
                             code, kKeyRetries, kind.Table);
    if (code != 0) {
        connectionLost_(false, group);
        return -1;
    }
    const bool used = !connection->Query.Eof();
    connection->Query.Close();
    return used ? 1 : 0;
}

void TUniqueKeyAllocator::NextUniqueReference(uint8_t kind, std::string& key)
{
    TDBErrorGroup group = dbegNoError;
    int32_t code = 0;
    NextUniqueReference(kind, key, group, code);
}

void TUniqueKeyAllocator::TKeyFailure::operator()(TDBErrorGroup group, int32_t code) const
{
    if (Code != 0) return;
    Group = group;
    Code = code != 0 ? code : -1;
}

bool TUniqueKeyAllocator::BeginKeyTransaction(TSQLDatabaseConnectionItem* connection, TSQLDialectKind dialect,
                                              const TKeyFailure& fail)
{
    int32_t code = 0;
    // The transaction (step 4).
    std::string savedTimeout;
    if (dialect == TSQLDialectKind::SQLite) {
        if (connection->FetchSQL("PRAGMA busy_timeout", code, 0, "Unique_Numbers") == common::dbegNoError &&
            code == 0 && !connection->Query.Eof())
            savedTimeout = connection->Query.Fields(0).AsString();
        connection->Query.Close();
        connection->ExecSQL("PRAGMA busy_timeout = " + std::to_string(KeyAllocationBusyMs), code, 0,
                            "Unique_Numbers");
        const TDBErrorGroup group = connection->ExecSQL("BEGIN IMMEDIATE", code, kKeyRetries, "Unique_Numbers");
        if (!savedTimeout.empty())
            connection->ExecSQL("PRAGMA busy_timeout = " + savedTimeout, code, 0, "Unique_Numbers");
        if (group != common::dbegNoError || code != 0) {
            fail(group, code);
            connectionLost_(true, group);
            log_(QuotedFields({"USNA", "RolledBack"}));
            return false;
        }
    } else {
        connection->Database.StartTransaction();
    }
    return true;
}

bool TUniqueKeyAllocator::AllocateKey(TSQLDatabaseConnectionItem* connection, TSQLDialectKind dialect,
                                      const TUniqueNumberKind* k, std::string& key, const TKeyFailure& fail)
{
    const std::string counter = k->Counter;
    const std::string prefix = k->Prefix;
    std::string select = "select " + counter + "," + prefix + " from Unique_Numbers";
    if (dialect == TSQLDialectKind::PostgreSQL) select += " for update";
    if (dialect == TSQLDialectKind::SQLServer) select += " with (updlock, rowlock)";
    const std::string increment = "update Unique_Numbers set " + counter + " = " + counter + "+1";
    const std::string wrap =
        "update Unique_Numbers set " + counter + " = " + std::to_string(UniqueCounterWrapTo);

    bool failed = false;
    int32_t code = 0;
    // The counter before the increment decides the wrap (step 5).
    int32_t current = 0;
    TDBErrorGroup group = connection->FetchSQL(select, code, kKeyRetries, "Unique_Numbers");
    if (code != 0 || connection->Query.Eof()) {
        if (code != 0) fail(group, code);
        connectionLost_(true, group);
        failed = code != 0;
    } else {
        try {
            current = connection->Query.FieldByName(counter).AsInteger();
        } catch (const std::exception&) {
            fail(dbegNoError, -1);
            failed = true;
        }
    }
    connection->Query.Close();

    for (int attempt = 0; !failed && attempt < kMaxSkips; ++attempt) {
        // Steps 6 and 7: move the counter in the database, read it back.
        group = connection->ExecSQL(current >= UniqueCounterWrapAt ? wrap : increment, code, kKeyRetries,
                                    "Unique_Numbers");
        if (code != 0) {
            fail(group, code);
            connectionLost_(true, group);
            failed = true;
            break;
        }
        group = connection->FetchSQL(select, code, kKeyRetries, "Unique_Numbers");
        if (code != 0 || connection->Query.Eof()) {
            if (code != 0) fail(group, code);
            connectionLost_(true, group);
            failed = code != 0;
            connection->Query.Close();
            break;
        }
        try {
            current = connection->Query.FieldByName(counter).AsInteger();
            key = UniqueKeyText(connection->Query.FieldByName(prefix).AsString(),
                                connection->Query.FieldByName(counter).AsString());
        } catch (const std::exception&) {
            key.clear();
            fail(dbegNoError, -1);
            failed = true;
        }
        connection->Query.Close();
        if (failed) break;
        // A key still held by a record is never handed out: the counter
        // moves on, inside the same transaction.
        TDBErrorGroup usedGroup = dbegNoError;
        const int used = UniqueKeyInUse(*k, key, usedGroup);
        if (used == 0) break;
        key.clear();
        if (used < 0) {
            fail(usedGroup, -1);
            failed = true;
            break;
        }
        if (attempt + 1 == kMaxSkips) {
            fail(dbegNoError, -1);
            failed = true;
        }
    }
    return failed;
}

void TUniqueKeyAllocator::EndKeyTransaction(TSQLDatabaseConnectionItem* connection, TSQLDialectKind dialect, bool failed,
                                            std::string& key, int32_t& failedCode)
{
    int32_t code = 0;
    bool committed = false;
    try {
        if (dialect == TSQLDialectKind::SQLite) {
            if (!failed) {
                connection->ExecSQL("COMMIT", code, 0, "Unique_Numbers");
                committed = code == 0;
            }
            if (!committed) connection->ExecSQL("ROLLBACK", code, 0, "Unique_Numbers");
        } else {
            committed = connection->EndTransaction(!failed) == 1;
        }
    } catch (const std::exception& e) {
        TDBErrorGroup group = common::dbegNoError;
        connection->HandleSQLException(e, "OnlineDynamicUpdates", group);
        committed = false;
    }
    if (committed) {
        log_(QuotedFields({"USNA", "Commited"}));
    } else {
        log_(QuotedFields({"USNA", "RolledBack"}));
        key.clear();
        if (failedCode == 0) failedCode = -1;
    }
}

void TUniqueKeyAllocator::NextUniqueReference(uint8_t kind, std::string& key, TDBErrorGroup& failedGroup,
                                              int32_t& failedCode)
{
    key.clear();
    failedGroup = dbegNoError;
    failedCode = -10;
    TSQLDatabaseConnectionItem* connection = dynamicConnection_();
    if (!connection || !connection->IsConnected()) return;
    const TUniqueNumberKind* k = UniqueNumberKind(kind);
    if (!k) return;

    std::scoped_lock lock(*connection);
    if (!connection->IsConnected()) return;
    const TKeyFailure fail{failedGroup, failedCode};
    failedCode = 0;
    const TSQLDialectKind dialect = connection->Database.Dialect().Kind();
    bool began = false;
    bool failed = false;
    try {
        if (!BeginKeyTransaction(connection, dialect, fail)) return;
        began = true;

        failed = AllocateKey(connection, dialect, k, key, fail);
    } catch (const std::exception& e) {
        TDBErrorGroup group = common::dbegNoError;
        const int32_t handled = connection->HandleSQLException(e, "OnlineDynamicUpdates", group);
        fail(group, handled);
        failed = true;
    }

    // Step 8.
    if (!began) {
        key.clear();
        if (failedCode == 0) failedCode = -1;
        return;
    }
    EndKeyTransaction(connection, dialect, failed, key, failedCode);
}

}  // namespace common
