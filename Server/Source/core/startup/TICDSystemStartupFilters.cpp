// TICDSystemStartup: a queue's location filter at its activation. The items
// of the queue's "QUEM" filter are the numbers (a gateway's, a queue DDI)
// whose calls the queue takes: each goes into the router's call filter
// groups as a queue DDI filter, linked both ways with its configuration item.
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/model/FormatHelpers.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TFilterItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDFilterGroups.h"

namespace server {

void TICDSystemStartup::RegisterLocationFilter(TICDMainServiceThread& thread, TICDQueueDetails& record)
{
    TBaseQueue* queue = record.RoutingQueue;
    TICDQueueFilter* filter = record.QUEMFilter;
    if (queue == nullptr || filter == nullptr) return;
    // The queue kinds that route calls of their own; a telephone queue only.
    if (queue->QueueType == qtRouter || queue->QueueType == qtAgent || queue->QueueType == qtHolding ||
        !(record.Queue_Process_Type == "TEL")) {
        thread.TraceFields({"InitializeICDSystem", "Activation", "LocationFilterNotAvailable",
                            record.Queue_Unique_Ref.str(), filter->Filter_Unique_Ref.str()});
        return;
    }
    for (TICDQueueFilterItem* item : filter->Items) {
        if (item == nullptr || item->RoutingItem != nullptr) continue;
        TFilterItem* entry =
            router_->FilterGroups().AddFilter(queue, cftQueueDDI, ExtractDialDigits(item->Filter_Data.str()));
        if (entry == nullptr) continue;
        entry->ConfigItem = item;
        item->RoutingItem = entry;
    }
}

}  // namespace server
