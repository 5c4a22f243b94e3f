// A console context for the model's tests: fake window, prompts, actions and
// session, a message loop on the test thread standing in for the main loop,
// a settable monotonic clock that any thread may read, and settings on a
// temporary registry file.
#pragma once

#include "console/model/TAppTimer.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TICDQueue.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TTimeThread.h"
#include "console/model/testing/FakeConsole.h"

#include "common/platform/TMessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace console::testing {

class TAtomicClock : public common::IClock {
public:
    common::TDateTime Now() override { return common::EncodeDate(2026, 1, 5); }
    uint64_t TickCountMs() override { return ticks_; }
    void AdvanceMs(uint64_t ms) { ticks_ += ms; }

private:
    std::atomic<uint64_t> ticks_{1000};
};

class ModelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("console_model_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ctx_.Window = &window_;
        ctx_.Prompts = &prompts_;
        ctx_.Actions = &actions_;
        ctx_.Session = &session_;
        ctx_.MainLoop = &loop_;
        ctx_.Clock = &clock_;
        ctx_.Texts.UpdateStrings();
        ctx_.G_Operator_Registry =
            std::make_unique<TRegistryObject>(ctx_.Texts, &window_, &ctx_.Log, (dir_ / "registry.reg").string());
        ctx_.QueueLocations = std::make_unique<TQueueLocationSearchList>();
        ctx_.TimeThread = std::make_unique<TTimeThread>(&window_, &loop_, clock_);
        ctx_.G_AppTimer = std::make_unique<TAppTimer>(ctx_);
        ctx_.Queues = std::make_unique<TQueuesList>(ctx_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs what the timer threads handed to the main loop.
    void Pump()
    {
        while (loop_.ProcessPending(0)) {
        }
    }

    TCallObject* NewCall(int32_t ipcid, const std::string& queue)
    {
        auto* call = new TCallObject(ctx_.CallSequence);
        call->IPCID = ipcid;
        call->DeliveryQueueRef = queue;
        return call;
    }

    std::filesystem::path dir_;
    TFakeConsoleWindow window_;
    TFakePrompts prompts_;
    TFakeActions actions_;
    TFakeSession session_;
    common::TMessageLoop loop_;
    TAtomicClock clock_;
    TConsoleContext ctx_;
};

}  // namespace console::testing
