// The console's sorted search list under the locale comparison: filling it
// with random keys, and the incremental search an operator's typing runs.
// The action states recomputed at every selection change, with 10 current
// and 500 held calls.
// The call lists under load: 1,000 calls queued to the displayed queue, then
// their finishes, each a call event record as the server writes it, walked
// by the session and handled by the call event processing into the queued
// calls' lines (target: each event under 1 ms with 1,000 lines, one core).
// Under the brief pass (scripts/bench.sh --smoke) each runs once, the lists
// on 500 keys and 100 calls queued.
#include "bench/BenchIterations.h"
#include "console/events/ActionStates.h"
#include "console/events/IPCallEvents.h"
#include "console/events/tests/FakeCallListScreen.h"
#include "console/link/TICDAgent.h"
#include "console/model/TAppTimer.h"
#include "console/model/TICDQueue.h"
#include "console/model/TQueuesList.h"
#include "console/model/TTimeThread.h"
#include "console/model/testing/FakeConsole.h"

#include "common/platform/TMessageLoop.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/TICDAgentCallData.h"
#include "console/model/TCallObject.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TCustomSearchList.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TRegistryObject.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct TItem {};

std::vector<std::string> RandomKeys(size_t count)
{
    static const char* const syllables[] = {"an", "ber", "co", "de", "el", "fra", "gu", "hil", "ist", "jo",
                                            "ka", "lu", "mar", "no", "o'", "pe", "qui", "ros", "-st", "ty"};
    std::mt19937 random(2026);
    std::vector<std::string> keys;
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string key;
        const int parts = 2 + static_cast<int>(random() % 3);
        for (int p = 0; p < parts; ++p) key += syllables[random() % 20];
        if (random() % 2) key[0] = static_cast<char>(key[0] - 'a' + 'A');
        keys.push_back(std::move(key));
    }
    return keys;
}

