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

template <class TRecord, class TRead, class TEncode>
void TMainServiceObject::ProcessStatisticsReply(TServiceEventItem& Event, TRead Read, TEncode Encode,
                                                const char* FailureLine)
{
    // Without a server: not available. The server's status is not checked:
    // what the snapshot reads may be missing during start-up or shutdown.
    if (!mainThread_) {
        PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcNotAvailable);
        return;
    }
    TRecord stats;
    if (!(mainThread_.get()->*Read)(stats)) {
        // The objects the reply comes from do not exist (yet or any more):
        // no reply.
        WriteServiceLog(FailureLine);
        return;
    }
    SendRecord(Event.Connection, Encode(Event.InvokeId, stats));
}

void TMainServiceObject::ProcessStatistics(TServiceEventItem& Event)
{
    ProcessStatisticsReply<common::TStatisticsRecord>(Event, &IMainServiceThread::ReadStatistics,
                                                      common::EncodeStatistics, "Stats: DebugCode = 0, TQCnt0");
}

void TMainServiceObject::ProcessCustomStatistics(TServiceEventItem& Event)
{
    ProcessStatisticsReply<common::TCustomStatisticsRecord>(Event, &IMainServiceThread::ReadCustomStatistics,
                                                            common::EncodeCustomStatistics,
                                                            "CusStats: DebugCode = 400");
}

}  // namespace server
