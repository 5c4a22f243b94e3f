// The device broadcasts of a suspended main service thread over a routing
// environment without its thread, with the configuration and logging
// databases on SQLite (or PostgreSQL); the client sends are recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/broadcasts/TDeviceBroadcasts.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/tests/MainThreadTestSupport.h"
#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCLINumbers.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "Server/Source/routing/TQueueConsoleDeviceList.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"
#include "common/platform/FireEvent.h"
#include "common/platform/cti/ttapi.h"
#include "common/protocol/CTEventRecords.h"
#include "common/protocol/ConfigFetchRecords.h"

namespace server::testing {

// One captured send. Only the fields its kind uses are filled: "client" and "disposable" set
// Client, "tappers" sets List, and "general" leaves both null. Both pointers are borrowed and
// serve to identify the target.
struct TSent {
    std::string Kind;  // "client", "tappers", "general"
    TICDClientConn* Client = nullptr;
    const void* List = nullptr;
    std::string Record;
};

class TBroadcastFixture {
public:
    // The hooks capture this, so the fixture must stay at one address; its mutex member already
    // rules out copying. The databases move into the main thread object, which is where tests
    // reach them afterwards.
    explicit TBroadcastFixture(TDbKind kind = TDbKind::SQLite) : Dbs(kind), Broadcasts(Main.Thread, *Routing.Env, Server)
    {
        Main.Thread.Databases = std::move(Dbs.Db);
        TDeviceBroadcasts::TSends& s = Broadcasts.Sends;
        s.ToClient = [this](TICDClientConn* c, const std::string& r) { Record({"client", c, nullptr, r}); };
        s.Tappers = [this](TGenericPointerList<TICDClientConn>& l, const std::string& r) {
            // The list is kept as a bare address, so a test can tell which list was addressed but
            // not who was in it at the time.
            Record({"tappers", nullptr, &l, r});
        };
        s.GeneralBroadcast = [this](const std::string& r) { Record({"general", nullptr, nullptr, r}); };
        s.Disposable = [this](TICDClientConn* c, const std::string& r) { Record({"disposable", c, nullptr, r}); };
        // Invoke numbers are predictable: the counter starts at 100 and is raised first, so the
        // first send gets 101.
        s.NextInvoke = [this] { return ++invoke_; };
        Broadcasts.OnTrace = [this](const std::string& t) {
            std::scoped_lock g(lock_);
            Traces.push_back(t);
        };
        Broadcasts.OnRunError = [this](const std::string& code, const std::string& sub, const std::string&,
                                       const std::string&) {
            std::scoped_lock g(lock_);
            // Only the code and sub-code are kept, so code "A" with sub-code "B" is stored as
            // "A/B"; the last two arguments are dropped.
            Errors.push_back(code + "/" + sub);
        };
        // Bound last, so that an event arriving through the binding finds every hook above already
        // set.
        Broadcasts.Bind();
    }
    ~TBroadcastFixture()
    {
        // Unbinding comes first, while the members the hooks write to still exist: lock_, sent_,
        // Traces and Errors are declared after Broadcasts and so are destroyed before it.
        Broadcasts.Unbind();
        Clients().ClearAll();
    }

    TICDClientConnList& Clients() { return *Main.Thread.RealtimeDetails->ClientConnections; }

    // A line event with the calling and called numbers as the CT driver
    // hands it to the router, from a thread of its own (the driver's): the
    // router runs the work the event needs off the routing thread there.
    void DriverLineEvent(const std::string& cli, const std::string& ddi)
    {
        TTAPILineEvent record{};
        // The record starts zeroed, and snprintf cuts a number that is too long for its field,
        // leaving it terminated.
        std::snprintf(record.Device, sizeof record.Device, "%s", "2000");
        std::snprintf(record.CLI, sizeof record.CLI, "%s", cli.c_str());
        std::snprintf(record.DDI, sizeof record.DDI, "%s", ddi.c_str());
        std::thread driver([&] { Routing.Env->CTDeviceEventNotify(record); });
        // The join makes the event complete on return and keeps the captured record alive for the
        // thread. A caller must not hold a lock the event handling needs, or the join never ends.
        driver.join();
    }
    TDeviceBroadcastList& Watched() { return *Main.Thread.RealtimeDetails->DeviceBroadcasts; }

