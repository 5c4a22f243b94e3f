// TICDSystemStartup: the contact integration. The configuration's
// environment properties say where a caller's number is looked up: the
// configuration's own contacts (the default), their summary, or an outside
// person database, whose connection the same properties describe.
#include <exception>
#include <mutex>
#include <string>

#include "Server/Source/broadcasts/TDeviceBroadcasts.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/EnvironmentPropertyLookup.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "common/protocol/Security.h"

namespace server {
namespace {

// Reads where a caller's number is looked up and stores that choice in the configuration; for the
// person database it also fills in the connection settings and connects. ContactIntegration runs
// the step and fetches each setting through GetSystemDBProperty, which answers with the given
// fallback when the lookup throws or there is no property list. The choice is written before any
// connection is tried. Standard exceptions are logged and traced here and do not reach the caller.
constexpr const char* kContactSection = "CONTACTDB";

const char* ContactTypeName(TContactDatabaseType type)
{
    switch (type) {
    case cdbtSummary: return "cdbtSummary";
    case cdbtPerson: return "cdbtPerson";
    default: return "cdbtNative";
    }
}

}  // namespace

std::string TICDSystemStartup::GetSystemDBProperty(TICDMainServiceThread& thread, const std::string& section,
                                                   const std::string& name, const std::string& fallback)
{
    // Starting from the fallback gives every failure path a value to return: when the lookup below
    // throws, its assignment does not happen and the fallback stands.
    std::string value = fallback;
    try {
        if (thread.StaticDetails && thread.StaticDetails->EnvironmentPropertyList)
            value = EnvironmentPropertyData(*thread.StaticDetails, section, name, fallback);
    } catch (const std::exception& e) {
        const std::string step = "DC=" + std::to_string(thread.DebugStep.load());
        WriteRunErrorLog("1108", "GSDB", e.what(), step);
        thread.TraceMain("PMS>GetSystemDBProperty, Exception, " + std::string(e.what()) + ", " + step);
    }
    return value;
}

void TICDSystemStartup::ContactIntegration(TICDMainServiceThread& thread)
{
    thread.DebugStep = 106250;
    // Dereferenced outside the try block, so StaticDetails and CfgDetails must both exist before
    // this step runs.
    TICDCfgDetails& cfg = *thread.StaticDetails->CfgDetails;
    try {
        thread.DebugStep = 10000;
        const std::string source = GetSystemDBProperty(thread, kContactSection, "CONTACT_DB_SOURCE_TYPE", "NATIVE");
        // The comparison is exact and case-sensitive: "PERSON" gives cdbtPerson, while "person" or
        // an unknown word ends as cdbtNative.
        const TContactDatabaseType type = source == "SUMMARY"  ? cdbtSummary
                                          : source == "PERSON" ? cdbtPerson
                                                               : cdbtNative;
        {
            // The caller look-up reads the choice on the routing thread.
            std::unique_lock<TRoutingMutex> guard;
            // Without a routing thread the guard stays empty and the write goes ahead unlocked.
            // The block closes right after the write, so the routing lock is not held during the
            // property reads and the connection attempt below.
            if (router_ && router_->RouteThread())
                guard = std::unique_lock<TRoutingMutex>(router_->RouteThread()->RoutingLock());
            cfg.ContactDBType = type;
        }
        thread.TraceFields({"InitializeICDSystem.ContactIntegration", std::string("Type:") + ContactTypeName(type)});
        // Only the person database has a connection to set up; for the other two types the stored
        // choice is all that is needed.
        if (type != cdbtPerson || !thread.Databases) return;

        thread.DebugStep = 11000;
        TICDDatabases& databases = *thread.Databases;
        common::TSQLDatabaseItem& item = *databases.ContactDatabase;
        item.Disabled = false;
        item.DriverName = GetSystemDBProperty(thread, kContactSection, "DRIVER_NAME", "SQL Server");
        item.ServerName = GetSystemDBProperty(thread, kContactSection, "SERVER_NAME", "LOCALHOST");
        item.DatabaseName = GetSystemDBProperty(thread, kContactSection, "DATABASE_NAME", "PersonDB");
        item.UserName = GetSystemDBProperty(thread, kContactSection, "USER_NAME", "sa");
        // Stored scrambled like every database password; never traced.
        item.Password = common::DecodeText(GetSystemDBProperty(thread, kContactSection, "USER_PASSWORD", ""),
                                           common::kPasswordScrambleKey);
        item.DataSourceName = GetSystemDBProperty(thread, kContactSection, "DATA_SOURCE_NAME", "Quarn Contact DB");

        thread.DebugStep = 12000;
        // Connects with the item filled in above, so every field has to be set before this call.
        const int32_t code = databases.ConnectContactDatabase();
        // Zero means connected. A failure is reported with its reason but not thrown, and
        // ContactDBType keeps the value cdbtPerson.
        if (code != 0) {
            std::string reason;
            DatabaseErrorText(thread, "ERR0024", "Contact database connection failure.", reason, code);
            thread.TraceFields(
                {"InitializeICDSystem.ConnectContactDatabase", "Contact Database Connect", "Failure", reason});
        } else {
            thread.TraceFields({"InitializeICDSystem.ConnectContactDatabase", "Contact Database Connect", "Success"});
        }
    } catch (const std::exception& e) {
        // The step number tells how far the work got: 10000 is choosing the type, 11000 filling in
        // the settings, 12000 connecting.
        const std::string step = "DC=" + std::to_string(thread.DebugStep.load());
        WriteRunErrorLog("1099", "8", e.what(), step);
        thread.TraceFields({"InitializeContactIntegration", "Exception", e.what(), step});
    }
}

}  // namespace server
