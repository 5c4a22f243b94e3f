// The multi-session client's receive walk over a configuration reply: record
// 61, N agent records (63) and record 62 in one message, each walked and
// decoded into its record object (the password unscrambled) and handed to a
// handler that reads it, on one core. The target is at least 500,000 records
// per second for a reply of 10,000 agents; items per second count the agent
// records. Under the brief pass (scripts/bench.sh --smoke) one walk of 100.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchIterations.h"
#include "common/multisession/TICDQuarnMultiSession.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/Security.h"

namespace {

std::string AgentReply(int agents)
{
    using namespace common;
    const TDataRecordLayout* layout = DataRecordLayout(cdrAgentDetails);
    std::string out;
    AppendConfigStart(out, 9);
    for (int i = 0; i < agents; ++i) {
        TDataRecord r;
        r.Header = {cdrAgentDetails, rscData, 9};
        for (const TDataField& f : layout->Fields) {
            const std::string name = f.Name;
            if (f.Kind == TDataFieldKind::Text)
                r.Fields.emplace_back(name == "Password" ? EncodeText("pw" + std::to_string(i), kPasswordScrambleKey)
                                                         : name + std::to_string(i));
            else if (f.Kind == TDataFieldKind::Flag)
                r.Fields.emplace_back(std::string("Y"));
            else if (f.Kind == TDataFieldKind::Float64)
                r.Fields.emplace_back(45000.5);
            else
                r.Fields.emplace_back(int64_t{i});
        }
        AppendDataRecord(out, r);
    }
    AppendConfigEnd(out, 9);
    return out;
}

void BM_WalkAgentReply(benchmark::State& state)
{
    common::TMessageLoop loop;
    common::TICDQuarnMultiSession session;
    int64_t fields = 0;
    session.OnICDClientEvent = [&](int32_t) {
        if (const auto* r = std::get_if<const common::TDataRecord*>(&session.EventObject())) fields += (*r)->Fields.size();
    };
    const std::string reply = AgentReply(static_cast<int>(state.range(0)));
    for (auto _ : state) session.ClientReceiveEvent(reply);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    benchmark::DoNotOptimize(fields);
}

}  // namespace

BENCHMARK(BM_WalkAgentReply)->Arg(bench::SmokeSize(10000, 100))->Apply(bench::OnceWhenSmoke);

BENCHMARK_MAIN();
