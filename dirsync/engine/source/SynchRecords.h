// The synchronisation engine's vocabulary: source records, compiled rules,
// timer events and their time-ordered list, transactions and theirs, the
// synchronisation record that carries one source record through comparison
// and writing, the request and response exchanged with the synchronisation
// manager, the configuration-change and session-link events, and the
// per-source configuration details.
//
// Ownership: a timer list owns its events and a transaction list its
// transactions; a transaction owns its synchronisation record; an event owns
// what it carries (a request, a response, a configuration change, a link
// event, a transaction taken out of its list, or a record that no
// transaction holds). Freeing any of them frees what it owns, so every object
// is freed once on every path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/TDLList.h"
#include "common/platform/TDateTime.h"
#include "dirsync/engine/records/ContactRecords.h"
#include "dirsync/engine/records/SourceConfiguration.h"
#include "dirsync/engine/source/SynchTypes.h"
#include "dirsync/engine/source/SynchUpdates.h"
#include "dirsync/engine/records/LockOrder.h"

namespace dirsync {

class TExternalSource;
class TSourceRule;
class TSourceRuleList;
class TSynchRecord;

struct TSourceField {
    std::string Name;
    std::string Value;  // several values of one attribute joined with ","
};

// One record read from a directory.
struct TSourceRecord {
    std::string UniqueID;
    bool NotifyInd = false;  // true: it came from a change notification
    int32_t NotifyType = -1;
    uint8_t SActionType = 0;
    TSourceRule* Rule = nullptr;  // the rule that selected it; not owned
    std::vector<TSourceField> Fields;

    void AddField(std::string name, std::string value) { Fields.push_back({std::move(name), std::move(value)}); }
    // By name, ignoring letter case; null when absent.
    const TSourceField* FindField(std::string_view name) const;
};

// A compiled rule of a source. The kinds fill Text (the query) in ApplyRule.
class TSourceRule : public common::TDLLNode {
public:
    TSourceRule(TSourceRuleList& list, uint8_t ruleClass, TSourceRuleHeader* header);
    ~TSourceRule() override;
    TSourceRule* NextRule() const { return static_cast<TSourceRule*>(Next()); }
    TSourceRule* PrevRule() const { return static_cast<TSourceRule*>(Prev()); }
    virtual void ApplyRule() = 0;

    TSourceRuleList& List;
    std::string Text;
    TSourceRuleHeader* RuleHeader;  // null for the default rule; not owned
    const uint8_t RuleClass;        // 1 user rule, 0 default rule
};

// The kinds' rule class: makes the rule for a header (null for the default
// rule), or null when the kind has none.
using TRuleFactory = std::function<std::unique_ptr<TSourceRule>(TSourceRuleList& list, uint8_t ruleClass,
                                                                TSourceRuleHeader* header)>;

// A source's rules, in the order they were added; owns them. Used by the
// event thread only: no lock.
class TSourceRuleList {
public:
    TSourceRuleList(TExternalSource& source, TRuleFactory factory);
    ~TSourceRuleList() { Clear(); }
    TSourceRuleList(const TSourceRuleList&) = delete;
    TSourceRuleList& operator=(const TSourceRuleList&) = delete;

    TSourceRule* First() const { return static_cast<TSourceRule*>(list_.Head()); }
    TSourceRule* Last() const { return static_cast<TSourceRule*>(list_.Tail()); }
    int32_t Count() const { return list_.Count(); }
    // The header's rule when one is already there; else a new rule of the
    // kind at the tail; null when the kind has no rules.
    TSourceRule* AddRule(TSourceRuleHeader* header, uint8_t ruleClass);
    // The first rule whose header has exactly this Source_Rule_Unique_Ref;
    // null for an empty reference.
    TSourceRule* FindRule(std::string_view reference) const;
    bool RemoveRule(std::string_view reference);
    void Clear();

    TExternalSource& Source;

private:
    common::TDLList list_;
    TRuleFactory factory_;
};

struct TSynchRecordRequest;
struct TSynchRecordResponse;
struct TConfigChangeEvent;
struct TSessionLinkEvent;
struct TTransactionNode;

// One step waiting in the external server's timer list.
struct TTimerEventItem {
    TTimerEventItem(TTimerEventType type, common::TDateTime now);
    ~TTimerEventItem();

