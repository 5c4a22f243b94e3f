// TRoutingChange: holds the routing lock for a scope. Threads other than the
// routing thread change engine objects (live queues, devices, the router's
// settings) only under it, as the routing thread reads them under it in each
// pass; it is taken before any queue's lock (the engine's lock order). With
// no router (the configuration alone, in tests) it holds nothing.
#pragma once

#include "Server/Source/model/TLockHold.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

using TRoutingChange = TRouterHold<TICDEnvironment>;

}  // namespace server
