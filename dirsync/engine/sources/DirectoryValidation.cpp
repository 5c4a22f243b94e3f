/*
 * Drives the validation half of a run as a loop of posted events, then hands over to the import. A
 * page of stored contacts is read into source_.SynchContacts, and its first entry is checked and
 * posted on to its rule's search, handed over for deletion or dropped. A used-up page leads to the
 * next read, until a read brings nothing. LastContactRef is the paging position and SynchContacts
 * the work list; both live in the source, so the steps share them between events. The quota check
 * serves both phases and tells them apart by source_.ESP.
 */
#include "dirsync/engine/sources/DirectoryValidation.h"

#include "dirsync/engine/db/TICDDatabases.h"

namespace dirsync {

// Queues the step for the current time, so it runs as its own timer event and not as a nested
// call. data1 and data2 travel as plain pointers, so what they point to must still exist when the
// step runs.
void TDirectoryValidation::Post(TTimerEventSubType subType, void* data1, void* data2)
{
    auto e = source_.NewEvent(mteSynchMode);
    e->REventSubType = subType;
    e->EventData1 = data1;
    e->EventData2 = data2;
    source_.AddTimerEvent(mteSynchMode, std::move(e), source_.Now());
}

// Ends the run through an mteEndSynch event that carries the error in Reason. Error 2, which
// FetchQuarnContacts also uses when there is no database object, becomes scsDBStaticLinkFailure;
// other errors become scsDBOperationFailure.
void TDirectoryValidation::EndOnDatabaseError(int32_t error)
{
    auto e = source_.NewEvent(mteEndSynch);
    e->REventSubType = tesServerDown;
    e->Reason = error;
    e->SynchCompletionStatus = error == 2 ? scsDBStaticLinkFailure : scsDBOperationFailure;
    source_.AddTimerEvent(mteEndSynch, std::move(e), source_.Now());
}

void TDirectoryValidation::FetchQuarnContacts()
{
    try {
        TICDDatabases* db = source_.Owner != nullptr ? source_.Owner->Databases() : nullptr;
        const std::string ref = source_.FExtSourceHeader != nullptr ? source_.FExtSourceHeader->Source_Unique_Ref.str() : "";
        // Without an owner or a database object nothing is read and error 2 is used, so the run
        // ends by the same path as after a failed read.
        const int32_t error = db != nullptr ? db->ReadSourceContactPage(ref, &source_.SynchContacts, source_.LastContactRef) : 2;
        if (error != 0) {
            EndOnDatabaseError(error);
            return;
        }
        if (source_.SynchContacts.Count() == 0) {
            source_.Trace(1, {"FetchQuarnContacts", "No Contacts Found"});
            // Cleared so that the next validation starts with the first page again and not behind
            // the last contact of this run.
            source_.LastContactRef.clear();
            // The PBX kind's import paging starts again with its own import.
            Post(tesImportNewContacts);
            return;
        }
        source_.Trace(1, {"FetchQuarnContacts", "SynchContactsList:" + std::to_string(source_.SynchContacts.Count()),
                          "LastContactRef:" + source_.LastContactRef});
        // The position moves on before any contact of the page is handled, because handling
        // removes entries and the last key would then be lost. With the keys A1, A2 and A3 the
        // next read gets A3, whatever happens to the three contacts.
        source_.LastContactRef = source_.SynchContacts.KeyAt(source_.SynchContacts.Count() - 1);
        Post(tesFetchContactDetails);
    } catch (const std::exception& e) {
        source_.ReportException("FetchQuarnContacts", "SynchContactsList:" + std::to_string(source_.SynchContacts.Count()), e);
    }
}

// A contact that passes the check stays at the head of the page, and the search step gets a
// pointer to it. An empty page sends the run back to FetchQuarnContacts.
void TDirectoryValidation::FetchContactDetails(TTimerEventItem& event)
{
    try {
        if (source_.SynchContacts.Count() == 0) {
            source_.Trace(1, {"FetchContactDetails", "No more contacts", "SynchContactsList:0"});
            Post(tesFetchQuarnContacts);
            return;
        }
        const std::string key = source_.SynchContacts.KeyAt(0);
        // Read into the contact in place: it stays first in the list.
        std::unique_ptr<TICDContactHeader> contact = source_.SynchContacts.ExtractObject(key);
        source_.Trace(1, {"FetchContactDetails", "CUR:" + contact->Contact_Unique_Ref.str(),
                          "CT:" + YesNo(contact->Internal), "SUID:" + contact->Source_Unique_ID.str(),
                          "RUF:" + contact->Rule_Unique_Ref.str()});
        // The contact is out of the list during this call, so it must be put back before the error
        // is looked at or another step uses the page.
        const int32_t error = source_.FindDestContactDetails(contact);
        TICDContactHeader* current = contact.get();
        source_.SynchContacts.AddOrReplaceObject(key, std::move(contact));
        if (error != 0) {
            // A database error drops the rest of the page. The end of the run is posted only while
            // ESSt is still essSynchState.
            source_.SynchContacts.ClearObjects();
            if (source_.ESSt == essSynchState) EndOnDatabaseError(error);
            return;
        }
        TSynchRecordMode verdict = srmNone;
        if (CheckDirectoryGroupQuota(current, nullptr, verdict)) {
            TSourceRule* rule = source_.UserRules.FindRule(current->Rule_Unique_Ref.str());
            // SynchContacts keeps owning the contact, so it must not leave the page before the
            // posted step has run.
            Post(tesApplyValidationRule, rule, current);
            return;
        }
        source_.Trace(1, {"FetchContactDetails", "Rejected", "CUR:" + current->Contact_Unique_Ref.str(),
                          "SynchMode:" + Name(verdict), "CT:" + YesNo(current->Internal),
                          "SUID:" + current->Source_Unique_ID.str(), "RUF:" + current->Rule_Unique_Ref.str()});
        if (source_.ESP != espQuarnDirectoryValidation) return;
        const uint8_t kind = source_.SourceKind;
        if (verdict == srmDelete && (kind == skLDAP || kind == skZelk || kind == skDVNH)) {
            // The contact leaves the list as it is handed to its record.
            std::unique_ptr<TICDContactHeader> taken = source_.SynchContacts.ExtractObject(key);
            // A deletion has no source entry behind it, so the record is null and the contact
            // alone says what is to go.
            source_.SynchExtRecord(srmDelete, nullptr, event, taken);
        } else if (verdict == srmNone) {
            // srmNone leaves the stored contact alone, for example when modifying is not permitted
            // or its ID was already handled in this run. Only the page entry goes, and the next
            // event takes the new first contact.
            source_.SynchContacts.DeleteObject(key);
            Post(tesFetchContactDetails);
        }
    } catch (const std::exception& e) {
        source_.ReportException("FetchContactDetails", "", e);
    }
}

// Returns true as soon as one directory group of the rule has room. On false the verdict tells the
// caller what to do, where srmNone means skip this one. The check only reads each RunList and does
// not add the ID to it.
bool TDirectoryValidation::CheckDirectoryGroupQuota(const TICDContactHeader* contact, const TSourceRecord* record,
                                                    TSynchRecordMode& verdict)
{
    verdict = srmNone;
    const bool validation = source_.ESP == espQuarnDirectoryValidation;
    const TSourceRuleHeader* header = nullptr;
    const std::string cur = contact != nullptr ? contact->Contact_Unique_Ref.str() : std::string();
    const std::string ct = contact != nullptr ? YesNo(contact->Internal) : std::string();
    const std::string csuid = contact != nullptr ? contact->Source_Unique_ID.str() : std::string();
    const std::string crur = contact != nullptr ? contact->Rule_Unique_Ref.str() : std::string();
    try {
        const std::string sur =
            source_.FExtSourceHeader != nullptr ? source_.FExtSourceHeader->Source_Unique_Ref.str() : std::string();
        // This test comes before those that can set srmDelete, so a source without SynchModify
        // does not get its stored contacts deleted by this check.
        if (validation && contact != nullptr && source_.ExtConfigDetails && !source_.ExtConfigDetails->SynchModify) {
            source_.Trace(1, {"CheckDirectoryGroupQuota", "No Modify Contact Privilages", "CUR:" + cur});
            source_.RaiseSourceWarning("MEDIUM", {"No Modify Contact Privilages", "CUR:" + cur, "SUR:" + sur});
            return false;
        }
        if (contact != nullptr && crur.empty()) {
            source_.Trace(2, {"CheckDirectoryGroupQuota", "BlankRule", "CT:" + ct, "CSUID:" + csuid, "CRUR:" + crur});
            verdict = srmDelete;
            return false;
        }
        // Validation looks up the rule that the stored contact names, while the import uses the
        // rule being run at the moment.
        if (validation) {
            header = source_.FExtSourceHeader != nullptr ? source_.FExtSourceHeader->RuleHeaders.FindObject(crur) : nullptr;
        } else if (source_.CurrentRule != nullptr) {
            header = source_.CurrentRule->RuleHeader;
        }
        if (header == nullptr) {
            source_.Trace(2, {"CheckDirectoryGroupQuota", "Rule no longer exists", "CRUR:" + crur});
            verdict = validation ? srmDelete : srmNew;
            return false;
        }
        const std::string srur = header->Source_Rule_Unique_Ref.str();
        const std::string type = header->Contact_Type.str();
        // Contact_Type "I" takes only internal contacts and "E" only external ones; another value
        // takes both. An internal contact under an "E" rule is therefore marked for deletion.
        if (validation && contact != nullptr &&
            ((type == "I" && !contact->Internal) || (type == "E" && contact->Internal))) {
            source_.Trace(2, {"CheckDirectoryGroupQuota", "Contact Type and Rule Type mismatch", "CT:" + ct,
                              "CSUID:" + csuid, "CRUR:" + crur, "SRUR:" + srur, "RuleType:" + type});
            verdict = srmDelete;
            return false;
        }
        // Both phases look up an ID given by the source, from the stored contact or from the
        // record found, so an entry met in one phase can be recognised in the other.
        const std::string id = validation ? csuid : (record != nullptr ? record->UniqueID : std::string());
        const std::string which = validation ? "CUR:" + cur : "SUID:" + id;
        if (source_.QuarnSynchContactList.FindObject(id) != nullptr) {
            source_.Trace(2, {"CheckDirectoryGroupQuota",
                              validation ? "Contact Already Synced [QuarnSynchContactList]"
                                         : "Contact Already Exists [QuarnSynchContactList]",
                              which});
            return false;
        }
        // Kept for the failure trace, which shows the figures of the last group tried.
        const TSourceRuleGroup* last = nullptr;
        {
            THeldList walk(header->RuleGroups);
            for (const auto& entry : header->RuleGroups) {
                const TSourceRuleGroup* group = entry.Object();
                last = group;
                const int count = static_cast<int>(group->RunList.size());
                if (group->RunList.count(id) != 0) {
                    source_.Trace(2, {"CheckDirectoryGroupQuota",
                                      validation ? "Contact Already Synced" : "Contact Already Exists", which});
                    return false;
                }
                // A Max_Records below 1 means no limit. With a limit of 2, a group holding one ID
                // passes (1 < 2), while a group holding two is full and the walk goes on to the
                // next group.
                if (count < group->Max_Records || group->Max_Records < 1) {
                    source_.Trace(2, {"CheckDirectoryGroupQuota", "Passed", "SRUR:" + srur,
                                      "DGUR:" + group->Directory_Group_Unique_Ref.str(),
                                      "MaxRecords:" + std::to_string(group->Max_Records),
                                      "DGRealTimeSCCount:" + std::to_string(count), which});
                    return true;
                }
            }
        }
        // Always traced: a contact that no group takes.
        std::vector<std::string> f{"CheckDirectoryGroupQuota", "Failed", "SRUR:" + srur};
        if (last != nullptr) {
            f.push_back("DGUR:" + last->Directory_Group_Unique_Ref.str());
            f.push_back("MaxRecords:" + std::to_string(last->Max_Records));
            f.push_back("DGRealTimeSCCount:" + std::to_string(last->RunList.size()));
        }
        f.push_back(which);
        source_.TraceLine(f);
        // Reached when each group is full or the rule has no groups. A stored contact is then to
        // be deleted, while the import leaves this rule.
        verdict = validation ? srmDelete : srmNew;
        return false;
    } catch (const std::exception& e) {
        // The verdict is still srmNone here, because the other values are set only directly before
        // a return. An exception therefore makes FetchContactDetails skip the contact and not
        // delete it.
        const std::string rule = header != nullptr ? header->Source_Rule_Unique_Ref.str() : std::string();
        const std::string type = header != nullptr ? header->Contact_Type.str() : std::string();
        source_.ReportException("CheckDirectoryGroupQuota",
                                "\"ContactTypeChange\",\"CUR:" + cur + "\",\"CT:" + ct + "\",\"CSUID:" + csuid +
                                    "\",\"CRUR:" + crur + "\",\"Rule:" + rule + "\",\"RuleType:" + type + "\"",
                                e);
        return false;
    }
}

// ESP is switched before the next step is posted, since CheckDirectoryGroupQuota and RecordRule
// read it to decide which rule counts.
void TDirectoryValidation::StartExternalDirectoryImport()
{
    try {
        source_.ESP = espImportExternalDirectory;
        // Default rules are used only when there is no user rule. With neither there is nothing to
        // import, and the run ends with tesReschedule.
        source_.CurrentRule = source_.UserRules.First() != nullptr ? source_.UserRules.First() : source_.DefaultRules.First();
        if (source_.CurrentRule != nullptr) {
            Post(tesApplyRule, source_.CurrentRule);
        } else {
            auto e = source_.NewEvent(mteEndSynch);
            e->REventSubType = tesReschedule;
            source_.AddTimerEvent(mteEndSynch, std::move(e), source_.Now());
        }
    } catch (...) {
    }
}

}  // namespace dirsync
