// TGatewayTransactionObject: the store of gateway web call transactions: the
// transaction list, the list of outcomes sent and not yet acknowledged, the
// gateway connection currently logged on, and the transaction file
// "GWYTRANS.DB" that carries the completed transactions over a stop and
// start (in the "Updates" folder of the program folder).
//
// The main service thread owns one. Every use of the two lists and of the
// gateway connection by other parts of the server happens between Lock and
// Unlock (read thread: data phases, logon, logout, acknowledgement; routing
// thread: the router's outcome). Load and save run while no client is
// served. Fires no events.
#pragma once

#include <mutex>
#include <string>

#include "Server/Source/clients/TGatewayTransactionList.h"
#include "Server/Source/clients/TInvokeList.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TICDClientConn;

class TGatewayTransactionObject {
public:
    static constexpr const char* FileName = "GWYTRANS.DB";

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // Reads the transaction file of the folder into the transaction list as
    // completed transactions, then deletes the file. Nothing is reported.
    void LoadFromFile(const std::string& folder);
    // Writes every completed transaction to the transaction file of the
    // folder: first to a temporary file beside it, which then replaces it, so
    // that a crash while saving leaves no half-written file. Open
    // transactions are not saved. Nothing is reported.
    void SaveToFile(const std::string& folder);
    // Forgets every sending of an outcome (the gateway logged out). The
    // caller holds Lock, as for every use of the lists.
    void ResetInvokes();

    TGatewayTransactionList Transactions;
    TInvokeList Invokes;
    TICDClientConn* GatewayConnection = nullptr;  // not owned

private:
    TRankedMutex<TLockRank::GatewayStore> lock_;
};

}  // namespace server