    TExternalSource* Source = nullptr;
    common::TDateTime REventTDS;
    TTimerEventType REventType;
    TTimerEventSubType REventSubType = tesExtNoEvent;
    TTimerEventType REventPType = mteExtNoEvent;
    TTimerEventSubType REventPSubType = tesExtNoEvent;
    common::TDateTime REventCTDS;
    // Step data handed from step to step; not owned.
    void* EventData1 = nullptr;
    void* EventData2 = nullptr;
    int32_t SynchCompletionStatus = 0;
    int32_t Reason = -1;
    int32_t Tag = 0;
    // The record the step concerns; owned by Transaction or HeldRecord when
    // the event carries it, else by whoever passed it.
    TSynchRecord* SynchRecord = nullptr;

    // What the event owns.
    std::unique_ptr<TSynchRecordRequest> Request;
    std::unique_ptr<TSynchRecordResponse> Response;
    std::unique_ptr<TConfigChangeEvent> ConfigChange;
    std::unique_ptr<TSessionLinkEvent> LinkEvent;
    std::unique_ptr<TTransactionNode> Transaction;  // with its record
    std::unique_ptr<TSynchRecord> HeldRecord;       // a record that no transaction holds

    // Carries a transaction (and so its record) or a lone record.
    void Carry(std::unique_ptr<TTransactionNode> node);
    void Carry(std::unique_ptr<TSynchRecord> record);
};

// One synchronisation record waiting for its result.
struct TTransactionNode {
    TTransactionNode(int32_t tranNo, TTimerEventType type, common::TDateTime now);
    ~TTransactionNode();

    TExternalSource* Source = nullptr;
    int32_t TranNo;
    TTimerEventType TranType;
    TTimerEventSubType TranSubType = tesExtNoEvent;
    common::TDateTime TranTDS;  // expiry
    common::TDateTime TranCTDS;
    int32_t Reason = -1;
    void* TranData1 = nullptr;
    void* TranData2 = nullptr;
    int32_t SynchCompletionStatus = 0;
    int32_t Tag = 0;
    std::unique_ptr<TSynchRecord> SynchRecord;
    // Under the transaction list's lock: the record is being written by a
    // thread outside the source (the databases' offline thread), so the
    // transaction neither expires nor is freed until the write's answer
    // takes it out; Orphaned: its source went meanwhile, and the answer only
    // frees it.
    bool Writing = false;
    bool Orphaned = false;

    // Hands the record over with its back link cleared.
    std::unique_ptr<TSynchRecord> DetachRecord();
};

// Items in ascending order of their due time; an item due at the same
// moment as others goes after them. Owns its items; filled from several
// threads and emptied by one: every operation takes the list's lock.
template <class T>
class TTimedList {
public:
    void Add(std::unique_ptr<T> item);
    int Count() const;
    void Clear();
    void Lock() const { mutex_.lock(); }
    void Unlock() const { mutex_.unlock(); }
    // Under Lock.
    T* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }

protected:
    std::unique_ptr<T> PopIfDue(common::TDateTime now);

    mutable TRankedRecursiveMutex<TLockRank::TimedList> mutex_;
    std::vector<std::unique_ptr<T>> items_;
};

class TTimerEventList : public TTimedList<TTimerEventItem> {
public:
    // The first event when it is due at `now`, removed; else null.
    std::unique_ptr<TTimerEventItem> PopDue(common::TDateTime now) { return PopIfDue(now); }
    // Removes and frees that event; false when it is not in the list.
    bool Remove(const TTimerEventItem* item);
    // Removes and frees every event of the source; returns how many.
    int RemoveSourceEvents(const TExternalSource* source);
};

class TTransactionList : public TTimedList<TTransactionNode> {
public:
    // The first expired transaction that is not being written, removed;
    // else null. A transaction being written waits for its write's answer
    // however long it takes: its record is in the writer's hands.
    std::unique_ptr<TTransactionNode> PopExpired(common::TDateTime now);
    // The first transaction from the front of that source with that number,
    // taken out of the list (its write, if any, ended); null when none. An
    // orphaned one is taken only by the answer that names its record (a new
    // source may have its address and numbers).
    std::unique_ptr<TTransactionNode> ExtractTransaction(const TExternalSource* source, int32_t tranNo,
                                                         const TSynchRecord* record = nullptr);
    // Marks the transaction of that source and number as being written when
    // it is still listed with that record; false when it is gone (expired,
    // its source removed): the record must not be touched then.
    bool MarkWriting(const TExternalSource* source, int32_t tranNo, const TSynchRecord* record);
    // Frees the source's transactions; those being written stay, orphaned,
    // until their answers take them out. Returns how many were freed.
    int RemoveSourceTransactions(const TExternalSource* source);
};

