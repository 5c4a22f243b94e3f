// A main service thread for the tests of its runtime events, log and report:
// created suspended on a temporary program folder and a fake clock, with its
// runtime log open and main-process logging on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDStaticDetails.h"

namespace server::testing {

class TSuspendedThread {
public:
    explicit TSuspendedThread(TMainServiceHooks hooks = {}, bool mainTrace = true)
        : Clock(common::EncodeDateTime({2026, 3, 2, 10, 0, 0, 0})),
          Thread(nullptr, true, {}, std::move(hooks), true, Home.RegistryFile)
    {
        Cfg().LoggingFileName = Home.Folder + "run.log";
        Cfg().MainProcess = mainTrace;
        Thread.InitializeRuntimeLogging();
        Thread.ApplyLogSwitches();
    }

    TICDCfgDetails& Cfg() { return *Thread.StaticDetails->CfgDetails; }
    common::TDateTime Now() { return common::Now(); }
    common::TDateTime Plus(int64_t ms) { return common::IncMilliSeconds(common::Now(), ms); }

    std::unique_ptr<TRuntimeTimerEventItem> Item(TRuntimeTimerEventType type, int32_t subType = 0)
    {
        auto item = std::make_unique<TRuntimeTimerEventItem>(type);
        item->SubType = subType;
        return item;
    }

    // The item the list holds (the one due first), or nullptr.
    const TRuntimeTimerEventItem* Held()
    {
        const int n = Thread.RuntimeEvents().Count();
        return n == 0 ? nullptr : Thread.RuntimeEvents().Items(n - 1);
    }

    std::vector<std::string> TraceLines() { return ReadLines(Thread.RuntimeTraceLog().FilePath()); }
    bool Traced(const std::string& part)
    {
        for (const std::string& line : TraceLines()) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    TTempHome Home;
    TClockScope Clock;
    TICDMainServiceThread Thread;
};

}  // namespace server::testing
