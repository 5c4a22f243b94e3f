/*
 * Decides whether a permission group may work with a configuration record, a contact or a device,
 * by way of the community the group belongs to. The three checks share one path: the group is
 * looked up in the configuration, its reference leads to the community, and full access there
 * settles the answer as yes. Otherwise a record is judged by a rule chosen by event type, a
 * contact by the communities it is given with, and a device by the community's item for its
 * resource group. An exception inside a check ends as a refusal.
 */
#include "Server/Source/configadmin/TCommunityAccessRights.h"

#include <algorithm>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/TICDDeviceDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// Only a capital Y grants; a blank, a lower-case y or any other character counts as no.
bool Granted(char flag) { return flag == 'Y'; }

}  // namespace

// Both arguments are kept as references and must outlive this object. The router and the two event
// hooks are not set here; the code copes with each being unset.
TCommunityAccessRights::TCommunityAccessRights(TICDServer& server, TICDStaticDetails& configuration)
    : server_(server), configuration_(configuration)
{
}

void TCommunityAccessRights::Trace(std::initializer_list<std::string_view> fields)
{
    if (OnTrace) common::FireEvent(OnTrace, common::QuotedFields(fields));
}

// The hook replaces the run error file rather than adding to it: the file is written only when no
// hook is set.
void TCommunityAccessRights::RunError(const std::string& code, int32_t step, const std::string& message)
{
    if (OnRunError)
        common::FireEvent(OnRunError, code, std::to_string(step), message, std::string());
    else
        WriteRunErrorLog(code, std::to_string(step), message, std::string());
}

// The first property with this reference wins. The type is written only on a match, so the caller
// must look at the result before reading it.
bool TCommunityAccessRights::PropertyType(const std::string& reference, std::string& type) const
{
    if (reference.empty() || !configuration_.EnvironmentPropertyList) return false;
    auto& list = *configuration_.EnvironmentPropertyList;
    bool found = false;
    // Locked by hand for the whole walk, so both ways out, the normal one and the rethrow, have to
    // unlock.
    list.Lock();
    try {
        for (const auto& entry : list) {
            const TEnvironmentProperty* property = entry.Object();
            if (property != nullptr && property->Property_Unique.str() == reference) {
                type = property->Property_Type.str();
                found = true;
                break;
            }
        }
    } catch (...) {
        list.Unlock();
        throw;
    }
    list.Unlock();
    return found;
}

// Answers 1 for allowed, 0 for refused and -1 when the event type has no rule, which leaves the
// decision to the caller. Which of the three keys is tested depends on the type, because the
// record that decides is not named by the same key in each kind of change.
int TCommunityAccessRights::Rule(const std::string& group, uint16_t eventType, const std::string& primary,
                                 const std::string& secondary, const std::string& ternary, int32_t& step)
{
    const auto code = [&](const char* element, const std::string& key) {
        return server_.IsCommunityItem(group, element, key) ? 1 : 0;
    };
    // Written through the reference before any lookup, so that an exception from the server is
    // reported with its event type: type 29 gives step 11029.
    step = 11000 + eventType;
    switch (eventType) {
    case 1:   // agent
    case 2:   // agent skill
    case 8:   // agent options
    case 9:   // agent call forward
        return code("USR", primary);
    case 3:   // queue
    case 4:   // queue skill
    case 21:  // queue overflow
    case 28:  // queue threshold
    case 46:  // queue message
        return code("QUE", primary);
    case 5: return code("SKL", primary);
    // An empty third key names no queue to check, so the change is allowed; the system device case
    // treats its resource the same way.
    case 6: return ternary.empty() ? 1 : code("QUE", ternary);   // filter item
    case 12: return ternary.empty() ? 1 : code("RES", ternary);  // system device
    case 18: return code("DGP", primary);
    case 19:
    case 20: return code("DGP", secondary);
    case 25: return code("CCT", primary);
    case 26: return code("CGT", primary);
    case 27:  // a completion group's code: a reason code kind or a completion code
        if (ternary == "ANR" || ternary == "OOT" || ternary == "CCT") return code("CCT", secondary);
        return code("CGT", primary);
    // The property's type has to be looked up first. An unknown reference is refused, a JOB
    // property is checked as a community item, and a property of another type is allowed.
    case 29: {  // environment property
        std::string type;
        if (!PropertyType(primary, type)) return 0;
        return type == "JOB" ? code("JOB", primary) : 1;
    }
    case 30:
    case 32: return code("RES", primary);
    case 36: return code("DRG", primary);
    case 37:
    case 39: return code("DBR", primary);
    case 38: return code("DDP", primary);
    case 42:
    case 43: return code("SKT", primary);
    // From here on the records are communities and permission groups themselves, so the server is
    // asked about the user's own community or permission instead of a community item.
    case ICDCTE_COMMUNITYDETAIL:
    case ICDCTE_COMMUNITYELEMENT: return server_.IsUserCommunity(group, primary) ? 1 : 0;
    case ICDCTE_COMMUNITYITEM: return server_.IsUserCommunity(group, secondary) ? 1 : 0;
    case ICDCTE_PERMISSIONGROUP: return server_.IsUserPermission(group, primary) ? 1 : 0;
    case ICDCTE_PERMISSIONGROUPITEM: return server_.IsUserPermission(group, secondary) ? 1 : 0;
    case ICDCTE_PERMISSIONGROUPINSTANCE: return server_.IsUserPermission(group, ternary) ? 1 : 0;
    default: return -1;
    }
}

