// TClientConn and TClientConnList: the connected service-port clients. Each
// client keeps its connection, its address, host name and port, and the
// reassembly of its requests (a request may arrive over several reads).
//
// The list owns its clients and has its own lock, held for a whole
// broadcast. Added and removed on the service port's thread; walked by
// broadcasts from any thread. Lock order: the service event thread's lock
// before this one.
#pragma once

#include "Server/Source/service/TServiceEventList.h"
#include "common/protocol/ServicePortReassembler.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TClientConn {
public:
    explicit TClientConn(TServiceConnection* Connection) : Connection(Connection) {}
    TServiceConnection* Connection;
    std::string Address;   // at most 32 characters
    std::string HostName;  // at most 256 characters
    uint16_t Port = 0;
    common::TServicePortReassembler Requests;
};

class TClientConnList {
public:
    // Adds a client that is not listed yet (nullptr ignored).
    void AddClient(std::unique_ptr<TClientConn> Client);
    // Removes and frees the client of a connection.
    void RemoveClient(const TServiceConnection* Connection);
    // The client of a connection, or nullptr. The caller uses it on the
    // port's thread only (where clients are removed).
    TClientConn* FindClient(const TServiceConnection* Connection);
    // Calls `Visit` for each client under the list's lock.
    void ForEach(const std::function<void(TClientConn&)>& Visit);
    size_t Count() const;
    void Clear();

private:
    mutable TRankedMutex<TLockRank::SharedOnly> lock_;  // a send to a connection runs under it
    std::vector<std::unique_ptr<TClientConn>> clients_;
};

}  // namespace server
