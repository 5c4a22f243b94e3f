#include "admin/framework/TThreadBase.h"
#include "admin/framework/tests/TestProbes.h"

#include "common/platform/TMessageLoop.h"
#include "common/tests/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace admin::tests {
namespace {

using com::ComPtr;
using common::testsupport::WaitUntil;
using TThreadProbe = TProbe<TThreadBase>;

// What the hooks saw, filled on the worker thread.
struct THooks {
    std::atomic<int> Starts{0};
    std::atomic<int> Cycles{0};
    std::atomic<int> Stops{0};
    std::atomic<uint32_t> WorkerTid{0};
    std::atomic<int> ThrowOnCycle{0};  // the cycle whose hook throws (0: none)
    std::atomic<common::IMessageLoop*> Loop{nullptr};
    std::atomic<int> TasksRun{0};
    std::atomic<bool> TasksOnWorker{true};

    static void OnStart(void* d)
    {
        auto* h = static_cast<THooks*>(d);
        h->WorkerTid = uint32_t(::gettid());
        h->Loop = common::IMessageLoop::Current();
        h->Starts++;
    }
    static void OnExecute(void* d)
    {
        auto* h = static_cast<THooks*>(d);
        const int n = ++h->Cycles;
        if (n == h->ThrowOnCycle) throw std::runtime_error("cycle failed");
    }
    static void OnStop(void* d) { static_cast<THooks*>(d)->Stops++; }

    void Wire(TThreadBase& t)
    {
        t.SetOnStart(&OnStart, this);
        t.SetOnExecute(&OnExecute, this);
        t.SetOnStop(&OnStop, this);
    }
};

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A suspended thread with its defaults; resumed, it runs the start hook
// once and cycles on its own thread; terminated, it finishes the cycle,
// runs the stop hook once and logs "Started" and "Completed".
TEST(TThreadBase, HooksRunOnTheWorkerUntilTerminated)
{
    TLogRecorder::Instance().Take();
    THooks hooks;
    auto t = TThreadBase::Create<TThreadProbe>(true);
    EXPECT_TRUE(t->Initialized);
    EXPECT_EQ(t->Get_ObjectKind(), 3);
    EXPECT_EQ(t->ModuleID, "A");
    EXPECT_EQ(t->ProcessSettingName, "API Clients Process");
    EXPECT_EQ(t->LevelSettingName, "API Clients Level");
    EXPECT_TRUE(t->UsesGlobalEventLogger && t->UsesGlobalEnvSettings);
    ReturnCodes rc = SUCCESS;
    t->InitializeLogger(&rc);
    EXPECT_EQ(rc, FAILURE);
    rc = SUCCESS;
    t->FinalizeLogger(&rc);
    EXPECT_EQ(rc, FAILURE);
    EXPECT_TRUE(EndsWith(t->ToStr(), ", ThreadID: 0")) << t->ToStr();

    hooks.Wire(*t.Get());
    t->Resume();
    ASSERT_TRUE(WaitUntil([&] { return hooks.Cycles >= 3; }));
    EXPECT_EQ(hooks.Starts, 1);
    EXPECT_NE(hooks.WorkerTid.load(), uint32_t(::gettid()));
    EXPECT_EQ(t->ThreadID(), hooks.WorkerTid.load());
    EXPECT_TRUE(EndsWith(t->ToStr(), ", ThreadID: " + std::to_string(hooks.WorkerTid.load())));

    t->Terminate();
    uint32_t exitValue = 7;
    EXPECT_EQ(t->WaitFor(&exitValue), com::S_OK);
    EXPECT_EQ(exitValue, 0u);
    const int cycles = hooks.Cycles;
    EXPECT_EQ(hooks.Stops, 1);
    bool terminated = false;
    t->Get_Terminated(&terminated);
    EXPECT_TRUE(terminated);
    EXPECT_EQ(TLogRecorder::Instance().Starting("Started. Thread string: ").size(), 1u);
    const auto completed = TLogRecorder::Instance().Starting("Completed. Thread string: ");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].Level, LogLevels::NormalLog);
    EXPECT_EQ(completed[0].Function, "TThreadBase.Execute");
    t.Reset();
    EXPECT_EQ(hooks.Cycles, cycles);  // nothing ran after the body ended
}

