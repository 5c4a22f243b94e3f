// The contract of a message loop (IMessageLoop plus ProcessPending, Run,
// Quit, Stopped and PendingTasks) as typed tests, so that every loop of the
// system is held to the same behaviour. A test file includes this once and
// instantiates the suites for its loop type:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Poll, MessageLoopContract, common::TMessageLoop);
#pragma once

#include "common/platform/IMessageLoop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace common;
using namespace std::chrono_literals;

// Named, not anonymous: the typed tests' lambdas capture these types, and a
// type of an anonymous namespace in a header gives them internal linkage.
namespace messageloopcontract {

// Pumps the loop until the condition holds; false after a generous deadline.
template <class Loop, class Pred>
bool PumpUntil(Loop& loop, Pred done, std::chrono::seconds limit = 120s)
{
    // The steady clock only moves forward, so a change of the system time can neither cut the
    // limit short nor stretch it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is looked at before the deadline and before any pumping, so one that already
    // holds gives true without running a pass.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The short wait brings control back to the condition even when the loop has no work,
        // because it may depend on a flag that another thread sets.
        loop.ProcessPending(50);
    }
    return true;
}

// A connected pair of non-blocking local sockets that closes both ends when it goes out of scope.
// An end set to -1 counts as closed already and is skipped.
struct TSocketPair {
    int Fd[2] = {-1, -1};
    // EXPECT, not ASSERT, because a fatal assertion returns from the function and googletest does
    // not allow that in a constructor.
    TSocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, Fd), 0); }
    ~TSocketPair()
    {
        for (int fd : Fd)
            if (fd >= 0) close(fd);
    }
};

// The fixture holds no loop. Each test builds its own TypeParam, because a thread can have only
// one loop and some tests decide when it is destroyed.
template <class Loop>
class MessageLoopContract : public ::testing::Test {};
TYPED_TEST_SUITE_P(MessageLoopContract);

}  // namespace messageloopcontract

using namespace messageloopcontract;

TYPED_TEST_P(MessageLoopContract, SendFromWorkerReturnsAfterTheOwnerRanTheTask)
{
    TypeParam loop;
    std::thread::id ranOn;
    int value = 0;          // written by the task on the owner thread only
    int seenByWorker = -1;  // read by the worker after Send returned
    std::atomic<bool> workerDone{false};
    bool sent = false;

    // The worker blocks inside Send until this thread pumps, so the pumping below has to start
    // before the join.
    std::thread worker([&] {
        sent = loop.Send([&] {
            ranOn = std::this_thread::get_id();
            value = 42;
        });
        // Read right after Send without a lock: 42 can only be relied on here if Send returns
        // after the task has finished.
        seenByWorker = value;
        workerDone = true;
    });
    // Joining first would hang: the worker waits for a task that only this thread can run.
    ASSERT_TRUE(PumpUntil(loop, [&] { return workerDone.load(); }));
    // The join also makes the worker's writes to the plain variables sent and seenByWorker visible
    // here.
    worker.join();

    EXPECT_TRUE(sent);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(seenByWorker, 42);
}

TYPED_TEST_P(MessageLoopContract, SendOnTheOwnerThreadRunsAtOnce)
{
    TypeParam loop;
    bool ran = false;
    // No pass follows, so ran can only become true inside Send itself. A Send that queued the task
    // and waited would block the one thread able to run it.
    EXPECT_TRUE(loop.Send([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TYPED_TEST_P(MessageLoopContract, PostsFromSeveralThreadsRunInPostingOrder)
{
    TypeParam loop;
    constexpr int kThreads = 4, kEach = 500;
    std::mutex orderMutex;  // makes "posting order" one global sequence
    int nextSeq = 0;
    std::vector<int> ran;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // The lock covers both taking the number and posting. Otherwise a thread could
                // take 5, be overtaken by the one with 6, and post out of order through no fault
                // of the loop.
                std::scoped_lock lock(orderMutex);
                const int seq = nextSeq++;
                // The task takes seq by value, as the local is gone when it runs. The vector needs
                // no lock, since tasks run on the pumping thread only.
                ASSERT_TRUE(loop.Post([&ran, seq] { ran.push_back(seq); }));
            }
        });
    }
    ASSERT_TRUE(PumpUntil(loop, [&] { return ran.size() == size_t(kThreads * kEach); }));
    for (auto& t : posters) t.join();
    // 4 threads with 500 posts each give the numbers 0 to 1999, and place i has to hold number i.
    for (int i = 0; i < kThreads * kEach; ++i) ASSERT_EQ(ran[i], i);
}

