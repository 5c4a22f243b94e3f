// TICDSystemStartup: a queue's location filter at its activation. The items
// of the queue's "QUEM" filter are the numbers (a gateway's, a queue DDI)
// whose calls the queue takes: each goes into the router's call filter
// groups as a queue DDI filter, linked both ways with its configuration item,
// as the filter item requests file it.
#include "Server/Source/configadmin/CallFilterActivation.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "common/ExceptionText.h"

namespace server {

void TICDSystemStartup::RegisterLocationFilter(TICDMainServiceThread& thread, TICDQueueDetails& record)
{
    TICDQueueFilter* filter = record.QUEMFilter;
    if (record.RoutingQueue == nullptr || filter == nullptr) return;
    try {
        for (TICDQueueFilterItem* item : filter->Items) {
            if (item == nullptr) continue;
            const uint8_t result = ActivateCallFilterItem(*router_, *thread.StaticDetails, *item);
            // The queue kinds that route calls of their own; a telephone queue only.
            if (result == cfaNoOwnerQueue || result == cfaWrongProcessType) {
                thread.TraceFields({"InitializeICDSystem", "Activation", "LocationFilterNotAvailable",
                                    record.Queue_Unique_Ref.str(), filter->Filter_Unique_Ref.str()});
                return;
            }
        }
    } catch (...) {
        // The queue's remaining items stay unfiled; the start-up goes on.
        WriteRunErrorLog("1004", "0", common::CurrentExceptionText(), "");
    }
}

}  // namespace server
