// Reading a PBX SQL answer: a result set of 5,000 rows of eight columns, as a
// page of the PBX's users arrives, parsed into the PBX client's record list.
// Target: well under 100 ms per answer.
#include "dirsync/engine/pbx/TQuarnZelk.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string Answer(int rows)
{
    std::string text =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        "<zelk:executeSQLQueryResponse xmlns:zelk=\"urn:brenvo:pbx:zelk:1\"><return>";
    for (int i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        text += "<row><pkid>" + std::string(32, 'a') + n + "</pkid><userid>user" + n + "</userid><firstname>First" + n +
                "</firstname><lastname>Last" + n + "</lastname><telephonenumber>2" + n +
                "</telephonenumber><mailid>user" + n + "@example.org</mailid><department>Sales &amp; Support"
                "</department><title>Operator</title></row>";
    }
    return text + "</return></zelk:executeSQLQueryResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

void BM_ParseResultSet(benchmark::State& state)
{
    const std::string answer = Answer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        dirsync::TZelkRecordList list;
        dirsync::TQuarnZelk::ParseResultSet(answer, list);
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_ParseResultSet)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
