/*
 * Installs three callbacks on the router, each of which queries the databases anew when called and
 * copies the result into the router's own row types. The lists and parameters that a look-up fills
 * live only for that call.
 */
#include "Server/Source/core/startup/XMLMessageWiring.h"

#include "Server/Source/database/TDatabaseLookups.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TGenericObject.h"
#include "Server/Source/model/TRecordParamList.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

void BindXMLMessageFetches(TICDEnvironment& router, TICDDatabases& databases)
{
    // The callbacks outlive this function, so each captures a copy of this pointer and not a
    // reference to a local.
    TICDDatabases* db = &databases;
    router.FetchPagingGroups = [db] {
        std::vector<TICDEnvironment::TPagingGroupRow> rows;
        TRowObjectList list;
        db->Lookups.FetchPagingDirectoryGroups(&list);
        for (int i = 0; i < list.Count(); ++i)
            if (const TGenericObject* row = list.GetObjectAt(i))
                rows.push_back({row->Slots[0], row->Slots[1], row->Slots[2]});
        return rows;
    };
    router.FetchPagingGroupMembers = [db](const std::string& group) {
        std::vector<TICDEnvironment::TPagingGroupMember> members;
        TRowObjectList list;
        db->Lookups.FetchDirectoryGroupExtensions(group, &list);
        // The order changes here: slots a, b, c, d, e become the member {b, c, d, a, e}. Null
        // entries are skipped.
        for (int i = 0; i < list.Count(); ++i)
            if (const TGenericObject* row = list.GetObjectAt(i))
                members.push_back({row->Slots[1], row->Slots[2], row->Slots[3], row->Slots[0], row->Slots[4]});
        return members;
    };
    router.FetchDirectoryGroup = [db](const std::string& group, TICDEnvironment::TPagingGroupRow& row) {
        TRecordParamList params;
        TRecordParam* name = params.AddParam("Directory_Group_Name");
        TRecordParam* location = params.AddParam("Directory_Group_Location");
        // The look-up fills the two parameters added above; on false the caller's row stays
        // untouched.
        if (!db->Lookups.FetchRecordFields("Directory_Groups", "Directory_Group_Unique_Ref", group, params))
            return false;
        row = {group, name->Value, location->Value};
        return true;
    };
}

}  // namespace server
