// The administration library's response: 10,000 records handed one by one
// to ProcessNewInfo of a response with one index, each appended as a new
// item, filled and filed in the index (target: at least 100,000 records a
// second on one core). The classes are registered on a registry file of the
// benchmark's own, as the response makes its collections through the
// runtime. Under the brief pass (scripts/bench.sh --smoke) 100 records,
// once.
#include "admin/framework/ComServer.h"
#include "bench/BenchIterations.h"
#include "admin/framework/TDataItemBase.h"
#include "admin/framework/TInfoObjectBase.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using admin::com::ComPtr;
namespace com = admin::com;
using admin::ReturnCodes;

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
        return true;
    }();
    (void)done;
}

// A record item whose "Name" is the number of its record.
class TBenchItem : public admin::TDataItemBase {
public:
    ReturnCodes CopyFromAgentDetailsData(uint32_t Source) override
    {
        Name = std::to_string(Source);
        return admin::SUCCESS;
    }
    admin::HRESULT GetItemPropStrVal(const admin::BSTR& PropName, admin::BSTR* PropValue, ReturnCodes* RetVal) override
    {
        const bool known = PropName == "Name";
        *PropValue = known ? Name : admin::BSTR();
        *RetVal = known ? admin::SUCCESS : admin::FAILURE;
        return com::S_OK;
    }
    std::string Name;
};

class TBenchResponse : public admin::TResponseBase {
public:
    void Initialize() override
    {
        TResponseBase::Initialize();
        MultiIndexed = true;
    }
    admin::HRESULT CreateInfoItem(admin::IUnknown** Item, ReturnCodes* RetVal) override
    {
        auto* item = new TBenchItem();
        item->RunFactoryCreate();
        *Item = static_cast<admin::IDataItem*>(item);
        *RetVal = admin::SUCCESS;
        return com::S_OK;
    }
    admin::HRESULT VerifySourceType(admin::DataSourceTypes SourceType, ReturnCodes* RetVal) override
    {
        *RetVal = SourceType == admin::DataSourceTypes::AgentDetailsData ? admin::SUCCESS : admin::FAILURE;
        return com::S_OK;
    }
};

const uint32_t kRecords = bench::SmokeSize<uint32_t>(10000, 100);

void BM_ResponseProcessNewInfo10kOneIndex(benchmark::State& state)
{
    Register();
    for (auto _ : state) {
        state.PauseTiming();
        auto* r = new TBenchResponse();
        r->RunFactoryCreate();
        auto response = ComPtr<TBenchResponse>::Attach(r);
        ReturnCodes rc = admin::FAILURE;
        response->AddIndex("Name", &rc);
        if (rc != admin::SUCCESS) state.SkipWithError("no index");
        state.ResumeTiming();
        for (uint32_t i = 1; i <= kRecords; ++i) {
            response->ProcessNewInfo(i, admin::DataSourceTypes::AgentDetailsData, &rc);
            if (rc != admin::SUCCESS) state.SkipWithError("record refused");
        }
        state.PauseTiming();
        response.Reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kRecords));
}
BENCHMARK(BM_ResponseProcessNewInfo10kOneIndex)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