// Without hooks the body only sleeps and pumps until it is terminated.
TEST(TThreadBase, WithoutHooksLoopsUntilTerminated)
{
    TLogRecorder::Instance().Take();
    auto t = TThreadBase::Create<TThreadProbe>(false);
    ASSERT_TRUE(WaitUntil([&] { return t->ThreadID() != 0; }));
    t->Terminate();
    t->WaitFor(nullptr);
    EXPECT_EQ(TLogRecorder::Instance().Starting("Started. ").size(), 1u);
    EXPECT_EQ(TLogRecorder::Instance().Starting("Completed. ").size(), 1u);
}

// A thread destroyed without ever being resumed still runs its body once,
// from the destruction: start and stop hooks, no cycle.
TEST(TThreadBase, DestroyingAnUnresumedThreadRunsStartAndStopOnce)
{
    THooks hooks;
    const int destroyed = g_probesDestroyed.load();
    {
        auto t = TThreadBase::Create<TThreadProbe>(true);
        hooks.Wire(*t.Get());
    }
    EXPECT_EQ(g_probesDestroyed.load(), destroyed + 1);
    EXPECT_EQ(hooks.Starts, 1);
    EXPECT_EQ(hooks.Cycles, 0);
    EXPECT_EQ(hooks.Stops, 1);
}

// A hook that throws ends the body: no further cycle, no stop hook, but
// "Completed" and a record of error 10200 at the step of the cycle hook.
TEST(TThreadBase, ExceptionInAHookEndsTheBody)
{
    TLogRecorder::Instance().Take();
    ClearExceptionRecords();
    THooks hooks;
    hooks.ThrowOnCycle = 2;
    auto t = TThreadBase::Create<TThreadProbe>(true);
    hooks.Wire(*t.Get());
    t->Resume();
    EXPECT_EQ(t->WaitFor(nullptr), com::S_OK);  // ends without Terminate
    EXPECT_EQ(hooks.Cycles, 2);
    EXPECT_EQ(hooks.Stops, 0);
    EXPECT_EQ(TLogRecorder::Instance().Starting("Completed. ").size(), 1u);
    bool found = false;
    for (const auto& r : RecentExceptionRecords())
        if (r.ErrorNumber == 10200 && r.Text == "TThreadBase.Execute") {
            found = true;
            EXPECT_EQ(r.Step, 130);
            EXPECT_EQ(r.Message, "cycle failed");
        }
    EXPECT_TRUE(found);
}

// The worker owns a message loop: tasks and timers that the hooks set up
// on it, and tasks posted to it from another thread, run on the worker
// during its pumps.
TEST(TThreadBase, PumpServesTheWorkersMessageLoop)
{
    THooks hooks;
    auto t = TThreadBase::Create<TThreadProbe>(true);
    hooks.Wire(*t.Get());
    t->Resume();
    ASSERT_TRUE(WaitUntil([&] { return hooks.Loop.load() != nullptr; }));
    common::IMessageLoop* loop = hooks.Loop;
    const uint32_t worker = hooks.WorkerTid;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(loop->Post([&] {
            if (uint32_t(::gettid()) != worker) hooks.TasksOnWorker = false;
            hooks.TasksRun++;
        }));
    ASSERT_TRUE(WaitUntil([&] { return hooks.TasksRun == 3; }));
    EXPECT_TRUE(hooks.TasksOnWorker);
    // A timer set from the worker fires there too.
    std::atomic<bool> fired{false};
    ASSERT_TRUE(loop->Post([&] { common::IMessageLoop::Current()->SetTimer(1, false, [&] { fired = true; }); }));
    ASSERT_TRUE(WaitUntil([&] { return fired.load(); }));
    t->Terminate();
    t->WaitFor(nullptr);
}