TYPED_TEST_P(MessageLoopContract, TaskPostedByATaskRunsInTheNextPass)
{
    TypeParam loop;
    std::vector<int> ran;
    // The inner task is queued while the first pass is running. That pass takes only what was
    // queued when it began, so 1 and 2 run first and 3 waits for the second pass.
    loop.Post([&] {
        ran.push_back(1);
        loop.Post([&] { ran.push_back(3); });
    });
    loop.Post([&] { ran.push_back(2); });
    EXPECT_TRUE(loop.ProcessPending(0));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_TRUE(loop.ProcessPending(0));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    // The result tells whether the pass did any work, and the queue is empty by now.
    EXPECT_FALSE(loop.ProcessPending(0));
}

TYPED_TEST_P(MessageLoopContract, AThrowingTaskDoesNotStopTheLoopOrTheSender)
{
    TypeParam loop;
    std::atomic<bool> sent{false};
    bool after = false;
    // Send has to give true although its task threw: the task did run. An exception passed on to
    // the worker would leave the thread function and end the process.
    std::thread worker([&] { sent = loop.Send([] { throw std::runtime_error("boom"); }); });
    loop.Post([&] { after = true; });
    // Both conditions are needed, one for the released sender and one for the loop still running
    // other tasks.
    ASSERT_TRUE(PumpUntil(loop, [&] { return sent.load() && after; }));
    worker.join();
}

TYPED_TEST_P(MessageLoopContract, OneShotTimerFiresOnceOnTheOwnerThread)
{
    TypeParam loop;
    int fired = 0;
    std::thread::id firedOn;
    // Taken before the timer is set, so the measured time covers the whole interval.
    const auto start = std::chrono::steady_clock::now();
    loop.SetTimer(30, false, [&] {
        ++fired;
        firedOn = std::this_thread::get_id();
    });
    ASSERT_TRUE(PumpUntil(loop, [&] { return fired > 0; }));
    // Only the lower bound is checked, as a busy machine may deliver the timer later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_EQ(firedOn, std::this_thread::get_id());
    // It does not come back: wait past a few more would-be intervals.
    const auto until = std::chrono::steady_clock::now() + 100ms;
    while (std::chrono::steady_clock::now() < until) loop.ProcessPending(20);
    EXPECT_EQ(fired, 1);
}

TYPED_TEST_P(MessageLoopContract, PeriodicTimerRepeatsUntilKilledFromItsOwnCallback)
{
    TypeParam loop;
    int fired = 0;
    TTimerId id = 0;
    // The callback captures id by reference and runs only while the loop is pumped, so it sees the
    // number assigned here and not the initial 0.
    id = loop.SetTimer(5, true, [&] {
        if (++fired == 3) loop.KillTimer(id);
    });
    ASSERT_TRUE(PumpUntil(loop, [&] { return fired >= 3; }));
    // 60 ms leave room for about twelve more intervals of 5 ms, so a timer that survived KillTimer
    // would push the count past 3.
    const auto until = std::chrono::steady_clock::now() + 60ms;
    while (std::chrono::steady_clock::now() < until) loop.ProcessPending(10);
    EXPECT_EQ(fired, 3);
}

