// What the call event tests feed a session as the server writes it: the
// operator's logon and the call event record 17 (call image and data
// packets), and the messages the main window got posted.
#pragma once

#include "common/protocol/AgentRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/TICDAgentCallData.h"
#include "console/link/TICDAgent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace console::testing {

// The operator's own agent reference.
constexpr const char* kOwn = "OP1";

// One server call event (record 17).
struct TServerCall {
    int32_t Status = 1;
    int32_t Id = 100;
    int32_t Category = 1;
    bool Inbound = true;
    int32_t Data = 0;
    int32_t Cause = 0;
    std::string Destination;
    std::string Instigation = kOwn;
    std::string CLI = "01632960001";
    std::vector<common::TDataPacket> Packets;
    int32_t Instance = 1;
    std::string LastQueue;
    std::string Port;
    int32_t QueuedTime = 0;
};

inline std::string CallRecord(const TServerCall& e)
{
    common::TICDAgentCallData call;
    call.CallIdentifier = e.Id;
    call.CallCLI = e.CLI;
    call.CallDDI = "2000";
    call.CallType = e.Inbound;
    call.CallOrigin = false;
    call.CallDestinationUnique = e.Destination;
    call.CallInstigationData = e.Instigation;
    call.CallLastSystemQueue = e.LastQueue;
    call.CallPort = e.Port;
    std::vector<uint8_t> image;
    common::WriteComponentImage(call, image);
    std::string body(image.begin(), image.end());
    for (const auto& packet : e.Packets) common::AppendDataPacket(body, packet);
    common::TCallInformationHead head;
    head.Category = e.Category;
    head.Status = static_cast<uint16_t>(e.Status);
    head.Instance = static_cast<uint16_t>(e.Instance);
    head.DataValue = e.Data;
    head.Cause = e.Cause;
    head.QueuedTime = e.QueuedTime;
    head.Length = static_cast<int32_t>(common::CallInformationHeadSize + body.size() - 8);
    head.PacketCount = static_cast<uint16_t>(e.Packets.size());
    std::string out;
    common::AppendCallInformationHead(out, head);
    return out + body;
}

// The server's logon record of the operator, received by `agent`.
inline void LogOnOwnAgent(TICDAgent& agent)
{
    common::TAgentLogonRecord logon;
    logon.AgentReference = kOwn;
    std::string bytes;
    common::AppendAgentLogonRecord(bytes, logon);
    agent.ClientReceiveEvent(bytes);
}

// The posted messages among the calls a fake window recorded.
inline std::vector<std::string> PostsAmong(const std::vector<std::string>& calls)
{
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.rfind("Post ", 0) == 0) out.push_back(c);
    return out;
}

}  // namespace console::testing
