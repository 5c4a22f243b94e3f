#include "admin/framework/Synchronizers.h"
#include "admin/framework/tests/TestProbes.h"

#include "common/platform/TDateTime.h"

#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

namespace admin::tests {
namespace {

using com::ComPtr;

// Waits for a condition with a generous deadline; false when it never held.
template <class F>
bool WaitFor(F cond)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A lockable synchronizer whose primitive answers what the test says.
class TScriptedLock : public TProbe<TLockableSynchronizer> {
public:
    int32_t LockReadBasic() override { return ++readAttempts, answer; }
    int32_t UnlockReadBasic() override { return answer; }
    int32_t LockWriteBasic() override { return ++writeAttempts, answer == FAILURE ? FAILURE : SUCCESS; }
    int32_t UnlockWriteBasic() override { return SUCCESS; }
    std::atomic<int32_t> answer{FAILURE};
    std::atomic<int> readAttempts{0};
    std::atomic<int> writeAttempts{0};
};

using TBareLock = TProbe<TLockableSynchronizer>;
using TProbeLock = TProbe<TReaderWriterLock>;
using TProbeEvent = TProbe<TWaitEvent>;

class Synchronizers : public ::testing::Test {
protected:
    void SetUp() override
    {
        TLogRecorder::Instance().Take();
        ClearExceptionRecords();
        common::SetClock(&clock_);
    }
    void TearDown() override { common::SetClock(nullptr); }

    common::TFakeClock clock_;
};

TEST_F(Synchronizers, RetryLoopAttemptsSleepsAndRaises)
{
    struct Case {
        const char* name;
        int32_t retries;
        uint32_t waitTime;
        int attempts;
        std::vector<uint32_t> sleeps;
        const char* tail;
    } cases[] = {
        {"no retry", 0, 10000, 1, {}, "-1, Retries: 0, WaitTime: 10000, RetryCount: 0"},
        {"two retries", 2, 100, 3, {100, 100}, "-1, Retries: 2, WaitTime: 100, RetryCount: 2"},
        {"negative counts as none", -5, 10000, 1, {}, "-1, Retries: -5, WaitTime: 10000, RetryCount: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        common::TFakeClock clock;
        common::SetClock(&clock);
        TLogRecorder::Instance().Take();
        auto lock = TBaseInterfacedObject::Create<TScriptedLock>();
        try {
            lock->LockRead(c.retries, c.waitTime);
            ADD_FAILURE() << "no exception";
        } catch (const ELockException& e) {
            const std::string msg = e.what();
            EXPECT_EQ(msg.rfind(std::string("Lock exception. LockRead: Failed. Result: ") + c.tail +
                                    ", Synchronizer: ClassName: TProbe",
                                0),
                      0u)
                << msg;
        }
        EXPECT_EQ(lock->readAttempts.load(), c.attempts);
        EXPECT_EQ(clock.Sleeps(), c.sleeps);
        EXPECT_EQ(TLogRecorder::Instance().Starting("Waiting before retry. Result: -1").size(), c.sleeps.size());
        const auto failures = TLogRecorder::Instance().Starting("Lock failure. Result: ");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].Text, std::string("Lock failure. Result: ") + c.tail);
        EXPECT_EQ(failures[0].Level, LogLevels::CriticalLog);
        const auto records = RecentExceptionRecords();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().ErrorNumber, 10200);
        EXPECT_EQ(records.back().Step, 170);
        EXPECT_EQ(records.back().Text, "TLockableSynchronizer.LockRead");
    }
    common::SetClock(&clock_);
}

TEST_F(Synchronizers, LockWriteRetriesThenRecordsTheWriter)
{
    auto lock = TBaseInterfacedObject::Create<TScriptedLock>();
    EXPECT_THROW(lock->LockWrite(1, 50), ELockException);
    EXPECT_EQ(lock->writeAttempts.load(), 2);
    EXPECT_EQ(clock_.Sleeps(), std::vector<uint32_t>{50});
    EXPECT_EQ(lock->Get_WriterThreadID(), 0u);
    lock->answer = SUCCESS;
    EXPECT_EQ(lock->LockWrite(), SUCCESS);
    EXPECT_EQ(lock->Get_WriterThreadID(), CurrentThreadId());
    EXPECT_EQ(lock->ILockable::IsWriterThread(), SUCCESS);
}

