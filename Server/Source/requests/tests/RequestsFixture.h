// Test support: the client requests over a real loopback client protocol
// server, with the request dispatcher, a main service thread that is never
// started (its configuration and switches only), and a routing environment
// without its thread, so that a test reads the events the handlers posted.
// The router's client response is answered as the main service thread's does
// it: the answer to a connected, logged-on client, then the use released.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>
#include <utility>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Server/Source/clients/tests/PermissionModel.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "common/protocol/ClientRecords.h"

namespace server::testsupport {

// A record of the type and size with the invoke identifier, zero-filled.
inline std::string RequestRecord(uint16_t type, int32_t invokeId, size_t size)
{
    std::string record(size, '\0');
    common::PutUInt16(record, 0, type);
    common::PutUInt16(record, 2, 0);
    common::PutUInt32(record, 4, static_cast<uint32_t>(invokeId));
    return record;
}

// The 132-byte call request record.
struct TCallRequestFields {
    TCallRequestFields(std::string queue = {}, int32_t callIndex = 0, int32_t value = 0, std::string text = {},
                       std::string target = {}, std::string agent = {}, std::string resourceGroup = {})
        : Queue(std::move(queue)), CallIndex(callIndex), Value(value), Text(std::move(text)),
          Target(std::move(target)), Agent(std::move(agent)), ResourceGroup(std::move(resourceGroup))
    {
    }
    std::string Queue;
    int32_t CallIndex = 0;
    int32_t Value = 0;
    std::string Text;
    std::string Target;
    std::string Agent;
    std::string ResourceGroup;
};
inline std::string CallRequest(uint16_t type, int32_t invokeId, const TCallRequestFields& f)
{
    std::string r = RequestRecord(type, invokeId, 132);
    common::PutFixedText(r, 8, 10, f.Queue);
    common::PutUInt32(r, 20, static_cast<uint32_t>(f.CallIndex));
    common::PutUInt32(r, 24, static_cast<uint32_t>(f.Value));
    common::PutFixedText(r, 28, 41, f.Text);
    common::PutFixedText(r, 69, 41, f.Target);
    common::PutFixedText(r, 110, 10, f.Agent);
    common::PutFixedText(r, 120, 10, f.ResourceGroup);
    return r;
}

// Record 223.
struct TCallControlFields {
    TCallControlFields(std::string device = {}, int32_t kind = 0, int32_t crd = 0, int32_t activeCall = 0,
                       int32_t heldCall = 0, bool hasDigits = false, int32_t digitCount = 0, std::string digits = {})
        : Device(std::move(device)), Kind(kind), CRD(crd), ActiveCall(activeCall), HeldCall(heldCall),
          HasDigits(hasDigits), DigitCount(digitCount), Digits(std::move(digits))
    {
    }
    std::string Device;
    int32_t Kind = 0;
    int32_t CRD = 0;
    int32_t ActiveCall = 0;
    int32_t HeldCall = 0;
    bool HasDigits = false;
    int32_t DigitCount = 0;
    std::string Digits;  // written raw into the 44-byte field
};
inline std::string CallControl(int32_t invokeId, const TCallControlFields& f)
{
    std::string r = RequestRecord(223, invokeId, 120);
    common::PutFixedText(r, 8, 44, f.Device);
    common::PutUInt32(r, 52, static_cast<uint32_t>(f.Kind));
    common::PutUInt32(r, 56, static_cast<uint32_t>(f.CRD));
    common::PutUInt32(r, 60, static_cast<uint32_t>(f.ActiveCall));
    common::PutUInt32(r, 64, static_cast<uint32_t>(f.HeldCall));
    r[68] = f.HasDigits ? 1 : 0;
    common::PutUInt32(r, 72, static_cast<uint32_t>(f.DigitCount));
    r.replace(76, std::min<size_t>(f.Digits.size(), 44), f.Digits.substr(0, 44));
    return r;
}

// The 20-byte agent state records (12, 13, 15, 16) and record 6.
inline std::string AgentStateRequest(uint16_t type, int32_t invokeId, const std::string& field)
{
    std::string r = RequestRecord(type, invokeId, 20);
    common::PutFixedText(r, 8, 10, field);
    return r;
}
inline std::string QueueStatusRequest(int32_t invokeId, const std::string& queue, uint8_t status)
{
    std::string r = AgentStateRequest(6, invokeId, queue);
    r[18] = static_cast<char>(status);
    return r;
}

// The answer records of the messages received.
inline std::vector<common::TAnswerRecord> Answers(const std::optional<std::deque<std::string>>& messages)
{
    std::vector<common::TAnswerRecord> out;
    if (!messages) return out;
    for (const std::string& message : *messages) {
        std::string_view rest = message;
        while (!rest.empty()) {
            common::TAnswerRecord answer;
            size_t consumed = 0;
            if (common::DecodeAnswerRecord(rest, answer, consumed)) {
                out.push_back(answer);
            } else {
                common::TRecordHeader header;
                if (!common::DecodeRecordHeader(rest, header)) break;
                answer.Header = header;  // another record: its header only
                out.push_back(answer);
                consumed = rest.size();  // the rest belongs to that record
            }
            rest.remove_prefix(consumed);
        }
    }
    return out;
}

// The request dispatcher over the fixture's server with the requests'
// rows filled; defined in its own file (see DispatcherBinding.cpp).
std::shared_ptr<void> BindDispatcher(TServerFixture& server, TClientRequests& requests);

class TRequestsFixture {
public:
    TRequestsFixture()
        : Thread(nullptr, true, {}, {}, true),
          Requests(Thread, Server.Server, *Routing.Env)
    {
        // The requesters' group may read agents 3 and 4, not agent 2.
        TCommunityDetail* limited = Permissions.Config.CommunityDetailList->FindCommunity("CDU000002");
        Permissions.AddItem(limited, "CIT000009", "USR", "AGT000003", 'Y', 'N');
        Permissions.AddItem(limited, "CIT000010", "USR", "AGT000004", 'Y', 'N');
        Config().CommunityDetailList.swap(Permissions.Config.CommunityDetailList);
        Config().CommunityElementList.swap(Permissions.Config.CommunityElementList);
        Config().CommunityItemList.swap(Permissions.Config.CommunityItemList);
        Config().PermissionGroupList.swap(Permissions.Config.PermissionGroupList);
        Config().PermissionGroupItemList.swap(Permissions.Config.PermissionGroupItemList);
        Config().PermissionGroupInstanceList.swap(Permissions.Config.PermissionGroupInstanceList);
        Server.Server.Configuration = &Config();
        Requests.OnTrace = [this](const std::string& text) {
            std::scoped_lock guard(lock_);
            Traces.push_back(text);
        };
        Requests.OnRunError = [this](const std::string& code, const std::string&, const std::string&,
                                     const std::string&) {
            std::scoped_lock guard(lock_);
            RunErrors.push_back(code);
        };
        Dispatcher = BindDispatcher(Server, Requests);
        // Connections belong to the server's client connection list, as
        // they do in the server.
        Server.Server.OnConnectEvent = [this](TICDServer& server, common::TConnectionNode* node,
                                              TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->IPAddress = server.CandidateAddress();
            connection->Port = server.CandidatePort();
            connection->Connected = true;
            out = Thread.RealtimeDetails->ClientConnections->Add(std::move(connection));
            std::scoped_lock guard(lock_);
            connections_.push_back(out);
        };
        // The main service thread's client response.
        Routing.Env->OnClientResponseEvent = [this](TICDClientConn* c, int32_t code, int32_t invoke,
                                                    const std::string*, common::TDateTime) {
            if (c->Connected && c->LoginState != clfLoggedOut) {
                if (code == 0)
                    Server.Server.ConfirmRequest(c, invoke);
                else
                    Server.Server.FailRequest(c, invoke, static_cast<uint16_t>(code));
            }
            c->Release();
        };
        EXPECT_TRUE(Server.Start());
    }
    ~TRequestsFixture()
    {
        Server.Server.StopListening();
        Routing.Env->OfflineEvents().Clear();
    }

