// The router's notifications run on the routing thread and read a client's
// logon state, which the client server's threads change under the
// connection's lock (logon, logout): they read it under that lock too. The
// connection's lock ranks after the routing, realtime and agent list locks
// (TRankedMutex.h): none of those is taken while it is held.
#pragma once

#include "Server/Source/model/TICDClientConn.h"

namespace server {

inline TICDClientLoginState LoginStateOf(TICDClientConn* client)
{
    client->Lock();
    const TICDClientLoginState state = client->LoginState;
    client->Unlock();
    return state;
}

}  // namespace server
