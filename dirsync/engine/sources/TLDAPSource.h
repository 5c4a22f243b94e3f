// The source kind that reads a directory over LDAP: Active Directory, a
// directory server with persistent search or DC Directory (kind 1), and the
// PBX's own directory (kind 4). It sets up and keeps the session, turns its
// rules into LDAP filters, walks the entries of each search one per timer
// event and collects the directory's change notifications.
//
// Threads: the steps run on the external server's event thread. The
// session's notification handler runs on the session's threads: it only
// reads state, queues timer events and adds to the pending list, which locks
// itself.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ldap/TQuarnLDAP.h"
#include "dirsync/engine/pbx/TQuarnZelk.h"
#include "dirsync/engine/server/SourceSteps.h"
#include "dirsync/engine/server/TExternalServer.h"
#include "dirsync/engine/source/TExternalSource.h"
#include "dirsync/engine/records/LockOrder.h"

namespace dirsync {

class TDirectoryValidation;
class TDeviceAssociation;

// The outcome of turning a rule into a filter.
struct TLDAPFilter {
    std::string Query;   // empty: the rule is disabled
    std::string Reason;  // why it was disabled because of a bad item; empty otherwise
};

// A rule's filter (see TLDAPRule). `header` null: the default rule. Item
// values are escaped except "*", which rule authors use as the wildcard;
// an item whose name is not an attribute description or whose operator is
// not one of "=", ">=", "<=", "~=", "!" disables the rule.
TLDAPFilter BuildLDAPRuleFilter(uint8_t kind, const std::string& objectClass, const TSourceRuleHeader* header);

// The filter that looks one existing contact up: the rule's filter with the
// contact's key term added. Empty when there is no key term for the platform
// or (`badKey` set) when the contact's ID cannot be a native AD key.
std::string BuildLDAPValidationFilter(const std::string& basicFilter, const TLDAPConfigDetails& details,
                                      const std::string& sourceUniqueID, bool& badKey);

// An entry as a source record: each attribute's values trimmed and joined
// with ","; the identity from the unique property, the DN (entrydn) or the
// native key.
std::unique_ptr<TSourceRecord> LDAPEntryToRecord(const common::TQDLRecord& entry, const TLDAPConfigDetails& details);

// LDAP result names of the traces.
std::string LDAPResultName(int32_t code);

class TLDAPRule : public TSourceRule {
public:
    TLDAPRule(TSourceRuleList& list, uint8_t ruleClass, TSourceRuleHeader* header);
    void ApplyRule() override;
};

class TLDAPSource : public TExternalSource, public IDeviceAssociationSteps {
public:
    // The session is made by Initialize on the thread that runs the steps
    // and freed there by Logout; an ldaps:// server is checked against the
    // owner's DirectoryCAFile. Kind 4 also keeps a PBX client (checked
    // against the owner's PbxCAFile), started after each login, for the
    // device association of its PBX user.
    TLDAPSource(ISourceOwner& owner, TSourceHeader& header);
    ~TLDAPSource() override;

    void InitializeSource() override;
    std::string ReturnSourceLog() override;
    bool StartSynchProcess() override;
    void ProcessSynchMode(TTimerEventItem& event) override;
    bool EndSynchProcess(TTimerEventItem& event) override;
    void ProcessSynchResponse(std::unique_ptr<TSynchRecordResponse> response) override;
    void ProcessNotification(TTimerEventItem& event) override;
    void ProcessPendingNotificaitons() override;
    bool Initialize(TTimerEventItem& event) override;
    bool Login(TTimerEventItem& event) override;
    bool Logout(TTimerEventItem& event) override;
    void ValidPrimaryExtensionDP(TSynchRecord& record) override;

    // The device association (kind 4; kind 1 never queues these steps).
    void FetchDVNProfileDevices(TTimerEventItem& event) override;
    void MoveSystemDevices(TTimerEventItem& event) override;
    void DVNUPTidyupZod(TTimerEventItem& event) override;
    void ExtAssToDVNProfileDP(TTimerEventItem& event) override;
    void DVNPartitionValidationDP(TTimerEventItem& event) override;
    // Null for kind 1.
    TDeviceAssociation* Devices() { return devices_.get(); }

    // The session's notification handler (other threads).
    void LDAPNotifyEvent(int32_t eventType, int32_t reason, common::TQDLRecord& record);
    std::string PrepareRule(const std::string& basicFilter, const TICDContactHeader& contact);

    size_t PendingNotifications() const;
    TLDAPConfigDetails& LDAPDetails() const { return static_cast<TLDAPConfigDetails&>(*ExtConfigDetails); }

private:
    void ProcessLDAPResult(TTimerEventType type, TTimerEventItem* event, int32_t code);
    void SetLDAPOptions();
    void EnDisLDAPNotifications(bool enable);
    int32_t ApplyLDAPRule(TTimerEventItem& event, const std::string& filter);
    int32_t FindLDAPRecord(TTimerEventItem& event);
    std::unique_ptr<TSourceRecord> ProcessLDAPRecord(common::TQDLRecord* record);
    void FreeSearch();
    void Queue(TTimerEventType type, TTimerEventSubType subType, int32_t delayMs = 0, void* data1 = nullptr,
               void* data2 = nullptr);
    void NextRule();
    void EndOfRules();
    void NotFound(TTimerEventItem& event);
    void SearchFailed(TTimerEventItem& event, int32_t code);
    bool LinksAllow();
    // Work of the session's threads that belongs on the event thread
    // (traces, error lines, warnings): run on its next pass.
    void Defer(std::function<void()> work);
    void CloseSession();
    void RunDeferred();
    // Kind 4's PBX client, started after a login and stopped at a logout.
    int32_t InitializeZelkSource(TTimerEventItem& event);
    void UninitializeZelkSource(TTimerEventItem* event);
    void ZelkDriverResponse(TTimerEventType type, TTimerEventItem* event, const std::string& text, int32_t code);
    std::vector<std::string> ZelkFields() const;

    std::unique_ptr<common::TQuarnLDAP> session_;
    std::thread::id sessionThread_;
    std::unique_ptr<TDirectoryValidation> validation_;
    std::unique_ptr<TQuarnZelk> zelk_;
    std::unique_ptr<TDeviceAssociation> devices_;
    TLeafMutex deferredLock_;
    std::vector<std::function<void()>> deferred_;
    mutable TLeafMutex pendingLock_;
    std::vector<std::unique_ptr<TSourceRecord>> pending_;
    std::unique_ptr<common::TQDLRecord> FQDLRecord;
    // The search record the handler may still see: read on other threads.
    std::atomic<common::TQDLRecord*> searchRecord_{nullptr};
    // Mirrors SS == ssConnected for the notification thread.
    std::atomic<bool> connected_{false};
    // A login succeeded since the last logout: the session event of the
    // logout is raised only then.
    bool loggedIn_ = false;
    // Retries of the search in progress (event thread).
    int32_t searchRetries_ = 0;
    // The rule of the contact being checked (event thread).
    TSourceRule* validationRule_ = nullptr;
};

// The factory of the directory kinds for the external server: kind 1 (LDAP)
// with kind 4 (the PBX's own directory), and kind 2 (the PBX's users).
TSourceKindFactory MakeDirectorySourceKinds();

}  // namespace dirsync
