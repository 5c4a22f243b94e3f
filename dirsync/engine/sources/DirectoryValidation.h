// The engine's side of a full run of a directory kind: paging through the
// contacts that the source made earlier, taking them one at a time, the
// check that every contact and imported record must pass (with the quota of
// each rule's directory groups, counted per run), and the switch to the
// import phase. Each runs as one step of the source's run on the event
// thread and ends by posting the next step; the LDAP and PBX kinds dispatch
// their sub-types here.
#pragma once

#include "dirsync/engine/source/TExternalSource.h"

namespace dirsync {

class TDirectoryValidation {
public:
    explicit TDirectoryValidation(TExternalSource& source) : source_(source) {}

    // tesFetchQuarnContacts: the next page of at most 50 contacts.
    void FetchQuarnContacts();
    // tesFetchContactDetails: the first contact of the page.
    void FetchContactDetails(TTimerEventItem& event);
    // In the validation phase with a contact, in the import phase with a
    // record; `verdict` is srmNone, srmNew (import: this rule takes no more)
    // or srmDelete (validation: delete the contact).
    bool CheckDirectoryGroupQuota(const TICDContactHeader* contact, const TSourceRecord* record,
                                  TSynchRecordMode& verdict);
    // tesImportNewContacts.
    void StartExternalDirectoryImport();

    // The rule the validation search of the current contact runs (the
    // contact's own rule, else the default rule): set as the search starts.
    void RunRule(TSourceRule* rule) { rule_ = rule; }
    // The rule a record found by the source is compared with: in the
    // validation phase the one its search ran, so that the comparison also
    // checks the contact's directory-group rows against that rule; in the
    // import phase `importRule`.
    TSourceRule* RecordRule(TSourceRule* importRule) const
    {
        return source_.ESP == espQuarnDirectoryValidation ? rule_ : importRule;
    }

private:
    void Post(TTimerEventSubType subType, void* data1 = nullptr, void* data2 = nullptr);
    void EndOnDatabaseError(int32_t error);

    TExternalSource& source_;
    TSourceRule* rule_ = nullptr;  // event thread only
};

}  // namespace dirsync
