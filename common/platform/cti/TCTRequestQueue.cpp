/*
 * Runs driver requests one after another on a single thread and matches their answers with later
 * confirmations. Submit queues a request, Run sends it outside the lock and files a positive
 * answer in awaited_, and Confirmed looks it up there to swap identifiers. While busy_ is set,
 * Confirmed only parks what arrives in held_, which Run releases after filing the answer. One
 * mutex guards this state, and the callback is called after it is released.
 */
#include "common/platform/cti/TCTRequestQueue.h"

#include <climits>
#include <utility>
#include <vector>

namespace common {

TCTRequestQueue::TCTRequestQueue(TConfirm confirm) : confirm_(std::move(confirm))
{
    // Started in the body, once the other members are built, because Run uses them at once.
    thread_ = std::thread(&TCTRequestQueue::Run, this);
}

TCTRequestQueue::~TCTRequestQueue() { Stop(); }

void TCTRequestQueue::Stop()
{
    {
        std::scoped_lock guard(lock_);
        stop_ = true;
        requests_.clear();
    }
    queued_.notify_all();
    drained_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int32_t TCTRequestQueue::NextIdLocked()
{
    // After INT32_MAX the numbering returns to kFirstId instead of overflowing; negative values
    // would read as error codes.
    lastId_ = lastId_ == INT32_MAX ? kFirstId : lastId_ + 1;
    return lastId_;
}

int32_t TCTRequestQueue::Submit(TSend send)
{
    int32_t id = 0;
    {
        std::scoped_lock guard(lock_);
        id = NextIdLocked();
        requests_.push_back({id, std::move(send)});
    }
    queued_.notify_one();
    return id;
}

void TCTRequestQueue::Drain()
{
    std::unique_lock guard(lock_);
    // busy_ counts as pending, since the request being sent has already left requests_. Stop ends
    // the wait too, as dropped requests never get an answer.
    drained_.wait(guard, [&] { return stop_ || (requests_.empty() && !busy_); });
}

void TCTRequestQueue::ForgetOrderLocked(int32_t pbxId)
{
    for (auto o = awaitedOrder_.begin(); o != awaitedOrder_.end(); ++o)
        if (*o == pbxId) {
            awaitedOrder_.erase(o);
            return;
        }
}

TTAPIConfirmation TCTRequestQueue::RenamedLocked(TTAPIConfirmation confirmation)
{
    const auto it = awaited_.find(confirmation.InvokeID);
    if (it == awaited_.end()) return confirmation;
    ForgetOrderLocked(confirmation.InvokeID);
    confirmation.InvokeID = it->second;
    awaited_.erase(it);
    return confirmation;
}

void TCTRequestQueue::AwaitLocked(int32_t pbxId, int32_t id, std::vector<TTAPIConfirmation>& release)
{
    if (const auto it = awaited_.find(pbxId); it != awaited_.end()) {
        release.push_back(TTAPIConfirmation{it->second, ACTE_FAILURE, 0});
        // Keeps one entry per identifier in the order list; a leftover would later evict the newer
        // request under the same number.
        ForgetOrderLocked(pbxId);
    }
    awaited_[pbxId] = id;
    awaitedOrder_.push_back(pbxId);
    if (awaitedOrder_.size() > kMaxAwaited) {
        awaited_.erase(awaitedOrder_.front());
        awaitedOrder_.pop_front();
    }
}

void TCTRequestQueue::Confirmed(const TTAPIConfirmation& confirmation)
{
    TTAPIConfirmation out{};
    {
        std::scoped_lock guard(lock_);
        if (busy_) {
            // Perhaps the confirmation of the request whose answer is on its
            // way, under a new identifier or one the PBX hands out again.
            held_.push_back(confirmation);
            return;
        }
        out = RenamedLocked(confirmation);
    }
    if (confirm_) confirm_(out);
}

void TCTRequestQueue::Forget()
{
    std::vector<TTAPIConfirmation> release;
    {
        std::scoped_lock guard(lock_);
        awaited_.clear();
        awaitedOrder_.clear();
        release.assign(held_.begin(), held_.end());
        held_.clear();
    }
    for (const TTAPIConfirmation& c : release)
        if (confirm_) confirm_(c);
}

void TCTRequestQueue::Run()
{
    for (;;) {
        TRequest request;
        {
            std::unique_lock guard(lock_);
            queued_.wait(guard, [&] { return stop_ || !requests_.empty(); });
            if (stop_) return;
            request = std::move(requests_.front());
            requests_.pop_front();
            busy_ = true;
        }
        int32_t rc = ACTE_FAILURE;
        try {
            rc = request.Send ? request.Send() : ACTE_FAILURE;
        } catch (...) {
            // An exception leaving the thread function would end the process, so it becomes a
            // failure verdict.
            rc = ACTE_FAILURE;
        }
        std::vector<TTAPIConfirmation> release;
        {
            std::scoped_lock guard(lock_);
            // Cleared in the same lock hold that files the answer, which leaves no gap where a
            // confirmation could pass unrenamed.
            busy_ = false;
            if (rc > 0) {
                AwaitLocked(rc, request.Id, release);
            } else {
                // Refused (< 0) or complete at once (0): the verdict is known.
                release.push_back(TTAPIConfirmation{request.Id, rc, 0});
            }
            // The confirmations held back while the answer was awaited, in
            // their order, after a refusal's.
            for (const TTAPIConfirmation& c : held_) release.push_back(RenamedLocked(c));
            held_.clear();
        }
        // Waiters in Drain may go on before the verdicts below are delivered.
        drained_.notify_all();
        for (const TTAPIConfirmation& c : release)
            if (confirm_) confirm_(c);
    }
}

}  // namespace common
