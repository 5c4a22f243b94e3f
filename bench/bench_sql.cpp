// Single-row inserts per second through one connection inside one
// transaction: a contact number statement is built and run for every row,
// the transaction is committed after the timed loop.
//
//   SQLite:      a database file in a temporary program folder.
//   PostgreSQL:  a fresh database on the server named by BRENVO_TEST_PG_HOST
//                and BRENVO_TEST_PG_PORT (user postgres, no password), e.g.
//                source scripts/test-services.sh; brenvo_start_services /tmp/pg
//                then build/bench/bench/bench_sql.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BenchIterations.h"
#include "Server/Source/model/ContactTableStatements.h"
#include "bench/BenchDatabase.h"

namespace {

using namespace server;

void BM_SingleRowInserts(benchmark::State& state, bool postgres)
{
    auto db = bench::OpenBenchDatabase(postgres);
    if (!db->Error.empty()) {
        state.SkipWithError(db->Error.c_str());
        return;
    }
    db->Conn->Database.StartTransaction();
    int n = 0;
    std::string sql;
    for (auto _ : state) {
        TICDContactNumbersUpdates s;
        s.UpdateType = dbInsert;
        std::string ref = "N";
        ref += std::to_string(++n);
        s.Number_Unique_Ref = ref;
        s.Contact_Unique_Ref = "CON000001";
        s.Device_Type = "BUSN1";
        std::string number = "+44 20 7946 0";
        number += std::to_string(n % 1000);
        s.Device_Number = number;
        s.DataSourceType = "LDAP";
        s.BuildSQL(sql);
        int32_t code = 0;
        db->Conn->ExecSQL(sql, code, 0, "Bench");
        if (code != 0) {
            state.SkipWithError("insert failed");
            break;
        }
    }
    // The loop's timing has ended; the commit is not counted.
    if (db->Conn->EndTransaction(true) != 1) state.SkipWithError("commit failed");
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_SingleRowInserts, SQLite, false)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SingleRowInserts, PostgreSQL, true)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
