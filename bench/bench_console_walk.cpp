// The console's receive walk over a fetch reply: record 61, 1,000 contact
// sets of 76, 77 or 78 (one item each), record 62, walked and decoded to an
// empty handler on one core. Items per second count the decoded records.
//
//   BM_FormARecordsCollected: 100,000 contact items (form A sets of 1,000)
//     in a fetch reply, decoded by the session and collected by the logon
//     download through the agent event sink (target: at least 500,000
//     records per second on one core).
//   BM_RuntimeJobs: 100,000 runtime jobs added to the scheduler's list and
//     popped in due order (target: under 200 ms).
//
// Under the brief pass (scripts/bench.sh --smoke) each runs once, on a tenth
// of the sets, two form A sets and 1,000 jobs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchIterations.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "console/events/OperatorEvents.h"
#include "console/link/TICDAgent.h"
#include "console/model/TRuntimeEventsThread.h"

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

std::string ContactItems(int records, uint32_t invoke)
{
    using namespace common;
    std::string out;
    AppendConfigStart(out, invoke);
    for (int first = 0; first < records; first += 1000) {
        TRecordSetWriter w(out, *RecordSetLayout(cfrContactItemSet), invoke);
        for (int i = first; i < first + 1000 && i < records; ++i) {
            char ref[16];
            std::snprintf(ref, sizeof ref, "CIT%06d", i);
            w.AddRow({std::string(ref), std::string("CON000001"), std::string("PRP000001"),
                      std::string("a property value"), int64_t{1}});
        }
        w.Finish(true);
    }
    AppendConfigEnd(out, invoke);
    return out;
}

struct TDownloadLink : console::IDownloadLink {
    bool LoggedIn() const override { return true; }
    int32_t ICDGetConfigurationInfo(int32_t, int32_t, const std::string&, int32_t&) override { return 1; }
};

void BM_FormARecordsCollected(benchmark::State& state)
{
    common::TMessageLoop loop;
    console::TConsoleContext ctx;
    ctx.MainLoop = &loop;
    console::TRuntimeEventsThread events(ctx);
    TDownloadLink link;
    console::TLogonDownload download(ctx, link, &events, {});
    console::TICDAgent agent;
    console::TEventRoutines routines(ctx, agent, events, download);
    agent.OnICDAgentEvent = [&](const void*, int32_t type) { console::OperatorEvent(ctx, agent, routines, type); };
    const int records = static_cast<int>(state.range(0));
    const std::string reply = ContactItems(records, 4242);
    size_t collected = 0;
    for (auto _ : state) {
        // The slot as the request left it; the reply's end hands the list on.
        ctx.G_InvokeIDs.Configuration[console::ICDCTR_CONTACTITEM] = 4242;
        agent.ClientReceiveEvent(reply);
        state.PauseTiming();
        while (auto job = events.EventList().PopDueEvent(UINT64_MAX))
            if (auto* list = dynamic_cast<console::TDownloadList*>(job->EventObject.get()))
                collected += list->Records.size();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * records);
    benchmark::DoNotOptimize(collected);
}

void BM_RuntimeJobs(benchmark::State& state)
{
    const int jobs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        console::TRuntimeEventList list;
        for (int i = 0; i < jobs; ++i) {
            auto item = std::make_unique<console::TRuntimeEventItem>();
            // Bursts of equal due times, now and then one due earlier.
            item->RunAt = static_cast<uint64_t>(i / 16) * 2 + (i % 97 == 0 ? 0 : 1);
            item->EventType = console::retDirGroup;
            list.AddEvent(std::move(item));
        }
        int popped = 0;
        while (list.PopDueEvent(UINT64_MAX)) ++popped;
        benchmark::DoNotOptimize(popped);
    }
    state.SetItemsProcessed(state.iterations() * jobs);
}

}  // namespace

BENCHMARK(BM_WalkFetchReply)->Arg(bench::SmokeSize(1000, 100))->Apply(bench::OnceWhenSmoke);
BENCHMARK(BM_FormARecordsCollected)
    ->Arg(bench::SmokeSize(100000, 2000))
    ->Apply(bench::OnceWhenSmoke)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuntimeJobs)->Arg(bench::SmokeSize(100000, 1000))->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
