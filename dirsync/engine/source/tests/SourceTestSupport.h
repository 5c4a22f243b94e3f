// A scripted source on a test owner: the owner holds the timer and
// transaction lists as the external server does, a fake clock and switches
// for the links; the source records what its run steps were asked to do; a
// fake writer answers each record it is handed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/model/FormatHelpers.h"
#include "dirsync/engine/source/TExternalSource.h"

namespace dirsync::testing {

// Plays the external server for a source under test, with no threads or real time involved. The
// scripted source's callbacks stamp the source into each event and transaction and put them on the
// owner's lists, where they wait. Pump takes the events due by the fake clock and Dispatch turns
// each one into a call on its source, which may queue more. Answer plays the writer: it takes a
// transaction out and queues a response event that a later Pump delivers. The owner must outlive
// its sources, because their callbacks hold it by reference.
class TTestOwner : public ISourceOwner {
public:
    bool Stopping = false;
    bool CTLink = true, StaticLink = true, DynamicLink = true;
    TSynchronizationMode Mode = smOnline;
    int32_t Delay = 15000;
    bool DeleteObsolete = false;
    uint32_t Level = 0x80000u | 0xFFFFu;
    // Borrowed, never deleted here; Databases() returns null until a test sets it.
    TICDDatabases* DB = nullptr;
    TSourceConfiguration Config;
    TTimerEventList Timers;
    TTransactionList Transactions;
    // Time stands still unless a test advances this clock, so an event queued with a delay does
    // not run until the test has moved the clock to its due time.
    common::TFakeClock FakeClock{common::EncodeDate(2026, 4, 15)};

    bool ServerStopping() const override { return Stopping; }
    TTimerEventList& TimerEvents() override { return Timers; }
    TICDDatabases* Databases() override { return DB; }
    bool StaticDBLinkActive() override { return StaticLink; }
    bool DynamicDBLinkActive() override { return DynamicLink; }
    bool CTLinkActive() override { return CTLink; }
    TSourceConfiguration* StaticConfig() override { return &Config; }
    TSynchronizationMode SynchronizationMode() override { return Mode; }
    int32_t ResponseTimeoutDelay() override { return Delay; }
    bool DeleteObsoleteContactProperties() override { return DeleteObsolete; }
    uint32_t ExternalSourceLevel() override { return Level; }
    common::IClock& Clock() override { return FakeClock; }
};

// A rule whose query names its header.
class TTestRule : public TSourceRule {
public:
    using TSourceRule::TSourceRule;
    // A null RuleHeader marks the default rule. With a header whose reference is "R1" the text
    // becomes "(rule R1)", so a test can tell from Text which rule was applied and from Applied
    // how often.
    void ApplyRule() override
    {
        ++Applied;
        Text = RuleHeader != nullptr ? "(rule " + RuleHeader->Source_Rule_Unique_Ref.str() + ")" : "(default)";
    }
    int Applied = 0;
};

inline TRuleFactory TestRules()
{
    return [](TSourceRuleList& list, uint8_t ruleClass, TSourceRuleHeader* header) {
        return std::make_unique<TTestRule>(list, ruleClass, header);
    };
}

class TScriptedSource : public TExternalSource {
public:
    TScriptedSource(TTestOwner& owner, uint8_t kind, TSourceHeader* header, TRuleFactory rules = TestRules())
        : TExternalSource(&owner, kind, header, std::move(rules))
    {
        // Runs before the callbacks below are set, so nothing reported during this call lands in
        // Traces, Exceptions or the other recording lists.
        CreateConfigDetails();
        OnSourceTrace = [this](TExternalSource*, const std::string& line) { Traces.push_back(line); };
        OnSourceException = [this](TExternalSource*, const std::string& routine, const std::string&,
                                   const std::string& message, const std::string&) {
            Exceptions.push_back(routine + ": " + message);
        };
        // Source has to be set before the event is queued: Pump dispatches through it and drops an
        // event that has none.
        OnTimerEvent = [&owner](TExternalSource* s, std::unique_ptr<TTimerEventItem> e) {
            e->Source = s;
            owner.Timers.Add(std::move(e));
        };
        // Answer later looks the transaction up by this source together with the id.
        OnTransaction = [&owner](TExternalSource* s, std::unique_ptr<TTransactionNode> n) {
            n->Source = s;
            owner.Transactions.Add(std::move(n));
        };
        // Sending only records the request. No answer comes by itself; the test calls Answer when
        // it wants one.
        OnSynchRecord = [this](TExternalSource*, TSynchRecord* r, int32_t id, common::TDateTime) {
            Sent.push_back({r, id});
        };
        OnSynchStateChange = [this](TExternalSource*, TExtSourceState s) { States.push_back(s); };
        OnSourceWarning = [this](TExternalSource*, const std::string& priority, const std::string& text) {
            Warnings.push_back(priority + " " + text);
        };
    }
    void InitializeSource() override { ++Initialized; }
    bool StartSynchProcess() override
    {
        const bool started = TExternalSource::StartSynchProcess();
        // Runs inside the start call, after the base class has accepted the start and before Pump
        // takes the next event. A refused start skips it.
        if (started && AfterStart) AfterStart();
        return started;
    }
    std::string ReturnSourceLog() override { return "Scripted"; }
    void ProcessSynchMode(TTimerEventItem& event) override
    {
        // Recorded ahead of the script, so a script that inspects Steps finds its own step as the
        // last entry. The event belongs to the caller and must not be kept after the call.
        Steps.push_back(event.REventSubType);
        if (Script) Script(event);
    }