TYPED_TEST_P(MessageLoopContract, KilledTimerNeverFiresAlsoWhenDueInTheSamePass)
{
    TypeParam loop;
    bool cancelledFired = false, laterFired = false;
    const TTimerId cancelled = loop.SetTimer(10, false, [&] { cancelledFired = true; });
    loop.KillTimer(cancelled);

    TTimerId second = 0;
    // The timer set first has to run first and kill the second, which is already due in the same
    // pass. A loop that ran a list of due timers without looking again would still fire it.
    loop.SetTimer(1, false, [&] { loop.KillTimer(second); });
    second = loop.SetTimer(1, false, [&] { laterFired = true; });
    bool marker = false;
    // The marker comes at 40 ms, later than the killed 10 ms timer would have, so a wrong call has
    // had time to show before the checks.
    loop.SetTimer(40, false, [&] { marker = true; });
    // Let both 1 ms timers fall due before the loop looks at them.
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(PumpUntil(loop, [&] { return marker; }));
    EXPECT_FALSE(cancelledFired);
    EXPECT_FALSE(laterFired);
}

TYPED_TEST_P(MessageLoopContract, FdReadinessIsDeliveredOnTheOwnerThread)
{
    TypeParam loop;
    TSocketPair pair;
    std::thread::id calledOn;
    unsigned events = 0;
    std::string got;
    loop.WatchFd(pair.Fd[0], ioRead, [&](int fd, unsigned ev) {
        calledOn = std::this_thread::get_id();
        // The bits of all calls are gathered, so the exact comparison at the end also shows that
        // no call reported more than ioRead.
        events |= ev;
        char buf[16];
        const ssize_t n = read(fd, buf, sizeof buf);
        // A stream may hand over its bytes in pieces, so they are collected until the whole word
        // is there.
        if (n > 0) got.append(buf, size_t(n));
    });
    std::thread writer([&] { ASSERT_EQ(write(pair.Fd[1], "ping", 4), 4); });
    ASSERT_TRUE(PumpUntil(loop, [&] { return got == "ping"; }));
    writer.join();
    EXPECT_EQ(calledOn, std::this_thread::get_id());
    EXPECT_EQ(events, unsigned(ioRead));
}

TYPED_TEST_P(MessageLoopContract, InterestCanBeChangedAndPaused)
{
    TypeParam loop;
    TSocketPair pair;
    unsigned last = 0;
    int calls = 0;
    const TWatchId id = loop.WatchFd(pair.Fd[0], ioWrite, [&](int, unsigned ev) {
        last = ev;
        ++calls;
    });
    EXPECT_TRUE(loop.ProcessPending(1000));  // an idle socket is writable
    EXPECT_EQ(last, unsigned(ioWrite));

    // With ioNone the watch stays registered but silent, and its id can be used again to resume
    // it.
    ASSERT_TRUE(loop.SetFdInterest(id, ioNone));
    calls = 0;
    // The byte stays unread through the pause. It must cause no call within the 30 ms, and must
    // still be reported once ioRead is set.
    ASSERT_EQ(write(pair.Fd[1], "x", 1), 1);
    EXPECT_FALSE(loop.ProcessPending(30));
    EXPECT_EQ(calls, 0);

    ASSERT_TRUE(loop.SetFdInterest(id, ioRead));
    EXPECT_TRUE(loop.ProcessPending(1000));
    EXPECT_EQ(last, unsigned(ioRead));
    // An id that belongs to no watch is refused with false.
    EXPECT_FALSE(loop.SetFdInterest(id + 1000, ioRead));
}

TYPED_TEST_P(MessageLoopContract, PeerCloseIsReportedAsReadableAndHangup)
{
    TypeParam loop;
    TSocketPair pair;
    unsigned events = 0;
    // The bits are assigned, not gathered, so readable and hangup have to arrive together in one
    // call.
    loop.WatchFd(pair.Fd[0], ioRead, [&](int, unsigned ev) { events = ev; });
    close(pair.Fd[1]);
    // Marks the end as closed. The destructor would otherwise close the number a second time, when
    // it may already belong to another descriptor.
    pair.Fd[1] = -1;
    ASSERT_TRUE(PumpUntil(loop, [&] { return events != 0; }));
    EXPECT_TRUE(events & ioRead);
    EXPECT_TRUE(events & ioHangup);  // a closed local socket hangs up both ways
}