    TICDStaticDetails& Config() { return *Thread.StaticDetails; }

    // A configured agent in the permission group.
    TICDAgentDetails* Agent(const std::string& reference, const std::string& group = "PGU000002",
                            const std::string& loginName = {}, const std::string& loginType = "AGT")
    {
        auto agent = std::make_unique<TICDAgentDetails>();
        agent->Agent_Unique_Ref = reference;
        agent->Login_Name = loginName;
        agent->Login_Type = loginType;
        agent->Full_Name = "Agent " + reference;
        agent->Permission_Unique = group;
        TICDAgentDetails* raw = agent.get();
        Config().AgentList->AddAgent(std::move(agent));
        return raw;
    }

    // A connected client logged on as the agent at the device (client type
    // 0 unless given); nullptr device: none.
    TICDClientConn* LogOn(::server::testing::TTestClient& client, TICDAgentDetails* agent, TDeviceQueueItem* device,
                          uint16_t clientType = 0)
    {
        TICDClientConn* c = Connect(client);
        if (c == nullptr) return nullptr;
        TServerFixture::SetState(c, clfLoggedIn, 0, clientType);
        c->Agent = agent;
        if (agent != nullptr) agent->Connection = c;
        c->DeviceItem = device;
        if (device != nullptr) {
            c->Extension = device->Number();
            device->LogonClient = c;
            device->MonitorInd = true;
        }
        return c;
    }

