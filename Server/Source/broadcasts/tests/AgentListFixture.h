// The broadcast fixture with the router's notifications bound to the
// engine and a running routing environment: the lock order tests give calls
// to agents while other threads walk the same lists.
#pragma once

#include <memory>
#include <string>

#include "Server/Source/broadcasts/tests/BroadcastFixture.h"
#include "Server/Source/core/TRuntimeTimerEventItem.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/model/TRealtimeHandlingList.h"
#include "Server/Source/notifications/TRouterNotifications.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/routing/TServiceQueue.h"

namespace server::testing {

// The broadcast fixture with the router's notifications bound to the
// engine, as the start-up binds them; their client sends go nowhere.
struct TAgentListFixture : TBroadcastFixture {
    TAgentListFixture() : Notifications(Main.Thread, *Routing.Env, Server)
    {
        Broadcasts.Clock = &Routing.Clock;
        Broadcasts.InstallHooks(Main.Thread.Hooks);
        TICDEnvironment& router = *Routing.Env;
        Main.Thread.BindRoutingLock(&router.RouteThread()->RoutingLock());
        TRouterNotifications::TSends& s = Notifications.Sends;
        s.AgentCallInfoStream = [](TICDClientConn*, std::string&) {};
        s.AgentCallInfo = [](TICDClientConn*, uint16_t, int32_t, uint16_t, TICDCallInformation*, int32_t, int32_t,
                             int32_t) {};
        s.Tappers = [](TGenericPointerList<TICDClientConn>&, const std::string&) {};
        s.ToClient = [](TICDClientConn*, const std::string&) {};
        s.Confirm = [](TICDClientConn*, int32_t) {};
        s.Fail = [](TICDClientConn*, int32_t, uint16_t) {};
        s.ConfirmWithData = [](TICDClientConn*, int32_t, std::string_view) {};
        s.AgentState = [](TICDClientConn*, uint16_t, uint16_t) {};
        s.ServiceStatus = [](const std::string&, int32_t) {};
        s.ColleagueAvailable = [](TICDClientConn*, bool) {};
        Notifications.Bind();
        Routing.OpenAccess();
        Routing.Details.CfgDetails->ACDRedirectionMode = crmDeflect;
        Routing.Details.CfgDetails->OperatorRedirectionMode = crmDeflect;
        Routing.Initialize();
        Routing.Clock.Set(TRoutingFixture::At(10, 0, 30));
    }
    ~TAgentListFixture() { Notifications.Unbind(); }

    // The queue's entry in the statistics list the runs walk for its kind.
    void Counted(TBaseQueue* queue, int list)
    {
        auto entry = std::make_unique<TRealtimeDeliveryItem>(rcdICDQueue, 0);
        entry->Reference = queue->QueueRef;
        entry->Queue = queue;
        Main.Thread.RealtimeDetails->DeliveryLists[static_cast<size_t>(list)]->Add(std::move(entry));
    }
    // A logged-on agent at the device whose ACD state the realtime
    // statistics follow.
    TRealtimeHandlingItem* LogOn(TDeviceQueueItem* device)
    {
        device->LogonClient = Client(ctAgent);
        TICDAgentDetails* agent = Agent("AGT" + device->Number(), "Agent " + device->Number());
        device->LogonClient->Agent = agent;
        agent->HandlingItem = Main.Thread.RealtimeDetails->HandlingList->Add(std::make_unique<TRealtimeHandlingItem>());
        return agent->HandlingItem;
    }
    // The device accepts the queue's waiting call, as a client's accept
    // request reaches the routing thread; one pass.
    void Accept(TBaseQueue* queue, TDeviceQueueItem* device, int32_t callIndex)
    {
        auto request = std::make_unique<TCallEventRequest>(callIndex);
        request->RequestKind = crtAcceptCall;
        request->AcceptDevice = device;
        Routing.Env->ProcessCallRequest(queue, std::move(request));
        Routing.Pass();
    }

    TRouterNotifications Notifications;
};

}  // namespace server::testing