TEST_F(Synchronizers, TheBaseAloneIsNotImplementedEverywhere)
{
    auto lock = TBaseInterfacedObject::Create<TBareLock>();
    auto expectNotImplemented = [](auto call, const char* prefix) {
        try {
            call();
            ADD_FAILURE() << prefix << ": no exception";
        } catch (const ELockException& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("Lock exception. ") + prefix, 0), 0u) << e.what();
        }
    };
    expectNotImplemented([&] { lock->LockRead(3, 10); }, "LockRead: Not implemented. Result: 35");
    expectNotImplemented([&] { lock->UnlockRead(); }, "UnlockRead: Not implemented. Result: 35");
    expectNotImplemented([&] { lock->LockWrite(3, 10); }, "LockWrite: Not implemented. Result: 35");
    lock->Set_AllowRecursiveWrite(true);  // past the writer check to the primitive
    expectNotImplemented([&] { lock->UnlockWrite(); }, "UnlockWrite: Not implemented. Result: 35");
    EXPECT_TRUE(clock_.Sleeps().empty());  // no retry after NOT_IMPLEMENTED
}

TEST_F(Synchronizers, WriterBookkeepingRefusesRecursionAndForeignUnlock)
{
    auto lock = TBaseInterfacedObject::Create<TProbeLock>();
    EXPECT_EQ(lock->IsWriterThread(0u), SUCCESS);  // nobody writes
    ASSERT_EQ(lock->LockWrite(), SUCCESS);
    try {
        lock->LockWrite();
        ADD_FAILURE() << "recursive write granted";
    } catch (const ELockException& e) {
        const std::string msg = e.what();
        EXPECT_EQ(msg.rfind("Lock exception. LockWrite: Recursive lock not allowed. Result: 0", 0), 0u) << msg;
        EXPECT_NE(msg.find(", RetryCount: 0, ThreadID: " + std::to_string(CurrentThreadId()) +
                           ", AllowRecursiveWrite: 0"),
                  std::string::npos)
            << msg;
    }
    // Another thread's unlock raises and leaves the writer as it was.
    std::thread other([&] { EXPECT_THROW(lock->UnlockWrite(), ELockException); });
    other.join();
    EXPECT_EQ(lock->Get_WriterThreadID(), CurrentThreadId());
    EXPECT_EQ(TLogRecorder::Instance().Starting("Thread not writer. ThreadID: ").size(), 1u);

    // With recursion allowed the second call nests in the primitive.
    lock->Set_AllowRecursiveWrite(true);
    EXPECT_EQ(lock->LockWrite(), SUCCESS);
    EXPECT_EQ(lock->UnlockWrite(), SUCCESS);
    EXPECT_EQ(lock->Get_WriterThreadID(), 0u);  // the first unlock clears it
    EXPECT_EQ(lock->UnlockWrite(), SUCCESS);
    lock->Set_AllowRecursiveWrite(false);
    EXPECT_EQ(lock->LockWrite(), SUCCESS);  // free again
    EXPECT_EQ(lock->UnlockWrite(), SUCCESS);
    EXPECT_EQ(lock->Get_WriterThreadID(), 0u);
}

