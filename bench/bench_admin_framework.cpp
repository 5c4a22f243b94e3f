// The administration library as the front end uses it: late-bound calls by
// dispatch identifier, and creating and releasing a small coclass through
// its class factory. The library is loaded with dlopen and registered on a
// registry file of the benchmark's own.
#include "bench/BenchIterations.h"
#include "admin/framework/testing/TFrontEnd.h"

#include "BrenvoTestPaths.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

namespace {

using admin::com::ComPtr;
using admin::testing::TFrontEnd;
namespace com = admin::com;

// The stand-in, loaded and registered once for the process.
TFrontEnd& Front()
{
    static TFrontEnd* front = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "brenvo-bench-reg-XXXXXX").string();
        if (!mkdtemp(dir.data())) std::abort();
        setenv("BRENVO_REGISTRY", (dir + "/registry.reg").c_str(), 1);
        auto* f = new TFrontEnd(IZZARDE_LIBRARY);
        if (!f->Loaded() || f->RegisterServer() != com::S_OK) {
            std::fprintf(stderr, "cannot load or register %s: %s\n", IZZARDE_LIBRARY, f->LoadError().c_str());
            std::abort();
        }
        return f;
    }();
    return *front;
}

const com::CLSID& QueueItemClsid()
{
    static const com::CLSID clsid = [] {
        com::CLSID c;
        if (Front().CLSIDFromProgID("Izzarde.InterfaceQueueItem", c) != com::S_OK) std::abort();
        return c;
    }();
    return clsid;
}

// A property get by DISPID, the way a script engine calls after it has
// looked the name up once.
void BM_LateBoundGetByDispId(benchmark::State& state)
{
    ComPtr<admin::IDispatch> item;
    if (Front().CreateByProgID("Izzarde.InterfaceQueueItem", item) != com::S_OK) {
        state.SkipWithError("cannot create");
        return;
    }
    com::DISPID id = 0;
    item->GetIDsOfNames("Owned", &id);
    com::Variant result;
    for (auto _ : state) {
        item->Invoke(id, com::DISPATCH_PROPERTYGET, nullptr, 0, &result, nullptr, nullptr);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LateBoundGetByDispId)->Apply(bench::OnceWhenSmoke);

// A property put with one argument by DISPID.
void BM_LateBoundPutByDispId(benchmark::State& state)
{
    ComPtr<admin::IDispatch> item;
    if (Front().CreateByProgID("Izzarde.InterfaceQueueItem", item) != com::S_OK) {
        state.SkipWithError("cannot create");
        return;
    }
    com::DISPID id = 0;
    item->GetIDsOfNames("Owned", &id);
    com::Variant arg = com::Variant::Bool(true);
    for (auto _ : state) {
        item->Invoke(id, com::DISPATCH_PROPERTYPUT, &arg, 1, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LateBoundPutByDispId)->Apply(bench::OnceWhenSmoke);

// Create (with its initialisation) and release one object through the
// class factory that the front end got once.
void BM_CreateAndReleaseThroughFactory(benchmark::State& state)
{
    const com::CLSID& clsid = QueueItemClsid();
    ComPtr<com::IClassFactory> factory;
    {
        ComPtr<admin::IDispatch> warm;
        Front().CreateByProgID("Izzarde.InterfaceQueueItem", warm);
    }
    // The factory as the runtime gets it from the library.
    static auto getClassObject = [] {
        void* lib = dlopen(IZZARDE_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        return reinterpret_cast<com::HRESULT (*)(const com::CLSID*, const com::IID*, void**)>(
            lib ? dlsym(lib, "DllGetClassObject") : nullptr);
    }();
    if (!getClassObject ||
        getClassObject(&clsid, &com::IClassFactory::IID_, reinterpret_cast<void**>(factory.Put())) != com::S_OK) {
        state.SkipWithError("no class factory");
        return;
    }
    for (auto _ : state) {
        admin::IUnknown* obj = nullptr;
        factory->CreateInstance(nullptr, admin::IUnknown::IID_, reinterpret_cast<void**>(&obj));
        obj->Release();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateAndReleaseThroughFactory)->Apply(bench::OnceWhenSmoke);

}  // namespace

BENCHMARK_MAIN();
