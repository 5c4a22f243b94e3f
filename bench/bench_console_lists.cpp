// The console's sorted search list under the locale comparison: filling it
// with random keys, and the incremental search an operator's typing runs.
// The action states recomputed at every selection change, with 10 current
// and 500 held calls.
#include "console/events/ActionStates.h"
#include "console/model/TCallObject.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TCustomSearchList.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TRegistryObject.h"

#include <benchmark/benchmark.h>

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
BENCHMARK(BM_AddObjectRandomKeys)->Arg(50000)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_FindNearest)->Arg(50000);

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
BENCHMARK(BM_SetupToolButtonState)->Unit(benchmark::kMicrosecond);

void BM_SetDirectoryMenuStatus(benchmark::State& state)
{
    TActionBench bench;
    console::TActionStates states(bench.ctx, bench.window);
    for (auto _ : state) {
        states.GP_SetDirectoryMenuStatus(&bench.entry);
        benchmark::DoNotOptimize(bench.window.actions.size());
    }
}
BENCHMARK(BM_SetDirectoryMenuStatus)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
