// TUniqueKeyAllocator: hands out the keys of new records from the counters
// of Unique_Numbers in the logging database. Owned by TICDDatabases, whose
// connections it uses; safe from any thread (each allocation holds the
// logging connection's lock, and inside it the configuration connection's
// lock while it checks that a key is free: the databases object's order).
#pragma once

#include <cstdint>
#include <string>

namespace server {

class TICDDatabases;
struct TUniqueNumberKind;

class TUniqueKeyAllocator {
public:
    explicit TUniqueKeyAllocator(TICDDatabases& databases) : Databases(databases) {}
    TUniqueKeyAllocator(const TUniqueKeyAllocator&) = delete;
    TUniqueKeyAllocator& operator=(const TUniqueKeyAllocator&) = delete;

    // The next key of a record kind (0 to 40), or the empty text when none
    // could be allocated.
    void NextUniqueReference(uint8_t kind, std::string& key);
    // How long an allocation on SQLite waits for another writer (ms).
    int KeyAllocationBusyMs = 30000;

private:
    TICDDatabases& Databases;
    // Whether `key` is held by a record of its kind: 0 free, 1 in use, -1
    // when the configuration database could not answer.
    int UniqueKeyInUse(const TUniqueNumberKind& kind, const std::string& key);
};

}  // namespace server
