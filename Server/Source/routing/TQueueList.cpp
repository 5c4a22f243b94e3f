/*
 * Builds, finds and frees the routing queues. The constructor fills a table of makers indexed by
 * queue type; GetQueue first looks for an existing reference and only then calls a maker and links
 * the result. Additions and clearing end in Changed, which tells the routing loops that lists they
 * derived are out of date.
 */
#include "Server/Source/routing/TQueueList.h"

#include <string>

#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/THoldingQueue.h"
#include "Server/Source/routing/THuntQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TOutboundQueue.h"
#include "Server/Source/routing/TRouterQueue.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/routing/TServiceQueue.h"

namespace server {

TQueueList::TQueueList(TICDEnvironment& environment) : Environment(environment)
{
    makers_[qtICD] = [](TQueueList& list, std::string_view reference) {
        return std::unique_ptr<TBaseQueue>(new TICDQueue(&list, reference));
    };
    makers_[qtConsole] = [](TQueueList& list, std::string_view reference) {
        return std::unique_ptr<TBaseQueue>(new TConsoleQueue(&list, reference));
    };
    MakeAs<TAgentQueue>(qtAgent);
    MakeAs<TServiceQueue>(qtService);
    MakeAs<TOutboundQueue>(qtOutbound);
    MakeAs<TRouterQueue>(qtRouter);
    MakeAs<TScriptQueue>(qtScript);
    MakeAs<TApplicationQueue>(qtApplication);
    MakeAs<THoldingQueue>(qtHolding);
    MakeAs<THuntQueue>(qtHunt);
}

TQueueList::~TQueueList() { ClearQueues(); }

// Replaces the type's earlier maker, built-in ones included; queues already created are not
// touched.
void TQueueList::SetQueueMaker(TQueueType type, TQueueMaker maker) { makers_[type] = std::move(maker); }

TBaseQueue* TQueueList::GetQueue(std::string_view reference, int32_t type)
{
    if (reference.empty()) return nullptr;
    // The reference alone decides: an existing queue is returned even if its type differs from the
    // one asked for.
    if (TBaseQueue* found = FindQueue(reference)) return found;
    // The range test must come first, because type indexes makers_ directly.
    if (type < 0 || type >= kQueueTypeCount || !makers_[type]) return nullptr;
    std::unique_ptr<TBaseQueue> queue = makers_[type](*this, reference);
    if (!queue) return nullptr;
    AddNode(Tail(), queue.get(), AddAtTail);
    Changed();
    // The list takes over ownership here; until the queue is linked, the unique_ptr would free it
    // on an exception.
    return queue.release();
}

TBaseQueue* TQueueList::FindQueue(std::string_view reference) const
{
    if (reference.empty()) return nullptr;
    for (TBaseQueue* q = FirstQueue(); q; q = q->NextQueue())
        if (q->QueueRef == reference) return q;
    return nullptr;
}

void TQueueList::ClearQueues()
{
    while (TBaseQueue* q = FirstQueue()) {
        // Unlinking moves the head on, so the loop never meets a deleted queue.
        RemoveNode(q);
        delete q;
    }
    Changed();
}

}  // namespace server
