// The manager's road for a record that goes straight into the databases:
// which records take it (the synchronisation mode), the hand-over to the
// databases' offline thread, and the result on its way back to the external
// server with the source's statistics counted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "dirsync/engine/source/SynchWrites.h"
#include "dirsync/service/TConfigurationDetails.h"
#include "dirsync/engine/records/LockOrder.h"

namespace dirsync {

class TRealtimeDetails;
class TStaticConfigDetails;

// A record's result in its source's statistics: failures count codes 2 and
// 10, and 1 and 5 only past two retries; successes count the record's mode
// and whether a change notification brought it. `online`: the server link's
// figures, else the databases'.
void CountSynchResult(TRealtimeDetails* realtime, TExternalSource* source, const TSynchRecord* record,
                      int32_t response, bool online);

// smOffline always; smBoth while the server link's session is not registered.
bool WritesDirectly(TSynchronizationMode mode, bool linkRegistered);

class TDirectWrites {
public:
    using TAnswer = std::function<void(std::unique_ptr<TSynchRecordResponse> response)>;
    using TTrace = std::function<void(const std::string& text)>;

    // `answer` hands a result to the external server (any thread); `trace`
    // writes a trace line when the management level allows it.
    TDirectWrites(TStaticConfigDetails* config, TRealtimeDetails* realtime, TAnswer answer, TTrace trace);
    ~TDirectWrites();
    TDirectWrites(const TDirectWrites&) = delete;
    TDirectWrites& operator=(const TDirectWrites&) = delete;

    // Hands the request to the databases; its result comes back through
    // `answer`, at once when a link is down.
    void Write(TICDDatabases& db, std::unique_ptr<TSynchRecordRequest> request);
    // Waits until every request handed over was answered or dropped by the
    // databases: the records belong to the external server's transactions and
    // must outlive the writes.
    void Drain();

    // The manager's trace of a record on its way to a writer.
    void TraceRoute(const TSynchRecordRequest& request, TSynchronizationMode mode);

    // The result of one write: the source's statistics, a trace, and the
    // response to the external server.
    void DBSynchResEvent(TExternalSource* source, TSynchRecord* record, int32_t response, int32_t ctNo,
                         TSessionLinkType linkType, common::TDateTime time);

    // A source entered or left its synchronisation state: a trace, and a
    // run started counted in the source's statistics.
    void ExtSynchStateEvent(TExternalSource* source);

private:
    struct TInFlight;
    void Count(TExternalSource* source, TSynchRecord* record, int32_t response);

    TStaticConfigDetails* config_;
    TRealtimeDetails* realtime_;
    TAnswer answer_;
    TTrace trace_;
    TLeafMutex mutex_;
    std::condition_variable_any done_;
    int inFlight_ = 0;  // under mutex_
};

}  // namespace dirsync