    // A logged-in, connected client of the type in the connection list.
    TICDClientConn* Client(uint16_t type, TICDClientLoginState state = clfLoggedIn, bool connected = true)
    {
        TICDClientConn* c = Clients().Add(std::make_unique<TICDClientConn>(nullptr));
        c->ClientType = type;
        c->LoginState = state;
        c->Connected = connected;
        return c;
    }
    TICDAgentDetails* Agent(const std::string& reference, const std::string& name)
    {
        auto a = std::make_unique<TICDAgentDetails>();
        a->Agent_Unique_Ref = reference;
        a->Full_Name = name;
        a->Login_Type = "AGT";
        // Taken before the move, which leaves a empty; the agent list owns the object from then
        // on.
        TICDAgentDetails* raw = a.get();
        Main.Thread.StaticDetails->AgentList->AddAgent(std::move(a));
        return raw;
    }
    // A monitored agent device with a logged-on agent.
    TDeviceQueueItem* AgentDevice(const std::string& number, const std::string& name)
    {
        TDeviceQueueItem* d = Routing.Device(number);
        d->MonitorInd = true;
        d->DeviceClass = dcAgent;
        d->LogonClient = Client(ctAgent);
        // The reference is built from the device number: device "2001" gets agent "AGT2001".
        d->LogonClient->Agent = Agent("AGT" + number, name);
        return d;
    }

    // A ready operator device in a console or service queue's list, active
    // in the queue or not.
    TQueueAgentDeviceNode* Operator(TQueueConsoleDeviceList& operators, const std::string& number, bool active)
    {
        TDeviceQueueItem* d = Routing.Device(number);
        {
            // The device's state is set as one step under the routing lock, which is let go before
            // the operator list is touched.
            std::scoped_lock guard(Routing.Thread().RoutingLock());
            d->Available = true;
            d->AgentDDIStatus.store(AG_READY);
            d->AgentICDStatus.store(AG_READY);
            d->IdleSince = Routing.Clock.Now();
            d->SetReady(true);
        }
        TQueueAgentDeviceNode* node = operators.AddAgent(number);
        node->Device = d;
        node->SetActive(active);
        return node;
    }

    // The device's broadcast entry with one watcher.
    TDeviceBroadcastItem* Watch(TDeviceQueueItem* device)
    {
        Watched().Lock();
        TDeviceBroadcastItem* item = Watched().AddDeviceRef(device->Number());
        item->Device = device;
        // The link runs both ways and is set under one hold of the list's lock. The back link
        // points into the device itself, so the device must outlive its use.
        item->DeviceBackLink = &device->BroadcastItem;
        device->BroadcastItem = item;
        Watched().Unlock();
        return item;
    }

    // Returns a copy taken under the lock, so a test can walk it while other threads are still
    // sending.
    std::vector<TSent> Sent()
    {
        std::scoped_lock g(lock_);
        return sent_;
    }
    void ClearSent()
    {
        std::scoped_lock g(lock_);
        sent_.clear();
    }

    // Declaration order matters: Broadcasts is built from Main, Routing and Server, so these must
    // come before it, and they are destroyed after it.
    TSuspendedThread Main;
    TServerDatabases Dbs;
    TRoutingFixture Routing;
    TICDServer Server;
    TDeviceBroadcasts Broadcasts;
    // Traces and Errors are filled under the private lock_, but tests read them directly, so read
    // them only when no other thread can still add to them.
    std::vector<std::string> Traces;
    std::vector<std::string> Errors;

private:
    void Record(TSent s)
    {
        std::scoped_lock g(lock_);
        sent_.push_back(std::move(s));
    }
    // Guards sent_, Traces and Errors. No other lock is taken while it is held, so a hook can
    // record whatever locks its caller holds.
    std::mutex lock_;
    std::vector<TSent> sent_;
    int32_t invoke_ = 100;
};

}  // namespace server::testing