// A quit posted to the worker's message loop is taken by a pump and ends
// only the loop's service: the thread goes on cycling until terminated.
TEST(TThreadBase, PostedQuitDoesNotEndTheThread)
{
    THooks hooks;
    auto t = TThreadBase::Create<TThreadProbe>(true);
    hooks.Wire(*t.Get());
    t->Resume();
    ASSERT_TRUE(WaitUntil([&] { return hooks.Loop.load() != nullptr; }));
    std::atomic<bool> quitRun{false};
    ASSERT_TRUE(hooks.Loop.load()->Post([&] {
        if (auto* loop = dynamic_cast<common::TMessageLoop*>(common::IMessageLoop::Current())) loop->Quit();
        quitRun = true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return quitRun.load(); }));
    const int cycles = hooks.Cycles;
    ASSERT_TRUE(WaitUntil([&] { return hooks.Cycles >= cycles + 3; }));
    bool terminated = true;
    t->Get_Terminated(&terminated);
    EXPECT_FALSE(terminated);
    EXPECT_EQ(hooks.Stops, 0);
    t->Terminate();
    t->WaitFor(nullptr);
    EXPECT_EQ(hooks.Stops, 1);
    EXPECT_EQ(hooks.Starts, 1);
}

// Through its interface: the control interface is answered, and handing out
// a reference and releasing it again is what frees the thread.
TEST(TThreadBase, ControlInterfaceAndLastReleaseFreesTheThread)
{
    THooks hooks;
    const int destroyed = g_probesDestroyed.load();
    ComPtr<IThreadControl> control;
    {
        auto t = TThreadBase::Create<TThreadProbe>(true);
        hooks.Wire(*t.Get());
        ASSERT_EQ(t->QueryInterface(IThreadControl::IID_, reinterpret_cast<void**>(control.Put())), com::S_OK);
    }
    EXPECT_EQ(g_probesDestroyed.load(), destroyed);
    control->Resume();
    ASSERT_TRUE(WaitUntil([&] { return hooks.Cycles >= 1; }));
    uint32_t tid = 0;
    control->Get_ThreadID(&tid);
    EXPECT_EQ(tid, hooks.WorkerTid.load());
    control.Reset();  // terminates and waits for the body
    EXPECT_EQ(g_probesDestroyed.load(), destroyed + 1);
    EXPECT_EQ(hooks.Stops, 1);
}

// Suspend() from another thread returns only once the cycle in hand has
// ended, so that its caller knows no cycle runs until it resumes the thread.
TEST(TThreadBase, SuspendReturnsOnceTheCycleInHandHasEnded)
{
    struct TGate {
        std::atomic<int> Cycles{0};
        std::atomic<bool> Held{false}, Open{false}, Ended{false};
        static void OnExecute(void* d)
        {
            auto* g = static_cast<TGate*>(d);
            if (++g->Cycles != 3) return;
            g->Held = true;
            while (!g->Open) std::this_thread::yield();
            g->Ended = true;
        }
    } gate;
    auto t = TThreadBase::Create<TThreadProbe>(true);
    t->SetOnExecute(&TGate::OnExecute, &gate);
    t->Resume();
    ASSERT_TRUE(WaitUntil([&] { return gate.Held.load(); }));
    auto suspended = std::async(std::launch::async, [&] { return t->Suspend(); });
    // Held in its third cycle, the body cannot stand still yet.
    EXPECT_EQ(suspended.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.Open = true;
    EXPECT_EQ(suspended.get(), com::S_OK);
    EXPECT_TRUE(gate.Ended);
    EXPECT_EQ(gate.Cycles, 3);
    t->Resume();
    ASSERT_TRUE(WaitUntil([&] { return gate.Cycles > 3; }));
    // Called on the body's own thread it cannot wait for itself.
    std::atomic<bool> ownReturned{false};
    struct TOwn {
        TThreadBase* Thread;
        std::atomic<bool>* Returned;
        static void OnExecute(void* d)
        {
            auto* o = static_cast<TOwn*>(d);
            if (*o->Returned) return;
            o->Thread->Suspend();
            *o->Returned = true;
        }
    } own{t.Get(), &ownReturned};
    t->SetOnExecute(&TOwn::OnExecute, &own);
    ASSERT_TRUE(WaitUntil([&] { return ownReturned.load(); }));
    t->Resume();
    t->Terminate();
    t->WaitFor(nullptr);
}

}  // namespace
}  // namespace admin::tests