// The group and its community must both be found before anything can be granted, even for event
// types that have no rule.
bool TCommunityAccessRights::IsCommunityAccessRights(const std::string& group, uint16_t eventType,
                                                     const std::string& primary, const std::string& secondary,
                                                     const std::string& ternary)
{
    int32_t step = 10000;
    try {
        // Trace tests the hook as well; testing it here saves building the strings when nobody
        // listens.
        if (OnTrace)
            Trace({"IsCommunityAccessRights", "Info", "PURef:" + group, "EventType:" + std::to_string(eventType),
                   "PKey:" + primary, "SKey:" + secondary, "TKey:" + ternary});
        step = 10100;
        const TPermissionGroup* permission =
            configuration_.PermissionGroupList ? configuration_.PermissionGroupList->FindGroup(group) : nullptr;
        if (permission == nullptr) {
            if (OnTrace) Trace({"IsCommunityAccessRights", "Fail", "Invaid-Permission Group", "PURef:" + group});
            return false;
        }
        step = 10200;
        const std::string& communityRef = permission->Community_Unique;
        const TCommunityDetail* community = configuration_.CommunityDetailList
                                                ? configuration_.CommunityDetailList->FindCommunity(communityRef)
                                                : nullptr;
        if (community == nullptr) {
            if (OnTrace)
                Trace({"IsCommunityAccessRights", "Fail", "Invaid-Community", "PURef:" + group, "CURef:" + communityRef});
            return false;
        }
        // Comes before the rules, so a full access community is never asked about single records.
        if (Granted(community->Full_Access)) {
            if (OnTrace)
                Trace({"IsCommunityAccessRights", "Full_Access->YES", "PURef:" + group, "CURef:" + communityRef});
            return true;
        }
        step = 10300;
        const int rule = Rule(group, eventType, primary, secondary, ternary, step);
        // A rule's 1 or 0 is final. Only -1 goes on to the pass below, so a new event type is
        // allowed here until Rule gets a case for it.
        if (rule >= 0) return rule == 1;
        step = 15500;
        if (OnTrace)
            Trace({"IsCommunityAccessRights", "Pass", "PURef:" + group, "EventType:" + std::to_string(eventType),
                   "PKey:" + primary, "SKey:" + secondary, "TKey:" + ternary});
        return true;
    } catch (...) {
        // The text is taken before the inner try, while the first exception is still the current
        // one. The inner catch keeps a failing trace or error hook from escaping, so the caller
        // still gets false.
        const std::string message = common::CurrentExceptionText();
        try {
            Trace({"IsCommunityAccessRights", "Exception", message, "DC:" + std::to_string(step)});
            RunError("IsCommunityAccessRights", step, message);
        } catch (...) {
        }
        return false;
    }
}

