// Test support: client sessions over a real client protocol server on
// 127.0.0.1, a routing environment without its thread (TRoutingFixture)
// behind a recording ISessionRouter, a main service thread object that is
// never started (its configuration, realtime state and logon/logout lock),
// and recorders for traces, error file records and agent event rows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/sessions/tests/DispatcherHarness.h"
#include "common/protocol/AgentRecords.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDCallItemLog.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "Server/Source/sessions/TEnvironmentSessionRouter.h"
#include "Server/Source/sessions/SessionHelpers.h"
#include <chrono>
#include <functional>
#include <thread>
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigFetchRecords.h"

namespace server::sessiontests {

using namespace std::chrono_literals;

// The real router with the CT link's parts recorded: registration from a
// set, monitoring requests as texts; every request recorded.
class TRecordingRouter : public TEnvironmentSessionRouter {
public:
    explicit TRecordingRouter(TICDEnvironment& env) : TEnvironmentSessionRouter(env, nullptr) {}

    bool DeviceRegistered(const std::string& extension) override
    {
        std::scoped_lock g(lock_);
        return Registered.count(extension) > 0;
    }
    TDeviceQueueItem* GetDevice(const std::string& extension) override
    {
        if (ThrowOnGetDevice) throw std::runtime_error("device list unavailable");
        return TEnvironmentSessionRouter::GetDevice(extension);
    }
    void RuntimeMonitorDevice(TDeviceQueueItem* d) override { Note("Monitor(" + Number(d) + ")"); }
    void RuntimeStopMonitorDevice(TDeviceQueueItem* d) override { Note("StopMonitor(" + Number(d) + ")"); }
    int32_t AgentReady(TDeviceQueueItem* d) override
    {
        Note("AgentReady(" + Number(d) + ")");
        return TEnvironmentSessionRouter::AgentReady(d);
    }
    int32_t AgentNotReadySystem(TDeviceQueueItem* d, int32_t v) override
    {
        Note("AgentNotReadySystem(" + Number(d) + "," + std::to_string(v) + ")");
        return TEnvironmentSessionRouter::AgentNotReadySystem(d, v);
    }
    void GetDeviceCalls(TDeviceQueueItem* d) override { Note("GetDeviceCalls(" + Number(d) + ")"); }
    void GetQueuedCalls(TDeviceQueueItem* d, TBaseQueue*) override { Note("GetQueuedCalls(" + Number(d) + ")"); }

    std::vector<std::string> Requests()
    {
        std::scoped_lock g(lock_);
        return requests_;
    }
    void Register(const std::string& extension)
    {
        std::scoped_lock g(lock_);
        Registered.insert(extension);
    }

    std::atomic<bool> ThrowOnGetDevice{false};

private:
    static std::string Number(TDeviceQueueItem* d) { return d != nullptr ? d->Number() : std::string("nil"); }
    void Note(const std::string& text)
    {
        std::scoped_lock g(lock_);
        requests_.push_back(text);
    }
    std::mutex lock_;
    std::set<std::string> Registered;
    std::vector<std::string> requests_;
};

// A row of the agent history, as the sessions handed it on.
struct TRow {
    std::string Event, Agent, Extension, Status, Reason, Session;
};

class TSessionFixture {
public:
    TSessionFixture()
        : thread(nullptr, true, {}, {}, true), router(*routing.Env), sessions(thread, server, router), dispatcher(server, sessions)
    {
        server.Listener().SetListenAddress("127.0.0.1");
        server.Configuration = thread.StaticDetails.get();
        server.RealtimeDetails = thread.RealtimeDetails.get();
        sessions.Clock = &routing.Clock;
        sessions.OnTrace = [this](const std::string& text) {
            std::scoped_lock g(lock);
            traces.push_back(text);
        };
        sessions.OnRunError = [this](const std::string& code, const std::string& sub, const std::string&,
                                     const std::string&) {
            std::scoped_lock g(lock);
            errors.push_back(code + "/" + sub);
        };
        sessions.WriteAgentEvent = [this](std::unique_ptr<TICDCallItemLog> log) {
            std::scoped_lock g(lock);
            rows.push_back({log->AgentEvent.str(), log->Agent_Unique_Ref.str(), log->Extension.str(),
                            log->ReasonType.str(), log->ReasonUniqueRef.str(), log->Session_ID.str()});
        };
        Config().Security_Level = 1;
        AddCommunity("CDU000001", 'Y');
        AddGroup("PGFULL001", "CDU000001");
        EXPECT_TRUE(server.Listen(0));
    }
    ~TSessionFixture()
    {
        server.StopListening();
        thread.RealtimeDetails->ClientConnections->ClearAll();
    }

