// One configured external source: the base of the LDAP, PBX and
// administration kinds. The external server creates it, binds its events and
// drives it through timer events, one at a time on its event thread; nothing
// here locks except the lists that other threads fill.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/platform/TDateTime.h"
#include "dirsync/engine/records/ContactRecords.h"
#include "dirsync/engine/records/LockOrder.h"
#include "dirsync/engine/records/SourceConfiguration.h"
#include "dirsync/engine/source/SynchRecords.h"

namespace dirsync {

class TICDDatabases;

// What a source needs of the external server that holds it: its state, its
// timer list, the databases, the server link and the configuration.
class ISourceOwner {
public:
    virtual ~ISourceOwner() = default;
    // The external server is stopping (its state 3 or 4).
    virtual bool ServerStopping() const = 0;
    virtual TTimerEventList& TimerEvents() = 0;
    // Null while there are none; the contact reads go through them.
    virtual TICDDatabases* Databases() = 0;
    // The configuration database's and the dynamic database's links.
    virtual bool StaticDBLinkActive() = 0;
    virtual bool DynamicDBLinkActive() = 0;
    // The server link's session to the server is up.
    virtual bool CTLinkActive() = 0;
    virtual TSourceConfiguration* StaticConfig() = 0;
    virtual TSynchronizationMode SynchronizationMode() = 0;
    virtual int32_t ResponseTimeoutDelay() = 0;  // ms
    virtual bool DeleteObsoleteContactProperties() = 0;
    // The packed "External Source Level".
    virtual uint32_t ExternalSourceLevel() = 0;
    virtual common::IClock& Clock() = 0;
    // The authorities a directory's ldaps:// certificate must chain to
    // ("LDAP CA File"; empty: the system's store).
    virtual std::string DirectoryCAFile() { return std::string(); }
    // The authorities the PBX's SOAP certificate must chain to ("PBX SOAP CA
    // File"; empty: the system's store) and the PBX's platform
    // ("DVNPlatform": "WINDOWS" or "LINUX").
    virtual std::string PbxCAFile() { return std::string(); }
    virtual std::string PbxPlatform() { return "WINDOWS"; }
};

enum TSourceKind : uint8_t { skLDAP = 1, skZelk = 2, skAdmin = 3, skDVNH = 4 };

class TExternalSource {
public:
    TExternalSource(ISourceOwner* owner, uint8_t kind, TSourceHeader* header, TRuleFactory ruleFactory = nullptr);
    virtual ~TExternalSource();
    TExternalSource(const TExternalSource&) = delete;
    TExternalSource& operator=(const TExternalSource&) = delete;

    // Virtual operations; the kinds override them.
    virtual void ProcessSynchSuccessResponse(std::unique_ptr<TSynchRecordResponse> response);
    virtual void InitializeSource() = 0;
    virtual std::string ReturnSourceLog() = 0;
    virtual bool StartSynchProcess();
    virtual void ProcessSynchMode(TTimerEventItem& event) = 0;
    virtual bool EndSynchProcess(TTimerEventItem& event);
    virtual void ProcessSynchResponse(std::unique_ptr<TSynchRecordResponse> response);
    virtual void DetectDeletedRecords(TTimerEventItem&) {}
    virtual void DeleteRecord(TTimerEventItem&) {}
    virtual void ProcessNotification(TTimerEventItem&) {}
    virtual void ProcessPendingNotificaitons() {}
    virtual void ProcessSynchFailureRetry(TTimerEventItem& event);
    virtual void ScheduleSynch();
    virtual bool Initialize(TTimerEventItem& event);
    virtual bool Login(TTimerEventItem& event);
    virtual bool Logout(TTimerEventItem& event);
    virtual bool InitSource();
    // The PBX device association's check of a compared record (the PBX-based
    // kinds); nothing in the base.
    virtual void ValidPrimaryExtensionDP(TSynchRecord&) {}

    void ProcessSessionLinkEvent(const TSessionLinkEvent& event);
    bool Get_IsCTLinkActive();
    bool Get_IsOfflineLinkActive();
    bool Get_IsOfflineStaticLinkActive();
    TSynchronizationMode GetSynchMode();

    // Runtime settings.
    bool UpdateRTExtSourceProperty(const TSourceProperty* property, TUpdateType updateType);
    bool UpdateRTExtSourceMapping(TUpdateType updateType);
    void RecompileSourceRules();
    // Creates the configuration details of the kind (none for kind 3).
    void CreateConfigDetails();

