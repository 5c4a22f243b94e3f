/*
 * Passes synchronisation records to the databases and carries each result back, counted and
 * traced, to whoever takes the answers. Write ties a counting token to the result handler, and
 * Drain blocks until the last token is gone. Results from the databases and from the server link
 * enter by separate handlers and meet in Answer, which updates the source's statistics before
 * handing the response on. The in-flight count is shared between threads under mutex_, while the
 * statistics are guarded by their list's own lock. Failures inside the handlers end as error lines
 * instead of reaching the calling thread.
 */
#include "dirsync/service/DirectWrites.h"

#include "common/platform/TDateTime.h"
#include "dirsync/engine/source/TExternalSource.h"
#include "dirsync/service/GenProc.h"
#include "dirsync/service/TQUARNSynchManager.h"
#include "dirsync/service/TRealtimeDetails.h"
#include "dirsync/service/TStaticConfigDetails.h"

namespace dirsync {

// With smOnline the result is false even while no link is registered, so the mode alone can keep a
// record away from the databases.
bool WritesDirectly(TSynchronizationMode mode, bool linkRegistered)
{
    return mode == smOffline || (mode == smBoth && !linkRegistered);
}

// Held by the result handler that travels with a request: it counts the
// write from the hand-over until the databases drop the handler, run or not.
struct TDirectWrites::TInFlight {
    // The count goes up in the constructor and down in the destructor, so a handler that is
    // dropped without running still gives its place back.
    explicit TInFlight(TDirectWrites& owner) : Owner(owner)
    {
        std::scoped_lock lock(Owner.mutex_);
        ++Owner.inFlight_;
    }
    ~TInFlight()
    {
        std::scoped_lock lock(Owner.mutex_);
        // Notifying with the mutex held keeps Drain from returning, and the owner from being
        // destroyed, before notify_all has finished.
        if (--Owner.inFlight_ == 0) Owner.done_.notify_all();
    }
    TDirectWrites& Owner;
};

// Both pointers are borrowed and may be null: without a config most traces are skipped, without
// realtime data nothing is counted. The events are held by value, so handlers the manager binds
// later are not seen here.
TDirectWrites::TDirectWrites(TStaticConfigDetails* config, TRealtimeDetails* realtime, TAnswer answer,
                             TComponentEvents manager)
    : config_(config), realtime_(realtime), answer_(std::move(answer)), manager_(std::move(manager))
{
}

void TDirectWrites::Trace(const std::string& text)
{
    if (manager_.OnTrace) manager_.OnTrace(text);
}

void TDirectWrites::ReportFailure(const char* subCode) noexcept
{
    try {
        std::string message = "unknown exception";
        try {
            // Rethrows the exception being handled to get at its message. Called with none in
            // flight, this would end the program through std::terminate. Anything not derived from
            // std::exception keeps the default text.
            throw;
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        if (manager_.OnError)
            manager_.OnError("4000", subCode, message, manager_.StepMarker ? manager_.StepMarker() : std::string());
    } catch (...) {
        // The error line itself failed: nothing is left to tell it to.
    }
}

// The wait must come before the members go, because outstanding handlers hold this object's
// address and their tokens lock its mutex.
TDirectWrites::~TDirectWrites() { Drain(); }

void TDirectWrites::Write(TICDDatabases& db, std::unique_ptr<TSynchRecordRequest> request)
{
    // Taken before the hand-over, so the count is already up if the result arrives at once or on
    // another thread. Copies of the handler share this one token, so a request counts once.
    auto token = std::make_shared<TInFlight>(*this);
    ProcSynchRecordReq(db, std::move(request),
                       [this, token](TExternalSource* source, TSynchRecord* record, int32_t response, int32_t ctNo,
                                     TSessionLinkType linkType, common::TDateTime time) {
                           DBSynchResEvent(source, record, response, ctNo, linkType, time);
                       });
}

// This only waits and does not refuse new writes, so callers must first stop the flow of requests.
// Called from within an answer to a write it would never return, since the running handler still
// holds its token.
void TDirectWrites::Drain()
{
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return inFlight_ == 0; });
}

namespace {

// The server link rewrites a cached header's texts under the header list's
// lock when the server sends the source's configuration again, so the copy
// for a trace line takes that lock too.
std::string Description(const TSourceConfiguration* config, TExternalSource* source)
{
    // A missing source is named in the trace, while a source without a header gives an empty
    // field. Without a config there is no header list to lock, and the text is read directly.
    if (source == nullptr) return "ExtSource:nil";
    if (source->FExtSourceHeader == nullptr) return std::string();
    if (config == nullptr) return source->FExtSourceHeader->Source_Description.str();
    config->SourceHeaders.Lock();
    std::string text = source->FExtSourceHeader->Source_Description.str();
    config->SourceHeaders.Unlock();
    return text;
}

}  // namespace

void TDirectWrites::TraceRoute(const TSynchRecordRequest& request, TSynchronizationMode mode)
{
    if (!manager_.OnTrace || config_ == nullptr) return;
    const TLogManagementLevel level = config_->Configuration.ManagementLevel();
    // Needs a higher level than the result traces: with RequestInd set, level 4 writes nothing
    // here and level 5 does.
    if (!level.RequestInd || level.Level < 5) return;
    Trace(TraceFields({"ExtSynchRecordEvent", "TransNo:" + std::to_string(request.CTNo), "SynchMode:" + Name(mode),
                        Description(config_, request.Source)}));
}

