// The console's sorted search list under the locale comparison: filling it
// with random keys, and the incremental search an operator's typing runs.
#include "console/model/TCustomSearchList.h"

#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
