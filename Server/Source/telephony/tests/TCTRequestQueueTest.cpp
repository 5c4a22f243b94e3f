// The request queue that keeps callers off the PBX's answer: identifiers at
// once, requests sent one at a time in order, verdicts confirmed under the
// queue's identifiers, the PBX's confirmations renamed (also when they
// overtake the answer), a repeated PBX identifier, and Drain.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "Server/Source/telephony/CommonTelephony.h"

namespace server {
namespace {

using namespace std::chrono_literals;

// Collects what the queue confirms and waits for it with a generous deadline.
class TConfirmations {
public:
    TCTRequestQueue::TConfirm Hook()
    {
        return [this](const TTAPIConfirmation& c) {
            std::scoped_lock g(lock_);
            seen_.push_back(c);
            changed_.notify_all();
        };
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, 120s, [&] { return seen_.size() >= count; });
    }
    std::vector<TTAPIConfirmation> Seen()
    {
        std::scoped_lock g(lock_);
        return seen_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<TTAPIConfirmation> seen_;
};

// A gate a queued request waits at until the test opens it.
class TGate {
public:
    void Open()
    {
        std::scoped_lock g(lock_);
        open_ = true;
        changed_.notify_all();
    }
    void Pass()
    {
        std::unique_lock g(lock_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(g, [&] { return open_; });
    }
    bool WaitReached()
    {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, 120s, [&] { return reached_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    bool reached_ = false;
};

bool Same(const TTAPIConfirmation& a, const TTAPIConfirmation& b)
{
    return a.InvokeID == b.InvokeID && a.Status == b.Status && a.Error == b.Error;
}

TEST(CTRequestQueue, IdentifiersAtOnceRequestsInOrderVerdictsConfirmedUnderThem)
{
    TConfirmations out;
    TCTRequestQueue queue(out.Hook());
    TGate gate;
    std::mutex sentLock;
    std::vector<int> sent;
    auto request = [&](int n, int32_t rc) {
        return [&, n, rc] {
            if (n == 1) gate.Pass();
            std::scoped_lock g(sentLock);
            sent.push_back(n);
            return rc;
        };
    };
    // The first request is held at the driver: the others still get their
    // identifiers at once.
    const int32_t first = queue.Submit(request(1, ACTE_INVALIDCALLSTATE));
    ASSERT_TRUE(gate.WaitReached());
    const int32_t second = queue.Submit(request(2, 0));
    const int32_t third = queue.Submit(request(3, 77));  // accepted under the PBX's 77
    EXPECT_GE(first, TCTRequestQueue::kFirstId);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
    EXPECT_TRUE(out.Seen().empty());
    gate.Open();
    ASSERT_TRUE(out.WaitFor(2));
    queue.Drain();
    {
        std::scoped_lock g(sentLock);
        EXPECT_EQ(sent, (std::vector<int>{1, 2, 3}));
    }
    queue.Confirmed({77, ACTE_INVALIDDEST, 9});
    queue.Confirmed({5, 0, 0});  // not the queue's: goes on unchanged
    ASSERT_TRUE(out.WaitFor(4));
    const std::vector<TTAPIConfirmation> seen = out.Seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(Same(seen[0], {first, ACTE_INVALIDCALLSTATE, 0})) << "a refusal is a failed confirmation";
    EXPECT_TRUE(Same(seen[1], {second, 0, 0})) << "complete at once is a successful one";
    EXPECT_TRUE(Same(seen[2], {third, ACTE_INVALIDDEST, 9})) << "the PBX's confirmation renamed";
    EXPECT_TRUE(Same(seen[3], {5, 0, 0}));
}

// The driver reports a confirmation on its own thread: it can arrive before
// the answer that names its request. It is held until the answer is known,
// as is any other that comes meanwhile, and both go on in their order.
TEST(CTRequestQueue, AConfirmationThatOvertakesItsAnswerIsHeldThenRenamed)
{
    TConfirmations out;
    TCTRequestQueue queue(out.Hook());
    TGate gate;
    const int32_t id = queue.Submit([&] {
        gate.Pass();
        return 41;
    });
    ASSERT_TRUE(gate.WaitReached());
    queue.Confirmed({41, 0, 0});
    queue.Confirmed({12, ACTE_FAILURE, 0});
    EXPECT_TRUE(out.Seen().empty()) << "held while the answer is awaited";
    gate.Open();
    ASSERT_TRUE(out.WaitFor(2));
    const std::vector<TTAPIConfirmation> seen = out.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(Same(seen[0], {id, 0, 0}));
    EXPECT_TRUE(Same(seen[1], {12, ACTE_FAILURE, 0}));
}

// A PBX that hands out an identifier still awaited never confirms the older
// request: it fails at once and the confirmation goes to the newer one. Once
// the link is forgotten, nothing is renamed any more.
TEST(CTRequestQueue, ARepeatedPbxIdentifierFailsTheOlderRequestUntilForgotten)
{
    TConfirmations out;
    TCTRequestQueue queue(out.Hook());
    const int32_t older = queue.Submit([] { return 8; });
    // The PBX confirms the newer request before the driver has its answer.
    const int32_t newer = queue.Submit([&] {
        queue.Confirmed({8, 0, 0});
        return 8;
    });
    const int32_t other = queue.Submit([] { return 9; });
    queue.Drain();
    queue.Forget();
    queue.Confirmed({9, 0, 0});
    ASSERT_TRUE(out.WaitFor(3));
    const std::vector<TTAPIConfirmation> seen = out.Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(Same(seen[0], {older, ACTE_FAILURE, 0}));
    EXPECT_TRUE(Same(seen[1], {newer, 0, 0}));
    EXPECT_TRUE(Same(seen[2], {9, 0, 0})) << "not renamed to " << other << " after the link was forgotten";
}

// Drain returns only once the queued requests have had their answers.
TEST(CTRequestQueue, DrainWaitsForTheQueuedRequests)
{
    TConfirmations out;
    std::atomic<int> sent{0};
    TCTRequestQueue queue(out.Hook());
    TGate gate;
    queue.Submit([&] {
        gate.Pass();
        ++sent;
        return 0;
    });
    queue.Submit([&] { return ++sent, 0; });
    ASSERT_TRUE(gate.WaitReached());
    auto drained = std::async(std::launch::async, [&] { queue.Drain(); });
    EXPECT_EQ(drained.wait_for(50ms), std::future_status::timeout) << "returned with a request at the driver";
    gate.Open();
    drained.get();
    EXPECT_EQ(sent.load(), 2);
}

}  // namespace
}  // namespace server
