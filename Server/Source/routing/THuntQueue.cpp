/*
 * Writes a router trace line for a call given to offline processing, with an extra field when the
 * call is purged, and changes neither call nor queue.
 */
#include "Server/Source/routing/THuntQueue.h"

#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

void THuntQueue::QueueOfflineProcessing(TICDCallItem* call)
{
    TICDEnvironment& env = Environment();
    if (!env.RouterTraceOn()) return;
    env.TraceRouter(call && call->Purge ? TraceFields({"THuntQueue", "QOP", "Purged", CallField(call), CallIndexField(call)})
                                        : TraceFields({"THuntQueue", "QOP", CallField(call), CallIndexField(call)}));
}

}  // namespace server
