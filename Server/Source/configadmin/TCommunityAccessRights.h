// TCommunityAccessRights: what a user, by its permission group and the
// community the group belongs to, may hear of and do:
//   IsCommunityAccessRights         may it receive the change notice of a
//                                   configuration record (record 233)?
//   IsCommunityContactAccessRights  may it receive the change notice of a
//                                   contact, given the communities that may
//                                   read the contact's directory groups?
//   GetCommunityDevicePermissions   its read and write right on a device
//                                   (the tapping request needs read).
// A full-access community ("Y") grants everything.
//
// The checks change nothing and answer false (no permission) on an
// exception. They read the configuration's thread-safe lists (each lookup
// under that list's own lock, none held across a check) and, for devices,
// the router's monitored-device list under its lock; never the routing
// lock. The change notices call them while holding the client connection
// list's lock: the handlers that delete communities and permission groups
// free those records only under that lock, so a check inside a notice never
// meets a freed record. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace server {

class TICDEnvironment;
class TICDServer;
class TICDStaticDetails;

// Element types of the change notice for communities and permission groups.
enum TCommunityChangeElement : uint16_t {
    ICDCTE_COMMUNITYDETAIL = 64,
    ICDCTE_COMMUNITYELEMENT = 65,
    ICDCTE_COMMUNITYITEM = 66,
    ICDCTE_PERMISSIONGROUP = 69,
    ICDCTE_PERMISSIONGROUPITEM = 70,
    ICDCTE_PERMISSIONGROUPINSTANCE = 71,
};

class TCommunityAccessRights {
public:
    using TTraceEvent = std::function<void(const std::string& text)>;
    using TRunErrorEvent = std::function<void(const std::string& code, const std::string& subCode,
                                              const std::string& description, const std::string& information)>;

    // Neither owned; both outlive this object.
    TCommunityAccessRights(TICDServer& server, TICDStaticDetails& configuration);

    // Main-process trace lines; unset while main-process tracing is off.
    TTraceEvent OnTrace;
    // One error-file record; unset: icdrun.log.
    TRunErrorEvent OnRunError;
    // The router whose monitored devices the device check reads; nullptr
    // while the router is not running.
    TICDEnvironment* Router = nullptr;

    bool IsCommunityAccessRights(const std::string& group, uint16_t eventType, const std::string& primary,
                                 const std::string& secondary, const std::string& ternary);
    // `communities` may be null (no list: nobody but full access when the
    // contact is in a directory group).
    bool IsCommunityContactAccessRights(const std::string& group, const std::vector<std::string>* communities,
                                        bool inDirectoryGroup);
    void GetCommunityDevicePermissions(const std::string& group, const std::string& deviceNumber, bool& read,
                                       bool& write);

private:
    void Trace(std::initializer_list<std::string_view> fields);
    void RunError(const std::string& code, int32_t step, const std::string& message);
    // The rule of the event type table; -1 when the type has no rule (sent
    // to everybody), else 0 or 1.
    int Rule(const std::string& group, uint16_t eventType, const std::string& primary, const std::string& secondary,
             const std::string& ternary, int32_t& step);
    // The type of the environment property whose reference is `reference`:
    // false when it is not loaded.
    bool PropertyType(const std::string& reference, std::string& type) const;

    TICDServer& server_;
    TICDStaticDetails& configuration_;
};

}  // namespace server
