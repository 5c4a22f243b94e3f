// THoldingQueue: the single queue of held calls. Each held call that has
// waited past the device idle guard is moved to a free device of its
// resource pool; an exhausted pool ends the pass.
//
// Owned by the environment's TQueueList (the environment keeps it as its
// holding queue). Routing thread under the routing lock; the queue's lock
// around a pass, a pool's lock inside it.
#pragma once

#include <cstdint>
#include <string_view>

#include "Server/Source/routing/TBaseQueue.h"

namespace server {

// Why a held call was not moved.
enum THoldingError : int32_t { sroAccessDenied = 0, sroNoResource = 1, sroError = 2, sroAssigned = 3 };

class THoldingQueue : public TBaseQueue {
public:
    THoldingQueue(TQueueList* owner, std::string_view reference) : TBaseQueue(owner, reference, qtHolding) {}

    const char* ClassName() const override { return "THoldingQueue"; }

    void ProcessQueue() override;
    void QueueOfflineProcessing(TICDCallItem* call) override;
    // Moves the call to a free pool device; false with the reason otherwise.
    bool RouteHoldingCall(TICDCallItem* call, int32_t& error);
};

}  // namespace server
