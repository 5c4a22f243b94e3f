/*
 * Keeps contacts in step with an LDAP directory, by full runs and by change notifications between
 * runs. Initialize, Login and Logout drive the session through timer events, and ProcessLDAPResult
 * chooses the next event from each result. In a run, ProcessSynchMode starts searches and reads
 * their entries; LDAPNotifyEvent turns a search answer into the next tesFindRecord event. Contacts
 * are validated first, then new entries are imported rule by rule. Session callbacks can come from
 * other threads, so they leave work in deferred_ and pending_, which ProcessPendingNotificaitons
 * picks up. For kind skDVNH a PBX client and its device steps are added.
 */
#include "dirsync/engine/sources/TLDAPSource.h"

#include <stdexcept>

#include "common/platform/IMessageLoop.h"
#include "common/protocol/Security.h"
#include "dirsync/engine/sources/DeviceAssociation.h"
#include "dirsync/engine/sources/DirectoryValidation.h"
#include "dirsync/engine/sources/SourceCommon.h"

namespace dirsync {

namespace {

// Used after a failed initialisation, a failed login or PBX client start, and for the restart
// after a logout.
constexpr int32_t kRetryDelayMs = 10000;

std::string ScopeText(int32_t scope) { return std::to_string(scope); }

}  // namespace

// ---- rules

TLDAPRule::TLDAPRule(TSourceRuleList& list, uint8_t ruleClass, TSourceRuleHeader* header)
    : TSourceRule(list, ruleClass, header)
{
}

// Turns the rule header into the filter text that ApplyLDAPRule later searches with. The text is
// cleared first, so if building throws, the rule stays empty and is handled as disabled.
void TLDAPRule::ApplyRule()
{
    Text.clear();
    // The cast relies on the factory in the TLDAPSource constructor, which creates these rules for
    // its own list.
    auto& source = static_cast<TLDAPSource&>(List.Source);
    const TLDAPFilter filter = BuildLDAPRuleFilter(source.SourceKind, source.LDAPDetails().ObjectClass, RuleHeader);
    Text = filter.Query;
    if (!filter.Reason.empty()) RejectRule(source, RuleHeader, filter.Reason);
}

// ---- construction

TLDAPSource::TLDAPSource(ISourceOwner& owner, TSourceHeader& header)
    : TExternalSource(&owner, header.Source_Type.str() == "DVNH" ? skDVNH : skLDAP, &header,
                      [](TSourceRuleList& list, uint8_t ruleClass, TSourceRuleHeader* h) {
                          return std::make_unique<TLDAPRule>(list, ruleClass, h);
                      }),
      validation_(std::make_unique<TDirectoryValidation>(*this))
{
    CreateConfigDetails();
    // zelk_ and devices_ exist only for this kind; the methods further down test them for null and
    // otherwise do nothing or take the plain LDAP path. The client comes first because the device
    // object is handed a reference to it.
    if (SourceKind == skDVNH) {
        zelk_ = std::make_unique<TQuarnZelk>(owner.PbxCAFile());
        // The PBX user is read through a function at the time of use, so a later change of the
        // configuration is seen.
        devices_ = std::make_unique<TDeviceAssociation>(*this, *zelk_, [this] { return LDAPDetails().PbxUser; });
    }
}

TLDAPSource::~TLDAPSource()
{
    // Cleared first, so that a callback arriving during destruction finds no active search.
    searchRecord_ = nullptr;
    // The session first: it stops its threads, which may still call the
    // handler. It belongs to the thread that made it; a logout has normally
    // freed it there already.
    CloseSession();
    // Still needed after CloseSession, which leaves the record alone when there is no session or
    // when it runs on a different thread from the session's.
    FQDLRecord.reset();
    std::scoped_lock g(pendingLock_);
    pending_.clear();
}

std::string TLDAPSource::ReturnSourceLog() { return DirectorySourceLog(*this); }

// Queues a follow-up step with its due time also stored in the event. A delay of 0 is due at once
// but still passes through the queue, so steps do not call each other directly.
void TLDAPSource::Queue(TTimerEventType type, TTimerEventSubType subType, int32_t delayMs, void* data1, void* data2)
{
    auto e = NewEvent(type);
    e->REventSubType = subType;
    e->EventData1 = data1;
    e->EventData2 = data2;
    e->REventTDS = common::IncMilliSeconds(Now(), delayMs);
    AddTimerEvent(type, std::move(e), e->REventTDS);
}

// The count is only a snapshot: a notification can be added as soon as the lock is released, so
// ProcessNotification checks the list again before taking an entry.
size_t TLDAPSource::PendingNotifications() const
{
    std::scoped_lock g(pendingLock_);
    return pending_.size();
}

// ---- session

void TLDAPSource::InitializeSource()
{
    try {
        DC = 10;
        // The description follows the step's name in its field.
        if (SessionTraced()) TraceLineJoined({"InitializeSource"});
        if (FExtSourceHeader != nullptr) {
            THeldList g(FExtSourceHeader->Properties);
            // Stored properties are fed in one by one as inserts, while the held list keeps them
            // from changing during the loop.
            for (const auto& entry : FExtSourceHeader->Properties) UpdateRTExtSourceProperty(entry.Object(), utInsert);
        }
        DC = 20;
        // This follows the properties because ApplyRule builds its filter from the object class in
        // the LDAP details.
        RecompileSourceRules();
        DC = 30;
        // An inactive source is set up with its rules but gets no first event, so no session is
        // opened from here.
        if (HeaderFlags().Active == "Y")
            AddTimerEvent(mteInitialize, nullptr, Now());
        DC = 70;
    } catch (const std::exception& e) {
        ReportException("InitializeSource", "DC:" + std::to_string(DC), e);
    }
}

void TLDAPSource::CloseSession()
{
    if (!session_) return;
    // Only the thread that created the session may destroy it. On another thread ownership is
    // dropped without running the destructor, so the object stays in memory, and the search record
    // is not freed here either.
    if (sessionThread_ != std::this_thread::get_id()) {
        // Its loop and thread may be gone: touching it here would use them.
        // Not reached when the source was logged out before it is freed.
        (void)session_.release();
        return;
    }
    // The session goes before the search record, because FindRecord gave it a reference to that
    // record.
    session_.reset();
    FreeSearch();
}

bool TLDAPSource::Initialize(TTimerEventItem& event)
{
    try {
        if (!TExternalSource::Initialize(event)) return false;
        // The session belongs to the thread that runs the steps (the event
        // thread): its searches deliver there and its calls are made there.
        if (!session_) {
            // An existing session is reused. The thread id is noted together with a new one, since
            // CloseSession compares it before destroying the session.
            session_ = std::make_unique<common::TQuarnLDAP>();
            sessionThread_ = std::this_thread::get_id();
        }
        // The session's texts come from its worker threads too: written on
        // the event thread.
        session_->OnLDAPDebugEvent = [this](const std::string& text) {
            // The text is captured by value because the work runs later, in RunDeferred, when the
            // caller's string may be gone. The trace switch is also read then, on the event
            // thread.
            Defer([this, text] {
                if (DriverDebugTraced()) TraceLine({"DG->" + text});
            });
        };
        session_->OnLDAPErrorEvent = [this](const std::string& text) {
            Defer([this, text] {
                if (DriverErrorsTraced()) TraceLine({"ER->" + text});
            });
        };
        session_->OnLDAPNotificationEvent = [this](int32_t type, int32_t reason, common::TQDLRecord& record) {
            LDAPNotifyEvent(type, reason, record);
        };
        const TLDAPConfigDetails& d = LDAPDetails();
        int32_t result;
        {
            // The lock covers only the driver call and is released before ProcessLDAPResult
            // handles the outcome and queues events.
            TSourceLock g(*this);
            result = session_->Init(d.HostName, d.HostPort, static_cast<common::TDirectoryType>(d.Platform), d.SSL,
                                    Owner != nullptr ? Owner->DirectoryCAFile() : std::string());
        }
        // Success and failure both go through here: 0 queues the login, another code drops the
        // session and queues a new attempt. The method therefore returns true even when Init
        // failed.
        ProcessLDAPResult(event.REventType, &event, result);
        return true;
    } catch (const std::exception& e) {
        ReportException("Initialize", "", e);
        return false;
    }
}

bool TLDAPSource::Login(TTimerEventItem& event)
{
    const TLDAPConfigDetails& d = LDAPDetails();
    try {
        if (!TExternalSource::Login(event)) return false;
        // This code stands if no session exists, so that case follows the same path as a refused
        // login and leads to a logout and restart.
        int32_t result = common::ERROR_LDAP_NOT_INITIALIZED;
        if (session_) {
            // The password is unscrambled only for the call.
            TSourceLock g(*this);
            result = session_->Login(d.UserDN, common::DecodeText(d.Password, common::kPasswordScrambleKey),
                                     d.ProtocolVersion);
        }
        ProcessLDAPResult(event.REventType, &event, result);
        if (result == 0) {
            // Called for both settings, so that a disabled option also switches monitoring off in
            // the session.
            EnDisLDAPNotifications(d.MonitorNotifications);
            // A run is scheduled only if the PBX client started as well. Without such a client the
            // call returns 0, so a plain LDAP source goes straight on.
            if (InitializeZelkSource(event) == 0) ScheduleSynch();
        }
        // Only the LDAP result counts here. A PBX client that reports an error still gives true,
        // and ZelkDriverResponse has then queued the logout.
        return result == 0;
    } catch (const std::exception& e) {
        ReportException("Login",
                        "UserDN:" + d.UserDN + ",Password:****,Protocol_Ver:" + std::to_string(d.ProtocolVersion), e);
        return false;
    }
}

bool TLDAPSource::Logout(TTimerEventItem& event)
{
    try {
        if (!TExternalSource::Logout(event)) return false;
        // The PBX client is detached first, while the LDAP session is still open. With no session
        // the result stays 0 and the logout is reported as successful.
        UninitializeZelkSource(&event);
        int32_t result = 0;
        if (session_) {
            {
                TSourceLock g(*this);
                result = session_->Logout();
            }
            // A new one is made by the next Initialize.
            CloseSession();
        }
        // Leads to RestartAfterLogout, so a logout is part of the reconnect cycle and not a final
        // stop.
        ProcessLDAPResult(mteLogout, &event, result);
        return true;
    } catch (const std::exception& e) {
        ReportException("Logout", "", e);
        return false;
    }
}

// Handles the outcome of a session step in two passes: the first switch collects the trace fields,
// the second queues what comes next. A search result is only traced here; its failure is handled
// by ProcessSynchMode from the returned code.
void TLDAPSource::ProcessLDAPResult(TTimerEventType type, TTimerEventItem* event, int32_t code)
{
    try {
        const TLDAPConfigDetails& d = LDAPDetails();
        std::vector<std::string> f;
        // Done before the trace is built, so that ConnRetCnt and the session state already reflect
        // this result.
        SetSessionState(*this, type, code);
        switch (type) {
            case mteInitialize: f = {"InitializeRes"}; break;
            case mteLogin:
                f = {"LoginRes", "UserDN:" + d.UserDN, "Password:****",
                     "Protocol_Ver:" + std::to_string(d.ProtocolVersion)};
                break;
            case mteLogout:
                f = {"LogoutRes", "UserDN:" + d.UserDN, "Password:****",
                     "Protocol_Ver:" + std::to_string(d.ProtocolVersion)};
                break;
            case mteSynchMode:
                f = {"SynchModeRes", "RequestType:" + (event != nullptr ? Name(event->REventSubType) : std::string()),
                     "UserDN:" + d.UserDN, "Protocol_Ver:" + std::to_string(d.ProtocolVersion)};
                break;
            default: break;
        }
        if (!f.empty()) {
            if (ConnectionOption()) f.push_back("ConnRetCnt:" + std::to_string(ConnRetCnt));
            if (SessionTraced()) {
                f.push_back("LDAPResult:" + LDAPResultName(code));
                TraceLine(f);
            }
        }
        switch (type) {
            case mteInitialize:
                // The session is discarded after a failure, so the retry 10 seconds later starts
                // with a new one. On success the options are set before the login is queued, so
                // they are in place when it runs.
                if (code != 0) {
                    CloseSession();
                    AddTimerEvent(mteInitialize, nullptr, common::IncMilliSeconds(Now(), kRetryDelayMs));
                } else {
                    SetLDAPOptions();
                    AddTimerEvent(mteLogin, nullptr, Now());
                }
                break;
            case mteLogin:
                if (code != 0) {
                    if (OnSourceException)
                        OnSourceException(this, "ProcessLDAPResult.Error", "ErrorCode:" + std::to_string(code),
                                          "Login Authentication Failure", ReturnSourceLog());
                    // A failed login is not repeated on the same session. After 10 seconds Logout
                    // frees the session, and RestartAfterLogout is then given another 10 seconds
                    // before the next start.
                    AddTimerEvent(mteLogout, nullptr, common::IncMilliSeconds(Now(), kRetryDelayMs));
                } else {
                    // Remembers that this login was counted, so that RestartAfterLogout counts the
                    // session down only once and not after a login that failed.
                    loggedIn_ = true;
                    RaiseSessionStatus();
                }
                break;
            case mteLogout: RestartAfterLogout(*this, loggedIn_, kRetryDelayMs); break;
            default: break;
        }
    } catch (const std::exception& e) {
        ReportException("ProcessLDAPResult", "LDAPResult:" + std::to_string(code), e);
    }
}

void TLDAPSource::SetLDAPOptions()
{
    try {
        if (!session_) return;
        // The option's value is passed by address, so the flag is first turned into an int of 1 or
        // 0.
        const int referrals = LDAPDetails().ReferralChasing ? 1 : 0;
        Trace(1, {"SetLDAPOptions", "Referral_Chasing:" + YesNo(referrals != 0)});
        int32_t r;
        {
            TSourceLock g(*this);
            r = session_->SetOption(common::LDAP_SESSION_OPT_REFERRALS, &referrals);
        }
        Trace(1, {"SetLDAPOptions", "Referral_Chasing:" + YesNo(referrals != 0), "RVal:" + std::to_string(r)});
        const int noLimit = 0;
        Trace(1, {"SetLDAPOptions", "SessionTimeOutLimit:0"});
        {
            TSourceLock g(*this);
            // A limit of 0 lifts the session-wide time limit; ApplyLDAPRule passes its own timeout
            // with each search. Both option results are only traced, so a refused option does not
            // hold up the login.
            r = session_->SetOption(common::LDAP_SESSION_OPT_TIMELIMIT, &noLimit);
        }
        Trace(1, {"SetLDAPOptions", "SessionTimeOutLimit:0", "RVal:" + std::to_string(r)});
    } catch (const std::exception& e) {
        ReportException("SetLDAPOptions", "", e);
    }
}

void TLDAPSource::EnDisLDAPNotifications(bool enable)
{
    try {
        if (!session_) return;
        const TLDAPConfigDetails& d = LDAPDetails();
        Trace(1, {"EnDisLDAPNotifications", "Ind:" + YesNo(enable), "BaseDN:" + d.BaseDN,
                  "SearchScope:" + ScopeText(d.SearchScope), "UniqueProperty:" + d.UniqueProperty});
        int32_t r;
        {
            TSourceLock g(*this);
            // With a native unique key the property name is left empty, otherwise the configured
            // one is passed. The result is only traced: a run can still work without
            // notifications.
            r = session_->EnableNotification(d.BaseDN, d.SearchScope,
                                             d.NativeUniqueKey ? std::string() : d.UniqueProperty, enable);
        }
        Trace(1, {"EnDisLDAPNotifications", "Ind:" + YesNo(enable), "RVal:" + std::to_string(r)});
    } catch (const std::exception& e) {
        ReportException("EnDisLDAPNotifications", YesNo(enable), e);
    }
}

// ---- runs

bool TLDAPSource::StartSynchProcess()
{
    try {
        if (!TExternalSource::StartSynchProcess()) return false;
        // Progress left by an earlier run is dropped: the current rule, the retry count and the
        // waiting notifications. The run reads the directory itself, so the queued changes are not
        // needed.
        CurrentRule = nullptr;
        searchRetries_ = 0;
        {
            std::scoped_lock g(pendingLock_);
            pending_.clear();
        }
        // Validation of the existing contacts comes before the import. NotFound and SearchFailed
        // read this phase to decide what a missing entry or a failed search means.
        ESP = espQuarnDirectoryValidation;
        Queue(mteSynchMode, SourceKind == skDVNH ? tesValidatePartition : tesFetchQuarnContacts);
        return true;
    } catch (const std::exception& e) {
        ReportException("StartSynchProcess", "", e);
        return false;
    }
}

bool TLDAPSource::EndSynchProcess(TTimerEventItem& event)
{
    try {
        if (!TExternalSource::EndSynchProcess(event)) return false;
        // A run can end in the middle of a search, for example after a failure, so what remains of
        // it is released here along with the collected devices.
        FreeSearch();
        if (devices_) devices_->Clear();
        return true;
    } catch (const std::exception& e) {
        ReportException("EndSynchProcess", "", e);
        return false;
    }
}

void TLDAPSource::ProcessSynchResponse(std::unique_ptr<TSynchRecordResponse> response)
{
    try {
        TExternalSource::ProcessSynchResponse(std::move(response));
    } catch (const std::exception& e) {
        ReportException("ProcessSynchResponse", "", e);
    }
}

// The shared pointer is cleared before the record is freed. An answer that arrives late then meets
// a null pointer or a different record in LDAPNotifyEvent and is dropped, instead of reaching
// freed memory.
void TLDAPSource::FreeSearch()
{
    searchRecord_ = nullptr;
    FQDLRecord.reset();
}

// Starts a search and returns without waiting for entries, which are announced through
// LDAPNotifyEvent. A return of 0 with FQDLRecord still null means that no search was started;
// ProcessSynchMode uses this to move on.
int32_t TLDAPSource::ApplyLDAPRule(TTimerEventItem& event, const std::string& filter)
{
    try {
        const TLDAPConfigDetails& d = LDAPDetails();
        Trace(1, {"ApplyLDAPRule", "RuleQuery:" + filter, "BaseDN:" + d.BaseDN, "SScope:" + ScopeText(d.SearchScope)});
        FreeSearch();
        if (filter.empty()) {
            Trace(1, {"ApplyLDAPRule", "Failed", "Rule is Disabled"});
            return 0;
        }
        if (!session_) return common::ERROR_LDAP_NOT_INITIALIZED;
        FQDLRecord = std::make_unique<common::TQDLRecord>();
        // Published before the call, because LDAPNotifyEvent accepts an answer only for the record
        // stored here.
        searchRecord_ = FQDLRecord.get();
        int32_t result;
        {
            TSourceLock g(*this);
            // A negative page size would become a huge number when converted to unsigned, so it is
            // replaced by 0: -1 gives 0, while 500 stays 500.
            result = session_->FindRecord(filter, d.BaseDN, d.SearchTimeout,
                                          d.PageSize < 0 ? 0u : static_cast<uint32_t>(d.PageSize), d.SearchScope,
                                          *FQDLRecord);
        }
        ProcessLDAPResult(event.REventType, &event, result);
        return result;
    } catch (const std::exception& e) {
        ReportException("ApplyLDAPRule", "RuleQuery:" + filter, e);
        return 0;
    }
}

// Reads the next entry of the running search into FQDLRecord. The caller needs both outcomes: a
// code other than 0 is a failure, while 0 with FQDLRecord null means that there is no further
// entry.
int32_t TLDAPSource::FindLDAPRecord(TTimerEventItem& event)
{
    int32_t code = 0;
    try {
        if (!FQDLRecord) return 0;
        if (!session_) return common::ERROR_LDAP_NOT_INITIALIZED;
        // The same record object serves for each entry of a search, so the previous entry's fields
        // must go before the next is read.
        FQDLRecord->Clear();
        bool found;
        {
            TSourceLock g(*this);
            found = session_->GetResultRecord(*FQDLRecord, code);
        }
        // An error and the normal end of the results both close the search. That is why the trace
        // below has to test FQDLRecord again.
        if (code != 0 || !found) FreeSearch();
        std::vector<std::string> f{"FindLDAPRecord", "ResultFlag:" + YesNo(found)};
        if (FQDLRecord) {
            f.push_back("RUNo:" + FQDLRecord->FGUID);
            f.push_back("DN:" + FQDLRecord->FDN);
        } else {
            f.push_back("QDLRecord:nil");
        }
        f.push_back("ErrorCode:" + std::to_string(code));
        if (Traced(1)) TraceLine(f);
        ProcessLDAPResult(event.REventType, &event, code);
        return code;
    } catch (const std::exception& e) {
        ReportException("FindLDAPRecord", "", e);
        return code;
    }
}

// Converts a raw entry into a source record by the configured details. Null covers both a missing
// entry and a failed conversion, and ProcessSynchMode passes either to NotFound.
std::unique_ptr<TSourceRecord> TLDAPSource::ProcessLDAPRecord(common::TQDLRecord* record)
{
    try {
        if (record == nullptr) {
            Trace(1, {"ProcessLDAPRecord", "QDLRecord:nil"});
            return nullptr;
        }
        Trace(1, {"ProcessLDAPRecord", "RUNo:" + record->FGUID, "DN:" + record->FDN,
                  "FieldsCount:" + std::to_string(record->FFields.size())});
        return LDAPEntryToRecord(*record, LDAPDetails());
    } catch (const std::exception& e) {
        ReportException("ProcessLDAPRecord", "", e);
        return nullptr;
    }
}

// Combines a rule's filter with the contact's stored identification, so that the search looks for
// that one entry. An empty result starts no search, and ProcessSynchMode then leaves the contact
// out of this run.
std::string TLDAPSource::PrepareRule(const std::string& basicFilter, const TICDContactHeader& contact)
{
    const std::string suid = contact.Source_Unique_ID.str();
    try {
        TracePrepareRule(*this, "BasicQuery:" + basicFilter, contact, true);
        bool badKey = false;
        const std::string result = BuildLDAPValidationFilter(basicFilter, LDAPDetails(), suid, badKey);
        if (badKey) {
            // The contact is skipped in this run rather than sent to the
            // directory as a filter it would refuse.
            RaiseSourceWarning("MEDIUM", {"PrepareRule.Reject", "Invalid Source Record Identification", "SUID:" + suid,
                                          "CUR:" + contact.Contact_Unique_Ref.str(), "SUR:" + SourceUniqueRef(*this)});
        }
        TracePrepareRule(*this, "FinalQuery:" + result, contact, false);
        return result;
    } catch (const std::exception& e) {
        ReportException("PrepareRule", "", e);
        return std::string();
    }
}

// Reached when the rules are used up or the quota check stops the import. Kind skDVNH still has
// its profile tidy-up to do, so the end of the run is not queued here for it.
void TLDAPSource::EndOfRules()
{
    if (SourceKind == skDVNH)
        Queue(mteSynchMode, tesDVNUserProfileTidyup);
    else
        Queue(mteEndSynch, tesReschedule);
}

// With rules A and B, the call after A queues a search for B and the call after B goes to
// EndOfRules. A null current rule also counts as the end of the list.
void TLDAPSource::NextRule()
{
    CurrentRule = CurrentRule != nullptr ? CurrentRule->NextRule() : nullptr;
    if (CurrentRule != nullptr)
        Queue(mteSynchMode, tesApplyRule, 0, CurrentRule);
    else
        EndOfRules();
}

// What a missing or unusable entry means depends on the phase. In validation the contact being
// checked is sent as a deletion; in the import the entry is skipped and the next one read from the
// same search.
void TLDAPSource::NotFound(TTimerEventItem& event)
{
    if (ESP == espQuarnDirectoryValidation) {
        SynchCurrentContact(*this, srmDelete, nullptr, event);
    } else if (ESP == espImportExternalDirectory) {
        Queue(mteSynchMode, tesFindRecord, 0, CurrentRule);
    }
}

void TLDAPSource::SearchFailed(TTimerEventItem& event, int32_t code)
{
    FreeSearch();
    const std::string context = "ErrorCode:" + std::to_string(code);
    auto follow = [&](TTimerEventType type, TTimerEventSubType sub, int32_t delay, int32_t scs) {
        QueueFailureFollowUp(*this, event, code, type, sub, delay, scs);
    };
    // Codes 3 and 85 are the server's time limit and the client's timeout, which may pass, so they
    // are retried. Other codes end the run at once.
    if (code == 3 || code == 85) {
        // The count lives in the source: a retried search comes back as a
        // new result event.
        if (searchRetries_ < LDAPDetails().SearchMaxRetries) {
            event.Tag = ++searchRetries_;
            // A failed search is searched again, not read again.
            if (event.REventSubType == tesFindRecord) {
                // A result event carries the search record as its data, not the rule or the
                // contact. The new search therefore takes them from validationRule_ and the page,
                // or from CurrentRule during the import.
                if (ESP == espQuarnDirectoryValidation) {
                    auto e = NewEvent(mteSynchMode);
                    e->REventSubType = tesApplyValidationRule;
                    e->EventData1 = validationRule_;
                    e->EventData2 = CurrentContact(*this);
                    e->Reason = code;
                    e->Tag = event.Tag;
                    e->REventTDS = common::IncMilliSeconds(Now(), LDAPDetails().SearchRetryDelay);
                    AddTimerEvent(mteSynchMode, std::move(e), e->REventTDS);
                } else {
                    auto e = NewEvent(mteSynchMode);
                    e->REventSubType = tesApplyRule;
                    e->EventData1 = CurrentRule;
                    e->Reason = code;
                    e->Tag = event.Tag;
                    e->REventTDS = common::IncMilliSeconds(Now(), LDAPDetails().SearchRetryDelay);
                    AddTimerEvent(mteSynchMode, std::move(e), e->REventTDS);
                }
            } else {
                // Here the failing step is the one that started the search, so its own data and
                // subtype are enough to repeat it.
                follow(mteSynchMode, event.REventSubType, LDAPDetails().SearchRetryDelay, event.SynchCompletionStatus);
            }
            const std::string why = code == 3
                                        ? ", Time limit, set by the server side time limit parameter, was exceeded."
                                        : ", The search was aborted due to exceeding the limit of the client side "
                                          "timeout parameter.";
            if (OnSourceException)
                OnSourceException(this, "ProcessSynchMode.Error", context,
                                  "SearchRetry: " + std::to_string(event.Tag) + why, ReturnSourceLog());
            return;
        }
        // Reset so that the following run starts with its full number of retries.
        searchRetries_ = 0;
        event.SynchCompletionStatus = scsSourceFailure;
        follow(mteEndSynch, tesServerDown, 0, scsSourceFailure);
        if (OnSourceException)
            OnSourceException(this, "ProcessSynchMode.Error", context,
                              "The Limit of Search Max Retries is exceded, QuarnUlmetra is going to rebuild the "
                              "session with Directory Server.",
                              ReturnSourceLog());
        return;
    }
    if (OnSourceException)
        OnSourceException(this, "ProcessSynchMode.Error", context,
                          "Synch Operation is stopped due to unknown error in communication", ReturnSourceLog());
    searchRetries_ = 0;
    follow(mteEndSynch, tesServerDown, 0, scsSourceFailure);
}

// Runs one step of a synchronisation. The first switch does the work and gives a code, failures go
// to SearchFailed, and the second switch decides how to go on. Steps handed to validation_ return
// at once, as they leave no search result to look at here.
void TLDAPSource::ProcessSynchMode(TTimerEventItem& event)
{
    try {
        if (!SynchStepAllowed(*this)) return;
        // An answer can arrive after its run has ended, since results travel through the event
        // queue; it is dropped here.
        if (event.REventSubType == tesFindRecord && ESSt != essSynchState) {
            Trace(1, {"LDAPNotifyEvent.Failed", "Source Synch state is invalid"});
            return;
        }
        int32_t code = 0;
        switch (event.REventSubType) {
            case tesApplyRule: {
                TSourceRule* rule = static_cast<TSourceRule*>(event.EventData1);
                // An event without a rule keeps the current one, so the search is made again for
                // the same rule.
                if (rule != nullptr) CurrentRule = rule;
                code = ApplyLDAPRule(event, CurrentRule != nullptr ? CurrentRule->Text : std::string());
                break;
            }
            case tesFindRecord:
                // The callback puts the search's own result into Reason. A positive value means
                // that the search failed, so no entry is read and the code goes on to
                // SearchFailed.
                if (event.Reason > 0) {
                    code = event.Reason;
                    FreeSearch();
                } else {
                    code = FindLDAPRecord(event);
                    // A successful read clears the count, so the retry limit applies to failures
                    // in a row and not to the whole run.
                    if (code == 0) searchRetries_ = 0;
                }
                break;
            case tesFetchQuarnContacts: validation_->FetchQuarnContacts(); return;
            case tesFetchContactDetails: validation_->FetchContactDetails(event); return;
            case tesImportNewContacts: validation_->StartExternalDirectoryImport(); return;
            case tesApplyValidationRule: {
                auto* rule = static_cast<TSourceRule*>(event.EventData1);
                // The pointer is kept as it came, even if null, so that a repeated search chooses
                // the default rule again in the same way.
                validationRule_ = rule;
                if (rule == nullptr) rule = DefaultRules.First();
                validation_->RunRule(rule);
                auto* contact = static_cast<TICDContactHeader*>(event.EventData2);
                std::string filter;
                if (rule != nullptr && contact != nullptr) filter = PrepareRule(rule->Text, *contact);
                code = ApplyLDAPRule(event, filter);
                break;
            }
            default: return;
        }
        if (code != 0) {
            SearchFailed(event, code);
            return;
        }
        switch (event.REventSubType) {
            case tesApplyRule:
                // When a search was started nothing is queued: its answer brings the tesFindRecord
                // event. Without one no answer will come, so the next rule must be queued here.
                if (!FQDLRecord) {
                    Trace(1, {"ProcessSynchMode", "No Record Found", "Trying next rule"});
                    NextRule();
                }
                return;
            case tesFindRecord: {
                if (!FQDLRecord) {
                    Trace(1, {"FindLDAPRecord", "QDL Record is nil"});
                    // No further entry means different things by phase: in the import this rule is
                    // finished, in validation the directory has no match for the contact.
                    if (ESP == espImportExternalDirectory)
                        NextRule();
                    else
                        NotFound(event);
                    return;
                }
                std::unique_ptr<TSourceRecord> record = ProcessLDAPRecord(FQDLRecord.get());
                if (!record) {
                    Trace(1, {"FindLDAPRecord", "Source Record is nil", "RUN:" + FQDLRecord->FGUID,
                              "DN:" + FQDLRecord->FDN});
                    NotFound(event);
                    return;
                }
                // The unique ID is what ties an entry to a contact, so an entry without one is
                // reported and not processed further.
                if (record->UniqueID.empty()) {
                    Trace(1, {"FindLDAPRecord", "Source Unique Ref is blank", "SRUR:", "RUN:" + FQDLRecord->FGUID,
                              "DN:" + FQDLRecord->FDN});
                    RaiseSourceWarning("MEDIUM", {"FindLDAPRecord.Reject", "Blank Source Record Identification",
                                                  "SRUR:" + record->UniqueID, "DN:" + FQDLRecord->FDN,
                                                  "SUR:" + SourceUniqueRef(*this)});
                    NotFound(event);
                    return;
                }
                record->Rule = validation_->RecordRule(CurrentRule);
                if (ESP == espQuarnDirectoryValidation) {
                    // The validation search has done its work.
                    FreeSearch();
                    SynchCurrentContact(*this, srmUpdate, std::move(record), event);
                } else if (ESP == espImportExternalDirectory) {
                    TSynchRecordMode verdict = srmNone;
                    // True lets the entry in as a new contact. Otherwise the verdict tells how far
                    // to stop: srmNew gives up this rule, srmDelete ends the rules altogether, and
                    // another value skips just this entry.
                    if (validation_->CheckDirectoryGroupQuota(nullptr, record.get(), verdict)) {
                        // A new record has no existing contact to compare with, so an empty
                        // pointer is passed.
                        std::unique_ptr<TICDContactHeader> none;
                        SynchExtRecord(srmNew, std::move(record), event, none);
                    } else if (verdict == srmNew) {
                        FreeSearch();
                        NextRule();
                    } else if (verdict == srmDelete) {
                        FreeSearch();
                        EndOfRules();
                    } else {
                        Queue(mteSynchMode, tesFindRecord, 0, CurrentRule);
                    }
                }
                return;
            }
            case tesApplyValidationRule:
                if (!FQDLRecord) {
                    Trace(1, {"ProcessSynchMode", "tesApplyValidationRule", "No Record Found"});
                    auto* contact = static_cast<TICDContactHeader*>(event.EventData2);
                    // The contact could not be searched for, which says nothing about the
                    // directory. It is taken off the page without being updated or deleted, and
                    // the next one is fetched.
                    if (contact != nullptr) SynchContacts.DeleteObject(contact->Contact_Unique_Ref.str());
                    Queue(mteSynchMode, tesFetchContactDetails);
                }
                return;
            default: return;
        }
    } catch (const std::exception& e) {
        ReportException("ProcessSynchMode", "", e);
    }
}

// ---- the PBX client of kind 4

std::vector<std::string> TLDAPSource::ZelkFields() const
{
    const TLDAPConfigDetails& d = LDAPDetails();
    return {"DVNHost:" + d.PbxHost, "DVNPort:" + std::to_string(d.PbxPort), "DVNUserDN:" + d.PbxUser,
            "DVNPassword:****", "SearchTimeOut:" + std::to_string(d.PbxSearchTimeout), "ContentType:" + d.ContentType};
}

int32_t TLDAPSource::InitializeZelkSource(TTimerEventItem& event)
{
    // The code stays 0 when there is no PBX client, which Login reads as permission to schedule a
    // run.
    int32_t code = 0;
    if (!zelk_) return code;
    try {
        if (SessionTraced()) {
            std::vector<std::string> f{"InitializeZelkSource"};
            for (auto& x : ZelkFields()) f.push_back(x);
            TraceLine(f);
        }
        // Bound before Init, so that texts the client reports while starting are traced too.
        BindZelkTraces(*this, *zelk_);
        TLDAPConfigDetails& d = LDAPDetails();
        std::string text = "SUCCESS";
        // The password is unscrambled only for the call.
        zelk_->Init(d.PbxHost, d.PbxPort, Owner != nullptr ? Owner->PbxPlatform() : std::string("WINDOWS"), code, text,
                    d.DVNExecutable, d.PbxSearchTimeout,
                    common::DecodeText(d.PbxPassword, common::kPasswordScrambleKey), d.PbxUser, d.ContentType);
        // Init has filled in the code and text. As the event is a login, a code other than 0 makes
        // this call queue a logout.
        ZelkDriverResponse(event.REventType, &event, text, code);
    } catch (const std::exception& e) {
        ReportException("InitializeZelkSource", "", e);
    }
    return code;
}

// Detaches the trace handlers but keeps the client object, which the next login starts again with
// Init. The reported code is 0, so no second logout is queued.
void TLDAPSource::UninitializeZelkSource(TTimerEventItem* event)
{
    if (!zelk_) return;
    try {
        if (SessionTraced()) {
            std::vector<std::string> f{"UninitializeZelkSource"};
            for (auto& x : ZelkFields()) f.push_back(x);
            TraceLine(f);
        }
        zelk_->OnZelkDebugEvent = nullptr;
        zelk_->OnZelkErrorEvent = nullptr;
        if (event != nullptr) ZelkDriverResponse(event->REventType, event, "SUCCESS", 0);
    } catch (const std::exception& e) {
        ReportException("UninitializeZelkSource", "", e);
    }
}

// Traces the client's answer and reacts only to a failed start during login. The logout comes
// after 10 seconds and leads to the normal restart, which tries both the LDAP session and the
// client again.
void TLDAPSource::ZelkDriverResponse(TTimerEventType type, TTimerEventItem* event, const std::string& text,
                                     int32_t code)
{
    try {
        if (SessionTraced())
            TraceLine({"ZelkDriverResponse", "RType:" + Name(type),
                       "RSubType:" + (event != nullptr ? Name(event->REventSubType) : std::string()),
                       "ZelkErrorCode:" + std::to_string(code), "ZelkErrorDesc:" + text});
        // A PBX client that cannot start is handled like a failed login.
        if (type == mteLogin && code != 0)
            AddTimerEvent(mteLogout, nullptr, common::IncMilliSeconds(Now(), kRetryDelayMs));
    } catch (const std::exception& e) {
        ReportException("ProcessZelkResult", "ZelkErrorCode:" + std::to_string(code) + "-ZelkErrorDesc:" + text, e);
    }
}

void TLDAPSource::ValidPrimaryExtensionDP(TSynchRecord& record)
{
    if (devices_) TDeviceAssociation::ValidPrimaryExtensionDP(record);
}

void TLDAPSource::FetchDVNProfileDevices(TTimerEventItem& event)
{
    if (devices_) devices_->FetchDVNProfileDevices(event);
}

void TLDAPSource::MoveSystemDevices(TTimerEventItem& event)
{
    if (devices_) devices_->MoveSystemDevices(event);
}

void TLDAPSource::DVNUPTidyupZod(TTimerEventItem& event)
{
    if (devices_) devices_->DVNUPTidyupZod(event);
}

void TLDAPSource::ExtAssToDVNProfileDP(TTimerEventItem& event)
{
    // Without the device object there is nothing to assign, but the record in the event still has
    // to be closed, so it goes straight to DestroySynchRecord.
    if (devices_)
        devices_->ExtAssToDVNProfileDP(event);
    else
        DestroySynchRecord(event);
}

void TLDAPSource::DVNPartitionValidationDP(TTimerEventItem& event)
{
    if (devices_) devices_->DVNPartitionValidationDP(event);
}

// ---- notifications

bool TLDAPSource::LinksAllow()
{
    const TSynchronizationMode mode = GetSynchMode();
    const bool ct = Get_IsCTLinkActive();
    const bool offline = Get_IsOfflineLinkActive();
    // Each part can fail for one mode only. smOnline needs the CT link, smOffline the offline
    // link, and smBoth at least one of them: with CT down and offline up, smBoth passes and
    // smOnline does not. Other modes pass.
    return (mode != smOnline || ct) && (mode != smOffline || offline) && (mode != smBoth || ct || offline);
}

// Receives the session's callbacks, for search answers as well as directory changes. Traces and
// warnings are deferred, because they use state that belongs to the event thread. Search answers
// are queued before the link checks, which therefore apply only to changes.
void TLDAPSource::LDAPNotifyEvent(int32_t eventType, int32_t reason, common::TQDLRecord& record)
{
    try {
        // These values are taken now, as they may have changed by the time the deferred trace is
        // written.
        const size_t pending = PendingNotifications();
        const bool noSearch = searchRecord_.load() == nullptr;
        // Written on the event thread, which owns the current rule.
        Defer([this, eventType, reason, pending, noSearch] {
            if (!Traced(4)) return;
            std::vector<std::string> f{"LDAPNotifyEvent", "EventType:" + std::to_string(eventType),
                                       "Reason:" + std::to_string(reason), "PendingEvents:" + std::to_string(pending)};
            if (CurrentRule == nullptr) f.push_back("CurrentRule:nil");
            if (noSearch) f.push_back("FQDLRecord:nil");
            TraceLine(f);
        });
        if (Owner != nullptr && Owner->ServerStopping()) {
            Defer([this, eventType, reason, pending] {
                Trace(4, {"LDAPNotifyEvent", "EventType:" + std::to_string(eventType),
                          "Reason:" + std::to_string(reason), "PendingEvents:" + std::to_string(pending),
                          "ExtServerStatus:exShuttingdown/exsStopped"});
            });
            return;
        }
        if (eventType == common::ET_SearchResult) {
            // Delivered on the owner's loop: the event thread's state may be read.
            common::TQDLRecord* current = searchRecord_.load();
            if (current == nullptr) {
                Defer([this] { Trace(1, {"LDAPNotifyEvent.Failed", "Interface based QDL Record is nil"}); });
                return;
            }
            // An answer for another record belongs to a search that was given up or replaced, and
            // must not move the present one forward.
            if (current != &record) {
                Defer([this] { Trace(1, {"LDAPNotifyEvent.Failed", "Interface and Driver QDL Record is different"}); });
                return;
            }
            // The run's state belongs to the event thread: the step checks it.
            auto e = NewEvent(mteSynchMode);
            e->REventSubType = tesFindRecord;
            e->EventData2 = current;
            // Carries the outcome of the search to ProcessSynchMode, where a value above 0 is
            // handled as a failure instead of reading an entry.
            e->Reason = reason;
            AddTimerEvent(mteSynchMode, std::move(e), Now());
            return;
        }
        if (!LinksAllow()) {
            const TSynchronizationMode mode = GetSynchMode();
            const char* why = mode == smOnline    ? "CT Link is Not Active"
                              : mode == smOffline ? "Offline Link is Not Active"
                                                  : "Offline and CT both Links are Not Active";
            Defer([this, why] { Trace(1, {"LDAPNotifyEvent.Failed", why}); });
            return;
        }
        // Tests the atomic copy of the session state, since SS itself belongs to the event thread.
        // ProcessPendingNotificaitons refreshes the copy, so it can lag behind slightly.
        if (!connected_.load()) {
            Defer([this] { Trace(1, {"LDAPNotifyEvent.Failed", "In Active Source Session"}); });
            return;
        }
        switch (eventType) {
            case common::ET_Notification:
                if (reason != 0) {
                    Defer([this, reason] {
                        if (OnSourceException)
                            OnSourceException(this, "LDAPNotifyEvent.Error",
                                              "EventType:2,Reason:" + std::to_string(reason),
                                              "Error in LDAP Notification Monitoring", ReturnSourceLog());
                        RaiseSourceWarning("MEDIUM", {"Error in LDAP Notificaiton Monitoring/Error in Communication"});
                    });
                }
                return;
            case common::ET_Deleted:
            case common::ET_Modified:
            case common::ET_Added: {
                if (HeaderFlags().DataAccess == "W") return;
                // The record is only borrowed for the length of the callback, so its content is
                // converted into an object of its own that can wait in the list.
                auto converted = LDAPEntryToRecord(record, LDAPDetails());
                converted->NotifyInd = true;
                converted->NotifyType = eventType;
                // Taken only after the conversion, so that the event thread is not kept waiting
                // while the entry is converted.
                std::scoped_lock g(pendingLock_);
                pending_.push_back(std::move(converted));
                return;
            }
            default: return;
        }
    } catch (const std::exception& e) {
        // The exception object is gone when the deferred work runs, so its text is copied and
        // wrapped in a new exception for the report.
        const std::string what = e.what();
        Defer([this, eventType, reason, what] {
            ReportException("LDAPNotifyEvent",
                            "EventType:" + std::to_string(eventType) + ",Reason:" + std::to_string(reason),
                            std::runtime_error(what));
        });
    }
}

void TLDAPSource::Defer(std::function<void()> work)
{
    std::scoped_lock g(deferredLock_);
    deferred_.push_back(std::move(work));
}

void TLDAPSource::RunDeferred()
{
    std::vector<std::function<void()>> work;
    {
        std::scoped_lock g(deferredLock_);
        // The list is swapped out so that the work runs without the lock. A piece of work may then
        // call Defer itself; what it adds waits for the next round. The order of arrival is kept.
        work.swap(deferred_);
    }
    for (auto& w : work) w();
}

void TLDAPSource::ProcessPendingNotificaitons()
{
    try {
        // Runs before the checks below, so that traces and warnings are written even while the
        // source is disconnected or in a run.
        RunDeferred();
        connected_ = SS == ssConnected;
        if (SS != ssConnected || ESSt == essSynchState) return;
        TSourceLock g(*this);
        // espNotfication means that a notification is already queued or being handled. The links
        // are checked again here, because they may have gone down since the change was received.
        if (ESP == espNotfication || PendingNotifications() == 0 || !LinksAllow()) return;
        auto e = NewEvent(mteLDAPChangeEvent);
        e->REventSubType = tesProcessNotification;
        AddTimerEvent(mteLDAPChangeEvent, std::move(e), Now());
        // One queued at a time: the next waits until this one closed.
        ESP = espNotfication;
    } catch (const std::exception& e) {
        ReportException("ProcessPendingNotificaitons", "", e);
    }
}

void TLDAPSource::ProcessNotification(TTimerEventItem& event)
{
    try {
        // A run opened after the event was queued: it took the notifications.
        if (ESSt == essSynchState) {
            Trace(1, {"ProcessNotification", "Synchronisation in progress"});
            return;
        }
        std::unique_ptr<TSourceRecord> record;
        {
            std::scoped_lock g(pendingLock_);
            Trace(1, {"ProcessNotification", "PendLDAPNotifications:" + std::to_string(pending_.size())});
            if (!pending_.empty()) {
                // The oldest entry is taken, so changes to the same contact are applied in the
                // order they came. The lock ends before the database is searched.
                record = std::move(pending_.front());
                pending_.erase(pending_.begin());
            }
        }
        if (!record) {
            // The early exits set espIdle again. Otherwise ProcessPendingNotificaitons would go on
            // seeing a notification in progress and would queue no more.
            ESP = espIdle;
            return;
        }
        if (record->UniqueID.empty()) {
            RaiseSourceWarning("MEDIUM", {"ProcessNotification.Reject", "Blank Source Record Identification",
                                          "SRUR:" + record->UniqueID, "SUR:" + SourceUniqueRef(*this),
                                          "NT:" + std::to_string(record->NotifyType)});
            ESP = espIdle;
            return;
        }
        int32_t error = 0;
        std::unique_ptr<TICDContactHeader> contact = FindDestContact(*record, error);
        if (error != 0) {
            Trace(1, {"ProcessNotification", "FindDestRecord.Failed", "ErrorCode:" + std::to_string(error)});
            ESP = espIdle;
            return;
        }
        if (!contact) {
            // Not one of this source's contacts yet: the next run imports it.
            Trace(1, {"ProcessNotification", "No Contact", "SUID:" + record->UniqueID});
            ESP = espIdle;
            return;
        }
        ESP = espNotfication;
        TSourceRule* rule = UserRules.FindRule(contact->Rule_Unique_Ref.str());
        // Falls back to the first default rule when the rule stored with the contact is not among
        // the user rules.
        record->Rule = rule != nullptr ? rule : DefaultRules.First();
        // A deletion is sent as srmDelete; an added or modified entry becomes srmUpdate, since the
        // contact was found above and so already exists.
        const TSynchRecordMode mode = record->NotifyType == common::ET_Deleted ? srmDelete : srmUpdate;
        SynchExtRecord(mode, std::move(record), event, contact);
    } catch (const std::exception& e) {
        ESP = espIdle;
        ReportException("ProcessNotification", "", e);
    }
}

}  // namespace dirsync
