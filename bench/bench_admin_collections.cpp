// The administration library's keyed collection and reader-writer lock, in
// process: 50,000 random keys into a sorted collection under the locale's
// collation (target: within 1 s), look-ups by key (target: at least 200,000
// a second) and uncontended read lock pairs (target: at least 5,000,000 a
// second on one core). The classes are registered on a registry file of
// the benchmark's own, as the collection makes its entries through the
// runtime.
#include "admin/framework/ComServer.h"
#include "admin/framework/Synchronizers.h"
#include "admin/framework/TKeyCollection.h"
#include "common/locale/LocaleCompare.h"

#include "bench/BenchIterations.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>

namespace {

using admin::com::ComPtr;
namespace com = admin::com;

void Register()
{
    static const bool done = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "brenvo-bench-reg-XXXXXX").string();
        if (!mkdtemp(dir.data())) std::abort();
        setenv("BRENVO_REGISTRY", (dir + "/registry.reg").c_str(), 1);
        if (admin::RegisterServer() != com::S_OK) {
            std::fprintf(stderr, "cannot register the classes\n");
            std::abort();
        }
        common::SetCollationLocale("en_US");
        return true;
    }();
    (void)done;
}

std::vector<std::string> RandomKeys(size_t n)
{
    std::mt19937 rng(4711);
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -";
    std::vector<std::string> keys;
    keys.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::string k;
        const size_t len = 6 + rng() % 14;
        for (size_t j = 0; j < len; ++j) k.push_back(letters[rng() % letters.size()]);
        keys.push_back(std::move(k));
    }
    return keys;
}

ComPtr<admin::TKeyCollection> NewSortedCollection()
{
    auto* c = new admin::TKeyCollection();
    c->RunFactoryCreate();
    auto owned = ComPtr<admin::TKeyCollection>::Attach(c);
    c->Set_Duplicates(com::VARIANT_TRUE);
    admin::ReturnCodes rc = admin::FAILURE;
    c->InitializeObject(&rc);
    return owned;
}

// 500 under scripts/bench.sh --smoke (a sanitized tree), where each case
// runs once.
const size_t kKeys = bench::SmokeSize<size_t>(50000, 500);

void BM_KeyCollectionSortedAdd50k(benchmark::State& state)
{
    Register();
    const auto keys = RandomKeys(kKeys);
    for (auto _ : state) {
        auto c = NewSortedCollection();
        admin::ReturnCodes rc = admin::FAILURE;
        for (const auto& k : keys) c->AddItem(k, nullptr, &rc);
        state.PauseTiming();
        c.Reset();  // freeing the entries is not part of the measure
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kKeys));
}
BENCHMARK(BM_KeyCollectionSortedAdd50k)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

void BM_KeyCollectionGet(benchmark::State& state)
{
    Register();
    const auto keys = RandomKeys(kKeys);
    auto c = NewSortedCollection();
    admin::ReturnCodes rc = admin::FAILURE;
    for (const auto& k : keys) c->AddItem(k, nullptr, &rc);
    size_t i = 0;
    for (auto _ : state) {
        ComPtr<admin::ICollectionItem> item;
        c->Get(keys[i++ % kKeys], item.Put(), &rc);
        benchmark::DoNotOptimize(item);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyCollectionGet)->Apply(bench::OnceWhenSmoke);

void BM_UncontendedReadLockPair(benchmark::State& state)
{
    auto lock = admin::TBaseInterfacedObject::Create<admin::TReaderWriterLock>();
    for (auto _ : state) {
        lock->LockRead();
        lock->UnlockRead();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UncontendedReadLockPair)->Apply(bench::OnceWhenSmoke);

}  // namespace

BENCHMARK_MAIN();
