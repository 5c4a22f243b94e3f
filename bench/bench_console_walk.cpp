// The console's receive walk over a fetch reply: record 61, 1,000 contact
// sets of 76, 77 or 78 (one item each), record 62, walked and decoded to an
// empty handler on one core. Items per second count the decoded records.
#include <benchmark/benchmark.h>

#include <string>

#include "common/platform/TMessageLoop.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "console/link/TICDAgent.h"

namespace {

std::string FetchReply(int records)
{
    using namespace common;
    std::string out;
    AppendConfigStart(out, 9);
    for (int i = 0; i < records; ++i) {
        const std::string ref = std::string("C").append(std::to_string(i));
        switch (i % 3) {
        case 0: {
            TRecordSetWriter w(out, *RecordSetLayout(cfrContactHeaderSet), 9);
            w.AddRow({ref, int64_t{1}, std::string("U1"), std::string("CAT"), std::string("SRC"),
                      std::string("ID-" + ref), std::string("RULE")});
            w.Finish(true);
            break;
        }
        case 1: {
            TRecordSetWriter w(out, *RecordSetLayout(cfrContactNumberSet), 9);
            w.AddRow({"N" + ref, ref, int64_t{2}, std::string("0123456789"), std::string("INT")});
            w.Finish(true);
            break;
        }
        default: {
            TRecordSetWriter w(out, *RecordSetLayout(cfrContactInfoSet), 9);
            w.AddRow({"I" + ref, ref, std::string("Out of office"), std::string("Extra information text")});
            w.Finish(true);
            break;
        }
        }
    }
    AppendConfigEnd(out, 9);
    return out;
}

void BM_WalkFetchReply(benchmark::State& state)
{
    common::TMessageLoop loop;
    console::TICDAgent agent;
    int64_t events = 0;
    agent.OnICDAgentEvent = [&events](const void*, int32_t) { ++events; };
    const std::string reply = FetchReply(static_cast<int>(state.range(0)));
    for (auto _ : state) agent.ClientReceiveEvent(reply);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    benchmark::DoNotOptimize(events);
}

}  // namespace

BENCHMARK(BM_WalkFetchReply)->Arg(1000);

BENCHMARK_MAIN();
