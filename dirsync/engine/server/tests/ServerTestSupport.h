// An external server on a fake clock without its thread (the test runs the
// passes), a context with switches for the links and a statistics list, and
// scripted source kinds whose sessions connect at once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/model/FormatHelpers.h"
#include "dirsync/engine/server/TExternalServer.h"

namespace dirsync::testing {

// Answers the server's questions from plain members, so a test can cut a link or change the mode
// between two passes.
class TTestContext : public IExternalServerContext {
public:
    TICDDatabases* DB = nullptr;
    // Atomic because Make(true) runs the server with its own thread, which may read a link switch
    // while the test flips it.
    std::atomic<bool> CTLink{true}, StaticLink{true}, DynamicLink{true};
    TSynchronizationMode Mode = smOnline;
    uint32_t Level = 0x3F0000u | 0xFFFFu;
    struct TStats {
        std::atomic<int32_t> Runs{0};
        TExternalSource* Source = nullptr;
    };
    std::map<std::string, std::unique_ptr<TStats>> Stats;

    TICDDatabases* Databases() override { return DB; }
    bool StaticDBLinkActive() override { return StaticLink; }
    bool DynamicDBLinkActive() override { return DynamicLink; }
    bool CTLinkActive() override { return CTLink; }
    TSynchronizationMode SynchronizationMode() override { return Mode; }
    int32_t ResponseTimeoutDelay() override { return 15000; }
    bool DeleteObsoleteContactProperties() override { return false; }
    uint32_t ExternalSourceLevel() override { return Level; }
    // Hands out the address of the run counter, or null when the key is taken. A released entry
    // keeps its key, so creating the same key a second time in one test gives null even after
    // ReleaseSourceStats.
    const std::atomic<int32_t>* CreateSourceStats(const std::string& key, TExternalSource* source) override
    {
        if (Stats.count(key) != 0) return nullptr;
        auto& s = Stats[key];
        s = std::make_unique<TStats>();
        s->Source = source;
        return &s->Runs;
    }
    // Clears the link only if this source still holds it, so a late release can't detach another
    // one. The entry stays in the map, which keeps the counter's address valid for as long as the
    // context lives.
    void ReleaseSourceStats(const std::string& key, TExternalSource* source) override
    {
        auto it = Stats.find(key);
        if (it != Stats.end() && it->second->Source == source) it->second->Source = nullptr;
    }
};

// A source kind whose session connects at once: Initialize queues its login,
// Login and Logout report the session. It records the operations it was
// asked to run; `Raise` makes the next operation throw.
class TScriptedKind : public TExternalSource, public IOnlineAmendment {
public:
    // The header is null for the administration source made by ScriptedAdmin(), so nothing in this
    // class may rely on having one.
    TScriptedKind(ISourceOwner& owner, uint8_t kind, TSourceHeader* header) : TExternalSource(&owner, kind, header)
    {
        CreateConfigDetails();
    }
    // A static count that runs on across tests. Compare it with a value taken at the start of the
    // test, not with a fixed number.
    ~TScriptedKind() override { ++Destroyed; }

