// The start-up's resources step: the default resource group and the default
// resource access group exist, in memory and in both databases.
#include <memory>

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"

namespace server {
namespace {

// Each fixed key serves as the lookup key, the key of the new object in memory, the inserted row
// and the value written to the defaults row. All four must agree, or the list and the databases
// would name different groups.
constexpr const char* kDefaultResourceGroup = "RES000000";
constexpr const char* kDefaultAccessGroup = "RAG000000";

// Runs the statements on the configuration database, then journals them for
// the logging database (one step: a lost copy is repaired).
void Store(TICDMainServiceThread& thread, TICDDatabaseUpdateList& list, const char* kind, const char* key)
{
    TICDDatabases& databases = *thread.Databases;
    // A failed write is traced and goes no further: nothing is returned or thrown for it here, so
    // the group already added in memory stays in use and the start-up goes on.
    if (!databases.WriteConfigurationChange(list, TICDDatabases::TCopyWay::Journal).Written)
        thread.TraceFields({"InitializeICDSystem", "Initialize.Resources", kind,
                            "Update.Error(ICDEC_DATABASEUPDATEERROR)", std::string(key).insert(0, "RGU:")});
}

// The default group of a list: the configured key when it names a listed
// group, else the fixed key when that is listed; else a new group under the
// fixed key, made by `make`, stored by the statements of `statements` (the
// group's insert and the defaults row's update). Returns the default's key.
template <class TList, class TMake, class TStatements>
std::string EnsureDefault(TICDMainServiceThread& thread, TList& list, const std::string& configured,
                          const char* fixed, const char* kind, const char* createTrace, const char* keyLabel,
                          TMake make, TStatements statements)
{
    // An empty key skips the lookup. A configured key that names no listed group, say "RES000007",
    // falls through to the fixed key "RES000000" instead of failing.
    if (!configured.empty() && list.FindObject(configured)) return configured;
    // This path writes no statements: the caller puts the fixed key into the static details, and
    // the defaults row is left as it was.
    if (list.FindObject(fixed)) return fixed;
    thread.TraceFields({"InitializeICDSystem", "Initialize.Resources", createTrace, std::string(keyLabel) + fixed});
    // The list gets the object before the databases do, so the caller's lookup of the returned key
    // succeeds even when the write fails.
    list.AddOrReplaceObject(fixed, make());
    TICDDatabaseUpdateList updates;
    // Insert and defaults update are gathered in one list, so that Store hands them over in a
    // single call.
    statements(updates);
    Store(thread, updates, kind, fixed);
    return fixed;
}

}  // namespace

void TICDSystemStartup::Resources(TICDMainServiceThread& thread)
{
    // Read outside the try block, so the static details must have been loaded before this step
    // runs.
    TICDStaticDetails& details = *thread.StaticDetails;
    try {
        // The handler below writes the current step into the error log: 111000 points to the
        // resource group half, 111005 to the access group half.
        thread.DebugStep = 111000;
        thread.TraceFields({"InitializeICDSystem", "Initialize.Resources", "RGU:" + details.Resource_Group_Unique.str(),
                            "AGU:" + details.Access_Group_Unique.str()});
        TResourceGroupList& groups = *details.ResourceGroupList;
        std::string key = EnsureDefault(
            thread, groups, details.Resource_Group_Unique.str(), kDefaultResourceGroup, "ResourceGroup",
            "ResourceGroup.Default.Create", "RGU:",
            [] {
                // Runs only when neither the configured nor the fixed key is listed; the group it
                // returns then belongs to the list.
                auto group = std::make_unique<TResourceGroup>();
                group->Resource_Group_Unique = kDefaultResourceGroup;
                group->Resource_Group_Description = "Default Resource Group";
                group->SetAccessLinkIdentity();
                return group;
            },
            [](TICDDatabaseUpdateList& list) {
                // The row repeats the key and description given to the object above. Change both
                // together, or the group would read differently once it is loaded from the
                // database.
                auto insert = std::make_unique<TResourceGroupUpdates>();
                insert->UpdateType = dbInsert;
                insert->Resource_Group_Unique = kDefaultResourceGroup;
                insert->Resource_Group_Description = "Default Resource Group";
                insert->Access_Group_Unique = "";
                list.AddUpdate(std::move(insert));
                // Only the resource group key is set on this update; the access group half sends
                // its own update for the other key. It follows the insert, so the row it names
                // comes first in the list.
                auto defaults = std::make_unique<TICDDefaultDetailsUpdates>();
                defaults->UpdateType = dbUpdate;
                defaults->Resource_Group_Unique = kDefaultResourceGroup;
                list.AddUpdate(std::move(defaults));
            });
        details.Resource_Group_Unique = key;
        // The result is used without a null check. That holds because EnsureDefault returns only a
        // key it has just found or just added.
        TResourceGroup* group = groups.FindObject(key);
        groups.SetDefaultGroup(group);
        thread.TraceFields({"InitializeICDSystem", "Initialize.Resources.Default.ResourceGroup", "RGU:" + key,
                            "RGD:" + group->Resource_Group_Description.str(), "AGU:" + group->Access_Group_Unique.str()});

        thread.DebugStep = 111005;
        TResourceAccessGroupList& access = *details.ResourceAccessGroupList;
        // The variable is reused for the access group's key, so everything that needs the resource
        // group's key has to stay above this call.
        key = EnsureDefault(
            thread, access, details.Access_Group_Unique.str(), kDefaultAccessGroup, "ResourceAccessGroup",
            "ResourceAccessGroup.Default.Create", "RAG:",
            [] {
                auto group = std::make_unique<TResourceAccessGroup>();
                group->Access_Group_Unique = kDefaultAccessGroup;
                group->Access_Group_Description = "Default Resource Access Group";
                // Full access: the access rule admits every destination.
                group->Access_Group_Flow_Type = "U";
                return group;
            },
            [](TICDDatabaseUpdateList& list) {
                auto insert = std::make_unique<TResourceAccessGroupUpdates>();
                insert->UpdateType = dbInsert;
                insert->Access_Group_Unique = kDefaultAccessGroup;
                insert->Access_Group_Description = "Default Resource Access Group";
                // Must match the flow type of the object built above, or the default group's
                // access would change when it is next loaded.
                insert->Access_Group_Flow_Type = "U";
                list.AddUpdate(std::move(insert));
                auto defaults = std::make_unique<TICDDefaultDetailsUpdates>();
                defaults->UpdateType = dbUpdate;
                defaults->Access_Group_Unique = kDefaultAccessGroup;
                list.AddUpdate(std::move(defaults));
            });
        details.Access_Group_Unique = key;
        TResourceAccessGroup* accessGroup = access.FindObject(key);
        // The list is handed its own object, not a copy, so the default and the listed entry are
        // the same group.
        access.SetDefaultGroup(accessGroup);
        thread.TraceFields({"InitializeICDSystem", "Initialize.Resources.Default.ResourceAccessGroup", "AGU:" + key,
                            "AGD:" + accessGroup->Access_Group_Description.str(),
                            "AFT:" + accessGroup->Access_Group_Flow_Type.str()});
        thread.TraceFields({"InitializeICDSystem", "Initialize.Resources", "Success"});
    } catch (const std::exception& e) {
        // The exception ends here and the caller is not told. A throw in the first half also skips
        // the second, which leaves the default access group unset by this step.
        WriteRunErrorLog("1099", "1", e.what(), "DebugID:" + std::to_string(thread.DebugStep.load()));
        thread.TraceFields({"Initialize.Resources", "Exception", e.what()});
    }
}

}  // namespace server