    // Comparison with the contact tables.
    std::unique_ptr<TICDContactHeader> FindDestContact(const TSourceRecord& record, int32_t& error);
    std::unique_ptr<TICDContactHeader> FindDestContactByUniqueRef(const std::string& contactRef, int32_t& error);
    int32_t FindDestContactDetails(std::unique_ptr<TICDContactHeader>& contact);
    void CompSourceToDest(TSynchRecord& record);
    std::unique_ptr<TSynchUpdateItem> GetContactItemUpdates(TSynchRecord& record, const TSourceMapping& mapping);
    std::unique_ptr<TSynchUpdateItem> GetContactNumberUpdates(TSynchRecord& record, const TSourceMapping& mapping);
    std::unique_ptr<TSynchUpdateItem> GetContactInfoUpdates(TSynchRecord& record, const TSourceMapping& mapping);
    void DetectObsoletePropertiesSTD(TSynchRecord& record);
    void ProcessDirGroupAssociation(TSynchRecord& record, TContactHeaderUpdates* header);
    void DeleteDuplicateContactNotes(TSynchRecord& record);
    void AddSynchContact(TSynchRecord* record);

    // Responses and retries.
    void ProcessSynchRecFailureResponse(std::unique_ptr<TSynchRecordResponse> response);
    bool DetectSynchOverridedAction(const TSynchRecord& record);
    void ProcSynchRecOdAction(TTimerEventItem& event);
    void ReportSynchFailure(const TSynchRecordResponse& response);

    // One record.
    void SynchExtRecord(TSynchRecordMode mode, std::unique_ptr<TSourceRecord> sourceRecord, TTimerEventItem& event,
                        std::unique_ptr<TICDContactHeader>& contact);
    void DestroySynchRecord(TTimerEventItem& event);

    // Small operations.
    int32_t NextTransactionID() { return ++NextIID; }
    // Queues `event`, or a new event of `type` due at `due` when it is null;
    // returns the queued event (null when none was queued).
    // The event by rvalue reference: callers pass its own fields in the same
    // call (`e->REventType, std::move(e)`), which a by-value parameter would
    // leave to the compiler's order of evaluating arguments.
    TTimerEventItem* AddTimerEvent(TTimerEventType type, std::unique_ptr<TTimerEventItem>&& event, common::TDateTime due);
    // Queues `node`, or a new one expiring 30000 ms from now; false when it
    // could not be queued (it is then freed with its record).
    bool AddTransaction(int32_t identifier, TTimerEventType type, std::unique_ptr<TTransactionNode> node);
    // A new event of `type` due now (not queued).
    std::unique_ptr<TTimerEventItem> NewEvent(TTimerEventType type) const;
    common::TDateTime Now() const;

    // Events, bound by the external server.
    std::function<void(TExternalSource*, const std::string&)> OnSourceTrace;
    std::function<void(TExternalSource*, const std::string& routine, const std::string& context,
                       const std::string& message, const std::string& description)>
        OnSourceException;
    std::function<void(TExternalSource*, TSynchRecord*, int32_t identifier, common::TDateTime when)> OnSynchRecord;
    std::function<void(TExternalSource*, TExtSourceState)> OnSynchStateChange;
    // Takes the event: queues it in the timer list.
    std::function<void(TExternalSource*, std::unique_ptr<TTimerEventItem>)> OnTimerEvent;
    // Takes the transaction: queues it in the transaction list.
    std::function<void(TExternalSource*, std::unique_ptr<TTransactionNode>)> OnTransaction;
    std::function<void(TExternalSource*)> OnSessionStatus;
    std::function<void(TExternalSource*, const std::string& priority, const std::string& message)> OnSourceWarning;

