// The manager's road for a record that goes straight into the databases:
// which records take it (the synchronisation mode), the hand-over to the
// databases' offline thread, and the result on its way back to the external
// server with the source's statistics counted; the server link's results
// take the same way back. Each handler writes its trace and, when it fails,
// a "4000" error line with its sub-code through the manager's events.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "dirsync/engine/source/SynchWrites.h"
#include "dirsync/service/ManagerComponents.h"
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

    // `answer` hands a result to the external server (any thread);
    // `manager` writes the manager's trace and error lines.
    TDirectWrites(TStaticConfigDetails* config, TRealtimeDetails* realtime, TAnswer answer, TComponentEvents manager);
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
    // response to the external server (error "4000" "160").
    void DBSynchResEvent(TExternalSource* source, TSynchRecord* record, int32_t response, int32_t ctNo,
                         TSessionLinkType linkType, common::TDateTime time);
    // The end of a record through the server link: the same with the link's
    // statistics, as an online response of link type sltCTLink (error
    // "4000" "150").
    void MSISynchResEvent(TExternalSource* source, TSynchRecord* record, int32_t response, int32_t ctNo,
                          common::TDateTime time);
    // Inside a catch block: a "4000" error line of the manager with the
    // handler's sub-code, the exception's message and the manager's step
    // marker.
    void ReportFailure(const char* subCode) noexcept;

    // A source entered or left its synchronisation state: a trace, and a
    // run started counted in the source's statistics (error "4000" "250").
    void ExtSynchStateEvent(TExternalSource* source);

private:
    struct TInFlight;
    void Trace(const std::string& text);
    void Answer(TExternalSource* source, TSynchRecord* record, int32_t response, int32_t ctNo,
                TSessionLinkType linkType, common::TDateTime time, bool online);

    TStaticConfigDetails* config_;
    TRealtimeDetails* realtime_;
    TAnswer answer_;
    TComponentEvents manager_;
    TLeafMutex mutex_;
    std::condition_variable_any done_;
    int inFlight_ = 0;  // under mutex_
};

}  // namespace dirsync