    // Connects the client; its connection once made, else nullptr.
    TICDClientConn* Connect(::server::testing::TTestClient& client)
    {
        size_t index = 0;
        {
            std::scoped_lock guard(lock_);
            index = connections_.size();
        }
        if (!client.Connect(Server.Port())) return nullptr;
        TICDClientConn* c = nullptr;
        const bool made = WaitFor([&] {
            Server.Server.MakeIdleClients();  // the client has sent nothing yet
            std::scoped_lock guard(lock_);
            if (connections_.size() > index) c = connections_[index];
            return c != nullptr;
        });
        // What is sent before the server has linked the node is dropped.
        return made && WaitLinked(Server.Server, c) ? c : nullptr;
    }

    // A configured queue with its router queue in the connection's
    // monitored queues (status 1).
    TICDClientQueueItem* Monitor(TICDClientConn* c, const std::string& reference, TBaseQueue* routerQueue)
    {
        TICDQueueDetails* details = Config().QueueList->FindQueue(reference);
        if (details == nullptr) {
            auto queue = std::make_unique<TICDQueueDetails>();
            queue->Queue_Unique_Ref = reference;
            details = queue.get();
            Config().QueueList->AddQueue(std::move(queue));
        }
        details->RoutingQueue = routerQueue;
        auto entry = std::make_unique<TICDClientQueueItem>(1, c);
        entry->Queue = details;
        TICDClientQueueItem* raw = entry.get();
        c->MonitoredQueues.AddOrReplaceObject(reference, std::move(entry));
        return raw;
    }

    // A community item of the requesters' community (CDU000002).
    void AddCommunityItem(const std::string& reference, const std::string& type, const std::string& instance,
                          char read)
    {
        TCommunityDetail* community = Config().CommunityDetailList->FindCommunity("CDU000002");
        auto item = std::make_unique<TCommunityItem>();
        item->Community_Item_Unique = reference;
        item->Community_Unique = "CDU000002";
        item->Element_Type = type;
        item->Instance_Unique = instance;
        item->Permission_Read = read;
        community->Items.AddCommunityItem(item.get());
        Config().CommunityItemList->AddCommunityItem(std::move(item));
    }

    void AddReason(const std::string& reference)
    {
        auto code = std::make_unique<TICDReasonCodeDetails>();
        code->Reason_Unique_ref = reference;
        code->Reason_Type = "ANR";
        Config().ReasonCodeList->AddReasonCode(std::move(code));
    }

    // Sends the record and returns the answers received before the echo.
    std::vector<common::TAnswerRecord> Exchange(::server::testing::TTestClient& client, const std::string& record)
    {
        EXPECT_TRUE(client.Send(record));
        return Answers(client.Drain());
    }

    // Every event posted since the last call, in order.
    std::vector<std::unique_ptr<TTimerEventQueueItem>> Posted()
    {
        std::vector<std::unique_ptr<TTimerEventQueueItem>> out;
        while (auto event = Routing.Env->OfflineEvents().Pop()) out.push_back(std::move(event));
        return out;
    }

    std::vector<std::string> CopyRunErrors()
    {
        std::scoped_lock guard(lock_);
        return RunErrors;
    }

    std::vector<std::string> CopyTraces()
    {
        std::scoped_lock guard(lock_);
        return Traces;
    }

    ::server::testing::TRoutingFixture Routing;
    TPermissionModel Permissions;
    TICDMainServiceThread Thread;
    TServerFixture Server;
    TClientRequests Requests;
    std::shared_ptr<void> Dispatcher;
    std::vector<std::string> Traces;
    std::vector<std::string> RunErrors;

private:
    std::mutex lock_;
    std::vector<TICDClientConn*> connections_;
};

}  // namespace server::testsupport
