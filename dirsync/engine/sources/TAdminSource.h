// The administration source: reads no directory. A run finds the contacts
// whose source no longer exists, at most 50 at a time, and deletes each
// through the ordinary record path, one contact per timer event; the next
// contact is taken once the previous record was answered.
#pragma once

#include <set>
#include <string>

#include "dirsync/engine/server/SourceSteps.h"
#include "dirsync/engine/source/TExternalSource.h"

namespace dirsync {

class TAdminSource : public TExternalSource, public IRecordClosing {
public:
    explicit TAdminSource(ISourceOwner* owner) : TExternalSource(owner, skAdmin, nullptr) {}

    void InitializeSource() override;
    std::string ReturnSourceLog() override;
    bool StartSynchProcess() override;
    bool EndSynchProcess(TTimerEventItem& event) override;
    void DetectDeletedRecords(TTimerEventItem& event) override;
    void DeleteRecord(TTimerEventItem& event) override;
    void ProcessPendingNotificaitons() override {}
    bool Initialize(TTimerEventItem& event) override;
    bool Login(TTimerEventItem& event) override;
    bool Logout(TTimerEventItem& event) override;
    // Never raised for this kind.
    void ProcessSynchMode(TTimerEventItem&) override {}
    // A written record is closed like a given-up one, so that the run goes on.
    void ProcessSynchSuccessResponse(std::unique_ptr<TSynchRecordResponse> response) override;
    // Frees the closed record with its transaction and takes the next contact
    // (or ends the run when the record's answer ended it).
    void CloseSynchRecord(TTimerEventItem& event) override;

    void SynchLDAPRecord(TSynchRecordMode mode, std::unique_ptr<TSourceRecord> sourceRecord, TTimerEventItem& event,
                         std::unique_ptr<TICDContactHeader> header);

private:
    void QueueStep(TTimerEventType type, TTimerEventSubType subType, void* data1 = nullptr, void* data2 = nullptr);
    void EndRun(TTimerEventSubType subType, int32_t reason);

    // The contacts whose deletion was given up in this run: the next
    // batches leave them out, so that the run ends although they stay.
    std::set<std::string> givenUp_;
};

}  // namespace dirsync
