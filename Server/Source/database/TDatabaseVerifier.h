// TDatabaseVerifier: the configuration verification at start, and the
// helpers its steps share (TDatabaseVerifier.cpp: the driver, the default
// community, PBX directory source, administrator and service queue;
// TDatabaseVerifierQueues.cpp: the console queues' night service and
// overflow records and the queue devices). Owned by TICDDatabases, whose
// connections, key allocation and in-memory configuration it uses.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "Server/Source/model/CommonModel.h"

namespace server {

class TICDDatabases;
class TICDDatabaseUpdateList;
class TICDStaticDetails;

// The administrator login's password on a fresh configuration, and the
// registry value under the server's settings that replaces it.
inline constexpr const char* kDefaultAdminPassword = "ADMIN";
inline constexpr const char* kAdminPasswordSetting = "Administrator Default Password";

class TDatabaseVerifier {
public:
    explicit TDatabaseVerifier(TICDDatabases& databases) : Databases(databases) {}
    TDatabaseVerifier(const TDatabaseVerifier&) = delete;
    TDatabaseVerifier& operator=(const TDatabaseVerifier&) = delete;

    // Run once by the start-up on the main service thread, after the
    // configuration is loaded into the databases object's StaticDetails and
    // before anything reads it: creates the default records a working
    // configuration needs and brings the console queues' night-service and
    // overflow records and the queue devices in line with their settings.
    // Each group of records is one list: committed to the configuration
    // database, then to the logging database, and only when both committed
    // applied to StaticDetails. Writes nothing on a complete configuration.
    // Never raises.
    void VerifyConfigurationDB();
    void CreateDefCom_PG();
    // The key of the first "PG: Super User" group with super-user rights in
    // key order, else empty.
    void FindSuperUserGroup(std::string& permissionUnique);
    void CreateExternalSourceDefaults();
    void CreateAdminUser();
    void CreateDefaultServiceQueueandSkills();
    void VerifyNightServiceConfig();
    void VerifyQueueOverflowConfig();
    void VerifyPREQDevices();
    // The administrator's password before scrambling: the setting
    // "Administrator Default Password" (default kDefaultAdminPassword), set
    // by the start-up from the registry.
    std::string AdminDefaultPassword = kDefaultAdminPassword;
    // True when the administrator login in StaticDetails still holds
    // AdminDefaultPassword (scrambled); the start-up warns about it.
    bool AdminHasDefaultPassword() const;

private:
    TICDDatabases& Databases;
};

namespace verify {

// Both the configuration and the logging connection exist and are up.
bool BothConnected(const TICDDatabases& db);
struct TWriteResult {
    bool StatementsRan = false;  // every statement ran on the configuration database
    bool Static = false;         // the configuration database committed
    bool Dynamic = false;        // the logging database committed
    bool Both() const { return Static && Dynamic; }
};
// Runs the list in one transaction on the configuration database and, while
// that is still open, in one transaction on the logging database; the
// configuration transaction commits only when the logging one did. Nothing
// is written for an empty list. Holds both connections' locks throughout,
// the logging connection's first.
TWriteResult WriteBoth(TICDDatabases& db, TICDDatabaseUpdateList& list);
// The exception line: the routine, "E:" and the message, "DC:" and the step.
void LogException(const TICDDatabases& db, const char* routine, const std::string& message, int step);
std::string ExceptionMessage(std::exception_ptr e);
// A queue's overflow row key: its key padded to 9 with blanks, then the type.
std::string QueueCodeIndex(std::string_view queueRef, std::string_view overflowType);

}  // namespace verify
}  // namespace server
