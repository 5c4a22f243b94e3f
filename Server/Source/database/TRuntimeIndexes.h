// TRuntimeIndexes: the history counters (record numbers of the history
// tables, call identifier, client session number) across restarts: kept in
// the registry at a clean stop, taken from the logging database after a
// crash. Owned by TICDDatabases; the counters themselves live in the
// in-memory configuration (TICDStaticDetails::TransactionIndexes).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform/TRegistry.h"
#include "common/sql/TKTSQLDatabase.h"
#include "Server/Source/model/TDBUpdateTransactionIndexes.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TICDDatabases;

// Registry key of the runtime indexes (below HKEY_LOCAL_MACHINE).
inline constexpr const char* RuntimeIndexesKey = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Runtime";

class TRuntimeIndexes {
public:
    explicit TRuntimeIndexes(TICDDatabases& databases);
    // From then on the counters' keeper writes no limit (waiting for one it
    // is writing): the configuration may outlive this object.
    ~TRuntimeIndexes();
    TRuntimeIndexes(const TRuntimeIndexes&) = delete;
    TRuntimeIndexes& operator=(const TRuntimeIndexes&) = delete;

    // Restores the history counters at start: each to the higher of the
    // number saved at the last clean stop and the table's highest. After a
    // stop that was not clean (or with nothing saved), it first replays the
    // whole journal into the logging database (waiting for the database
    // while it is away, until stopRequested answers true). Always 0.
    int32_t FetchRunTimeProperties(const std::function<bool()>& stopRequested = {});
    // FetchRunTimeProperties, then (the counters established)
    // ReserveRecordNumbers, with the recovery flag written in the same
    // change of the registry file as the first limits. Always 0.
    int32_t FetchRunTimePropertiesAndReserve(const std::function<bool()>& stopRequested = {});
    bool ReadRuntimeIndexes();
    // Refuses (false) while the counters were never established, so that
    // numbers too low are never stored.
    bool WriteRuntimeIndexes();
    // The registry file that keeps the counters; empty: the process's.
    std::string RegistryFile;
    // True once FetchRunTimeProperties has established the counters.
    bool Established() const { return established_.load(); }
    // Limits kept in the registry while the server runs: no record number of
    // a history table and no journal file number is used above them, so a
    // start after a crash can go on without the logging database. Files move
    // their limit ReserveStep ahead when passed; the record numbers and texts
    // have theirs written ahead, beside the threads that draw them (see
    // TDBUpdateTransactionIndexes::ReserveAhead), so that a draw waits for
    // the disk only when a whole step is used before the next limit is kept.
    static constexpr int32_t ReserveStep = 10000;
    // Starts keeping the record number limits (the counters established).
    void ReserveRecordNumbers();
    // The same, the values `withFirst` written with the first limits.
    void ReserveRecordNumbers(std::vector<common::TRegValue> withFirst);
    // Starts keeping the journal file number limit above `fileNo` (the
    // writer's first file).
    void ReserveFileNumbers(int64_t fileNo);
    // Called with each new journal file number: moves the limit when passed.
    void FileNumberUsed(int64_t fileNo);
    // The kept file number limit, -1 when none was kept.
    int64_t ReservedFileNumber();
    // True while the registry keeps none of the counters and none of the
    // limits.
    bool NothingKept();
    // Notes, before the start keeps anything, whether this is the very first
    // start of an installation (nothing kept and `noJournalFiles`), whose
    // logging database holds no history yet. Its answer.
    bool NoteFirstStart(bool noJournalFiles);
    bool FirstStart() const { return firstStart_.load(); }
    // True when the counters were started from nothing because the logging
    // database was away at the very first start; cleared by
    // LiftAboveTables.
    bool StartedFromNothing() const { return startedFromNothing_.load(); }
    // Once the logging database is back after such a start: each record
    // number counter is raised above the table's highest, should the
    // database hold rows after all (false when the tables cannot be read).
    bool LiftAboveTables();

    // The highest RecordNo of the table (0 when empty), -1 on failure.
    int32_t GetUniqueRecordNo(const std::string& table, common::TSQLDatabaseConnectionItem& connection,
                              common::TDBErrorGroup* group = nullptr);
    // The highest value of the column as text, empty on failure.
    void GetLastRecordTextData(const std::string& table, const std::string& column, std::string& text,
                               common::TSQLDatabaseConnectionItem& connection, common::TDBErrorGroup* group = nullptr);

private:
    TICDDatabases& Databases;
    std::atomic<bool> established_{false};
    std::atomic<bool> startedFromNothing_{false};
    std::atomic<bool> firstStart_{false};
    // The last numbers handed out as one source knows them; -1 and empty:
    // not known.
    struct TCounters {
        int32_t Agent = -1;
        int32_t Calls[4] = {-1, -1, -1, -1};
        std::string CallIdentifier;
        std::string ClientSessionNo;
    };
    common::TRegistry Registry() const;
    bool JournalReplayed() const;
    // The counters restored (FetchRunTimeProperties without the flag);
    // false when there is no configuration to restore them in.
    bool EstablishCounters(const std::function<bool()>& stopRequested);
    // "Recovery Control Flag" = "YES": a start that ends without a clean
    // stop is known to the next one.
    void KeepRecoveryFlag();
    // From the registry (the numbers saved at the last clean stop).
    bool ReadStored(TCounters& counters);
    // From the registry: the record number limits kept while the last run
    // handed numbers out.
    bool ReadReserved(TCounters& counters);
    bool KeepInteger(const char* name, int32_t value);
    // Several values of the runtime key in one change of the registry file.
    bool KeepValues(std::vector<common::TRegValue> values);
    // What the counters' keeper writes through: this object while it lives.
    struct TKeepTarget {
        std::mutex Lock;  // held while a limit is written: only the registry file and the log are taken inside
        TRuntimeIndexes* Owner = nullptr;
    };
    std::shared_ptr<TKeepTarget> keepTarget_;
    // The limits into the registry, with `withFirst` (emptied) the first time.
    void KeepLimits(const TDBUpdateTransactionIndexes::TLimits& limits, std::vector<common::TRegValue>& withFirst);
    TRankedMutex<TLockRank::SharedOnly> fileLock_;  // the registry file is written under it
    bool keepingFiles_ = false;
    int64_t fileLimit_ = 0;
    // From the logging database's history tables.
    bool ReadTables(TCounters& counters);
    // Sets each counter to the higher of the two sources.
    void Apply(const TCounters& stored, const TCounters& tables);
};

}  // namespace server
