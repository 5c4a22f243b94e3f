// TStartupMainServiceThread: the program's main service thread for as long
// as the server proper is not built: on its own thread it writes the
// registry defaults, connects the databases and loads and verifies the
// configuration (the server's start-up so far), reports "running" and waits
// until it is told to end; then it disconnects and reports "stopped".
// A start-up that fails reports "stopped" with reason 5.
//
// It has no routing engine: the statistics replies find none. The trace log
// calls do nothing; the settings are those of the loaded configuration.
#pragma once

#include "Server/Source/service/IMainServiceThread.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace server {

class TICDStaticDetails;

class TStartupMainServiceThread final : public IMainServiceThread {
public:
    explicit TStartupMainServiceThread(TSystemStatusEvent OnStatus);
    ~TStartupMainServiceThread() override;

    void Terminate() override;
    void WaitFor() override;
    void SetInitialisationReportPending(bool) override {}
    TICDCfgDetails* CfgDetails() override;
    bool RuntimeLogActive() override { return false; }
    void WriteRuntimeLog(const std::string&) override {}
    void StartRuntimeLogging() override {}
    void StopRuntimeLogging() override {}
    void ApplyRuntimeLoggingSwitches() override {}
    void SetTraceLogNoOfFiles(int32_t) override {}
    void SetTraceLogLinesPerFile(int32_t) override {}
    void RestartVoiceServerClient() override {}
    void CalendarServerChanged() override {}
    bool ReadStatistics(common::TStatisticsRecord&) override { return false; }
    bool ReadCustomStatistics(common::TCustomStatisticsRecord&) override { return false; }

    // The factory of the program.
    static std::unique_ptr<IMainServiceThread> Create(TSystemStatusEvent OnStatus);

private:
    void Execute();

    TSystemStatusEvent onStatus_;
    std::unique_ptr<TICDStaticDetails> configuration_;
    std::atomic<bool> loaded_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    bool terminated_ = false;
    std::thread thread_;
};

}  // namespace server