TYPED_TEST_P(MessageLoopContract, UnwatchInsideACallbackStopsThatWatchAndOthersAtOnce)
{
    TypeParam loop;
    TSocketPair a, b;
    // Both bytes are written before the pass, so both watches are ready in it and the second is
    // cancelled while its event is already pending.
    ASSERT_EQ(write(a.Fd[1], "a", 1), 1);
    ASSERT_EQ(write(b.Fd[1], "b", 1), 1);
    int callsA = 0, callsB = 0;
    TWatchId idA = 0, idB = 0;
    // Whichever runs first removes itself and the other; the captures of the
    // running handler must stay valid until it returns (ASan checks).
    auto big = std::make_shared<std::vector<int>>(1000, 7);
    idA = loop.WatchFd(a.Fd[0], ioRead, [&, big](int, unsigned) {
        ++callsA;
        loop.UnwatchFd(idA);
        loop.UnwatchFd(idB);
        EXPECT_EQ(big->at(999), 7);
    });
    idB = loop.WatchFd(b.Fd[0], ioRead, [&, big](int, unsigned) {
        ++callsB;
        loop.UnwatchFd(idB);
        loop.UnwatchFd(idA);
        EXPECT_EQ(big->at(999), 7);
    });
    // From here on only the two handlers own the vector. If UnwatchFd destroyed the running
    // handler at once, its last check would read freed memory.
    big.reset();
    EXPECT_TRUE(loop.ProcessPending(1000));
    // The order of the two watches is left open, so only the sum is fixed.
    EXPECT_EQ(callsA + callsB, 1);
    // Neither byte was read and both sockets are still readable, so a quiet pass shows that both
    // watches are gone.
    EXPECT_FALSE(loop.ProcessPending(30));
    EXPECT_EQ(callsA + callsB, 1);
}

TYPED_TEST_P(MessageLoopContract, RunReturnsAfterQuitAndTheRestOfTheQueueIsDropped)
{
    TypeParam loop;
    bool afterQuit = false;
    // Quit runs as the first task while the second is already queued behind it, and that second
    // one must not run any more.
    loop.Post([&] { loop.Quit(); });
    loop.Post([&] { afterQuit = true; });
    loop.Run();
    EXPECT_TRUE(loop.Stopped());
    EXPECT_FALSE(afterQuit);
    // After Quit a task is refused and not queued, so the caller learns from the result that it
    // will not run.
    EXPECT_FALSE(loop.Post([] {}));
    EXPECT_FALSE(loop.Send([] {}));
    EXPECT_FALSE(loop.ProcessPending(0));
}

TYPED_TEST_P(MessageLoopContract, QuitFromAnotherThreadWakesRun)
{
    TypeParam loop;
    std::thread quitter([&] {
        // The pause makes it likely that Run is already waiting when Quit comes. If Quit comes
        // first, Run must return all the same.
        std::this_thread::sleep_for(20ms);
        loop.Quit();
    });
    loop.Run();  // returns only because of the Quit
    quitter.join();
    EXPECT_TRUE(loop.Stopped());
}

