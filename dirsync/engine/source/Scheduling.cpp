// Scheduling of runs, their start and end, and the answers to written
// records: success, retry, end of the run or giving up.
#include <cmath>

#include "dirsync/engine/source/TExternalSource.h"

namespace dirsync {

namespace {

// Earlier by one millisecond or more.
bool Earlier(common::TDateTime a, common::TDateTime b) { return std::llround((b.Value - a.Value) * common::MSecsPerDay) >= 1; }

// The value counts days, so adding 1 moves to the same time on the next day.
common::TDateTime AddDays(common::TDateTime t, double days) { return common::TDateTime(t.Value + days); }

// The source record's fields of a trace, with its mode when `mode`; "SUID:nil" without one.
void AddSourceRecordFields(std::vector<std::string>& f, const TSynchRecord* r, bool mode)
{
    if (r == nullptr || !r->SourceRecord) {
        f.push_back("SUID:nil");
        return;
    }
    const TSourceRecord& s = *r->SourceRecord;
    f.push_back("SUID:" + s.UniqueID);
    f.push_back("NotifyInd:" + YesNo(s.NotifyInd));
    f.push_back("NotifyType:" + std::to_string(s.NotifyType));
    f.push_back("SActionType:" + std::to_string(s.SActionType));
    if (mode) f.push_back("SMode:" + Name(r->SynchMode));
}

// The contact's field of a trace: its reference directly followed by its
// source unique ID, or "Dest:nil".
std::string DestField(const TSynchRecord* r)
{
    if (r == nullptr || !r->Dest) return "Dest:nil";
    return "Dest:" + r->Dest->Contact_Unique_Ref.str() + "SUID:" + r->Dest->Source_Unique_ID.str();
}

}  // namespace

// Gives a transaction the response timeout plus five seconds, with a floor of 35 seconds. A delay
// of 10000 or a missing Owner gives 35000 ms, 30000 gives 35000 and 60000 gives 65000. The delay
// is widened before the addition so that a very large setting cannot overflow 32 bits.
common::TDateTime TExternalSource::TransactionExpiry()
{
    const int32_t delay = Owner != nullptr ? Owner->ResponseTimeoutDelay() : 0;
    return IncMilliSeconds(Now(), delay < 30000 ? 35000 : static_cast<int64_t>(delay) + 5000);
}

// Checks whether a run may be scheduled, works out its time and adds one mteStartSynch event. A
// refusal traces its reason and leaves nothing scheduled. The admin kind skips the configuration,
// header and timetable parts and is due at once, but the link, session and state checks apply to
// it too.
void TExternalSource::ScheduleSynch()
{
    try {
        Trace(1, {"ScheduleSynch", "SynchCompletionStatus:" + Name(SynchCompletionStatus)});
        // Returns nothing, so "return refuse(...)" traces the reason and leaves ScheduleSynch in
        // one statement. The fields are put together before the trace level is tested.
        auto refuse = [&](unsigned level, std::initializer_list<std::string> why) {
            std::vector<std::string> f{"ScheduleSynch.Failed"};
            f.insert(f.end(), why.begin(), why.end());
            if (Traced(level)) TraceLine(f);
        };
        const bool admin = SourceKind == skAdmin;
        // This check protects the dereference of ExtConfigDetails further down, which is likewise
        // reached only when the kind is not admin.
        if (!admin && !ExtConfigDetails) return refuse(2, {"ExtConfigDetails is Nil"});
        if (!admin && FExtSourceHeader != nullptr) {
            const THeaderFlags header = HeaderFlags();
            if (header.Active == "N") return refuse(1, {"Source is not active"});
            if (header.Marked) return refuse(1, {"Source has been marked as deleted"});
            if (header.DataAccess == "W") return refuse(1, {"Source is Write Only"});
        }
        // The offline static link is required whatever the mode, even for smOnline; the checks
        // after it depend on the mode.
        if (!Get_IsOfflineStaticLinkActive()) return refuse(1, {"Offline Static Link is Not Active"});
        const TSynchronizationMode mode = GetSynchMode();
        if (mode == smOnline && !Get_IsCTLinkActive()) return refuse(1, {"CT Link is Not Active"});
        if (mode == smOffline && !Get_IsOfflineLinkActive()) return refuse(1, {"Offline Link is Not Active"});
        // With smBoth one working link is enough, so the run is refused only when both are down.
        if (mode == smBoth && !Get_IsCTLinkActive() && !Get_IsOfflineLinkActive())
            return refuse(1, {"Offline and CT both Links are Not Active"});
        if (SS != ssConnected) return refuse(1, {"In Active Source Session"});
        if (ESSt == essSynchState) return refuse(1, {"Synch Session is Already Active"});
        // Keeps at most one start event pending. StartSynchProcess clears the pointer when the
        // start is handled, and EndSynchProcess clears it after removing the source's events.
        if (ScheduledEvent != nullptr) return refuse(1, {"Already Scheduled"});

        // The time is read once, so that every comparison below is made against the same instant.
        const common::TDateTime now = Now();
        common::TDateTime next = now;
        if (!admin) {
            const TExtConfigDetails& d = *ExtConfigDetails;
            // Without a RunsStarted counter the run does not count as the first one, and the
            // timetable or reconnect rules apply instead.
            const bool firstRun = RunsStarted != nullptr && RunsStarted->load() == 0;
            // RerunCutRun is good for one use: it is read here and cleared on the next line
            // whether or not it led to a rerun. The refusals above return before this point and
            // leave it set.
            const bool rerun = RerunCutRun && SynchCompletionStatus == scsConfigChange;
            RerunCutRun = false;
            // A rerun starts at once even with AutoSynchReconnect off. The statuses listed need
            // that setting; scsSuccess and scsDBOperationFailure are not among them and so follow
            // the timetable.
            const bool reconnect =
                rerun ||
                (d.AutoSynchReconnect &&
                 (SynchCompletionStatus == scsSourceFailure || SynchCompletionStatus == scsCTLinkFailure ||
                  SynchCompletionStatus == scsOfflineAndCTLinkFailure ||
                  SynchCompletionStatus == scsDBStaticLinkFailure || SynchCompletionStatus == scsDBDynamicLinkFailure ||
                  SynchCompletionStatus == scsConfigChange));
            if (firstRun) {
                // The first run uses ScheduleStart as a full date and time and does not step it
                // forward. A start that already lies in the past is therefore turned down by the
                // last check below.
                if (d.AutoSynchStartup)
                    next = now;
                else if (d.ScheduleType == 0)
                    return refuse(1, {"Scheduling at Start-up is Disabled"});
                else
                    next = d.ScheduleStart;
            } else if (reconnect) {
                next = now;
            } else {
                // Later runs begin from today's date with the time of day of ScheduleStart. Its
                // own date matters only for types 3 and 4, which take the weekday or day of the
                // month from it.
                const common::TDateTime today = common::DateOf(now);
                const common::TDateTime startTime = common::TimeOf(d.ScheduleStart);
                next = common::TDateTime(today.Value + startTime.Value);
                switch (d.ScheduleType) {
                    case 0: return refuse(1, {"Scheduling is Disabled"});
                    case 1:
                    case 2: {
                        // Type 1 steps in hours and type 2 in days, counted from today's start
                        // time. With a start of 08:00, a duration of 6 hours and now at 15:30, the
                        // time goes 08:00, 14:00, 20:00. A start still ahead today is kept without
                        // a step. The 64-bit step matters because 25 days, 2160000000 ms, no
                        // longer fits in 32 bits.
                        int32_t duration = d.ScheduleDuration;
                        if (duration < 1) {
                            // A step of nothing would never reach the future.
                            Trace(1, {"ScheduleSynch", "ScheduleDuration:" + std::to_string(duration),
                                      "Duration Taken As:1"});
                            duration = 1;
                        }
                        // Whole milliseconds, so that repeated steps do not drift.
                        const int64_t step = static_cast<int64_t>(duration) * (d.ScheduleType == 1 ? 3600000LL : 86400000LL);
                        while (Earlier(next, now)) next = common::IncMilliSeconds(next, step);
                        break;
                    }
                    case 3:
                    case 4: {
                        // The value to match is the weekday for type 3 and the day of the month
                        // for type 4.
                        auto key = [&](common::TDateTime t) {
                            return d.ScheduleType == 3 ? common::DayOfWeek(t) : common::DecodeDateTime(t).Day;
                        };
                        const int want = key(d.ScheduleStart);
                        // Today matches but its time has passed, so one day is added to let the
                        // search below find the next match. With a start of Wednesday 08:00 and
                        // now Wednesday 09:00, next becomes Thursday and the loop takes six more
                        // steps to the following Wednesday.
                        if (key(next) == want && Earlier(next, now)) next = AddDays(next, 1);
                        // Walks day by day, so a month without the wanted day is passed over: for
                        // day 31, a search from 1 April ends on 31 May. The guard bounds the loop,
                        // and 400 days is more than any weekday or day of the month needs.
                        for (int guard = 0; key(next) != want && guard < 400; ++guard) {
                            next = AddDays(next, 1);
                            if (key(next) == want && Earlier(next, now)) next = AddDays(next, 1);
                        }
                        break;
                    }
                    default: return refuse(1, {"Scheduling is Disabled"});
                }
            }
        }
        // In practice this catches a first run whose ScheduleStart is past, because the other
        // branches give a time that is not before now. Adding the event anyway would start the run
        // immediately instead of on its timetable.
        if (Earlier(next, now))
            return refuse(1, {"Invalid Next Schedule Time", "CurrentTime:" + TraceDateTime(now),
                              "NextTime:" + TraceDateTime(next)});
        // The returned pointer is kept as the mark that a start is pending, which the "Already
        // Scheduled" check reads.
        ScheduledEvent = AddTimerEvent(mteStartSynch, nullptr, next);
    } catch (const std::exception& e) {
        ReportException("ScheduleSynch.Base", "", e);
    }
}

// Opens a run and returns false, with ESSt unchanged, when it may not start. The session and links
// are tested again because they can change between scheduling and the moment the start is due.
bool TExternalSource::StartSynchProcess()
{
    try {
        // Cleared before the checks: if a refused start left it set, ScheduleSynch would keep
        // answering "Already Scheduled".
        ScheduledEvent = nullptr;
        const TSynchronizationMode mode = GetSynchMode();
        if (SS != ssConnected) {
            Trace(1, {"StartSynchProcess.Failed", "Source is Not Active"});
            return false;
        }
        if (mode == smOnline && !Get_IsCTLinkActive()) {
            Trace(1, {"StartSynchProcess.Failed", "CT Link is Not Active"});
            return false;
        }
        if (mode == smOffline && !Get_IsOfflineLinkActive()) {
            Trace(1, {"StartSynchProcess.Failed", "Offline Link is Not Active"});
            return false;
        }
        if (mode == smBoth && !Get_IsCTLinkActive() && !Get_IsOfflineLinkActive()) {
            Trace(1, {"StartSynchProcess.Failed", "Offline and CT both Links are Not Active"});
            return false;
        }
        ESSt = essSynchState;
        Trace(1, {"StartSynchProcess", "DefRule:" + std::to_string(DefaultRules.Count()),
                  "UserRules:" + std::to_string(UserRules.Count())});
        // Drops the status of the previous run, so that an end event without a status of its own
        // does not report an old failure for this one.
        SynchCompletionStatus = scsUnknown;
        RaiseSynchStateChange(essSynchState);
        SynchContacts.ClearObjects();
        ObsoleteContacts.ClearObjects();
        QuarnSynchContactList.ClearObjects();
        // The run begins with empty lists and no last contact. EndSynchProcess empties the same
        // three lists but leaves LastContactRef alone, so the reset here is the one that counts.
        LastContactRef.clear();
        return true;
    } catch (const std::exception& e) {
        ReportException("StartSynchProcess.Base", "", e);
        return false;
    }
}

// Closes the run, clears what it collected and then decides what follows: tesServerDown leads to a
// warning and, depending on the status, a logout or a new schedule; tesReschedule leads to the
// next timetable run.
bool TExternalSource::EndSynchProcess(TTimerEventItem& event)
{
    try {
        // A second end event for the same run finds the state already back to normal and stops
        // here, so it cannot schedule or log out again.
        if (ESSt != essSynchState) {
            Trace(1, {"EndSynchProcess.Failed", "Invalid Synch State", "REventSubType:" + Name(event.REventSubType),
                      "Reason:" + std::to_string(event.Reason)});
            return false;
        }
        // The state has to leave essSynchState before ScheduleSynch is called below, which would
        // otherwise refuse with "Synch Session is Already Active".
        ESSt = essNormal;
        Trace(1, {"EndSynchProcess", "REventSubType:" + Name(event.REventSubType),
                  "Reason:" + std::to_string(event.Reason)});
        SynchContacts.ClearObjects();
        ObsoleteContacts.ClearObjects();
        QuarnSynchContactList.ClearObjects();
        CurrentDevices.clear();
        NewDevices.clear();
        // The member CurrentRule serves as the loop variable and is set to null afterwards. The
        // walk ends at the first rule without a header, so the groups of rules behind it keep
        // their RunList.
        for (CurrentRule = UserRules.First(); CurrentRule != nullptr && CurrentRule->RuleHeader != nullptr;
             CurrentRule = CurrentRule->NextRule()) {
            THeldList g(CurrentRule->RuleHeader->RuleGroups);
            for (const auto& entry : CurrentRule->RuleHeader->RuleGroups) entry.Object()->RunList.clear();
        }
        CurrentRule = nullptr;
        RaiseSynchStateChange(essNormal);
        if (event.REventSubType == tesServerDown) {
            // A run stopped before its end says so, with its reason, in the
            // source's warnings: a stop is never silent.
            const auto status = static_cast<TSynchCompletionStatus>(
                event.SynchCompletionStatus != 0 ? event.SynchCompletionStatus : SynchCompletionStatus);
            RaiseSourceWarning("MEDIUM", {"EndSynchProcess", "Synch Run Stopped Before Its End",
                                          "Reason:" + std::to_string(event.Reason),
                                          "SynchCompletionStatus:" + Name(status)});
            // Removing the source's events has to come before the logout or the new start is
            // added, or those would be removed with the rest.
            if (Owner != nullptr) Owner->TimerEvents().RemoveSourceEvents(this);
            ScheduledEvent = nullptr;  // it went with the source's events
            if (event.SynchCompletionStatus != 0)
                SynchCompletionStatus = static_cast<TSynchCompletionStatus>(event.SynchCompletionStatus);
            // A source failure or configuration change logs the source out, handing on the reason,
            // status and data of the event. A database operation failure keeps the session and
            // goes back to ScheduleSynch. For other statuses, such as a lost link, nothing is
            // posted here.
            if (SynchCompletionStatus == scsSourceFailure || SynchCompletionStatus == scsConfigChange) {
                auto logout = NewEvent(mteLogout);
                logout->Reason = event.Reason;
                logout->SynchCompletionStatus = SynchCompletionStatus;
                logout->EventData1 = event.EventData1;
                logout->EventData2 = event.EventData2;
                logout->Tag = event.Tag;
                AddTimerEvent(mteLogout, std::move(logout), Now());
            } else if (SynchCompletionStatus == scsDBOperationFailure && SourceKind != skAdmin) {
                ScheduleSynch();
            }
        }
        if (event.REventSubType == tesReschedule) {
            // Set before the call because ScheduleSynch reads the status: with a failure left in
            // it and AutoSynchReconnect on, the next run would start at once instead of at its
            // scheduled time.
            SynchCompletionStatus = scsSuccess;
            ScheduleSynch();
        }
        return true;
    } catch (const std::exception& e) {
        ReportException("EndSynchProcess", "", e);
        return false;
    }
}

// Builds the event that takes a finished transaction to its next step. The node reference must be
// to the object that owned holds, and its fields are read before Carry takes that object over.
// Reason is not set here; callers that need one set it on the result.
std::unique_ptr<TTimerEventItem> TExternalSource::FollowUpEvent(TTransactionNode& node,
                                                                std::unique_ptr<TTransactionNode> owned,
                                                                TTimerEventSubType subType)
{
    auto e = NewEvent(node.TranType);
    e->REventSubType = subType;
    // Parks the step the run returns to after the record is closed, in the same way as
    // SynchExtRecord does.
    e->REventPSubType = ESP == espQuarnDirectoryValidation ? tesFetchContactDetails : node.TranSubType;
    e->EventData1 = node.TranData1;
    e->EventData2 = node.TranData2;
    e->SynchCompletionStatus = node.SynchCompletionStatus;
    e->Tag = 0;
    // The tag is zeroed in the node as well as in the event, so a caller that wants to keep it
    // must save it first, as ProcessSynchFailureRetry does.
    node.Tag = 0;
    e->Carry(std::move(owned));
    return e;
}

namespace {

// The follow-up's sub-type: the PBX-based kinds take a new or updated
// record on to the device association.
TTimerEventSubType FinishingStep(uint8_t kind, const TSynchRecord& record)
{
    const bool pbx = kind == skZelk || kind == skDVNH;
    // The && binds more tightly than the ?:, so both the kind and the mode must fit. A delete on
    // skZelk, for example, goes straight to tesDestroySynchRecord.
    return pbx && (record.SynchMode == srmNew || record.SynchMode == srmUpdate) ? tesExtensionAssociationtoUserProfile
                                                                               : tesDestroySynchRecord;
}

}  // namespace

// Receives the answer to a written record and owns it, along with the transaction and record
// inside. Where neither an event nor a further method takes these over, they are freed on return.
void TExternalSource::ProcessSynchResponse(std::unique_ptr<TSynchRecordResponse> response)
{
    try {
        if (!response) return;
        TTransactionNode* node = response->TranNode.get();
        TSynchRecord* record = node != nullptr ? node->SynchRecord.get() : nullptr;
        if (Traced(1)) {
            std::vector<std::string> f{"ProcessSynchResponse", "IID:" + std::to_string(response->IID),
                                       "Reason:" + std::to_string(response->Reason),
                                       "SLinkType:" + Name(response->SLinkType),
                                       "OnlineRes:" + YesNo(response->OnlineResInd)};
            if (record != nullptr) {
                f.push_back("SynchRetries:" + std::to_string(record->SynchRetries));
                f.push_back("PendActns:" + std::to_string(record->PendActns.Count()));
                f.push_back("DBOnlyActns:" + std::to_string(record->DBOnlyActns.Count()));
                f.push_back("ProcessActns:" + std::to_string(record->ProcessActns.Count()));
                f.push_back("FailureActns:" + std::to_string(record->FailureActns.Count()));
                f.push_back("CommitActns:" + std::to_string(record->CommitActns.Count()));
                AddSourceRecordFields(f, record, false);
                f.push_back(DestField(record));
            }
            if (node != nullptr) {
                f.push_back("TranType:" + Name(node->TranType));
                f.push_back("TranSubType:" + Name(node->TranSubType));
            } else {
                f.push_back("TranNode:nil");
            }
            TraceLine(f);
        }
        if (node == nullptr || record == nullptr) return;
        // The session has gone, so the record is only closed. The type mteExtNoEvent makes
        // DestroySynchRecord skip the next step of the run.
        if (SS != ssConnected) {
            auto e = NewEvent(mteExtNoEvent);
            e->REventSubType = tesDestroySynchRecord;
            e->Carry(std::move(response->TranNode));
            AddTimerEvent(mteExtNoEvent, std::move(e), Now());
            return;
        }
        if (response->Reason != 0)
            ProcessSynchRecFailureResponse(std::move(response));
        else
            ProcessSynchSuccessResponse(std::move(response));
    } catch (const std::exception& e) {
        ReportException("ProcessSynchResponse.Base", "", e);
    }
}

// Chooses the step after a successful write. New and updated records of the PBX kinds go to the
// association; the others are closed, unless a delete turns out to be overridden and has to be
// followed by an add.
void TExternalSource::ProcessSynchSuccessResponse(std::unique_ptr<TSynchRecordResponse> response)
{
    try {
        if (!response) return;
        Trace(1, {"ProcessSynchSuccessResponse", "IID:" + std::to_string(response->IID),
                  "Reason:" + std::to_string(response->Reason), "OnlineInd:" + YesNo(response->OnlineResInd)});
        TTransactionNode* node = response->TranNode.get();
        if (node == nullptr || !node->SynchRecord) return;
        TSynchRecord& record = *node->SynchRecord;
        TTimerEventSubType next;
        if (FinishingStep(SourceKind, record) == tesExtensionAssociationtoUserProfile) {
            next = tesExtensionAssociationtoUserProfile;
        } else {
            const bool overridden = DetectSynchOverridedAction(record);
            if (SourceKind == skAdmin) return;  // no follow-up: the record goes with the response
            next = overridden ? tesProcessSynchOverridedAction : tesDestroySynchRecord;
        }
        // The reason comes from the node, which got it from the event that started the record, and
        // not from the response, where it is 0 on this path. It is set separately because
        // FollowUpEvent does not copy it.
        const int32_t reason = node->Reason;
        auto e = FollowUpEvent(*node, std::move(response->TranNode), next);
        e->Reason = reason;
        AddTimerEvent(e->REventType, std::move(e), Now());
    } catch (const std::exception& e) {
        ReportException("ProcessSynchSuccessResponse.Base", "", e);
    }
}

// Recognises a delete whose source record still has a rule and an SActionType of 1.
// ProcSynchRecOdAction then runs the same record again as new. The order of the tests protects the
// two dereferences.
bool TExternalSource::DetectSynchOverridedAction(const TSynchRecord& record)
{
    const bool detected = record.SynchMode == srmDelete && record.SourceRecord &&
                          record.SourceRecord->Rule != nullptr && record.SourceRecord->SActionType == 1;
    if (detected)
        Trace(1, {"DetectSynchOverridedAction", "Detected", "SRUR:" + record.SourceRecord->UniqueID,
                  "NType:" + std::to_string(record.SourceRecord->NotifyType)});
    return detected;
}

// Turns a completed delete into an add by reusing the record and its transaction. The old updates
// are cleared and the mode is changed before Compare, so that the new comparison works for srmNew.
void TExternalSource::ProcSynchRecOdAction(TTimerEventItem& event)
{
    try {
        TTransactionNode* node = event.Transaction.get();
        TSynchRecord* record = event.SynchRecord;
        if (Traced(1)) {
            std::vector<std::string> f{"ProcSynchRecOdAction",
                                       "IID:" + (node ? std::to_string(node->TranNo) : std::string("nil"))};
            AddSourceRecordFields(f, record, true);
            f.push_back(DestField(record));
            TraceLine(f);
        }
        if (node == nullptr || record == nullptr) return;
        record->ClearUpdates();
        record->SynchMode = srmNew;
        record->Compare();
        // The old expiry was set for the delete, so the add needs a fresh one. The transaction
        // number stays the same.
        node->TranTDS = TransactionExpiry();
        const int32_t id = node->TranNo;
        // The record leaves with the transaction, so the event must not go on pointing at it. The
        // local pointer is used afterwards only if the transaction was queued.
        event.SynchRecord = nullptr;
        const bool queued = AddTransaction(id, node->TranType, std::move(event.Transaction));
        if (queued && OnSynchRecord) OnSynchRecord(this, record, id, Now());
    } catch (const std::exception& e) {
        ReportException("ProcSynchRecOdAction", "", e);
    }
}

void TExternalSource::ReportSynchFailure(const TSynchRecordResponse& response)
{
    if (!OnSourceWarning) return;
    const TTransactionNode* node = response.TranNode.get();
    const TSynchRecord* record = node != nullptr ? node->SynchRecord.get() : nullptr;
    std::string cur, suid;
    // Without a contact, as for one still to be added, the reference and unique ID are taken from
    // the header update among the commit actions. If there is none, both stay empty in the
    // warning.
    if (record != nullptr && record->Dest) {
        cur = record->Dest->Contact_Unique_Ref.str();
        suid = record->Dest->Source_Unique_ID.str();
    } else if (record != nullptr) {
        if (auto* h = static_cast<const TContactHeaderUpdates*>(record->CommitActns.FindUpdateOfKind(sikHeader))) {
            cur = Supplied(h->Contact_Unique_Ref.str());
            suid = Supplied(h->Source_Unique_ID.str());
        }
    }
    // The text is a row of quoted fields separated by commas, for example "Offline Synch Operation
    // Failure for Contact:12","SourceUniqueID:ab","TranNo:7","Reason:10","Retries:0". Each piece
    // therefore closes one quote and opens the next.
    const std::string text = std::string("\"") +
                             (response.OnlineResInd ? "Online Synch Operation Failure" : "Offline Synch Operation Failure") +
                             " for Contact:" + cur + "\",\"SourceUniqueID:" + suid + "\",\"TranNo:" +
                             std::to_string(node != nullptr ? node->TranNo : response.IID) + "\",\"Reason:" +
                             std::to_string(response.Reason) + "\",\"Retries:" +
                             std::to_string(record != nullptr ? record->SynchRetries : 0) + "\"";
    OnSourceWarning(this, "HIGH", text);
}

// Sorts a failed write into one of three decisions: try again, end the run, or give up on this
// record and let the run go on. The warning is sent first, so it shows the retries made before
// this failure.
void TExternalSource::ProcessSynchRecFailureResponse(std::unique_ptr<TSynchRecordResponse> response)
{
    try {
        if (!response || !response->TranNode || !response->TranNode->SynchRecord) return;
        TTransactionNode& node = *response->TranNode;
        TSynchRecord& record = *node.SynchRecord;
        const int32_t reason = response->Reason;
        // Counts the retries already made. With n at 0, 1 or 2 another one is allowed, so a record
        // is written at most four times before the fourth failure, with n at 3, decides otherwise.
        const int32_t n = record.SynchRetries;
        Trace(1, {"ProcessSynchRecFailureResponse", "IID:" + std::to_string(response->IID),
                  "Reason:" + std::to_string(reason), "OnlineInd:" + YesNo(response->OnlineResInd),
                  "SynchRetries:" + std::to_string(n)});
        ReportSynchFailure(*response);
        // GiveUp is the starting value, so a reason not handled below costs this record but does
        // not stop the run.
        enum { Retry, End, GiveUp } decision = GiveUp;
        TSynchCompletionStatus status = scsUnknown;
        const bool inRun = ESSt == essSynchState;
        if (reason == 1 || reason == 5) {
            decision = n <= 2 ? Retry : GiveUp;
        } else if (reason == 2) {
            // A recognised link loss is not retried: it ends the run, or gives up on the record
            // when no run is active. If the link type gives no status, the failure is treated like
            // reasons 1 and 5.
            status = LinkLossStatus(response->SLinkType);
            if (status != scsUnknown)
                decision = inRun ? End : GiveUp;
            else
                decision = n <= 2 ? Retry : GiveUp;
        } else if (reason == 10) {
            // A database failure is retried first and ends the run only when the retries are used
            // up. The status is set in any case but read only in the End branch.
            status = scsDBOperationFailure;
            decision = n <= 2 ? Retry : (inRun ? End : GiveUp);
        }
        if (decision == Retry) {
            // The count is kept in the record, which travels with the transaction, so the next
            // failure sees it.
            record.SynchRetries++;
            auto e = NewEvent(node.TranType);
            e->REventSubType = tesSynchRecordRetries;
            // The retry waits for one response timeout; without an Owner it is due at once.
            e->REventTDS = IncMilliSeconds(Now(), Owner != nullptr ? Owner->ResponseTimeoutDelay() : 0);
            e->EventData1 = node.TranData1;
            e->EventData2 = node.TranData2;
            e->Carry(std::move(response->TranNode));
            const common::TDateTime due = e->REventTDS;
            AddTimerEvent(e->REventType, std::move(e), due);
        } else if (decision == End) {
            // The status goes on to the end of the run that the closing of
            // the record posts.
            auto e = NewEvent(node.TranType);
            e->REventSubType = tesDestroySynchRecord;
            // This makes DestroySynchRecord post the end of the run instead of the parked step.
            // The reason is 2 or 10 here, so the end comes out as tesServerDown and
            // EndSynchProcess takes over the status.
            e->REventPType = mteEndSynch;
            e->Reason = reason;
            e->SynchCompletionStatus = status;
            e->Carry(std::move(response->TranNode));
            AddTimerEvent(e->REventType, std::move(e), Now());
        } else {
            // Giving up uses the same next step as a success, so the run continues with the parked
            // sub-type once the record is closed.
            auto e = FollowUpEvent(node, std::move(response->TranNode), FinishingStep(SourceKind, record));
            AddTimerEvent(e->REventType, std::move(e), Now());
        }
    } catch (const std::exception& e) {
        ReportException("ProcessSynchRecFailureResponse", "", e);
    }
}

// Prepares a failed record for another attempt by looking its contact up again, since the tables
// may have changed meanwhile. A lookup error closes the record, remaining actions are queued
// again, and a record with nothing left to write goes on to its finishing step.
void TExternalSource::ProcessSynchFailureRetry(TTimerEventItem& event)
{
    try {
        TSynchRecord* record = event.SynchRecord;
        TTransactionNode* node = event.Transaction.get();
        if (Traced(1)) {
            std::vector<std::string> f{"ProcessSynchFailureRetry", "REventType:" + Name(event.REventType),
                                       "REventSubType:" + Name(event.REventSubType),
                                       "IID:" + (node ? std::to_string(node->TranNo) : std::string("nil")),
                                       "Reason:" + std::to_string(event.Reason)};
            AddSourceRecordFields(f, record, false);
            f.push_back(DestField(record));
            TraceLine(f);
        }
        if (record == nullptr || node == nullptr) return;
        int32_t error = 0;
        if (record->SynchMode == srmNew || record->SynchMode == srmUpdate) {
            record->Dest.reset();
            std::unique_ptr<TICDContactHeader> found;
            if (record->SourceRecord) found = FindDestContact(*record->SourceRecord, error);
            if (error == 0) {
                // The lookup decides the mode, not the earlier attempt: a record first sent as
                // srmNew becomes srmUpdate if its contact is now there. The mode is set before
                // found is moved from, and before Compare uses it.
                record->SynchMode = found ? srmUpdate : srmNew;
                record->Dest = std::move(found);
                record->ClearUpdates();
                record->Compare();
            }
        } else if (record->SynchMode == srmDelete) {
            // A delete looks for the contact by its own reference. The value is copied out first
            // because Dest is replaced further down.
            const std::string ref = record->Dest ? record->Dest->Contact_Unique_Ref.str() : std::string();
            auto found = FindDestContactByUniqueRef(ref, error);
            if (error == 0) {
                if (found) {
                    record->Dest = std::move(found);
                    record->ClearUpdates();
                    record->Compare();
                } else {
                    record->ProcessActns.MoveAllTo(record->FailureActns);
                }
            }
        }
        if (error != 0) {
            auto e = NewEvent(event.REventType);
            e->REventSubType = tesDestroySynchRecord;
            // Only an active run is ended; otherwise the record is just closed. In a run, error 2
            // makes DestroySynchRecord post tesServerDown with scsDBStaticLinkFailure.
            if (ESSt == essSynchState) e->REventPType = mteEndSynch;
            e->Reason = error;
            e->SynchCompletionStatus = error == 2 ? scsDBStaticLinkFailure : scsDBOperationFailure;
            e->Carry(std::move(event.Transaction));
            event.SynchRecord = nullptr;
            AddTimerEvent(e->REventType, std::move(e), Now());
            return;
        }
        if (record->PendActns.Count() > 0 || record->DBOnlyActns.Count() > 0) {
            // The transaction goes back under its old number, with a new expiry because the one
            // from the earlier attempt no longer fits.
            node->TranTDS = TransactionExpiry();
            const int32_t id = node->TranNo;
            event.SynchRecord = nullptr;
            const bool queued = AddTransaction(id, node->TranType, std::move(event.Transaction));
            if (queued && OnSynchRecord) OnSynchRecord(this, record, id, Now());
            return;
        }
        // FollowUpEvent sets the node's tag to 0, so it is saved here and put back below; the tag
        // of the event itself stays 0.
        const int32_t tag = node->Tag;
        auto e = FollowUpEvent(*node, std::move(event.Transaction), FinishingStep(SourceKind, *record));
        event.SynchRecord = nullptr;
        // The type and reason come from the retry event rather than the node, and the status is
        // cleared so that no failure status travels on with a record that has nothing left to
        // write.
        e->REventType = event.REventType;
        e->Reason = event.Reason;
        e->SynchCompletionStatus = 0;
        if (e->Transaction) e->Transaction->Tag = tag;
        AddTimerEvent(e->REventType, std::move(e), Now());
    } catch (const std::exception& e) {
        ReportException("ProcessSynchFailureRetry", "", e);
    }
}

}  // namespace dirsync