// A timed wait runs on the process clock: the test clock is moved on until
// the wait has seen its limit pass.
uint32_t WaitOnTheClock(TWaitEvent& ev, uint32_t ms)
{
    auto result = std::async(std::launch::async, [&] { return ev.Wait(ms); });
    while (result.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        static_cast<common::TFakeClock&>(common::Clock()).AdvanceMs(ms);
    return result.get();
}

TEST_F(Synchronizers, WaitEventSignalsAndTimesOut)
{
    auto ev = TBaseInterfacedObject::Create<TProbeEvent>();
    EXPECT_EQ(ev->Waiting(), 1);
    EXPECT_EQ(WaitOnTheClock(*ev.Get(), 100), TWaitEvent::kWaitTimeout);
    const auto lines = TLogRecorder::Instance().Starting("WAIT_TIMEOUT. ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Text, "WAIT_TIMEOUT. Milliseconds: 100");
    EXPECT_EQ(lines[0].Level, LogLevels::CriticalLog);

    std::atomic<uint32_t> waited{99};
    std::thread waiter([&] { waited = ev->Wait(TWaitEvent::kInfinite); });
    EXPECT_TRUE(ev->Signal());
    waiter.join();
    EXPECT_EQ(waited.load(), TWaitEvent::kWaitObject0);
    EXPECT_EQ(ev->Waiting(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ev->Wait(0), TWaitEvent::kWaitObject0);

    EXPECT_TRUE(ev->UnSignal());
    EXPECT_EQ(ev->Waiting(), 1);
    EXPECT_EQ(WaitOnTheClock(*ev.Get(), 10), TWaitEvent::kWaitTimeout);
}

// Two readers in; a writer waits for both; a reader that comes after the
// writer asked waits for the writer. Each holder marks what it did before
// it releases, so the order is checked without timing.
TEST_F(Synchronizers, WritersGoFirstAndWaitForReaders)
{
    TMultiReadLock lock;
    std::atomic<int> readersIn{0};
    std::atomic<bool> releaseReaders{false}, releaseWriter{false};
    std::atomic<bool> readersLeft{false}, writerDone{false}, lateReaderSawWriterDone{false};
    auto reader = [&] {
        lock.BeginRead();
        ++readersIn;
        WaitFor([&] { return releaseReaders.load(); });
        if (readersIn.fetch_sub(1) == 1) readersLeft = true;
        lock.EndRead();
    };
    std::thread r1(reader), r2(reader);
    ASSERT_TRUE(WaitFor([&] { return readersIn.load() == 2; }));
    std::thread writer([&] {
        lock.BeginWrite();
        EXPECT_TRUE(readersLeft.load());
        WaitFor([&] { return releaseWriter.load(); });
        writerDone = true;
        lock.EndWrite();
    });
    ASSERT_TRUE(WaitFor([&] { return lock.WaitingWriters() == 1; }));
    std::thread late([&] {
        lock.BeginRead();
        lateReaderSawWriterDone = writerDone.load();
        lock.EndRead();
    });
    releaseReaders = true;
    r1.join();
    r2.join();
    releaseWriter = true;
    writer.join();
    late.join();
    EXPECT_TRUE(lateReaderSawWriterDone.load());
}

TEST_F(Synchronizers, ReadToWriteAndTheInterveningWriterReport)
{
    auto lock = TBaseInterfacedObject::Create<TProbeLock>();
    // Alone: a reader takes the write lock at once; nobody came between.
    ASSERT_EQ(lock->LockRead(), SUCCESS);
    ASSERT_EQ(lock->LockWrite(), SUCCESS);
    ASSERT_EQ(lock->LockRead(), SUCCESS);  // the writer reads without waiting
    EXPECT_EQ(lock->UnlockRead(), SUCCESS);
    EXPECT_EQ(lock->UnlockWrite(), SUCCESS);
    EXPECT_EQ(lock->UnlockRead(), SUCCESS);
    EXPECT_TRUE(TLogRecorder::Instance().Starting("Memory modified.").empty());

    // The main thread reads; W asks to write and waits for it. The reader
    // then asks to write too: only its own read is in, so it is granted
    // before W, and W's grant reports the writer that went between.
    ASSERT_EQ(lock->LockRead(), SUCCESS);
    std::atomic<bool> upgraderDone{false}, writerSawUpgraderDone{false};
    std::thread w([&] {
        lock->LockWrite();
        writerSawUpgraderDone = upgraderDone.load();
        lock->UnlockWrite();
    });
    ASSERT_TRUE(WaitFor([&] { return lock->WaitingWriters() == 1; }));
    ASSERT_EQ(lock->LockWrite(), SUCCESS);
    upgraderDone = true;
    EXPECT_EQ(lock->UnlockWrite(), SUCCESS);
    EXPECT_EQ(lock->UnlockRead(), SUCCESS);
    w.join();
    EXPECT_TRUE(writerSawUpgraderDone.load());
    const auto modified = TLogRecorder::Instance().Starting("Memory modified.");
    ASSERT_EQ(modified.size(), 1u);
    EXPECT_EQ(modified[0].Text, "Memory modified. RetCode: 0");
    EXPECT_EQ(modified[0].Level, LogLevels::DebugLog);
    EXPECT_EQ(lock->Get_WriterThreadID(), 0u);
}

TEST_F(Synchronizers, FinalisingAHeldLockWaitsForTheHolder)
{
    auto lock = TBaseInterfacedObject::Create<TProbeLock>();
    ASSERT_EQ(lock->LockRead(), SUCCESS);
    std::atomic<bool> released{false}, finalisedAfterRelease{false};
    std::thread finaliser([&] {
        ReturnCodes rc = FAILURE;
        lock->FinalizeObject(&rc);
        finalisedAfterRelease = released.load();
        EXPECT_EQ(rc, SUCCESS);
    });
    ASSERT_TRUE(WaitFor([&] { return lock->WaitingWriters() == 1; }));
    released = true;
    EXPECT_EQ(lock->UnlockRead(), SUCCESS);
    finaliser.join();
    EXPECT_TRUE(finalisedAfterRelease.load());
    EXPECT_TRUE(lock->Finalized);
}

// Several threads read, nest, write and move from reading to writing at
// random; every holder checks the model of the holders: no one else while
// a thread writes, no writer while it reads. The plain counter written
// under the write lock and read under the read lock lets ThreadSanitizer
// see any overlap the model misses.
TEST_F(Synchronizers, RandomMixKeepsTheLockSemantics)
{
    auto lock = TBaseInterfacedObject::Create<TProbeLock>();
    lock->Set_AllowRecursiveWrite(true);
    std::atomic<int> readers{0};
    std::atomic<uint32_t> writer{0};
    std::atomic<int> violations{0};
    long plain = 0;
    std::mutex upgradeGate;
    constexpr int kThreads = 4;
    constexpr int kRounds = 400;
    auto body = [&](unsigned seed) {
        std::mt19937 rng(seed);
        const uint32_t self = CurrentThreadId();
        for (int i = 0; i < kRounds; ++i) {
            switch (rng() % 4) {
            case 0: {  // nested reads
                const int depth = 1 + int(rng() % 3);
                for (int d = 0; d < depth; ++d) lock->LockRead();
                ++readers;
                if (writer.load() != 0) ++violations;
                volatile long seen = plain;
                (void)seen;
                --readers;
                for (int d = 0; d < depth; ++d) lock->UnlockRead();
                break;
            }
            case 1: {  // nested writes
                lock->LockWrite();
                lock->LockWrite();
                if (writer.exchange(self) != 0 || readers.load() != 0) ++violations;
                ++plain;
                writer = 0;
                lock->UnlockWrite();
                lock->UnlockWrite();
                break;
            }
            case 2: {  // read, then write (one such thread at a time: two would wait for each other)
                std::scoped_lock gate(upgradeGate);
                lock->LockRead();
                lock->LockWrite();
                if (writer.exchange(self) != 0 || readers.load() != 0) ++violations;
                ++plain;
                writer = 0;
                lock->UnlockWrite();
                lock->UnlockRead();
                break;
            }
            default: {  // a writer that also reads
                lock->LockWrite();
                lock->LockRead();
                if (writer.exchange(self) != 0 || readers.load() != 0) ++violations;
                ++plain;
                writer = 0;
                lock->UnlockRead();
                lock->UnlockWrite();
            }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, 17u + unsigned(t));
    for (auto& t : threads) t.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(lock->Get_WriterThreadID(), 0u);
    EXPECT_TRUE(RecentExceptionRecords().empty());
}

}  // namespace
}  // namespace admin::tests
