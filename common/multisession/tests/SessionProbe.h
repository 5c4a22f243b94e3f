// A multi-session client on the test thread's message loop with every event
// recorded, and builders of the records a server sends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/TGenericIPClient.h"
#include "common/multisession/TICDQuarnMultiSession.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ServerRecords.h"
#include "common/tests/LoopbackPeer.h"

namespace common::testsupport {

// One raised event with the properties a handler reads.
struct TRaised {
    int32_t Event = 0;
    int32_t EventType = 0;
    int32_t InvokeIdentifier = 0;
    int32_t ReasonCode = 0;
    TICDEventObject Object;
    std::string Summary;  // what the test's summariser made of the object
    bool operator==(const TRaised&) const = default;
};

// The session with the one thing only a subclass may do: send a record of
// its own (the directory service's link sends its keep-alives this way).
class TTestSession : public TICDQuarnMultiSession {
public:
    using TICDQuarnMultiSession::SendRecord;
};

class TSessionProbe {
public:
    TSessionProbe()
    {
        Session.OnICDClientEvent = [this](int32_t event) {
            const TICDSessionProperties& p = Session.Props();
            Raised.push_back({event, p.EventType, p.InvokeIdentifier, p.ReasonCode, Session.EventObject(),
                              Summarise ? Summarise(Session) : std::string()});
            if (Throw) throw std::runtime_error("handler failed");
        };
        Session.OnICDDebugEvent = [this](const std::string& line) { Debug.push_back(line); };
        Session.OnICDErrorEvent = [this](const std::string& line) { Errors.push_back(line); };
    }

    bool PumpUntil(const std::function<bool()>& condition) { return testsupport::PumpUntil(Loop, condition); }
    std::vector<int32_t> Events() const
    {
        std::vector<int32_t> events;
        for (const TRaised& r : Raised) events.push_back(r.Event);
        return events;
    }
    size_t Count(int32_t event) const
    {
        size_t n = 0;
        for (const TRaised& r : Raised) n += r.Event == event ? 1 : 0;
        return n;
    }

    // Connects to the listener; the accepted end becomes `peer`.
    bool ConnectTo(TLoopbackListener& listener, TLoopbackPeer& peer)
    {
        if (Session.ICDConnect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", listener.Port()) != 0) return false;
        const int accepted = listener.AcceptFd();
        if (accepted < 0) return false;
        peer.Adopt(accepted);
        return PumpUntil([&] { return Session.Props().Connected; });
    }

    TMessageLoop Loop;  // before the session: it binds to this loop
    TTestSession Session;
    std::vector<TRaised> Raised;
    std::vector<std::string> Debug;
    std::vector<std::string> Errors;
    std::function<std::string(const TICDQuarnMultiSession&)> Summarise;
    bool Throw = false;
};

// ---- records of the server ----

inline std::string Confirmation(int32_t invoke)
{
    std::string out;
    AppendConfirmation(out, invoke);
    return out;
}

inline std::string Failure(int32_t invoke, uint16_t code)
{
    std::string out;
    AppendFailure(out, invoke, code);
    return out;
}

inline std::string KeepAlive(uint16_t subCode, int32_t invoke)
{
    std::string out;
    AppendKeepAlive(out, subCode, invoke);
    return out;
}

inline std::string ConfigStart(uint32_t invoke)
{
    std::string out;
    AppendConfigStart(out, invoke);
    return out;
}

inline std::string ConfigEnd(uint32_t invoke)
{
    std::string out;
    AppendConfigEnd(out, invoke);
    return out;
}

// A logon (3) or logoff (4) reply.
inline std::string LogonReply(uint16_t type, uint16_t status, const std::string& agent, const std::string& fullName = {},
                              uint32_t indicators = 0, uint32_t invoke = 0)
{
    TAgentLogonRecord r;
    r.Header = {type, rscData, invoke};
    r.Instigator = status;
    r.AgentReference = agent;
    r.FullName = fullName;
    r.Indicators = indicators;
    std::string out;
    AppendAgentLogonRecord(out, r);
    return out;
}

inline std::string PermissionRecord(const std::string& community, const std::string& group, const std::string& agent,
                                    bool add, bool own)
{
    TPermissionInformationRecord r;
    r.CommunityReference = community;
    r.PermissionReference = group;
    r.AgentReference = agent;
    r.Take = add ? 1 : 0;
    r.Link = own ? 1 : 0;
    std::string out;
    AppendPermissionInformationRecord(out, r);
    return out;
}

// One record set of the layout of `type` with text rows.
inline std::string TextSet(uint16_t type, const std::vector<std::vector<std::string>>& rows, uint32_t invoke = 0)
{
    std::string out;
    TRecordSetWriter writer(out, *RecordSetLayout(type), invoke);
    for (const auto& row : rows) {
        TSetRow values(row.begin(), row.end());
        EXPECT_TRUE(writer.AddRow(values));
    }
    writer.Finish(true);
    return out;
}

}  // namespace common::testsupport