    void RaiseSessionStatus()
    {
        if (OnSessionStatus) OnSessionStatus(this);
    }
    void RaiseSynchStateChange(TExtSourceState state)
    {
        if (OnSynchStateChange) OnSynchStateChange(this, state);
    }
    // Raises OnSourceWarning with the fields as the logs keep them, each
    // between double quotes and separated by commas; the external server
    // appends the source's description.
    void RaiseSourceWarning(const std::string& priority, std::initializer_list<std::string> fields);
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // Fields.
    ISourceOwner* Owner;
    const uint8_t SourceKind;
    int32_t DC = 0;
    int32_t NextIID = 0x70000000;
    TSessionStatus LS = ssUnknown;
    // Written on the external server's thread, read by the administration
    // port's reports (under the source's lock, which the writers do not
    // always hold).
    std::atomic<TSessionStatus> SS = ssUnknown;
    std::atomic<TExtSourceState> ESSt = essNormal;
    TExtSynchProcess ESP = espIdle;
    int32_t ConnRetCnt = 0;
    TSynchCompletionStatus SynchCompletionStatus = scsUnknown;
    // A run that the server's whole transfer of the sources cut (the
    // link's arrival) runs again as soon as the source is back, whatever
    // AUTO_SYNCH_RECONNECT says: nothing else would finish it.
    bool RerunCutRun = false;
    TSourceHeader* FExtSourceHeader = nullptr;  // not owned
    std::unique_ptr<TExtConfigDetails> ExtConfigDetails;
    // The count of runs started that the statistics keep; null until the
    // external server attaches it.
    const std::atomic<int32_t>* RunsStarted = nullptr;
    TSourceRuleList UserRules;
    TSourceRuleList DefaultRules;
    // The contacts of the step being processed (directory validation).
    TICDContactHeaderList SynchContacts;
    TICDContactHeaderList ObsoleteContacts{true};
    // Every contact synchronised in the run, by its source unique ID.
    common::TGenericObjectList<TContactHeaderUpdates, common::TOwnership::Owns> QuarnSynchContactList;
    // The PBX devices of the device association; filled by the PBX-based kinds.
    std::vector<std::string> CurrentDevices, NewDevices;
    std::string LastContactRef;
    // The queued start, owned by the timer list. StartSynchProcess clears it
    // for the start that the dispatcher took out; Logout, a lost link and the
    // end of a failed run clear it with the events they remove.
    TTimerEventItem* ScheduledEvent = nullptr;
    TSourceRule* CurrentRule = nullptr;

    // Tracing: at level n means the option bit 0x80000 is set and the level
    // is n or more.
    bool Traced(unsigned level) const;
    bool ConnectionOption() const;
    // The driver texts: the debug switch (bit 16, "DG->") or the errors
    // switch (bit 17, "ER->") with a level of at least 1.
    bool DriverDebugTraced() const;
    bool DriverErrorsTraced() const;
    // The session lines: traced at level 1, or the connection option at level 4 or more.
    bool SessionTraced() const;
    void Trace(unsigned level, std::initializer_list<std::string> fields);
    void TraceLine(const std::vector<std::string>& fields);
    // The same line with the source's description following the last field
    // directly, in the same pair of double quotes.
    void TraceLineJoined(const std::vector<std::string>& fields);
    void ReportException(const std::string& routine, const std::string& context, const std::exception& e);

    // The header's flags as the link last wrote them. The link rewrites them
    // under the header list's lock whenever the configuration is sent again
    // (every header marked first, then kept as it arrives), so they are read
    // under that lock too. Without a header every flag is empty.
    struct THeaderFlags {
        std::string Active;      // "Y" or "N" as stored
        std::string DataAccess;  // "W" for a write-only source
        bool Marked = false;
    };
    THeaderFlags HeaderFlags() const;

protected:
    TExtConfigDetails* Details() const { return ExtConfigDetails.get(); }
    // The follow-up event of an answered transaction.
    std::unique_ptr<TTimerEventItem> FollowUpEvent(TTransactionNode& node, std::unique_ptr<TTransactionNode> owned,
                                                   TTimerEventSubType subType);
    common::TDateTime TransactionExpiry();
    TSynchCompletionStatus LinkLossStatus(TSessionLinkType link);

private:
    // The steps of UpdateRTExtSourceProperty: one family of properties each
    // (a name of another family leaves it alone), then the unique key's
    // defaults.
    struct TPropertyChange;
    void ApplyDirectoryProperty(const TPropertyChange& c, bool& changed);
    void ApplyConnectionProperty(const TPropertyChange& c, bool& changed);
    void ApplySynchProperty(const TPropertyChange& c, bool& changed);
    void ApplyUniqueKeyDefaults(const TPropertyChange& c);

    TRankedRecursiveMutex<TLockRank::Source> lock_;
};

// "YES" or "NO".
inline std::string YesNo(bool value) { return value ? "YES" : "NO"; }
// Statement fields as the traces show them: the not-supplied TAB as empty.
std::string Supplied(std::string_view text);
// Parses "m/d/yyyy h:nn:ss" with an optional "AM"/"PM"; false when it is not one.
bool ParseScheduleStart(std::string_view text, common::TDateTime& out);

}  // namespace dirsync
