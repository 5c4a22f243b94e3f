// One source record on its way to the contact tables, and its closing.
#include "dirsync/engine/source/TExternalSource.h"

namespace dirsync {

namespace {

// Builds the trace fields that SynchExtRecord and DestroySynchRecord share. The caller passes the
// two labels because the traces spell them differently, "NotfyInd:" in one and "NotifyInd:" in the
// other. Without a record the result is the single field "SUID:nil".
std::vector<std::string> SourceFields(const TSourceRecord* s, const char* indicator, const char* type)
{
    if (s == nullptr) return {"SUID:nil"};
    return {"SUID:" + s->UniqueID, std::string(indicator) + YesNo(s->NotifyInd),
            std::string(type) + std::to_string(s->NotifyType), "SActionType:" + std::to_string(s->SActionType)};
}

}  // namespace

// Takes one of three paths: a new or update call without a source record drops the contact,
// srmNone or a delete without a contact drops the source record, and anything else builds a
// TSynchRecord and compares it. Both pointers are consumed when a record is built, so the caller's
// contact is empty afterwards; with srmNone the contact stays with the caller.
void TExternalSource::SynchExtRecord(TSynchRecordMode mode, std::unique_ptr<TSourceRecord> sourceRecord,
                                     TTimerEventItem& event, std::unique_ptr<TICDContactHeader>& contact)
{
    try {
        DC = 10;
        if (Traced(1)) {
            std::vector<std::string> f{"SynchExtRecord", "SynchMode:" + Name(mode)};
            if (sourceRecord) {
                for (auto& s : SourceFields(sourceRecord.get(), "NotfyInd:", "NotfyType:")) f.push_back(s);
                const TSourceRule* rule = sourceRecord->Rule;
                // The header is tested along with the class because the last branch dereferences
                // RuleHeader; a rule of a non-zero class without a header is therefore traced as a
                // default rule.
                if (rule == nullptr) {
                    f.push_back("Rule:nil");
                } else if (rule->RuleClass == 0 || rule->RuleHeader == nullptr) {
                    f.push_back("RuleType:srtDefault");
                    f.push_back("RUR:DEFRULE??");
                } else {
                    f.push_back("RuleType:srtUser");
                    f.push_back("RUR:" + rule->RuleHeader->Source_Rule_Unique_Ref.str());
                }
            } else {
                f.push_back("Source:nil");
            }
            if (contact) {
                f.push_back("Dest:" + contact->Contact_Unique_Ref.str());
                f.push_back("SUR:" + contact->Source_Unique_Ref.str());
                f.push_back("SUID:" + contact->Source_Unique_ID.str());
                f.push_back("RUR:" + contact->Rule_Unique_Ref.str());
            } else {
                f.push_back("Dest:nil");
            }
            f.push_back("REventType:" + Name(event.REventType));
            f.push_back("REventSubType:" + Name(event.REventSubType));
            TraceLine(f);
        }
        // During directory validation the step to resume is tesFetchContactDetails, whatever
        // sub-type the incoming event had. The flag is applied in all three places below that save
        // or post a sub-type.
        const bool validation = ESP == espQuarnDirectoryValidation;
        bool built = false;
        if ((mode == srmNew || mode == srmUpdate) && !sourceRecord) {
            // The contact handed over is done with.
            contact.reset();
        } else if (mode == srmNone || (mode == srmDelete && !contact)) {
            // A delete that has a contact does not come here, even without a source record: it
            // goes on to the last branch and is built with a null SourceRecord.
            sourceRecord.reset();
        } else {
            built = true;
            auto record = std::make_unique<TSynchRecord>(this, srtSourceToDest);
            record->SynchMode = mode;
            record->SourceRecord = std::move(sourceRecord);
            record->Dest = std::move(contact);
            record->SourceHeader = FExtSourceHeader;
            record->StaticConfig = Owner != nullptr ? Owner->StaticConfig() : nullptr;
            // Compare comes after the mode, both sides, the header and the configuration are set,
            // and before the action counts are read, since the count of PendActns decides which
            // way the record goes on.
            record->Compare();
            if (Traced(1))
                TraceLine({"SynchExtRecord", "SynchMode:" + Name(mode), "SynchType:" + Name(record->SynchType),
                           "PendActns:" + std::to_string(record->PendActns.Count()),
                           "DBOnlyActns:" + std::to_string(record->DBOnlyActns.Count()), record->SummaryText()});
            if (record->PendActns.Count() > 0) {
                const int32_t id = NextTransactionID();
                auto node = std::make_unique<TTransactionNode>(id, event.REventType, Now());
                node->TranTDS = TransactionExpiry();
                node->TranSubType = validation ? tesFetchContactDetails : event.REventSubType;
                node->TranData1 = event.EventData1;
                node->TranData2 = event.EventData2;
                node->SynchCompletionStatus = event.SynchCompletionStatus;
                node->Tag = event.Tag;
                node->Reason = event.Reason;
                // The bare pointer is taken before ownership moves from record to node and from
                // node to AddTransaction. The links in both directions stay valid through these
                // moves because only the owning pointers change hands, not the objects.
                TSynchRecord* raw = record.get();
                record->TranNode = node.get();
                node->SynchRecord = std::move(record);
                const bool queued = AddTransaction(id, event.REventType, std::move(node));
                DC = 1000;
                // The handler is called only for a transaction that was queued, because raw points
                // into the node that AddTransaction took over.
                if (queued && OnSynchRecord) OnSynchRecord(this, raw, id, Now());
            } else {
                // With no pending actions there is no answer to wait for, so the record goes
                // straight to its next step: the association step for a new or updated record of
                // the skZelk and skDVNH kinds, closing for the rest.
                auto e = NewEvent(event.REventType);
                e->REventSubType = ((mode == srmNew || mode == srmUpdate) && (SourceKind == skZelk || SourceKind == skDVNH))
                                       ? tesExtensionAssociationtoUserProfile
                                       : tesDestroySynchRecord;
                // The step to return to is parked in REventPSubType while REventSubType names the
                // closing step. DestroySynchRecord later posts the parked value as the sub-type of
                // the next event, which keeps the run moving.
                e->REventPSubType = validation ? tesFetchContactDetails : event.REventSubType;
                e->EventData1 = event.EventData1;
                e->EventData2 = event.EventData2;
                e->Carry(std::move(record));
                DC = 1000;
                AddTimerEvent(e->REventType, std::move(e), Now());
            }
        }
        // A built record has its own transaction or event to carry the run on, and
        // DestroySynchRecord resets ESP when it closes. Going further here would post the next
        // step twice.
        if (built) return;
        // No record was built, so nothing else will ask for the next one: the run's next event has
        // to be posted here, or the run would stand still.
        if (ESSt == essSynchState && event.REventType == mteSynchMode) {
            auto e = NewEvent(mteSynchMode);
            e->REventSubType = validation ? tesFetchContactDetails : event.REventSubType;
            e->EventData1 = event.EventData1;
            e->EventData2 = event.EventData2;
            AddTimerEvent(mteSynchMode, std::move(e), Now());
        }
        if (ESP != espQuarnDirectoryValidation && ESP != espImportExternalDirectory) ESP = espIdle;
    } catch (const std::exception& e) {
        ReportException("SynchExtRecord.Base", "", e);
    }
}

// Closes a record in a fixed order: hand its contact to the run's list, post what follows, then
// release the record. The event that follows is either the end of the run or the step parked in
// REventPSubType.
void TExternalSource::DestroySynchRecord(TTimerEventItem& event)
{
    try {
        TSynchRecord* record = event.SynchRecord;
        TTransactionNode* node = record != nullptr ? record->TranNode : nullptr;
        if (Traced(1)) {
            std::vector<std::string> f{"DestroySynchRecord",
                                       "REventType:" + Name(event.REventType),
                                       "REventPType:" + Name(event.REventPType),
                                       "REventPSubType:" + Name(event.REventPSubType),
                                       "Reason:" + std::to_string(event.Reason),
                                       "SCList:" + std::to_string(SynchContacts.Count()),
                                       "IID:" + (node ? std::to_string(node->TranNo) : std::string("nil"))};
            const TSourceRecord* s = record != nullptr ? record->SourceRecord.get() : nullptr;
            for (auto& x : SourceFields(s, "NotifyInd:", "NotifyType:")) f.push_back(x);
            if (s != nullptr) f.push_back("SMode:" + Name(record->SynchMode));
            if (record != nullptr && record->Dest) {
                f.push_back("Dest:" + record->Dest->Contact_Unique_Ref.str());
                f.push_back("SUID:" + record->Dest->Source_Unique_ID.str());
                f.push_back("SMode:" + Name(record->SynchMode));
            } else {
                f.push_back("Dest:nil");
            }
            TraceLine(f);
        }
        // The same trace text covers missing configuration details and a source kind outside the
        // three named. This return comes before any event is posted and before ESP is changed.
        if (!ExtConfigDetails || (SourceKind != skLDAP && SourceKind != skZelk && SourceKind != skDVNH)) {
            Trace(2, {"DestroySynchRecord.Failed", "ExtCfgDetails is Nil"});
            return;
        }
        // A contact of the validation phase left SynchContacts when it was
        // handed to its record, so nothing is taken from that list here.
        if (ESSt == essSynchState && record != nullptr &&
            (record->SynchMode == srmNew || record->SynchMode == srmUpdate))
            AddSynchContact(record);
        // A request to end the run takes precedence over the parked step. Reason picks the kind of
        // end: 0 gives tesReschedule, while 10, as passed on after a failed write, gives
        // tesServerDown.
        if (event.REventPType == mteEndSynch) {
            auto e = NewEvent(mteEndSynch);
            e->REventSubType = event.Reason < 1 ? tesReschedule : tesServerDown;
            e->Reason = event.Reason;
            e->SynchCompletionStatus = event.SynchCompletionStatus;
            AddTimerEvent(mteEndSynch, std::move(e), Now());
        } else if (ESSt == essSynchState && event.REventType != mteExtNoEvent) {
            // The parked sub-type becomes the sub-type of the next event. An event of type
            // mteExtNoEvent, which ProcessSynchResponse posts when the session is not connected,
            // is closed without a successor.
            auto e = NewEvent(event.REventType);
            e->REventSubType = event.REventPSubType;
            e->EventData1 = event.EventData1;
            e->EventData2 = event.EventData2;
            AddTimerEvent(e->REventType, std::move(e), Now());
        }
        if (ESP != espQuarnDirectoryValidation && ESP != espImportExternalDirectory) ESP = espIdle;
        // The bare pointer is cleared before the two owners are reset, so the event does not keep
        // pointing at a freed record. AddSynchContact needs the record alive and so has to run
        // earlier.
        event.SynchRecord = nullptr;
        event.Transaction.reset();
        event.HeldRecord.reset();
    } catch (const std::exception& e) {
        ReportException("DestroySynchRecord.Base", "", e);
    }
}

}  // namespace dirsync