void TDirectWrites::ExtSynchStateEvent(TExternalSource* source)
{
    try {
        if (source == nullptr) return;
        // Read once, so that the trace and the decision to count below use the same state even if
        // the source moves on meanwhile.
        const TExtSourceState state = source->ESSt;
        if (manager_.OnTrace && config_ != nullptr) {
            const TLogManagementLevel level = config_->Configuration.ManagementLevel();
            if (level.ProcessInd && level.Level >= 1)
                Trace(TraceFields({"ExtSynchStateEvent", "State:" + Name(state), Description(config_, source)}));
        }
        if (state != essSynchState || realtime_ == nullptr) return;
        // The count of runs started tells the source's scheduling whether its
        // first run after start-up is still to come.
        TRealtimeSourceList& list = realtime_->SourceStats;
        list.Lock();
        for (auto& entry : list) {
            TRealtimeSourceStats* stats = entry.Object();
            if (stats == nullptr || stats->Source != source) continue;
            ++stats->SynchronisationsStarted;
            break;
        }
        list.Unlock();
    } catch (...) {
        ReportFailure("250");
    }
}

void CountSynchResult(TRealtimeDetails* realtime, TExternalSource* source, const TSynchRecord* record,
                      int32_t response, bool online)
{
    // A link result may come without a source; it is still answered, but there are no statistics
    // to count it in.
    if (realtime == nullptr || source == nullptr) return;
    TRealtimeSourceList& list = realtime->SourceStats;
    list.Lock();
    for (auto& entry : list) {
        TRealtimeSourceStats* stats = entry.Object();
        // Sources are matched by address and never dereferenced here. A block whose source was
        // released holds null and so matches none.
        if (stats == nullptr || stats->Source != source) continue;
        // No record reads as no retries. Code 5 at 2 retries counts nothing, since more may
        // follow, and at 3 adds one failure; code 2 adds one at any number of retries.
        const int32_t retries = record != nullptr ? record->SynchRetries : 0;
        if (response == 0) {
            ++(online ? stats->LinkSuccesses : stats->DatabaseSuccesses);
            if (record != nullptr) {
                switch (record->SynchMode) {
                case srmNew: ++stats->RecordsAdded; break;
                case srmUpdate: ++stats->RecordsUpdated; break;
                case srmDelete: ++stats->RecordsDeleted; break;
                case srmNone: break;
                }
                // Counted on top of the mode's own counter: a notified update raises both
                // RecordsUpdated and NotifiedRecords.
                if (record->SourceRecord && record->SourceRecord->NotifyInd) ++stats->NotifiedRecords;
            }
        } else if (response == 2 || response == 10 || ((response == 1 || response == 5) && retries > 2)) {
            ++(online ? stats->LinkFailures : stats->DatabaseFailures);
        }
        break;
    }
    list.Unlock();
}

namespace {

std::string ResultTime(common::TDateTime time)
{
    return common::FormatDateTime(kLogDateFormat, time) + ' ' + common::FormatDateTime(kLogTimeFormat, time);
}

}  // namespace

void TDirectWrites::Answer(TExternalSource* source, TSynchRecord* record, int32_t response, int32_t ctNo,
                           TSessionLinkType linkType, common::TDateTime time, bool online)
{
    // Counting reads the record, so it comes before the hand-over, after which the record's
    // transaction may be finished with it.
    CountSynchResult(realtime_, source, record, response, online);
    auto answer = std::make_unique<TSynchRecordResponse>();
    answer->Source = source;
    answer->SynchRecord = record;
    answer->Reason = response;
    answer->OnlineResInd = online;
    answer->IID = ctNo;
    answer->ResponseTime = time;
    answer->SLinkType = linkType;
    // The response owns neither source nor record, it only points to them. With no receiver bound
    // it is simply discarded, though the result has been counted.
    if (answer_) answer_(std::move(answer));
}

void TDirectWrites::DBSynchResEvent(TExternalSource* source, TSynchRecord* record, int32_t response, int32_t ctNo,
                                    TSessionLinkType linkType, common::TDateTime time)
{
    // The try also covers the receiver of the answer, so an exception thrown there is reported
    // under this handler's sub-code too.
    try {
        if (manager_.OnTrace && config_ != nullptr) {
            const TLogManagementLevel level = config_->Configuration.ManagementLevel();
            if (level.DBResponseInd && level.Level >= 1)
                Trace(TraceFields({"DBSynchResEvent", "TransNo:" + std::to_string(ctNo),
                                   "CRR:" + std::to_string(response), "SLinkType:" + Name(linkType),
                                   "DT:" + ResultTime(time), Description(config_, source)}));
        }
        // A result without a source has no one to answer: nothing else to do
        // (the record stays its transaction's, which times out).
        if (source == nullptr) return;
        Answer(source, record, response, ctNo, linkType, time, false);
    } catch (...) {
        ReportFailure("160");
    }
}

void TDirectWrites::MSISynchResEvent(TExternalSource* source, TSynchRecord* record, int32_t response, int32_t ctNo,
                                     common::TDateTime time)
{
    try {
        if (manager_.OnTrace && config_ != nullptr) {
            const TLogManagementLevel level = config_->Configuration.ManagementLevel();
            // Link results have their own switch, so they can be traced while those of the
            // databases stay silent; the answer below goes out either way.
            if (level.MSIResponseInd && level.Level >= 1)
                Trace(TraceFields({"MSISynchResEvent", "TransNo:" + std::to_string(ctNo),
                                   "CRR:" + std::to_string(response), "DT:" + ResultTime(time),
                                   Description(config_, source)}));
        }
        // Handed on also without a source: the external server finds the
        // transaction that holds the record by its number.
        Answer(source, record, response, ctNo, sltCTLink, time, true);
    } catch (...) {
        ReportFailure("150");
    }
}

}  // namespace dirsync
