/*
 * Registers three named databases in one list, gives two of them a connection, and opens or closes
 * connections under each one's own lock.
 */
#include "admin/configpath/offline/TICDDatabasesEx.h"

namespace admin {

TICDDatabasesEx::TICDDatabasesEx()
{
    // OnLog is read at each call, so a handler assigned after construction still gets the text.
    list_.OnLog = [this](const std::string& text) {
        if (OnLog) OnLog(text);
    };
    static_ = list_.Databases.AddDatabase(kStaticName);
    dynamic_ = list_.Databases.AddDatabase(kDynamicName);
    list_.Databases.AddDatabase(kContactName);
    staticConnection_ = static_->Connections.AddConnection();
    dynamicConnection_ = dynamic_->Connections.AddConnection();
    for (auto* c : {staticConnection_, dynamicConnection_})
        c->Database.LoginTimeoutSeconds = kLoginTimeoutSeconds;
}

TICDDatabasesEx::~TICDDatabasesEx() { DisconnectDatabases(); }

// A disabled database yields -1 without a connection attempt.
int32_t TICDDatabasesEx::Connect(common::TSQLDatabaseConnectionItem& connection)
{
    std::lock_guard lock(connection);
    if (connection.DatabaseItem().Disabled) return -1;
    return connection.Connect();
}

void TICDDatabasesEx::DisconnectDatabases()
{
    // The locks are taken in turn, never both together.
    for (auto* c : {staticConnection_, dynamicConnection_}) {
        std::lock_guard lock(*c);
        c->Disconnect();
    }
}

}  // namespace admin