    void InitializeSource() override
    {
        Calls.push_back("InitializeSource");
        // Starts the chain mteInitialize, mteLogin, connected. Each step is queued for Now(), so a
        // single Drain() runs all of it without moving the clock. With AutoStart off the source
        // waits for the test.
        if (AutoStart) AddTimerEvent(mteInitialize, nullptr, Now());
    }
    std::string ReturnSourceLog() override { return "Scripted " + std::to_string(SourceKind); }
    bool Initialize(TTimerEventItem& e) override
    {
        Calls.push_back("Initialize");
        // A refusal by the base class ends the chain here: no login is queued and the source stays
        // disconnected.
        if (!TExternalSource::Initialize(e)) return false;
        AddTimerEvent(mteLogin, nullptr, Now());
        return true;
    }
    bool Login(TTimerEventItem& e) override
    {
        Calls.push_back("Login");
        if (!TExternalSource::Login(e)) return false;
        // The state is set before it is reported, so that whoever handles RaiseSessionStatus reads
        // the new one.
        SS = ssConnected;
        RaiseSessionStatus();
        return true;
    }
    bool Logout(TTimerEventItem& e) override
    {
        Calls.push_back("Logout");
        // Plays a source that does not react: the call is recorded, but the session state stays
        // and nothing is reported.
        if (IgnoreLogout) return false;
        // Reports the logout also when it had not logged in: the server must
        // not count such a source down.
        const bool done = TExternalSource::Logout(e);
        SS = ssDisconnected;
        RaiseSessionStatus();
        return done;
    }
    void ProcessSynchMode(TTimerEventItem& e) override { Record("ProcessSynchMode:" + Name(e.REventSubType)); }
    void DetectDeletedRecords(TTimerEventItem&) override { Record("DetectDeletedRecords"); }
    void DeleteRecord(TTimerEventItem&) override { Record("DeleteRecord"); }
    void ProcessNotification(TTimerEventItem&) override { Record("ProcessNotification"); }
    void ProcessSynchFailureRetry(TTimerEventItem&) override { Record("ProcessSynchFailureRetry"); }
    // Counted on its own instead of in Calls, so a test can compare the list of operations without
    // knowing how many passes were made.
    void ProcessPendingNotificaitons() override { ++PendingPasses; }
    void ScheduleSynch() override
    {
        Calls.push_back("ScheduleSynch");
        TExternalSource::ScheduleSynch();
    }
    void ProcessSynchResponse(std::unique_ptr<TSynchRecordResponse> response) override
    {
        // The fields are copied before the response is handed to the base class, since the pointer
        // is empty after the move.
        Responses.push_back({response->Reason, response->IID, response->OnlineResInd});
        TExternalSource::ProcessSynchResponse(std::move(response));
    }

    // The amendments in this class are only written down, not carried out. A test checks which one
    // arrived, for which key and with which update type.
    void OnlineAmendSourceHeader(TSourceHeader& h, TUpdateType t) override { Amend("Header", h.Source_Unique_Ref.str(), t); }
    void OnlineAmendSourceMapping(TSourceMapping& m, TUpdateType t) override
    {
        Amend("Mapping", m.Source_Mapping_Unique_Ref.str(), t);
    }
    void OnlineAmendSourceProperty(TSourceProperty& p, TUpdateType t) override { Amend("Property", p.Property_Name.str(), t); }
    void OnlineAmendSourceRuleHeader(TSourceRuleHeader& r, TUpdateType t) override
    {
        Amend("RuleHeader", r.Source_Rule_Unique_Ref.str(), t);
    }
    void OnlineAmendSourceRuleGroup(TSourceRuleGroup& g, TUpdateType t) override
    {
        Amend("RuleGroup", g.Directory_Group_Unique_Ref.str(), t);
    }
    void OnlineAmendSourceRuleItem(TSourceRuleItem& i, TUpdateType t) override
    {
        Amend("RuleItem", std::to_string(i.Rule_Seq), t);
    }
    void OnlineAmendSourceAll(TSourceHeader& h, TUpdateType t) override { Amend("All", h.Source_Unique_Ref.str(), t); }
    void OnlineAmendDirectoryGroupDetails(TDirectoryGroupDetails& g, TUpdateType t) override
    {
        Amend("DirectoryGroup", g.Directory_Group_Unique_Ref.str(), t);
    }

