/*
 * Carries out session and run steps on whichever TExternalSource is passed in: connection state,
 * restart after a logout, the gate before a synchronisation step, and the hand-over of the current
 * contact. The functions keep no state of their own; they change the source's fields or its
 * contact page. Follow-up work is queued as timer events on the source and not called directly.
 */
#include "dirsync/engine/sources/SourceCommon.h"

namespace dirsync {

// ConnRetCnt counts failures since the last successful login. A successful initialisation does not
// reset it, so two rounds of good initialisation and failed login leave it 2 higher.
void SetSessionState(TExternalSource& source, TTimerEventType type, int32_t code)
{
    switch (type) {
        case mteInitialize:
            if (code != 0) {
                source.SS = ssDisconnected;
                ++source.ConnRetCnt;
            } else {
                source.SS = ssInitialized;
            }
            break;
        case mteLogin:
            if (code != 0) {
                // A failed login leaves SS as it was, unlike a failed initialisation.
                ++source.ConnRetCnt;
            } else {
                source.SS = ssConnected;
                source.ConnRetCnt = 0;
            }
            break;
        case mteLogout: source.SS = ssDisconnected; break;
        default: break;
    }
}

// loggedIn is the caller's own flag. It is cleared before the status is raised, so a repeated call
// does not raise it again. A configuration change restarts with mteInitSource, other endings with
// mteInitialize.
void RestartAfterLogout(TExternalSource& source, bool& loggedIn, int32_t delayMs)
{
    if (loggedIn) {
        loggedIn = false;
        source.RaiseSessionStatus();
    }
    source.AddTimerEvent(source.SynchCompletionStatus == scsConfigChange ? mteInitSource : mteInitialize, nullptr,
                         common::IncMilliSeconds(source.Now(), delayMs));
}

// A stopping server refuses the step and leaves the state alone, while a missing connection also
// sets ESSt back to essNormal. Neither case queues an event here.
bool SynchStepAllowed(TExternalSource& source)
{
    if (source.Owner != nullptr && source.Owner->ServerStopping()) return false;
    if (source.SS != ssConnected) {
        source.ESSt = essNormal;
        source.Trace(1, {"ProcessSynchMode.Failed", "Source is Not Connected"});
        return false;
    }
    return true;
}

std::string SourceUniqueRef(const TExternalSource& source)
{
    return source.FExtSourceHeader != nullptr ? source.FExtSourceHeader->Source_Unique_Ref.str() : std::string();
}

// The text has inner quotes but no opening or closing one, so the caller must add the outer pair
// to get a row of quoted fields. An exception gives an empty string.
std::string DirectorySourceLog(TExternalSource& source)
{
    try {
        return "SS:" + Name(source.SS) + "\",\"LS:" + Name(source.LS) + "\",\"ESSt:" + Name(source.ESSt) +
               "\",\"ESP:" + Name(source.ESP) + "\",\"SUR:" + SourceUniqueRef(source) +
               "\",\"DC:" + std::to_string(source.DC);
    } catch (const std::exception& e) {
        if (source.OnSourceException) {
            const TExtConfigDetails* d = source.ExtConfigDetails.get();
            source.OnSourceException(&source, "ReturnSourceLog", "DC:" + std::to_string(source.DC), e.what(),
                                     "SUR:" + SourceUniqueRef(source) + ",Host_Name:" + (d ? d->HostName : "") +
                                         ",Host_Port:" + std::to_string(d ? d->HostPort : 0));
        }
        return std::string();
    }
}

// Only reports the rule, in the trace and as a warning; it neither changes the rule nor posts an
// event. A null header is allowed.
void RejectRule(TExternalSource& source, const TSourceRuleHeader* header, const std::string& reason)
{
    const std::string rur = header != nullptr ? header->Source_Rule_Unique_Ref.str() : "DEFRULE??";
    source.Trace(1, {"ApplyRule", "Rule is Disabled", reason, "RUR:" + rur});
    source.RaiseSourceWarning("MEDIUM",
                              {"ApplyRule.Reject", "Rule is Disabled", reason, "RUR:" + rur, "SUR:" + SourceUniqueRef(source)});
}

// The page keeps owning the contact, so the pointer must not be used once the contact has left the
// page. Null means an empty page.
TICDContactHeader* CurrentContact(TExternalSource& source)
{
    if (source.SynchContacts.Count() == 0) return nullptr;
    return source.SynchContacts.GetObjectAt(0);
}

void SynchCurrentContact(TExternalSource& source, TSynchRecordMode mode, std::unique_ptr<TSourceRecord> record,
                         TTimerEventItem& event)
{
    // With an empty page the contact stays null and the record is still handed over. The
    // extraction relies on the page being keyed by Contact_Unique_Ref.
    TICDContactHeader* current = CurrentContact(source);
    std::unique_ptr<TICDContactHeader> contact;
    // The contact goes over to the record; it leaves the page.
    if (current != nullptr) contact = source.SynchContacts.ExtractObject(current->Contact_Unique_Ref.str());
    source.SynchExtRecord(mode, std::move(record), event, contact);
}

void TracePrepareRule(TExternalSource& source, const std::string& query, const TICDContactHeader& contact,
                      bool joined)
{
    // Checked first so that the field strings are not built when this trace level is off.
    if (!source.Traced(1)) return;
    const std::vector<std::string> fields{"PrepareRule", query, "CUR:" + contact.Contact_Unique_Ref.str(),
                                          "RUR:" + contact.Rule_Unique_Ref.str(),
                                          "SUID:" + contact.Source_Unique_ID.str()};
    if (joined)
        source.TraceLineJoined(fields);
    else
        source.TraceLine(fields);
}

void QueueFailureFollowUp(TExternalSource& source, const TTimerEventItem& event, int32_t code, TTimerEventType type,
                          TTimerEventSubType subType, int32_t delayMs, int32_t completionStatus)
{
    auto e = source.NewEvent(type);
    e->REventSubType = subType;
    e->Reason = code;
    // The failed event's data pointers and Tag go along so that the follow-up can work on the same
    // objects, which must therefore outlive the delay.
    e->EventData1 = event.EventData1;
    e->EventData2 = event.EventData2;
    e->SynchCompletionStatus = completionStatus;
    e->Tag = event.Tag;
    e->REventTDS = common::IncMilliSeconds(source.Now(), delayMs);
    source.AddTimerEvent(type, std::move(e), e->REventTDS);
}

// Both callbacks hold a reference to the source, so it must outlive their use by the client. The
// trace switches are read for each message, so a changed setting works without binding again.
void BindZelkTraces(TExternalSource& source, TQuarnZelk& client)
{
    client.OnZelkDebugEvent = [&source](const std::string& text) {
        if (source.DriverDebugTraced()) source.TraceLine({"DG->" + text});
    };
    client.OnZelkErrorEvent = [&source](const std::string& text) {
        if (source.DriverErrorsTraced()) source.TraceLine({"ER->" + text});
    };
}

}  // namespace dirsync