    bool HasTrace(const std::string& text) const
    {
        return std::any_of(Traces.begin(), Traces.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    std::vector<std::string> Traces, Exceptions, Warnings;
    struct TSent {
        // Not owned; it dangles once the record is destroyed, so compare or read it only while the
        // record is still alive.
        TSynchRecord* Record;
        int32_t Id;
    };
    std::vector<TSent> Sent;
    std::vector<TExtSourceState> States;
    std::vector<TTimerEventSubType> Steps;
    std::function<void(TTimerEventItem&)> Script;
    std::function<void()> AfterStart;
    int Initialized = 0;
};

// The external server's dispatch of one source event, as far as this
// library's operations go; the device association step of the PBX-based
// kinds is passed on as the record's closing.
inline void Dispatch(TExternalSource& s, TTimerEventItem& e)
{
    // The event type decides first; the subtype is looked at only for types not listed here.
    switch (e.REventType) {
        case mteInitialize: s.Initialize(e); return;
        case mteLogin: s.Login(e); return;
        case mteLogout: s.Logout(e); return;
        case mteInitSource: s.InitSource(); return;
        case mteStartSynch: s.StartSynchProcess(); return;
        case mteEndSynch: s.EndSynchProcess(e); return;
        // The response is moved out, which leaves the event without one afterwards.
        case mteSynchResponse: s.ProcessSynchResponse(std::move(e.Response)); return;
        default: break;
    }
    switch (e.REventSubType) {
        case tesDestroySynchRecord:
        case tesExtensionAssociationtoUserProfile: s.DestroySynchRecord(e); return;
        case tesSynchRecordRetries: s.ProcessSynchFailureRetry(e); return;
        case tesProcessSynchOverridedAction: s.ProcSynchRecOdAction(e); return;
        // Every remaining subtype ends up here, which is how a scripted source gets its entries in
        // Steps.
        default: s.ProcessSynchMode(e); return;
    }
}

// Runs every due event; returns how many ran. Stops after `limit`.
inline int Pump(TTestOwner& owner, int limit = 1000)
{
    int ran = 0;
    // The clock is not moved here, so an event that a handler queues for the current time still
    // runs in this same call, while later ones stay in the list. The limit ends a run in which
    // events keep queueing each other; a result equal to it may mean that due events are left.
    while (ran < limit) {
        auto e = owner.Timers.PopDue(owner.FakeClock.Now());
        if (!e) break;
        ++ran;
        // An event without a source is counted but has no other effect.
        if (e->Source != nullptr) Dispatch(*e->Source, *e);
    }
    return ran;
}

// The writer's answer to a sent record: the transaction taken out of the
// list and handed back in a response event.
inline void Answer(TTestOwner& owner, TExternalSource& source, int32_t id, int32_t reason, bool online = true,
                   TSessionLinkType link = sltUnknown)
{
    auto response = std::make_unique<TSynchRecordResponse>();
    response->Source = &source;
    response->IID = id;
    response->Reason = reason;
    response->OnlineResInd = online;
    response->SLinkType = link;
    response->TranNode = owner.Transactions.ExtractTransaction(&source, id);
    // A failed assertion returns from Answer only: no response is queued and the calling test
    // carries on.
    ASSERT_NE(response->TranNode, nullptr) << "no transaction " << id;
    // Points into the transaction node, which travels in the same response, so the two must stay
    // together.
    response->SynchRecord = response->TranNode->SynchRecord.get();
    // Due at once, so the next Pump delivers it without the clock being advanced.
    auto e = std::make_unique<TTimerEventItem>(mteSynchResponse, owner.FakeClock.Now());
    e->Source = &source;
    e->Response = std::move(response);
    owner.Timers.Add(std::move(e));
}

// A source header with the given mappings ({source field, table, destination}).
struct TMappingRow {
    // A row given as three values gets an empty default and direction "I".
    std::string SourceProperty, Table, Destination, Default = "", Direction = "I";
};

inline TSourceHeader* AddSource(TSourceConfiguration& config, const std::string& ref, const std::vector<TMappingRow>& maps)
{
    auto h = std::make_unique<TSourceHeader>();
    h->Source_Unique_Ref = ref;
    h->Source_Description = "Scripted " + ref;
    h->Source_Active = "Y";
    h->Source_Data_Access = "R";
    int n = 0;
    for (const auto& m : maps) {
        auto row = std::make_unique<TSourceMapping>();
        char key[16];
        // Numbering starts at MAP000001 for each source, so two sources use the same mapping
        // references, each in its own list. Nine characters and the terminator fit the buffer.
        std::snprintf(key, sizeof key, "MAP%06d", ++n);
        row->Source_Mapping_Unique_Ref = key;
        row->Source_Unique_Ref = ref;
        row->Source_Property = m.SourceProperty;
        row->Destination_Table = m.Table;
        row->Destination_Property = m.Destination;
        row->Default_Value = m.Default;
        row->Direction_Type = m.Direction;
        h->Mappings.AddOrReplaceObject(key, std::move(row));
    }
    // Taken before the move, since the unique_ptr is empty afterwards. The configuration owns the
    // header, and the returned pointer is good only as long as it is kept there.
    TSourceHeader* raw = h.get();
    config.SourceHeaders.AddOrReplaceObject(ref, std::move(h));
    return raw;
}

// The rule takes its source reference from the header passed in, so AddSource has to come first.
// Each pair in groups is a directory group reference and its maximum number of records.
inline TSourceRuleHeader* AddRuleHeader(TSourceHeader& source, const std::string& ref, const std::string& type,
                                        const std::string& blf, const std::vector<std::pair<std::string, int>>& groups)
{
    auto r = std::make_unique<TSourceRuleHeader>();
    r->Source_Rule_Unique_Ref = ref;
    r->Source_Unique_Ref = source.Source_Unique_Ref.str();
    r->Rule_Name = "Rule " + ref;
    r->Contact_Type = type;
    r->BLF_Ind = blf;
    for (const auto& [group, max] : groups) {
        auto g = std::make_unique<TSourceRuleGroup>();
        g->Source_Unique_Ref = source.Source_Unique_Ref.str();
        g->Source_Rule_Unique_Ref = ref;
        g->Directory_Group_Unique_Ref = group;
        g->Max_Records = max;
        // Fixed-width key of three parts: "S1", "R1" and "G1" start at positions 0, 9 and 18 and
        // give 27 characters. Without the padding, different references could run together into
        // the same key.
        const std::string key = common::PadRight(source.Source_Unique_Ref.str(), 9, ' ') + common::PadRight(ref, 9, ' ') +
                                common::PadRight(group, 9, ' ');
        r->RuleGroups.AddOrReplaceObject(key, std::move(g));
    }
    TSourceRuleHeader* raw = r.get();
    source.RuleHeaders.AddOrReplaceObject(ref, std::move(r));
    return raw;
}

}  // namespace dirsync::testing
