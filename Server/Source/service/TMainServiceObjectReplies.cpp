// The version and statistics replies of the service port.
#include "Server/Source/service/ServiceLog.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "common/platform/VersionInfo.h"

namespace server {

void TMainServiceObject::ProcessVersionInfo(TServiceEventItem& Event)
{
    try {
        SendRecord(Event.Connection,
                   common::EncodeTextRecord(common::etVersionInfo, Event.InvokeId, common::GetFileVersionText()));
    } catch (...) {
    }
}

void TMainServiceObject::ProcessStatistics(TServiceEventItem& Event)
{
    if (!mainThread_) {
        PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcNotAvailable);
        return;
    }
    common::TStatisticsRecord stats;
    if (!mainThread_->ReadStatistics(stats)) {
        // The routing engine does not exist (yet or any more): no reply.
        WriteServiceLog("Stats: DebugCode = 0, TQCnt0");
        return;
    }
    SendRecord(Event.Connection, common::EncodeStatistics(Event.InvokeId, stats));
}

void TMainServiceObject::ProcessCustomStatistics(TServiceEventItem& Event)
{
    if (!mainThread_) {
        PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcNotAvailable);
        return;
    }
    common::TCustomStatisticsRecord stats;
    if (!mainThread_->ReadCustomStatistics(stats)) {
        WriteServiceLog("CusStats: DebugCode = 400");
        return;
    }
    SendRecord(Event.Connection, common::EncodeCustomStatistics(Event.InvokeId, stats));
}

}  // namespace server