// Waits (without pumping) until the loop holds `count` queued tasks.
template <class Loop>
bool WaitForQueued(const Loop& loop, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // The count must match exactly, so the caller has to know how many tasks are queued and must
    // not pump meanwhile.
    while (loop.PendingTasks() != count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A sender must never hang on a loop that will not pump any more.
TYPED_TEST_P(MessageLoopContract, SendWaitingWhenTheLoopStopsReturnsFalseWithoutRunning)
{
    TypeParam loop;
    std::atomic<bool> ran{false};
    // -1 means that Send has not returned, 0 that it gave false and 1 that it gave true.
    std::atomic<int> result{-1};
    std::thread worker([&] { result = loop.Send([&] { ran = true; }) ? 1 : 0; });
    // Quit must find the sender already waiting. Were it called earlier, Send would be refused at
    // the door and the waiting case would go untested.
    ASSERT_TRUE(WaitForQueued(loop, 1));
    loop.Quit();
    worker.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(ran.load());
}

TYPED_TEST_P(MessageLoopContract, DestroyingTheLoopReleasesAWaitingSender)
{
    std::atomic<int> result{-1};
    std::atomic<bool> ran{false};
    // Declared outside the loop's scope, like the variables it writes, because the worker is
    // joined only after the loop has been destroyed.
    std::thread worker;
    {
        TypeParam loop;
        worker = std::thread([&] { result = loop.Send([&] { ran = true; }) ? 1 : 0; });
        ASSERT_TRUE(WaitForQueued(loop, 1));
    }
    worker.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(ran.load());
}

TYPED_TEST_P(MessageLoopContract, CurrentIsTheLoopOfTheCallingThread)
{
    EXPECT_EQ(IMessageLoop::Current(), nullptr);
    {
        TypeParam loop;
        EXPECT_EQ(IMessageLoop::Current(), &loop);
        EXPECT_TRUE(loop.IsOwnerThread());
        // Both variables start with the opposite of what is expected, so the checks fail if the
        // other thread did not set them.
        IMessageLoop* seenByOther = &loop;
        bool ownerSeenByOther = true;
        std::thread([&] {
            seenByOther = IMessageLoop::Current();
            ownerSeenByOther = loop.IsOwnerThread();
        }).join();
        EXPECT_EQ(seenByOther, nullptr);
        EXPECT_FALSE(ownerSeenByOther);
        // A thread can own one loop only. The failed constructor must also leave the first loop
        // registered, which the next check shows.
        EXPECT_THROW(TypeParam second, std::logic_error);
        EXPECT_EQ(IMessageLoop::Current(), &loop);
    }
    EXPECT_EQ(IMessageLoop::Current(), nullptr);
}

// Every test of the suite has to be named here as well; googletest rejects a suite whose list and
// definitions differ.
REGISTER_TYPED_TEST_SUITE_P(MessageLoopContract,
    SendFromWorkerReturnsAfterTheOwnerRanTheTask,
    SendOnTheOwnerThreadRunsAtOnce,
    PostsFromSeveralThreadsRunInPostingOrder,
    TaskPostedByATaskRunsInTheNextPass,
    AThrowingTaskDoesNotStopTheLoopOrTheSender,
    OneShotTimerFiresOnceOnTheOwnerThread,
    PeriodicTimerRepeatsUntilKilledFromItsOwnCallback,
    KilledTimerNeverFiresAlsoWhenDueInTheSamePass,
    FdReadinessIsDeliveredOnTheOwnerThread,
    InterestCanBeChangedAndPaused,
    PeerCloseIsReportedAsReadableAndHangup,
    UnwatchInsideACallbackStopsThatWatchAndOthersAtOnce,
    RunReturnsAfterQuitAndTheRestOfTheQueueIsDropped,
    QuitFromAnotherThreadWakesRun,
    SendWaitingWhenTheLoopStopsReturnsFalseWithoutRunning,
    DestroyingTheLoopReleasesAWaitingSender,
    CurrentIsTheLoopOfTheCallingThread);

#ifndef NDEBUG
// A suite of its own, because it exists only without NDEBUG. A test file has to instantiate it
// under the same condition.
template <class Loop>
class MessageLoopContractDeathTest : public ::testing::Test {};
TYPED_TEST_SUITE_P(MessageLoopContractDeathTest);

TYPED_TEST_P(MessageLoopContractDeathTest, TimersAreSetOnTheOwnerThreadOnly)
{
    // This style starts the test program anew for the child instead of only forking it, which
    // suits a statement that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TypeParam loop;
            std::thread([&] { loop.SetTimer(10, false, [] {}); }).join();
        },
        "SetTimer called off the loop's owner thread");
}
REGISTER_TYPED_TEST_SUITE_P(MessageLoopContractDeathTest, TimersAreSetOnTheOwnerThreadOnly);
#endif
