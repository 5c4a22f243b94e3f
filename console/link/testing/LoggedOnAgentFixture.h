// The model's test context with the console's link to the server: an agent
// connected to a fake server on loopback and logged on there as operator OP1
// at extension 2001. The fixture's message loop stands in for the main loop.
#pragma once

#include "console/link/TICDAgent.h"
#include "console/link/testing/TFakeServer.h"
#include "console/model/TICDQueue.h"
#include "console/model/testing/ModelFixture.h"

#include "common/TGenericIPClient.h"
#include "common/protocol/AgentRecords.h"

#include <chrono>
#include <memory>
#include <string>

namespace console::testing {

class LoggedOnAgentFixture : public ModelFixture {
protected:
    // The agent is made here; a test binds its events, and whatever works
    // through it, before it connects.
    void SetUp() override
    {
        ModelFixture::SetUp();
        agent = std::make_unique<TICDAgent>();
    }
    void TearDown() override
    {
        agent.reset();
        ctx_.CallMatchingList.ClearAll();
        ModelFixture::TearDown();
    }

    // Connects the agent to the fake server, then hands it the server's
    // logon record.
    void ConnectAndLogOn()
    {
        ASSERT_EQ(agent->ICDConnect(common::TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 0);
        ASSERT_TRUE(PumpUntil([this] { return agent->Properties().Connected; }));
        common::TAgentLogonRecord logon;
        logon.AgentReference = "OP1";
        logon.DeviceNumber = "2001";
        std::string bytes;
        common::AppendAgentLogonRecord(bytes, logon);
        agent->ClientReceiveEvent(bytes);
        ASSERT_TRUE(agent->Properties().LoggedIn);
    }

    // The service queue "SQ" of the calls the operator makes.
    void AddServiceQueue()
    {
        ctx_.ServiceQueues = std::make_unique<TServiceQueueList>();
        auto* service = new TICDQueue;
        service->Reference = "SQ";
        ctx_.ServiceQueues->AddObject("SQ", service);
    }

    // Runs the main loop until `done` or a minute; whether it came.
    template <class F>
    bool PumpUntil(F done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < end) loop_.ProcessPending(10);
        return done();
    }

    TFakeServer server;
    std::unique_ptr<TICDAgent> agent;
};

}  // namespace console::testing
