/*
 * Deletes contacts that the database reports as obsolete, without a session to an outside server.
 * InitializeSource, Initialize and Login form a chain of timer events that ends by scheduling a
 * run. A run starts in DetectDeletedRecords, which fills ObsoleteContacts; DeleteRecord then takes
 * one contact from that list and SynchLDAPRecord sends it out inside a transaction. The answer
 * leads to CloseSynchRecord, which queues the next DeleteRecord, so contacts are handled one after
 * another. An emptied list goes back to detection, and the run ends when detection finds nothing
 * more or a database call fails.
 */
#include "dirsync/engine/sources/TAdminSource.h"

#include "dirsync/engine/db/TICDDatabases.h"

namespace dirsync {

namespace {

// Maps a database result to the status the run is closed with. The callers also use 2 when there
// is no database object, so that case gives scsDBStaticLinkFailure, while a result of 5, for
// example, gives scsDBOperationFailure.
TSynchCompletionStatus FailureStatus(int32_t result)
{
    return result == 2 ? scsDBStaticLinkFailure : scsDBOperationFailure;
}

}  // namespace

std::string TAdminSource::ReturnSourceLog()
{
    // The base closes the description in one field; the pieces give an
    // empty field, then the labelled states.
    try {
        // The text starts by closing a quoted field and leaves its own last field open, so it fits
        // only inside a line whose writer supplies the outer quotes.
        return "\",\"AdminSource:\",\"SS:" + Name(SS) + "\",\"ESSt:" + Name(ESSt) + "\",\"ESP:" + Name(ESP) +
               "\",\"SUR:ADMSOURCE\",\"DC:" + std::to_string(DC);
    } catch (const std::exception& e) {
        if (OnSourceException) OnSourceException(this, "ReturnSourceLog", "SUR:ADMSOURCE", e.what(), "DC:" + std::to_string(DC));
        return std::string();
    }
}

// Queues a step that is due at once instead of calling it, so the current step returns first and a
// long run does not nest its calls.
void TAdminSource::QueueStep(TTimerEventType type, TTimerEventSubType subType, void* data1, void* data2)
{
    auto e = NewEvent(type);
    e->REventSubType = subType;
    e->EventData1 = data1;
    e->EventData2 = data2;
    AddTimerEvent(type, std::move(e), Now());
}

// Reason and completion status are filled in only for tesServerDown. With another subtype the
// argument is ignored, as happens to the -1 that DetectDeletedRecords passes.
void TAdminSource::EndRun(TTimerEventSubType subType, int32_t reason)
{
    auto e = NewEvent(mteEndSynch);
    e->REventSubType = subType;
    if (subType == tesServerDown) {
        e->Reason = reason;
        e->SynchCompletionStatus = FailureStatus(reason);
    }
    AddTimerEvent(mteEndSynch, std::move(e), Now());
}

void TAdminSource::InitializeSource()
{
    try {
        AddTimerEvent(mteInitialize, nullptr, Now());
    } catch (const std::exception& e) {
        ReportException("InitializeSource", "AdminSource", e);
    }
}

// The login is queued only when the base accepts the step; after a refusal or an exception this
// method queues nothing further.
bool TAdminSource::Initialize(TTimerEventItem& event)
{
    try {
        if (!TExternalSource::Initialize(event)) return false;
        AddTimerEvent(mteLogin, nullptr, Now());
        return true;
    } catch (const std::exception& e) {
        ReportException("Initialize", "AdminSource", e);
        return false;
    }
}

bool TAdminSource::Login(TTimerEventItem& event)
{
    try {
        if (!TExternalSource::Login(event)) return false;
        // There is no server to ask, so the base's consent is enough. CloseSynchRecord takes the
        // next contact only while SS is ssConnected, so a run depends on this state.
        SS = ssConnected;
        RaiseSessionStatus();
        ScheduleSynch();
        return true;
    } catch (const std::exception& e) {
        ReportException("Login", "AdminSource", e);
        return false;
    }
}

bool TAdminSource::Logout(TTimerEventItem& event)
{
    try {
        if (!TExternalSource::Logout(event)) return false;
        // From here on CloseSynchRecord queues no further deletion, so an open run does not go
        // past the record in progress.
        SS = ssDisconnected;
        RaiseSessionStatus();
        return true;
    } catch (const std::exception& e) {
        ReportException("Logout", "AdminSource", e);
        return false;
    }
}

bool TAdminSource::StartSynchProcess()
{
    try {
        if (!TExternalSource::StartSynchProcess()) return false;
        // Contacts given up in the previous run get a new attempt in this one.
        givenUp_.clear();
        QueueStep(mteSynchMode, tesDetectDeleted);
        return true;
    } catch (const std::exception& e) {
        ReportException("StartSynchProcess", "", e);
        return false;
    }
}

bool TAdminSource::EndSynchProcess(TTimerEventItem& event)
{
    try {
        return TExternalSource::EndSynchProcess(event);
    } catch (const std::exception& e) {
        ReportException("EndSynchProcess", "", e);
        return false;
    }
}

void TAdminSource::DetectDeletedRecords(TTimerEventItem& event)
{
    try {
        Trace(1, {"DetectDeletedRecords", "Reason:" + std::to_string(event.Reason)});
        ObsoleteContacts.ClearObjects();
        if (Owner == nullptr || Owner->ServerStopping()) return;
        TICDDatabases* db = Owner->Databases();
        // A missing database object is treated like result 2, so the run is closed with a failure
        // status rather than left open.
        const int32_t result = db != nullptr ? db->FindObsoleteContacts(ObsoleteContacts) : 2;
        // Given-up contacts are still in the database, so the query finds them again. Without this
        // step a batch holding only such contacts would be tried over and over; with it the count
        // drops to 0 and the run ends.
        for (const std::string& ref : givenUp_) ObsoleteContacts.DeleteObject(ref);
        // The result is tested before the count, so that a list left empty by a failed query is
        // not taken for a finished run.
        if (result != 0)
            EndRun(tesServerDown, result);
        else if (ObsoleteContacts.Count() == 0)
            EndRun(tesExtNoEvent, -1);
        else
            QueueStep(event.REventType, tesDeleteRecord, event.EventData1, event.EventData2);
    } catch (const std::exception& e) {
        ReportException("DetectDeletedRecords", "", e);
    }
}

void TAdminSource::DeleteRecord(TTimerEventItem& event)
{
    try {
        Trace(1, {"DeleteRecord", "DeleteContCount:" + std::to_string(ObsoleteContacts.Count())});
        if (Owner == nullptr || Owner->ServerStopping()) return;
        // An empty list means only that this batch is used up. Detection runs again for a further
        // batch, and it alone decides that the work is done.
        if (ObsoleteContacts.Count() == 0) {
            QueueStep(event.REventType, tesDetectDeleted);
            return;
        }
        // The contact leaves the list here and belongs to this method, so the following
        // DeleteRecord step sees the next one. KeyAt(0) relies on the count check above.
        std::unique_ptr<TICDContactHeader> header = ObsoleteContacts.ExtractObject(ObsoleteContacts.KeyAt(0));
        TICDDatabases* db = Owner->Databases();
        const std::string ref = header->Contact_Unique_Ref.str();
        int32_t result = db != nullptr ? 0 : 2;
        // Each read runs only while the result is still 0, so the first failure skips the rest and
        // its code is the one that reaches EndRun.
        if (result == 0) result = db->ReadContactItems(ref, header->Items);
        if (result == 0) result = db->ReadContactNumbers(ref, 1, header->InternalNumbers);
        if (result == 0) result = db->ReadContactNumbers(ref, 2, header->ExternalNumbers);
        if (result == 0) result = db->ReadContactInfo(ref, header->Information);
        if (result == 0) result = db->ReadDirectoryGroupNumbers(ref, header->DirectoryGroupNumbers);
        if (result != 0) {
            header.reset();  // not deleted: the next run finds it again
            EndRun(tesServerDown, result);
            return;
        }
        // The source record is null because no directory entry stands behind this deletion; the
        // loaded contact moves on as the record's destination.
        SynchLDAPRecord(srmDelete, nullptr, event, std::move(header));
    } catch (const std::exception& e) {
        ReportException("DeleteRecord", "DeleteContCount:" + std::to_string(ObsoleteContacts.Count()), e);
    }
}

void TAdminSource::SynchLDAPRecord(TSynchRecordMode mode, std::unique_ptr<TSourceRecord> sourceRecord,
                                   TTimerEventItem& event, std::unique_ptr<TICDContactHeader> header)
{
    try {
        // DC marks how far the method has come. ReturnSourceLog prints it, so a report made after
        // an exception shows the last stage reached, for example DC:30 when Compare failed.
        DC = 10;
        if (header)
            Trace(1, {"SynchLDAPRecord", "SynchMode:" + Name(mode), "Dest:" + header->Contact_Unique_Ref.str(),
                      "SUR:" + header->Source_Unique_Ref.str(), "SUID:" + header->Source_Unique_ID.str(),
                      "RUR:" + header->Rule_Unique_Ref.str()});
        else
            Trace(1, {"SynchLDAPRecord", "SynchMode:" + Name(mode), "Dest:nil"});
        DC = 20;
        auto record = std::make_unique<TSynchRecord>(this, srtSourceToDest);
        record->SynchMode = mode;
        record->SourceRecord = std::move(sourceRecord);
        record->Dest = std::move(header);
        record->SourceHeader = nullptr;
        record->StaticConfig = Owner != nullptr ? Owner->StaticConfig() : nullptr;
        DC = 30;
        record->Compare();
        DC = 40;
        Trace(1, {"SynchLDAPRecord", "SynchMode:" + Name(mode), "SynchType:" + Name(record->SynchType),
                  "PendActns:" + std::to_string(record->PendActns.Count()),
                  "DBOnlyActns:" + std::to_string(record->DBOnlyActns.Count()), record->SynchExceptionsText()});
        DC = 50;
        const int32_t id = NextTransactionID();
        DC = 55;
        auto node = std::make_unique<TTransactionNode>(id, event.REventType, Now());
        const int32_t delay = Owner != nullptr ? Owner->ResponseTimeoutDelay() : 0;
        // The transaction outlives the response timeout by 5 seconds, with a floor of 35 seconds:
        // a delay of 0 gives 35000 ms and 60000 gives 65000. The sum is made in 64 bits so that a
        // large delay cannot overflow.
        node->TranTDS = common::IncMilliSeconds(Now(), delay < 30000 ? 35000 : int64_t{delay} + 5000);
        node->TranSubType = event.REventSubType;
        node->TranData1 = event.EventData1;
        node->TranData2 = event.EventData2;
        // The plain pointer is taken before ownership moves. The node owns the record, and the
        // record points back to the node without owning it.
        TSynchRecord* raw = record.get();
        record->TranNode = node.get();
        node->SynchRecord = std::move(record);
        // The transaction is registered before the record is announced, so that an answer can be
        // matched by its id. If registration is refused, the record is not announced.
        if (!AddTransaction(id, event.REventType, std::move(node))) return;
        DC = 60;
        if (OnSynchRecord) OnSynchRecord(this, raw, id, Now());
        DC = 65;
    } catch (const std::exception& e) {
        ReportException("SynchLDAPRecord", "SynchMode:" + std::to_string(mode), e);
    }
}

void TAdminSource::ProcessSynchSuccessResponse(std::unique_ptr<TSynchRecordResponse> response)
{
    try {
        if (!response || !response->TranNode) return;
        Trace(1, {"ProcessSynchSuccessResponse", "IID:" + std::to_string(response->IID),
                  "Reason:" + std::to_string(response->Reason), "OnlineInd:" + YesNo(response->OnlineResInd)});
        TTransactionNode& node = *response->TranNode;
        // The reference taken above stays valid while ownership of the node moves into the event,
        // because the node object itself does not move. Tag 1 keeps CloseSynchRecord from counting
        // the contact as given up.
        auto e = FollowUpEvent(node, std::move(response->TranNode), tesDestroySynchRecord);
        e->Tag = 1;  // written
        AddTimerEvent(e->REventType, std::move(e), Now());
    } catch (const std::exception& e) {
        ReportException("ProcessSynchSuccessResponse", "", e);
    }
}

void TAdminSource::CloseSynchRecord(TTimerEventItem& event)
{
    try {
        Trace(1, {"CloseSynchRecord", "REventPType:" + Name(event.REventPType), "Reason:" + std::to_string(event.Reason)});
        // The reference is copied before the transaction is released below, since the record and
        // its contact may go with it.
        if (event.Tag != 1 && event.SynchRecord != nullptr && event.SynchRecord->Dest)
            givenUp_.insert(event.SynchRecord->Dest->Contact_Unique_Ref.str());
        event.SynchRecord = nullptr;
        event.Transaction.reset();
        event.HeldRecord.reset();
        if (event.REventPType == mteEndSynch) {
            auto e = NewEvent(mteEndSynch);
            // A reason below 1 is no failure: 0 or -1 reschedules normally, while 2 ends the run
            // as tesServerDown.
            e->REventSubType = event.Reason < 1 ? tesReschedule : tesServerDown;
            e->Reason = event.Reason;
            e->SynchCompletionStatus = event.SynchCompletionStatus;
            AddTimerEvent(mteEndSynch, std::move(e), Now());
            return;
        }
        // The run may have ended or the session closed while the answer was awaited; then the
        // chain stops here instead of taking another contact.
        if (ESSt != essSynchState || SS != ssConnected || Owner == nullptr || Owner->ServerStopping()) return;
        QueueStep(mteSynchMode, tesDeleteRecord, event.EventData1, event.EventData2);
    } catch (const std::exception& e) {
        ReportException("CloseSynchRecord", "", e);
    }
}

}  // namespace dirsync