// One source record, or one existing contact, in synchronisation.
class TSynchRecord {
public:
    TSynchRecord(TExternalSource* source, TSynchRecordType type);
    ~TSynchRecord();
    TSynchRecord(const TSynchRecord&) = delete;
    TSynchRecord& operator=(const TSynchRecord&) = delete;

    // The comparison of its type: source to destination compares with the
    // contact tables; the reverse direction does nothing.
    void Compare();
    // Frees every statement of the five lists and empties the exception list.
    void ClearUpdates();
    void AddSynchException(const std::string& text);
    // "[Exp0:text,Exp1:text,]".
    std::string SynchExceptionsText() const;
    static TSynchUpdateItem* FindUpdateOfKind(const TSynchItemsList& list, TSynchItemKind kind)
    {
        return list.FindUpdateOfKind(kind);
    }
    // The summary that traces carry as one field.
    std::string SummaryText() const;

    TExternalSource* Source;
    std::string OldExtension, NewExtension;
    TSourceConfiguration* StaticConfig = nullptr;  // not owned
    std::unique_ptr<TSourceRecord> SourceRecord;
    std::unique_ptr<TICDContactHeader> Dest;
    const TSynchRecordType SynchType;
    TSynchRecordMode SynchMode = srmNone;
    TSourceHeader* SourceHeader = nullptr;  // not owned
    TSynchItemsList PendActns, DBOnlyActns, ProcessActns, FailureActns, CommitActns;
    std::vector<std::string> Exceptions;
    int32_t DC = 0;
    std::function<void(const std::string&)> OnTrace;
    int32_t SynchRetries = 0;
    TTransactionNode* TranNode = nullptr;  // not owned
};

struct TSynchRecordRequest {
    TExternalSource* Source = nullptr;
    int32_t CTNo = 0;
    TSynchRecord* SynchRecord = nullptr;  // owned by its transaction
};

// The result of one written record.
struct TSynchRecordResponse {
    TExternalSource* Source = nullptr;
    TSynchRecord* SynchRecord = nullptr;
    int32_t Reason = -1;
    bool OnlineResInd = false;
    int32_t IID = 0;
    common::TDateTime ResponseTime;
    TSessionLinkType SLinkType = sltUnknown;
    // The matching transaction once taken out of the list (with its record).
    std::unique_ptr<TTransactionNode> TranNode;
};

struct TConfigChangeEvent {
    int32_t CfgEvent = -1;
    int32_t CfgRequest = -1;
    std::string PUR, SUR, TUR;
    TUpdateType ChangeType = utNone;
};

struct TSessionLinkEvent {
    TSessionLinkType SessionLinkType = sltUnknown;
    bool Status = false;  // false: the link is down
};

// The typed settings of a source, from its property rows.
struct TExtConfigDetails {
    virtual ~TExtConfigDetails() = default;
    std::string HostName;
    int32_t HostPort = 0;
    std::string UserDN;
    std::string Password;  // as stored (scrambled)
    std::string UniqueProperty;
    bool SynchCreate = false, SynchModify = false, SynchDelete = false;
    bool AutoSynchReconnect = false;
    bool AutoSynchStartup = false;
    int32_t ScheduleDuration = 0;
    uint8_t ScheduleType = 0;  // 0 none, 1 hourly, 2 daily, 3 weekly, 4 monthly
    common::TDateTime ScheduleStart;
    bool MonitorNotifications = false;
    int32_t PageSize = -1;
    int32_t SearchTimeout = -1;
    int32_t SearchMaxRetries = 0;
    int32_t SearchRetryDelay = 0;
    std::string ImportPartition = "<None>";
    bool SSL = false;
    std::string ContentType = "text/xml";
    std::string DVNExecutable = "dvn.exe";
};

struct TLDAPConfigDetails : TExtConfigDetails {
    std::string BaseDN;
    std::string ObjectClass;
    int32_t ProtocolVersion = 0;
    int32_t Platform = 0;  // 1 AD, 2 IP, 3 DCD
    int32_t SearchScope = 0;
    bool NativeUniqueKey = false;
    bool InternalNumberFormat = false;
    bool ReferralChasing = false;
    // A kind-4 source's PBX.
    std::string PbxHost;
    int32_t PbxPort = 443;
    std::string PbxUser;
    std::string PbxPassword;
    bool PbxSSL = true;
    int32_t PbxSearchTimeout = 15000;
};

struct TZelkConfigDetails : TExtConfigDetails {
    std::string MappingString;
};

// The date-time of traces: "mm/dd/yy hh:nn:ss", whatever the process's locale.
std::string TraceDateTime(common::TDateTime dt);

}  // namespace dirsync