// Without a directory group the contact is open to everyone, and the permission group is not even
// looked up. With one, the group's community must have full access or stand in the given list.
bool TCommunityAccessRights::IsCommunityContactAccessRights(const std::string& group,
                                                            const std::vector<std::string>* communities,
                                                            bool inDirectoryGroup)
{
    int32_t step = 10000;
    try {
        const std::string indicator = "DGInd:" + BoolToYesNo(inDirectoryGroup);
        const std::string pu = "PURef:" + group;
        Trace({"IsCommunityContactAccessRights", "Info", pu, indicator});
        if (!inDirectoryGroup) {
            Trace({"IsCommunityContactAccessRights", "SUCCESS", "NO_DG_ASSOCIATION", "Info", pu, indicator});
            return true;
        }
        step = 10100;
        const TPermissionGroup* permission =
            configuration_.PermissionGroupList ? configuration_.PermissionGroupList->FindGroup(group) : nullptr;
        if (permission == nullptr) {
            Trace({"IsCommunityContactAccessRights", "Fail", "Invaid_Permission_Group", "Info", pu, indicator});
            return false;
        }
        step = 10200;
        const std::string communityRef = permission->Community_Unique;
        const std::string cu = "CURef:" + communityRef;
        const TCommunityDetail* community = configuration_.CommunityDetailList
                                                ? configuration_.CommunityDetailList->FindCommunity(communityRef)
                                                : nullptr;
        if (community == nullptr) {
            Trace({"IsCommunityContactAccessRights", "Fail", "Invaid_Community", "Info", pu, indicator, cu});
            return false;
        }
        if (Granted(community->Full_Access)) {
            Trace({"IsCommunityContactAccessRights", "SUCCESS", "Full_Access", "Info", pu, indicator, cu});
            return true;
        }
        step = 10300;
        // A null list counts as an empty one: no community matches and the check fails.
        if (communities != nullptr &&
            std::find(communities->begin(), communities->end(), communityRef) != communities->end()) {
            Trace({"IsCommunityContactAccessRights", "SUCCESS", "Info", pu, indicator, cu});
            return true;
        }
        Trace({"IsCommunityContactAccessRights", "Fail", "Info", pu, indicator, cu});
        return false;
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        try {
            Trace({"IsCommunityContactAccessRights", "Exception", message, "DC:" + std::to_string(step)});
            RunError("IsCommunityContactAccessRights", step, message);
        } catch (...) {
        }
        return false;
    }
}

// Both flags start as no and are raised only on the paths that grant, so each early return without
// an assignment is a refusal.
void TCommunityAccessRights::GetCommunityDevicePermissions(const std::string& group, const std::string& deviceNumber,
                                                           bool& read, bool& write)
{
    read = write = false;
    try {
        const std::string pu = "PURef:" + group;
        Trace({"GetCommunityDevicePermissions", "Info", pu, "DN:" + deviceNumber});
        if (group.empty()) {
            Trace({"GetCommunityDevicePermissions", "Invalid->PermissionGroup", pu, "DN:" + deviceNumber});
            return;
        }
        // No device number means there is no device to protect, so both rights are given; the
        // empty group has already been turned away above.
        if (deviceNumber.empty()) {
            read = write = true;
            return;
        }
        const TPermissionGroup* permission =
            configuration_.PermissionGroupList ? configuration_.PermissionGroupList->FindGroup(group) : nullptr;
        // An unknown permission group gives an empty reference here instead of ending the method.
        const std::string communityRef = permission != nullptr ? permission->Community_Unique : std::string();
        const TCommunityDetail* community = configuration_.CommunityDetailList
                                                ? configuration_.CommunityDetailList->FindCommunity(communityRef)
                                                : nullptr;
        if (community != nullptr && Granted(community->Full_Access)) {
            read = write = true;
            Trace({"GetCommunityDevicePermissions", "Success->Full-Access", pu, "DURef:" + deviceNumber});
            return;
        }
        if (Router == nullptr) return;
        // The device and its main record's resource group, under the list's lock.
        bool monitored = false;
        // Kept apart from monitored because the two cases end differently: a device that is not in
        // the list gets no rights, while a listed one without details gets both.
        bool hasDetails = false;
        std::string resourceGroup;
        TDeviceQueueList& devices = Router->DeviceList();
        devices.Lock();
        try {
            if (const TDeviceQueueItem* device = devices.SearchDevice(deviceNumber.c_str()); device != nullptr) {
                monitored = true;
                if (device->DeviceDetails != nullptr) {
                    hasDetails = true;
                    // Copied out as a string, so that nothing below needs the device or its
                    // details once the list is unlocked.
                    resourceGroup = device->DeviceDetails->Resource_Group_Unique.str();
                }
            }
        } catch (...) {
            devices.Unlock();
            throw;
        }
        devices.Unlock();
        if (!monitored) return;
        if (!hasDetails) {
            read = write = true;
            return;
        }
        if (community == nullptr) return;
        // The item is found by a key made of the community, the element code and the resource
        // group. Without such an item both flags stay no.
        const TCommunityItem* item =
            community->Items.FindByInstanceKey(CommunityInstanceKey(communityRef, "USR", resourceGroup));
        if (item == nullptr) return;
        // Read and write are taken separately, so an item with read Y and write N lets the device
        // be seen but not changed.
        read = Granted(item->Permission_Read);
        write = Granted(item->Permission_Write);
        Trace({"GetCommunityDevicePermissions", "Success", pu, "DN:" + deviceNumber,
               "PRead:" + std::string(1, item->Permission_Read), "PWrite:" + std::string(1, item->Permission_Write)});
    } catch (...) {
        // The flags may already have been raised when the exception came, for instance in the
        // trace after full access, so they are cleared again.
        read = write = false;
        try {
            Trace({"GetCommunityDevicePermissions", "Exception:" + common::CurrentExceptionText()});
        } catch (...) {
        }
    }
}

}  // namespace server
