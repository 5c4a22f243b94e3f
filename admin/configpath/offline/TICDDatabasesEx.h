// TICDDatabasesEx: the administration library's owner of the system's SQL
// databases, a small list over common::TKTSQLDatabase with the three named
// items the server knows ("Static Configuration", "Dynamic Configuration",
// "Contact Database"), each with one connection. The offline database client
// keeps one for itself and makes one more for each connection test.
//
// An item is closed (Disabled) until its owner marks it open; connecting a
// closed item answers -1 without touching a driver. Connects wait at most
// kLoginTimeoutSeconds for the server, so that a start-up with an
// unreachable database server stays inside the controller's budget.
//
// Threads: the items are filled before use; each connection is used under
// its own lock (TSQLDatabaseConnectionItem::Lock).
#pragma once

#include "common/sql/TKTSQLDatabase.h"

#include <functional>
#include <string>

namespace admin {

class TICDDatabasesEx {
public:
    static constexpr const char* kStaticName = "Static Configuration";
    static constexpr const char* kDynamicName = "Dynamic Configuration";
    static constexpr const char* kContactName = "Contact Database";
    static constexpr uint32_t kLoginTimeoutSeconds = 10;

    TICDDatabasesEx();
    ~TICDDatabasesEx();
    TICDDatabasesEx(const TICDDatabasesEx&) = delete;
    TICDDatabasesEx& operator=(const TICDDatabasesEx&) = delete;

    // Receives the database list's log lines (statements, SQL errors); the
    // connect errors never carry the password (ConnectErrorText masks it).
    std::function<void(const std::string& text)> OnLog;

    common::TSQLDatabaseItem& StaticDatabase() const { return *static_; }
    common::TSQLDatabaseItem& DynamicDatabase() const { return *dynamic_; }
    common::TSQLDatabaseConnectionItem& StaticConnection() const { return *staticConnection_; }
    common::TSQLDatabaseConnectionItem& DynamicConnection() const { return *dynamicConnection_; }

    // 0 when connected, -1 for a closed item, else the connect's error code.
    int32_t ConnectStaticDatabase() { return Connect(*staticConnection_); }
    int32_t ConnectDynamicDatabase() { return Connect(*dynamicConnection_); }
    // Closes both connections (nothing is written on the way out).
    void DisconnectDatabases();

private:
    int32_t Connect(common::TSQLDatabaseConnectionItem& connection);

    common::TKTSQLDatabase list_;
    common::TSQLDatabaseItem* static_ = nullptr;
    common::TSQLDatabaseItem* dynamic_ = nullptr;
    common::TSQLDatabaseConnectionItem* staticConnection_ = nullptr;
    common::TSQLDatabaseConnectionItem* dynamicConnection_ = nullptr;
};

}  // namespace admin
