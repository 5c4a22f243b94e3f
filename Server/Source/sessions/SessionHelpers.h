// Small helpers shared by the session routines' files.
#pragma once

#include <string>

#include "Server/Source/model/TICDClientConn.h"
#include "common/model/ClientTypes.h"

namespace server::sessions {

// The connected flag, read under the connection's lock.
inline bool IsConnected(TICDClientConn* connection)
{
    connection->Lock();
    const bool connected = connection->Connected;
    connection->Unlock();
    return connected;
}

// The value is a snapshot: the connection's lock is released before the caller acts on it. A
// decision that must still hold afterwards needs a wider lock around it, as ClientDisconnectEvent
// has with the logon/logout lock.
inline TICDClientLoginState LoginStateOf(TICDClientConn* connection)
{
    connection->Lock();
    const TICDClientLoginState state = connection->LoginState;
    connection->Unlock();
    return state;
}

inline void SetLoginState(TICDClientConn* connection, TICDClientLoginState state)
{
    connection->Lock();
    connection->LoginState = state;
    connection->Unlock();
}

using common::IsAgentOrOperator;

// Empty when no agent is attached, so AgentRow can use it for a session without one.
inline std::string AgentRef(TICDClientConn* connection)
{
    return connection->Agent != nullptr ? connection->Agent->Agent_Unique_Ref.str() : std::string();
}

// "IPA:" address and "IPP:" port fields.
inline std::string IPA(TICDClientConn* c) { return "IPA:" + c->IPAddress.str(); }
inline std::string IPP(TICDClientConn* c) { return "IPP:" + std::to_string(c->Port); }
inline std::string IPPort(TICDClientConn* c) { return c->IPAddress.str() + ":" + std::to_string(c->Port); }

}  // namespace server::sessions
