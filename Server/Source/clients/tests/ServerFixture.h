// Test support: a TICDServer listening on 127.0.0.1 whose connect event
// makes a client object per connection (kept by the fixture for the whole
// test), with every request, call-control, keep-alive and error event
// recorded.
#pragma once

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/testing/TTestClient.h"
#include "Server/Source/model/TICDClientConn.h"
#include "common/protocol/ClientRecords.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace server::testsupport {

struct TRaised {
    uint16_t Request = 0;
    TICDClientConn* Connection = nullptr;
    std::string Record;  // what the event was handed
    int32_t InvokeId = 0;
    bool QueueItem = false;
    bool MakeCall = false;
    bool AddCallData = false;
};

struct TErrorRecord {
    std::string Code, Information, Description, SubCode;
};

// Waits until the server has linked the client object to its connection: the
// server links it only once the connect event has returned, and drops what is
// sent to it before. False when it never was (the deadline only bounds a hang).
inline bool WaitLinked(TICDServer& server, TICDClientConn* connection,
                       std::chrono::milliseconds wait = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        std::string status;
        server.ConnectionStatusText(connection, status);
        if (status != "No Comms Parent") return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class TServerFixture {
public:
    TServerFixture()
    {
        Server.Listener().SetListenAddress("127.0.0.1");
        Server.OnConnectEvent = [this](TICDServer& server, common::TConnectionNode* node, TICDClientConn*& out) {
            auto connection = std::make_unique<TICDClientConn>(node);
            connection->IPAddress = server.CandidateAddress();
            connection->Port = server.CandidatePort();
            connection->Connected = true;
            out = connection.get();
            std::scoped_lock guard(Lock);
            Connections.push_back(std::move(connection));
        };
        Server.OnDisconnectEvent = [this](TICDServer&, TICDClientConn* connection) {
            std::scoped_lock guard(Lock);
            Disconnected.push_back(connection);
        };
        Server.OnRequestEvent = [this](uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                       int32_t invokeId) {
            {
                std::scoped_lock guard(Lock);
                Raised.push_back({request, connection, std::string(data.Record), invokeId, data.QueueItem != nullptr,
                                  data.MakeCall != nullptr, data.AddCallData != nullptr});
            }
            if (OnRequest) OnRequest(request, connection, data, invokeId);
        };
        Server.OnCallControlEvent = [this](TICDClientConn* connection, int32_t invokeId, std::string_view record) {
            std::scoped_lock guard(Lock);
            Raised.push_back({223, connection, std::string(record), invokeId});
        };
        Server.OnKeepAliveEvent = [this](TICDClientConn* connection, int32_t invokeId, std::string_view record) {
            std::scoped_lock guard(Lock);
            Raised.push_back({256, connection, std::string(record), invokeId});
        };
        Server.SetOnError([this](TICDServer&, const std::string& code, const std::string& information,
                                 const std::string& description, const std::string& subCode) {
            std::scoped_lock guard(Lock);
            Errors.push_back({code, information, description, subCode});
        });
    }
    ~TServerFixture() { Server.StopListening(); }

    bool Start() { return started_ = Server.Listen(0); }

    // Listens (once), connects the client and returns its client object in
    // the given login state; nullptr when any step failed.
    TICDClientConn* StartWithClient(testing::TTestClient& client, TICDClientLoginState state = clfLoggedOut)
    {
        if (!started_ && !Start()) return nullptr;
        size_t index = 0;
        {
            std::scoped_lock guard(Lock);
            index = Connections.size();
        }
        if (!client.Connect(Port())) return nullptr;
        TICDClientConn* connection = ConnectionAt(index);
        if (connection == nullptr || !WaitLinked(Server, connection)) return nullptr;
        SetState(connection, state);
        return connection;
    }
    uint16_t Port() { return Server.Listener().HostPort(); }

    // The client object of the index-th connection, once made (the deadline
    // only bounds a hang). A connection that has sent nothing gets its object
    // when asked for, as a report asks.
    TICDClientConn* ConnectionAt(size_t index)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            Server.MakeIdleClients();
            {
                std::scoped_lock guard(Lock);
                if (Connections.size() > index) return Connections[index].get();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return nullptr;
    }

    std::vector<TRaised> TakeRaised()
    {
        std::scoped_lock guard(Lock);
        std::vector<TRaised> out;
        out.swap(Raised);
        return out;
    }
    std::vector<TErrorRecord> CopyErrors()
    {
        std::scoped_lock guard(Lock);
        return Errors;
    }

    static void SetState(TICDClientConn* connection, TICDClientLoginState state, uint8_t pending = 0,
                         uint16_t clientType = 0)
    {
        connection->Lock();
        connection->LoginState = state;
        connection->PendingRequestKind = pending;
        connection->ClientType = clientType;
        connection->Unlock();
    }
    static uint8_t Pending(TICDClientConn* connection)
    {
        connection->Lock();
        const uint8_t kind = connection->PendingRequestKind;
        connection->Unlock();
        return kind;
    }

    TICDServer Server;
    std::function<void(uint16_t, TICDClientConn*, const TRequestData&, int32_t)> OnRequest;
    std::mutex Lock;
    std::vector<std::unique_ptr<TICDClientConn>> Connections;
    std::vector<TICDClientConn*> Disconnected;
    std::vector<TRaised> Raised;
    std::vector<TErrorRecord> Errors;

private:
    bool started_ = false;
};

// The one answer record among the messages, or nothing.
inline std::optional<common::TAnswerRecord> OnlyAnswer(const std::optional<std::deque<std::string>>& messages)
{
    common::TAnswerRecord answer;
    size_t consumed = 0;
    if (!messages || messages->size() != 1 || !common::DecodeAnswerRecord(messages->front(), answer, consumed))
        return std::nullopt;
    return answer;
}

// Waits until the condition holds; false after the wait (which only bounds a
// hang: a loaded machine under a sanitizer is slow).
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds wait = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + wait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The client objects a fixture's own connect event made, in the order of
// the connections, and the connect of a test client that waits for its
// object and for the server's link of it (what is sent before is dropped).
class TMadeConnections {
public:
    // Adds what the connect event made (on the server's thread).
    void Add(TICDClientConn* connection)
    {
        std::scoped_lock guard(lock_);
        made_.push_back(connection);
    }
    // Connects the client; the object made for its connection once the
    // server has linked it, nullptr when any of them did not come.
    TICDClientConn* Connect(testing::TTestClient& client, TServerFixture& fixture)
    {
        size_t index = 0;
        {
            std::scoped_lock guard(lock_);
            index = made_.size();
        }
        if (!client.Connect(fixture.Port())) return nullptr;
        TICDClientConn* c = nullptr;
        const bool made = WaitFor([&] {
            fixture.Server.MakeIdleClients();
            std::scoped_lock guard(lock_);
            if (made_.size() > index) c = made_[index];
            return c != nullptr;
        });
        if (!made || !WaitLinked(fixture.Server, c)) return nullptr;
        return c;
    }

private:
    std::mutex lock_;
    std::vector<TICDClientConn*> made_;
};

// A record of `size` bytes with its header, zero-filled.
inline std::string Record(uint16_t type, uint16_t subCode, int32_t invokeId, size_t size)
{
    std::string out;
    common::AppendRecordHeader(out, {type, subCode, static_cast<uint32_t>(invokeId)});
    out.resize(size, '\0');
    return out;
}

}  // namespace server::testsupport