    TICDStaticDetails& Config() { return *thread.StaticDetails; }
    TICDClientConnList& List() { return *thread.RealtimeDetails->ClientConnections; }

    TCommunityDetail* AddCommunity(const std::string& reference, char fullAccess)
    {
        auto community = std::make_unique<TCommunityDetail>();
        community->Community_Unique = reference;
        community->Full_Access = fullAccess;
        TCommunityDetail* raw = community.get();
        Config().CommunityDetailList->AddCommunity(std::move(community));
        return raw;
    }
    void AddCommunityItem(TCommunityDetail* community, const std::string& reference, const std::string& type,
                          const std::string& instance)
    {
        auto item = std::make_unique<TCommunityItem>();
        item->Community_Item_Unique = reference;
        item->Community_Unique = community->Community_Unique;
        item->Element_Type = type;
        item->Instance_Unique = instance;
        item->Permission_Read = 'Y';
        community->Items.AddCommunityItem(item.get());
        Config().CommunityItemList->AddCommunityItem(std::move(item));
    }
    void AddGroup(const std::string& reference, const std::string& community)
    {
        auto group = std::make_unique<TPermissionGroup>();
        group->Permission_Unique = reference;
        group->Community_Unique = community;
        if (TCommunityDetail* c = Config().CommunityDetailList->FindCommunity(community))
            c->PermissionGroups.AddGroup(group.get());
        Config().PermissionGroupList->AddGroup(std::move(group));
    }

    TICDAgentDetails* AddAgent(const std::string& reference, const std::string& loginName, const std::string& type,
                               const std::string& options = "DCUSR", const std::string& group = "PGFULL001")
    {
        auto agent = std::make_unique<TICDAgentDetails>();
        agent->Agent_Unique_Ref = reference;
        agent->Login_Name = loginName;
        agent->Login_Type = type;
        agent->Password = "s3cr3tPW";
        agent->Full_Name = "Agent " + loginName;
        agent->Permission_Unique = group;
        agent->Device_Options = options;
        agent->DeviceOptionCode = CodeToDeviceOption(options);
        TICDAgentDetails* raw = agent.get();
        Config().AgentList->AddAgent(std::move(agent));
        return raw;
    }

    // A configured queue of the type, with an ICD (or console, application,
    // service) routing queue unless `routed` is false.
    TICDQueueDetails* AddQueue(const std::string& reference, const std::string& type, bool routed = true)
    {
        auto queue = std::make_unique<TICDQueueDetails>();
        queue->Queue_Unique_Ref = reference;
        queue->Queue_Name = "Queue " + reference;
        queue->Queue_Type = type;
        TICDQueueDetails* raw = queue.get();
        if (routed) {
            routing.Env->LockRouter();
            const TQueueType kind = type == "CNSLQ"   ? qtConsole
                                    : type == "APPQ" ? qtApplication
                                    : type == "SRVQ" ? qtService
                                                     : qtICD;
            raw->RoutingQueue = routing.Env->QueueList().GetQueue(reference, kind);
            routing.Env->UnlockRouter();
        }
        Config().QueueList->AddQueue(std::move(queue));
        return raw;
    }
    TICDSkillDetails* AddSkill(const std::string& reference, std::vector<TICDQueueDetails*> queues)
    {
        auto skill = std::make_unique<TICDSkillDetails>();
        skill->Skill_Unique_Ref = reference;
        TICDSkillDetails* raw = skill.get();
        for (TICDQueueDetails* q : queues) {
            auto link = std::make_unique<TICDQueueSkill>();
            link->Queue = q;
            link->Skill = raw;
            link->Queue_Unique_Ref = q->Queue_Unique_Ref.str();
            link->Skill_Unique_Ref = reference;
            raw->QueueSkills.push_back(link.get());
            queueLinks.push_back(std::move(link));
        }
        Config().SkillList->AddSkill(std::move(skill));
        return raw;
    }
    TICDAgentSkill* GiveSkill(TICDAgentDetails* agent, TICDSkillDetails* skill, int32_t level)
    {
        auto link = std::make_unique<TICDAgentSkill>();
        link->Agent = agent;
        link->Skill = skill;
        link->Skill_Level = level;
        link->Agent_Unique_Ref = agent->Agent_Unique_Ref.str();
        link->Skill_Unique_Ref = skill->Skill_Unique_Ref.str();
        skill->AgentSkills.push_back(link.get());
        agent->Skills.push_back(std::move(link));
        return agent->Skills.back().get();
    }

