// THuntQueue: a queue kind the factory can make that does nothing on its
// own. Owned by the environment's TQueueList; routing thread.
#pragma once

#include <string_view>

#include "Server/Source/routing/TBaseQueue.h"

namespace server {

class THuntQueue : public TBaseQueue {
public:
    THuntQueue(TQueueList* owner, std::string_view reference) : TBaseQueue(owner, reference, qtHunt) {}

    const char* ClassName() const override { return "THuntQueue"; }

    void ProcessQueue() override { std::scoped_lock guard(Mutex()); }
    void QueueOfflineProcessing(TICDCallItem* call) override;
};

}  // namespace server