// Arg: number of keys.
void BM_AddObjectRandomKeys(benchmark::State& state)
{
    console::SetCollationLocale("en_US");
    const auto keys = RandomKeys(static_cast<size_t>(state.range(0)));
    TItem item;
    for (auto _ : state) {
        console::TCustomSearchList<TItem> list;
        for (const std::string& key : keys) list.AddObject(key, &item);
        benchmark::DoNotOptimize(list.Count());
    }
    state.counters["keys/s"] = benchmark::Counter(static_cast<double>(state.iterations() * keys.size()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddObjectRandomKeys)->Arg(bench::SmokeSize(50000, 500))->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

// Arg: number of keys in the list.
void BM_FindNearest(benchmark::State& state)
{
    console::SetCollationLocale("en_US");
    const auto keys = RandomKeys(static_cast<size_t>(state.range(0)));
    const auto probes = RandomKeys(4096);
    TItem item;
    console::TCustomSearchList<TItem> list;
    for (const std::string& key : keys) list.AddObject(key, &item);
    size_t i = 0;
    for (auto _ : state) {
        const std::string& probe = probes[i++ % probes.size()];
        benchmark::DoNotOptimize(list.FindNearest(std::string_view(probe).substr(0, 3)));
    }
    state.counters["finds/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindNearest)->Arg(bench::SmokeSize(50000, 500))->Apply(bench::OnceWhenSmoke);

// The window's actions by name, as the main window keeps them.
class TBenchActionWindow : public console::IActionWindow {
public:
    console::TActionInputs inputs;
    std::map<std::string, std::pair<bool, bool>, std::less<>> actions;  // enabled, visible
    console::TActionInputs Inputs() const override { return inputs; }
    bool Enabled(std::string_view a) const override
    {
        auto it = actions.find(a);
        return it != actions.end() && it->second.first;
    }
    void SetEnabled(std::string_view a, bool on) override { Entry(a).first = on; }
    bool Visible(std::string_view a) const override
    {
        auto it = actions.find(a);
        return it == actions.end() || it->second.second;
    }
    void SetVisible(std::string_view a, bool on) override { Entry(a).second = on; }
    void SetChecked(std::string_view, bool) override {}
    void SetHint(std::string_view, const std::string&) override {}
    void SetRemoveNumberFromBLFAction(std::string_view) override {}
    void RefreshDependentStates(console::TCallObject*) override {}

private:
    std::pair<bool, bool>& Entry(std::string_view a)
    {
        auto it = actions.find(a);
        if (it == actions.end()) it = actions.emplace(std::string(a), std::make_pair(false, true)).first;
        return it->second;
    }
};

// 10 current calls (the selected one connected, a consultation under way)
// and 500 held calls, the last held call selected.
struct TActionBench {
    console::TConsoleContext ctx;
    std::vector<std::unique_ptr<console::TCallObject>> calls;
    TBenchActionWindow window;
    console::TInternalDevice device{"2002"};
    console::TDirectoryEntryFacts entry;

    TActionBench()
    {
        ctx.Texts.UpdateStrings();
        ctx.G_Operator_Registry = std::make_unique<console::TRegistryObject>(ctx.Texts, nullptr, nullptr, "");
        for (int i = 0; i < 510; ++i) {
            calls.push_back(std::make_unique<console::TCallObject>(ctx.CallSequence));
            console::TCallObject& call = *calls.back();
            call.IPCID = i + 1;
            call.CallStatus = i < 10 ? (i == 0 ? 3 : 2) : 3;
            call.DDI = "20" + std::to_string(i);
            call.CLI = "01632960" + std::to_string(i);
            if (i < 10) window.inputs.CurrentCalls.push_back(&call);
        }
        calls[1]->EnquiryCall = true;
        calls[0]->LinkCall = calls[1].get();
        window.inputs.LoggedOn = true;
        window.inputs.SelectedCurrent = 1;
        window.inputs.TransferObj = calls[0].get();
        window.inputs.HeldCount = 500;
        window.inputs.SelectedHeldCall = calls.back().get();
        window.inputs.InternalDirectoryVisible = true;
        window.inputs.InternalHasSelection = true;
        entry.InternalContact = true;
        entry.Number = "2002";
        entry.NumberType = 1;
        entry.Device = &device;
        entry.DeviceStateText = ctx.Texts.strDS_ONHOOK;
        entry.NumberCount = 2;
    }
};

void BM_SetupToolButtonState(benchmark::State& state)
{
    TActionBench bench;
    console::TActionStates states(bench.ctx, bench.window);
    for (auto _ : state) {
        states.GP_SetupToolButtonState(&bench.entry);
        benchmark::DoNotOptimize(bench.window.actions.size());
    }
}
BENCHMARK(BM_SetupToolButtonState)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMicrosecond);

void BM_SetDirectoryMenuStatus(benchmark::State& state)
{
    TActionBench bench;
    console::TActionStates states(bench.ctx, bench.window);
    for (auto _ : state) {
        states.GP_SetDirectoryMenuStatus(&bench.entry);
        benchmark::DoNotOptimize(bench.window.actions.size());
    }
}
BENCHMARK(BM_SetDirectoryMenuStatus)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMicrosecond);


// A call event of a call queued to a queue (finished: status 6 with the
// finish key), as the server writes it.
std::string QueueEventRecord(int32_t id, bool finished)
{
    common::TICDAgentCallData call;
    call.CallIdentifier = id;
    call.CallCLI = "01632" + std::to_string(960000 + id);
    call.CallDDI = "2000";
    call.CallType = true;
    call.CallOrigin = false;
    call.CallDestinationUnique = "Q1";
    call.CallInstigationData = "OP1";
    std::vector<uint8_t> image;
    common::WriteComponentImage(call, image);
    const std::string body(image.begin(), image.end());
    common::TCallInformationHead head;
    head.Category = 1;
    head.Status = static_cast<uint16_t>(finished ? 6 : 8);
    head.Instance = 1;
    head.DataValue = finished ? console::QCIFINISH_KEY : 0;
    head.QueuedTime = 5;
    head.Length = static_cast<int32_t>(common::CallInformationHeadSize + body.size() - 8);
    std::string out;
    common::AppendCallInformationHead(out, head);
    return out + body;
}

class TBenchClock : public common::IClock {
public:
    common::TDateTime Now() override { return common::EncodeDate(2026, 1, 5); }
    uint64_t TickCountMs() override { return 1000; }
};

// The console's context with the displayed queue "Q1" and the call lines.
struct TCallListBench {
    console::testing::TFakeConsoleWindow window;
    console::testing::TFakePrompts prompts;
    console::testing::TFakeActions actions;
    console::testing::TFakeSession session;
    common::TMessageLoop loop;
    TBenchClock clock;
    console::TConsoleContext ctx;
    console::testing::TFakeScreen screen;
    console::TPlainCallListBox queued{"CallList"};
    console::TPlainCallListBox current{"CurrentCallList"};
    console::TPlainCallListBox held{"HoldQueueList"};
    std::unique_ptr<console::TICDAgent> agent;
    std::unique_ptr<console::TIPCallEvents> events;
    std::unique_ptr<console::TCallLists> lists;

    TCallListBench()
    {
        ctx.Window = &window;
        ctx.Prompts = &prompts;
        ctx.Actions = &actions;
        ctx.Session = &session;
        ctx.MainLoop = &loop;
        ctx.Clock = &clock;
        ctx.Texts.UpdateStrings();
        ctx.G_Operator_Registry = std::make_unique<console::TRegistryObject>(ctx.Texts, &window, nullptr, "");
        ctx.G_Operator_Registry->UserExt = "2001";
        ctx.QueueLocations = std::make_unique<console::TQueueLocationSearchList>();
        ctx.ServiceQueues = std::make_unique<console::TServiceQueueList>();
        ctx.InternalDevices = std::make_unique<console::TInternalDeviceList>();
        ctx.Queues = std::make_unique<console::TQueuesList>(ctx);
        ctx.Queues->AddQueue("Q1", "Sales", "", 6);
        agent = std::make_unique<console::TICDAgent>();
        events = std::make_unique<console::TIPCallEvents>(ctx, *agent);
        lists = std::make_unique<console::TCallLists>(ctx, screen, queued, current, held);
        events->Lists = lists.get();
        screen.selectedQueue = "Q1";
        agent->OnICDAgentEvent = [this](const void*, int32_t type) {
            if (type == console::aeCall) events->GP_ProcessIPCallEvent();
        };
        common::TAgentLogonRecord logon;
        logon.AgentReference = "OP1";
        std::string bytes;
        common::AppendAgentLogonRecord(bytes, logon);
        agent->ClientReceiveEvent(bytes);
    }
    ~TCallListBench()
    {
        lists->GP_CLClearList(queued);
        agent.reset();
        events.reset();
        ctx.CallMatchingList.ClearAll();
    }
};

// Arg: calls queued, then finished; the time per iteration covers both
// walks (2 x Arg events); "us/event" is the mean per event.
void BM_QueuedCallsThenTheirFinishes(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<std::string> queuedEvents, finishedEvents;
    for (int i = 1; i <= count; ++i) {
        queuedEvents.push_back(QueueEventRecord(i, false));
        finishedEvents.push_back(QueueEventRecord(i, true));
    }
    TCallListBench bench;
    int64_t events = 0;
    int lines = 0;
    double longest = 0;
    int64_t over = 0;
    // Each event timed on its own, by the thread's CPU time: the target
    // holds for every one, and a shared machine's preemption is not the
    // event's.
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
    };
    const auto walk = [&](const std::string& e) {
        const double start = cpu();
        bench.agent->ClientReceiveEvent(e);
        const double took = cpu() - start;
        longest = std::max(longest, took);
        if (took > 1000) ++over;
    };
    // The real console has sorted its directory under the locale's collation
    // by the time a call arrives: one untimed call, queued and finished,
    // loads it here too, so that no event is charged with a once-per-process
    // load.
    walk(QueueEventRecord(count + 1, false));
    walk(QueueEventRecord(count + 1, true));
    longest = 0;
    over = 0;
    for (auto _ : state) {
        // The fakes record every call made on the screen; their growth is the
        // harness's, not the console's, so it is kept out of the events' time.
        state.PauseTiming();
        bench.window.calls.clear();
        bench.window.calls.reserve(static_cast<size_t>(16 * count));
        bench.screen.calls.clear();
        bench.screen.calls.reserve(static_cast<size_t>(16 * count));
        state.ResumeTiming();
        for (const std::string& e : queuedEvents) walk(e);
        lines = bench.queued.Count();
        for (const std::string& e : finishedEvents) walk(e);
        events += 2 * count;
        if (bench.queued.Count() != 0) state.SkipWithError("lines left after the finishes");
    }
    if (lines != count) state.SkipWithError("not every queued call was shown");
    state.counters["lines"] = lines;
    state.counters["us/event"] = benchmark::Counter(static_cast<double>(events) / 1e6,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["longest us"] = longest;
    state.counters["events over 1 ms"] = static_cast<double>(over);
}
BENCHMARK(BM_QueuedCallsThenTheirFinishes)->Arg(bench::SmokeSize(1000, 100))->Unit(benchmark::kMillisecond)->Iterations(bench::FixedIterations(5));

}  // namespace

BENCHMARK_MAIN();