    // Connects a client and returns its session object (made by the connect
    // event, asked for as a report asks: the client has sent nothing).
    TICDClientConn* Connect(testing::TTestClient& client)
    {
        // Sessions that have left the list are forgotten, so that a new one
        // made at a freed one's address is found; the new session is the one
        // not known yet (the list's count may fall meanwhile, when an earlier
        // session leaves).
        List().Lock();
        std::set<TICDClientConn*> present;
        for (int k = 0; k < List().Count(); ++k) present.insert(List().Items(k));
        List().Unlock();
        for (auto it = known_.begin(); it != known_.end();) it = present.count(*it) ? std::next(it) : known_.erase(it);
        for (TICDClientConn* c : present) known_.insert(c);
        if (!client.Connect(server.Listener().HostPort())) return nullptr;
        for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            server.MakeIdleClients();
            List().Lock();
            TICDClientConn* found = nullptr;
            for (int k = 0; k < List().Count(); ++k) {
                TICDClientConn* c = List().Items(k);
                if (c->Port != 0 && !known_.count(c)) found = c;
            }
            List().Unlock();
            if (found != nullptr) {
                known_.insert(found);
                // The server links the node once the connect event has
                // returned: wait for it, so that nothing sent is dropped.
                return testsupport::WaitLinked(server, found) ? found : nullptr;
            }
            std::this_thread::sleep_for(2ms);
        }
        return nullptr;
    }

    // Closes the client and waits (a second at most: a session that stays
    // for its logout completion does not leave) until its session object has
    // left the list, so that the next Connect finds the new one by the
    // list's count.
    void Drop(testing::TTestClient& client, TICDClientConn* c)
    {
        client.Disconnect();
        for (int i = 0; i < 500; ++i) {
            List().Lock();
            bool present = false;
            for (int k = 0; k < List().Count() && !present; ++k) present = List().Items(k) == c;
            List().Unlock();
            if (!present) break;
            std::this_thread::sleep_for(2ms);
        }
        known_.erase(c);
    }

    // A logon run as the dispatcher runs it: the client type copied, then
    // the logon under the logon/logout lock.
    int32_t Logon(TICDClientConn* c, uint16_t clientType, const std::string& name, const std::string& extension,
                  int32_t invoke = 7, int32_t phoneType = 1, uint8_t remote = 0, const std::string& password = "s3cr3tPW",
                  bool deferred = false, const std::string& mac = "")
    {
        std::scoped_lock g(thread.LogonLogoutLock);
        c->Lock();
        c->ClientType = clientType;
        c->Unlock();
        std::string login = name;
        return sessions.ClientLogonEvent(c, invoke, ICDIT_USER, login, password, remote, extension, mac, phoneType,
                                         deferred);
    }
    void Logout(TICDClientConn* c, int32_t invoke = 8)
    {
        std::scoped_lock g(thread.LogonLogoutLock);
        sessions.ClientLogoutEvent(c, invoke, ICDIT_USER);
    }

    // Reads of session state that a later disconnect (accept thread)
    // changes are made under the lock that the change takes.
    TICDClientLoginState StateOf(TICDClientConn* c) { return sessions::LoginStateOf(c); }
    int RealtimeCount(bool modules)
    {
        thread.RealtimeDetails->Lock();
        const int n = modules ? thread.RealtimeDetails->ModuleList->Count() : thread.RealtimeDetails->MonitorList->Count();
        thread.RealtimeDetails->Unlock();
        return n;
    }

    std::vector<std::string> Traces()
    {
        std::scoped_lock g(lock);
        return traces;
    }
    bool Traced(const std::string& word)
    {
        for (const std::string& t : Traces())
            if (t.find(word) != std::string::npos) return true;
        return false;
    }
    std::vector<TRow> Rows()
    {
        std::scoped_lock g(lock);
        return rows;
    }

    testing::TRoutingFixture routing;
    TICDMainServiceThread thread;
    TRecordingRouter router;
    TICDServer server;
    TClientSessions sessions;
    TDispatcherHarness dispatcher;

    std::mutex lock;
    std::vector<std::string> traces;
    std::vector<std::string> errors;
    std::vector<TRow> rows;
    std::vector<std::unique_ptr<TICDQueueSkill>> queueLinks;

private:
    std::set<TICDClientConn*> known_;
};

// Waits until the condition holds; false after 60 s (which only bounds a
// hang: a loaded machine under a sanitizer is slow).
inline bool WaitUntil(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The first record type of each message, and the records' headers of the
// answers among them.
inline std::vector<uint16_t> FirstTypes(const std::deque<std::string>& messages)
{
    std::vector<uint16_t> out;
    for (const std::string& m : messages) {
        common::TRecordHeader h;
        if (common::DecodeRecordHeader(m, h)) out.push_back(h.RecordType);
    }
    return out;
}

using server::testing::Answers;

inline size_t CountType(const std::deque<std::string>& messages, uint16_t type)
{
    const auto types = FirstTypes(messages);
    return static_cast<size_t>(std::count(types.begin(), types.end(), type));
}

}  // namespace server::sessiontests
