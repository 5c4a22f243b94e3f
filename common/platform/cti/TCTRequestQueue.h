// TCTRequestQueue: keeps the callers of call-control requests off the PBX's
// answer while the driver processes requests synchronously. A request is
// handed to one thread of the queue's own, which sends the requests to the
// driver one at a time in the order they were made, so each device sees them
// in that order. The caller gets at once an identifier the queue chose
// (>= kFirstId, above the PBX's own numbering) and the PBX's verdict comes
// back through the confirmation callback under that identifier:
//   - a refusal (a negative ACTE_ code) as a failed confirmation;
//   - a request complete at once (0) as a successful one;
//   - an accepted request (the PBX's invoke identifier) by the PBX's own
//     confirmation, whose identifier is replaced by the queue's. A PBX that
//     hands out an identifier still awaited will never confirm the older
//     request: that one is confirmed as failed (ACTE_FAILURE) at once.
// Every confirmation the driver reports passes through Confirmed: those of
// queued requests are renamed, the others go on unchanged. A driver
// confirmation can overtake the answer of the request it confirms (the
// driver reports it on its own thread): while a request is with the driver,
// every confirmation is held back and goes on, in its order, once that
// request's answer is known (at most one round trip later).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/platform/cti/ttapi.h"

namespace common {

class TCTRequestQueue {
public:
    using TSend = std::function<int32_t()>;
    using TConfirm = std::function<void(const TTAPIConfirmation&)>;

    static constexpr int32_t kFirstId = 0x40000000;
    // How many accepted requests wait for their PBX confirmation at most;
    // beyond it the oldest is forgotten (the server times it out anyway).
    static constexpr size_t kMaxAwaited = 65536;

    // `confirm` is called on the queue's thread or the thread that calls
    // Confirmed, never under the queue's lock.
    explicit TCTRequestQueue(TConfirm confirm);
    // Stops the queue's thread: requests not yet sent are dropped, the one
    // with the driver is waited for. Confirmations still pass through
    // Confirmed afterwards; later submissions are never sent.
    void Stop();
    ~TCTRequestQueue();
    TCTRequestQueue(const TCTRequestQueue&) = delete;
    TCTRequestQueue& operator=(const TCTRequestQueue&) = delete;

    // Queues `send` (the driver call) and answers the identifier its verdict
    // will be confirmed under.
    int32_t Submit(TSend send);
    // Waits until every request submitted so far has had its answer.
    void Drain();
    // A confirmation the driver reported.
    void Confirmed(const TTAPIConfirmation& confirmation);
    // The link is gone: the PBX's identifiers mean nothing any more.
    void Forget();

private:
    struct TRequest {
        int32_t Id = 0;
        TSend Send;
    };
    void Run();
    int32_t NextIdLocked();
    // The confirmation renamed when it belongs to a queued request.
    TTAPIConfirmation RenamedLocked(TTAPIConfirmation confirmation);
    void ForgetOrderLocked(int32_t pbxId);
    // Records that `id` awaits the PBX's `pbxId`; what it replaces goes to `release`.
    void AwaitLocked(int32_t pbxId, int32_t id, std::vector<TTAPIConfirmation>& release);

    TConfirm confirm_;
    std::mutex lock_;
    std::condition_variable queued_;
    std::condition_variable drained_;
    std::deque<TRequest> requests_;
    bool busy_ = false;  // a request is with the driver
    bool stop_ = false;
    int32_t lastId_ = kFirstId - 1;
    // PBX identifier -> the queue's identifier awaiting its confirmation.
    std::unordered_map<int32_t, int32_t> awaited_;
    std::deque<int32_t> awaitedOrder_;
    std::deque<TTAPIConfirmation> held_;
    std::thread thread_;
};

}  // namespace common
