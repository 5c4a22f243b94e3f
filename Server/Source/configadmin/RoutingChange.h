// TRoutingChange: holds the routing lock for a scope. Threads other than the
// routing thread change engine objects (live queues, devices, the router's
// settings) only under it, as the routing thread reads them under it in each
// pass; it is taken before any queue's lock (the engine's lock order). With
// no router (the configuration alone, in tests) it holds nothing.
#pragma once

#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

class TRoutingChange {
public:
    explicit TRoutingChange(TICDEnvironment* router) : router_(router)
    {
        if (router_ != nullptr) router_->LockRouter();
    }
    explicit TRoutingChange(TICDEnvironment& router) : TRoutingChange(&router) {}
    ~TRoutingChange() { Release(); }
    TRoutingChange(const TRoutingChange&) = delete;
    TRoutingChange& operator=(const TRoutingChange&) = delete;

    // Lets the lock go before the scope ends.
    void Release()
    {
        if (router_ != nullptr) router_->UnlockRouter();
        router_ = nullptr;
    }

private:
    TICDEnvironment* router_;
};

}  // namespace server