    struct TResponse {
        int32_t Reason, IID;
        bool Online;
    };
    std::vector<std::string> Calls;
    std::vector<TResponse> Responses;
    bool AutoStart = true;
    bool IgnoreLogout = false;
    bool Raise = false;
    int PendingPasses = 0;
    static inline int Destroyed = 0;

private:
    void Record(const std::string& call)
    {
        Calls.push_back(call);
        if (Raise) {
            // Reset before the throw, so exactly one operation fails and the next succeeds. The
            // failing call is already in Calls.
            Raise = false;
            throw std::runtime_error("scripted failure");
        }
    }
    void Amend(const std::string& what, const std::string& key, TUpdateType t)
    {
        // Gives "AmendProperty:BASE_DN:" followed by the number of the update type. Tests that
        // search Calls depend on this format.
        Calls.push_back("Amend" + what + ":" + key + ":" + std::to_string(t));
    }
};

inline TSourceKindFactory ScriptedKinds()
{
    return [](ISourceOwner& owner, uint8_t kind, TSourceHeader& header) {
        // The source gets the address of the configuration's header, not a copy, so a later change
        // to the header is visible to it.
        return std::make_unique<TScriptedKind>(owner, kind, &header);
    };
}

inline TAdminSourceFactory ScriptedAdmin()
{
    return [](ISourceOwner& owner) { return std::make_unique<TScriptedKind>(owner, skAdmin, nullptr); };
}

inline TSourceHeader* AddHeader(TSourceConfiguration& config, const std::string& ref, const std::string& type,
                                const std::string& platform = "AD")
{
    auto h = std::make_unique<TSourceHeader>();
    h->Source_Unique_Ref = ref;
    h->Source_Description = "Source " + ref;
    h->Source_Type = type;
    h->Source_Active = "Y";
    h->Source_Data_Access = "R";
    // An empty platform leaves the property out altogether, which differs from a property with an
    // empty value.
    if (!platform.empty()) {
        auto p = std::make_unique<TSourceProperty>();
        p->Source_Unique_Ref = ref;
        p->Property_Name = "PLATFORM";
        p->Property_Data = platform;
        // The key is the ref padded to 9 characters and then the name, so a ref "S1" is followed
        // by seven blanks before "PLATFORM".
        h->Properties.AddOrReplaceObject(common::PadRight(ref, 9, ' ') + "PLATFORM", std::move(p));
    }
    TSourceHeader* raw = h.get();
    config.SourceHeaders.AddOrReplaceObject(ref, std::move(h));
    return raw;
}

struct TServerFixture : ::testing::Test {
    TTestContext Context;
    TSourceConfiguration Config;
    common::TFakeClock Clock{common::EncodeDate(2026, 4, 15)};
    // Declared after Context, Config and Clock, which it is built on, so it is destroyed before
    // them.
    std::unique_ptr<TExternalServer> Server;
    std::vector<std::string> Traces, Errors;
    std::vector<std::unique_ptr<TSynchRecordRequest>> Requests;

    // The handlers are attached after construction, so traces made inside the constructor are not
    // collected. Without a thread nothing runs until the test calls Drain().
    void Make(bool thread = false)
    {
        Server = std::make_unique<TExternalServer>(&Config, Context, Clock, ScriptedAdmin(), ScriptedKinds(), thread);
        Server->OnTrace = [this](const std::string& t) { Traces.push_back(t); };
        Server->OnError = [this](const std::string& c, const std::string& s, const std::string& d, const std::string& i) {
            Errors.push_back(c + "|" + s + "|" + d + "|" + i);
        };
        Server->OnSynchRequest = [this](std::unique_ptr<TSynchRecordRequest> r) { Requests.push_back(std::move(r)); };
    }
    // Runs passes until no event is due; returns how many events ran.
    int Drain(int limit = 1000)
    {
        int ran = 0;
        // The limit stops a test in which an event keeps queuing itself again for the current
        // time.
        while (ran < limit && Server->TimerEvents().Count() > 0) {
            auto& timers = Server->TimerEvents();
            timers.Lock();
            // The first item stands for the earliest due time. An event set for 60 seconds ahead
            // ends the loop until the test moves the fake clock.
            const bool due = timers.Items(0)->REventTDS.Value <= Clock.Now().Value;
            // Released before ExecuteREvent(), which works on the same queue.
            timers.Unlock();
            if (!due) break;
            Server->ExecuteREvent();
            ++ran;
        }
        return ran;
    }
    // The cast holds because both factories given to the server create only TScriptedKind objects.
    TScriptedKind* Source(const std::string& key) { return static_cast<TScriptedKind*>(Server->FindSource(key)); }
    bool HasTrace(const std::string& text) const
    {
        return std::any_of(Traces.begin(), Traces.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
};

}  // namespace dirsync::testing
