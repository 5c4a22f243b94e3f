// New contacts written directly into both databases of the directory
// service, per second: each record is a header and six rows (two items, two
// numbers, one information row, one directory group number), all inserts.
// It is handed over as the service hands it and written by one pass of the
// offline thread: seven keys from the counters, each in its own transaction,
// then one transaction on the configuration database and one on the dynamic
// database. The "OnThread" runs hand each contact to the running offline
// thread instead, as the service does, and wait for its answer.
//
//   SQLite:      both databases as files in a temporary folder.
//   PostgreSQL:  two fresh databases on the server named by
//                BRENVO_TEST_PG_HOST and BRENVO_TEST_PG_PORT, e.g.
//                source scripts/test-services.sh; brenvo_start_services
//                then build/bench/bench/bench_dirsync_writes.
// Both are made by the server's demo setup, as the tests make them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bench/BenchIterations.h"
#include "dirsync/engine/db/tests/DemoDatabases.h"
#include "dirsync/engine/source/SynchWrites.h"

#include "BrenvoTestPaths.h"

namespace {

using namespace dirsync;

std::unique_ptr<TSynchRecord> NewContact(int n)
{
    auto record = std::make_unique<TSynchRecord>(nullptr, srtSourceToDest);
    record->SynchMode = srmNew;
    const std::string id = std::to_string(n);
    auto header = std::make_unique<TContactHeaderUpdates>();
    header->UpdateType = utInsert;
    header->Contact_Type = "INTNL";
    header->Contact_Category = "CAT";
    header->Source_Unique_Ref = "SRC000001";
    header->Source_Unique_ID = "uid=" + id;
    header->Rule_Unique_Ref = "RUL000001";
    TContactHeaderUpdates* link = header.get();
    record->PendActns.Add(std::move(header));
    auto add = [&](std::unique_ptr<TSynchUpdateItem> row) {
        row->UpdateType = utInsert;
        row->HeaderLink = link;
        record->PendActns.Add(std::move(row));
    };
    for (const char* property : {"FIRSTNAME", "SURNAME"}) {
        auto item = std::make_unique<TContactItemUpdates>();
        item->Contact_Property_Ref = property;
        item->Property_Data = std::string(property) + " " + id;
        item->Property_Seq = 1;
        add(std::move(item));
    }
    for (const char* type : {"INTN1", "BUSN1"}) {
        auto number = std::make_unique<TContactNumberUpdates>();
        number->Device_Type = type;
        number->Device_Number = "0100" + id;
        number->DataSourceType = "LDAP";
        add(std::move(number));
    }
    auto info = std::make_unique<TContactInfoUpdates>();
    info->Absent_Message = "away";
    info->Information = "info " + id;
    add(std::move(info));
    auto group = std::make_unique<TDirGroupNumberUpdates>();
    group->Directory_Group_Unique_Ref = "DG";
    group->BLF = "N";
    add(std::move(group));
    return record;
}

// The demo databases of one run, made and filled into `db`; false (and the
// run skipped with the reason) when they cannot be had.
struct TBenchDatabases {
    common::testing::TTempProgramFolder Folder;
    std::unique_ptr<common::testing::TPgTestDatabase> Configuration, Logging;
    std::unique_ptr<dirsync::testing::TDemoDatabases> Demo;

    bool Open(benchmark::State& state, bool postgres, TICDDatabases& db)
    {
        if (postgres) {
            Configuration = std::make_unique<common::testing::TPgTestDatabase>();
            Logging = std::make_unique<common::testing::TPgTestDatabase>();
            if (!Configuration->Valid() || !Logging->Valid()) {
                state.SkipWithError("no PostgreSQL server (BRENVO_TEST_PG_HOST, BRENVO_TEST_PG_PORT)");
                return false;
            }
            Demo = std::make_unique<dirsync::testing::TDemoDatabases>(Folder.Path(), OBRANTIS_DEMO_SETUP,
                                                                      Configuration->Server(), Configuration->Name(),
                                                                      Logging->Name());
        } else {
            Demo = std::make_unique<dirsync::testing::TDemoDatabases>(Folder.Path(), OBRANTIS_DEMO_SETUP);
        }
        if (!Demo->Made()) {
            state.SkipWithError("the demo setup failed");
            return false;
        }
        Demo->Fill(db);
        if (db.ConnectStaticDatabase() != 0 || db.ConnectDynamicDatabase() != 0) {
            state.SkipWithError("cannot connect");
            return false;
        }
        return true;
    }
};

void BM_DirectNewContacts(benchmark::State& state, bool postgres)
{
    // Made before the connections and dropped after them.
    TBenchDatabases databases;
    common::TFakeClock clock;
    TICDDatabases db(clock, false);
    if (!databases.Open(state, postgres, db)) return;
    int n = 0;
    int32_t response = -1;
    const TDBSynchResEvent told = [&](TExternalSource*, TSynchRecord*, int32_t r, int32_t, TSessionLinkType,
                                      common::TDateTime) { response = r; };
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TSynchRecord> record = NewContact(++n);
        auto request = std::make_unique<TSynchRecordRequest>();
        request->CTNo = n;
        request->SynchRecord = record.get();
        response = -1;
        state.ResumeTiming();
        ProcSynchRecordReq(db, std::move(request), told);
        db.ExecuteREvent();
        if (response != 0) {
            state.SkipWithError(("a contact was not written: " + std::to_string(response)).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The same contacts handed to the running offline thread, one after the
// other as an import hands them (the next once the last is answered): the
// time per contact includes the thread's pick-up of each queued write.
void BM_DirectNewContactsOnThread(benchmark::State& state, bool postgres)
{
    // Made before the connections and dropped after them.
    TBenchDatabases databases;
    common::TFakeClock clock;
    TICDDatabases db(clock, true);
    if (!databases.Open(state, postgres, db)) return;
    int n = 0;
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<int32_t> response;
    const TDBSynchResEvent told = [&](TExternalSource*, TSynchRecord*, int32_t r, int32_t, TSessionLinkType,
                                      common::TDateTime) {
        std::scoped_lock lock(mutex);
        response = r;
        answered.notify_all();
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TSynchRecord> record = NewContact(++n);
        auto request = std::make_unique<TSynchRecordRequest>();
        request->CTNo = n;
        request->SynchRecord = record.get();
        {
            std::scoped_lock lock(mutex);
            response.reset();
        }
        state.ResumeTiming();
        ProcSynchRecordReq(db, std::move(request), told);
        std::unique_lock lock(mutex);
        if (!answered.wait_for(lock, std::chrono::seconds(60), [&] { return response.has_value(); }) ||
            *response != 0) {
            state.SkipWithError("a contact was not written");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    db.StopOfflineThread();
}

BENCHMARK_CAPTURE(BM_DirectNewContacts, SQLite, false)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DirectNewContacts, PostgreSQL, true)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DirectNewContactsOnThread, SQLite, false)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DirectNewContactsOnThread, PostgreSQL, true)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
