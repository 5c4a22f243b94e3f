// The static configuration report's agents section over 2,000 agents and its
// queues section over 1,000 queues: the whole request through the service
// object's event pass, and the longest time the routing lock was held
// ("routing_lock_ms", to stay under 10 ms). Under the brief pass
// (scripts/bench.sh --smoke) each runs once, on 20 agents and 10 queues.
#include "bench/BenchIterations.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "common/protocol/ServicePortRecords.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace {

using namespace server;
using TClock = std::chrono::steady_clock;

// A running server holding the configuration; it times its routing lock.
class TBenchServer final : public IMainServiceThread {
public:
    void Terminate() override {}
    void WaitFor() override {}
    void SetInitialisationReportPending(bool) override {}
    TICDCfgDetails* CfgDetails() override { return Details.CfgDetails.get(); }
    bool RuntimeLogActive() override { return false; }
    void WriteRuntimeLog(const std::string&) override {}
    void StartRuntimeLogging() override {}
    void StopRuntimeLogging() override {}
    void ApplyRuntimeLoggingSwitches() override {}
    void SetTraceLogNoOfFiles(int32_t) override {}
    void SetTraceLogLinesPerFile(int32_t) override {}
    void RestartVoiceServerClient() override {}
    void CalendarServerChanged() override {}
    void ServerSettingsChanged() override {}
    bool ReadStatistics(common::TStatisticsRecord&) override { return false; }
    bool ReadCustomStatistics(common::TCustomStatisticsRecord&) override { return false; }
    TReportGate& ReportGate() override { return gate_; }
    uint8_t SystemStatus() override { return ssRunning; }
    TICDStaticDetails* StaticDetails() override { return &Details; }
    void LockRouter() override
    {
        routing_.lock();
        lockedAt_ = TClock::now();
    }
    void UnlockRouter() override
    {
        LongestHeld = std::max(LongestHeld, TClock::now() - lockedAt_);
        routing_.unlock();
    }
    void ReadServerStatus(TServerStatusSnapshot&) override {}
    bool ReadCalendarClient(TCalendarClientSnapshot&) override { return false; }

    TICDStaticDetails Details;
    TClock::duration LongestHeld{};

private:
    TReportGate gate_;
    std::recursive_mutex routing_;
    TClock::time_point lockedAt_;
};

void RunSection(benchmark::State& state, uint16_t subCode, const std::function<void(TICDStaticDetails&)>& fill)
{
    const auto folder = std::filesystem::temp_directory_path() / "bench_reports";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "registry.reg") << "Windows Registry Editor Version 5.00\n";
    setenv("BRENVO_REGISTRY", (folder / "registry.reg").c_str(), 1);
    setenv("BRENVO_HOME", folder.c_str(), 1);
    TBenchServer* server = nullptr;
    TMainServiceObject object(
        [&](TSystemStatusEvent onStatus) -> std::unique_ptr<IMainServiceThread> {
            auto made = std::make_unique<TBenchServer>();
            server = made.get();
            fill(made->Details);
            onStatus(made.get(), ssRunning, 0);
            return made;
        },
        false);
    size_t records = 0;
    object.OnSendRecord = [&](TServiceConnection*, const uint8_t*, size_t) {
        ++records;
        return true;
    };
    object.QueueStartEvent(common::Now());
    object.EventThread().ProcessPass();
    TServiceConnection connection;
    object.CommsClientInfoEvent(&connection, common::ciConnected);
    const auto request = common::EncodeHeaderOnly(22, subCode, 1);
    for (auto _ : state) {
        object.CommsReceiveEvent(&connection, request.data(), static_cast<uint32_t>(request.size()));
        object.EventThread().ProcessPass();
    }
    state.counters["lines"] = static_cast<double>(records) / static_cast<double>(state.iterations());
    state.counters["routing_lock_ms"] =
        std::chrono::duration<double, std::milli>(server ? server->LongestHeld : TClock::duration{}).count();
    object.CommsClientInfoEvent(&connection, common::ciDisconnected);
}

void BM_AgentsSection(benchmark::State& state)
{
    RunSection(state, 13, [](TICDStaticDetails& s) {
        for (int n = 0, agents = bench::SmokeSize(2000, 20); n < agents; ++n) {
            auto agent = std::make_unique<TICDAgentDetails>();
            agent->Agent_Unique_Ref = "AGT" + std::to_string(100000 + n);
            agent->Login_Name = "agent" + std::to_string(n);
            agent->Full_Name = "Agent number " + std::to_string(n);
            s.AgentList->AddAgent(std::move(agent));
        }
    });
}
BENCHMARK(BM_AgentsSection)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

void BM_QueuesSection(benchmark::State& state)
{
    RunSection(state, 14, [](TICDStaticDetails& s) {
        for (int n = 0, queues = bench::SmokeSize(1000, 10); n < queues; ++n) {
            auto queue = std::make_unique<TICDQueueDetails>();
            queue->Queue_Unique_Ref = "QUE" + std::to_string(100000 + n);
            queue->Queue_Name = "Queue " + std::to_string(n);
            s.QueueList->AddQueue(std::move(queue));
        }
    });
}
BENCHMARK(BM_QueuesSection)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
