// TUniqueKeyAllocator: hands out the keys of new records from the counters
// of Unique_Numbers in the logging (dynamic) database, shared by the server
// and the directory service. It works on its owner's two connections, which
// it asks for at each allocation; safe from any thread (each allocation
// holds the logging connection's lock, and inside it the configuration
// connection's lock while it checks that a key is free: the owners' order).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/sql/TKTSQLDatabase.h"
#include "common/sql/TSQLError.h"

namespace common {

struct TUniqueNumberKind;

class TUniqueKeyAllocator {
public:
    using TConnectionOf = std::function<TSQLDatabaseConnectionItem*()>;
    // A statement on the logging (`dynamic` true) or the configuration
    // database failed with `group`; called with that connection's lock held.
    using TConnectionLost = std::function<void(bool dynamic, TDBErrorGroup group)>;
    using TLog = std::function<void(const std::string& text)>;

    // Every function is required: an allocator without them would hand out
    // no key or lose its failures silently.
    TUniqueKeyAllocator(TConnectionOf dynamicConnection, TConnectionOf staticConnection, TConnectionLost connectionLost,
                        TLog log);
    TUniqueKeyAllocator(const TUniqueKeyAllocator&) = delete;
    TUniqueKeyAllocator& operator=(const TUniqueKeyAllocator&) = delete;

    // The next key of a record kind (0 to 40), or the empty text when none
    // could be allocated.
    void NextUniqueReference(uint8_t kind, std::string& key);
    // The same with the failure: the group of the failed statement and the
    // error code (0 exactly when a key was allocated; -10 when the logging
    // database is not connected or the kind is unknown).
    void NextUniqueReference(uint8_t kind, std::string& key, TDBErrorGroup& group, int32_t& code);
    // How long an allocation on SQLite waits for another writer (ms).
    int KeyAllocationBusyMs = 30000;

private:
    TConnectionOf dynamicConnection_;
    TConnectionOf staticConnection_;
    TConnectionLost connectionLost_;
    TLog log_;
    // Whether `key` is held by a record of its kind: 0 free, 1 in use, -1
    // when the configuration database could not answer.
    int UniqueKeyInUse(const TUniqueNumberKind& kind, const std::string& key, TDBErrorGroup& group);

    // Keeps the first failure of an allocation for the caller.
    struct TKeyFailure {
        TDBErrorGroup& Group;
        int32_t& Code;
        void operator()(TDBErrorGroup group, int32_t code) const;
    };
    // The steps of an allocation on the locked connection: the transaction
    // (false when it could not begin); the counter moved on to a key no
    // record holds (true when that failed); the commit or rollback.
    bool BeginKeyTransaction(TSQLDatabaseConnectionItem* connection, TSQLDialectKind dialect,
                             const TKeyFailure& fail);
    bool AllocateKey(TSQLDatabaseConnectionItem* connection, TSQLDialectKind dialect, const TUniqueNumberKind* k,
                     std::string& key, const TKeyFailure& fail);
    void EndKeyTransaction(TSQLDatabaseConnectionItem* connection, TSQLDialectKind dialect, bool failed,
                           std::string& key, int32_t& failedCode);
};

}  // namespace common
