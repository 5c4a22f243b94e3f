// The permission checks of TICDServer: read-only look-ups in the in-memory
// configuration's permission groups and communities. They change nothing,
// take no lock of the server's, and answer false (all results false) on an
// exception. Keys are padded, never cut (CommunityElementKey and
// CommunityInstanceKey).
#include "Server/Source/clients/TICDServer.h"

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"

#include <optional>
#include <utility>
#include <vector>
#include "common/model/ClientTypes.h"

namespace server {

namespace {

// The group of the service companion's partner connections.

bool Granted(char flag) { return flag == 'Y'; }

// One trace line of a check: the tag, the outcome, then the labelled
// arguments and flags. Nothing is built while tracing is off.
class TCheckTrace {
public:
    using TArguments = TICDServer::TTraceArguments;
    // Each label and value is joined into an owned string here, "PURef:" and "G1" becoming
    // "PURef:G1", so Line can be called later without needing the caller's braced list.
    TCheckTrace(bool on, const char* tag, TArguments arguments) : on_(on), tag_(tag)
    {
        if (!on_) return;
        for (const auto& [label, value] : arguments) arguments_.push_back(std::string(label) + std::string(value));
    }
    // The fields of one line; empty when tracing is off. `qualifier`, when
    // given, follows the outcome before the arguments ("Success",
    // "SuperUser").
    std::string Line(std::string_view outcome, std::initializer_list<std::string> extra = {},
                     std::string_view qualifier = {}) const
    {
        if (!on_) return {};
        // The field order is fixed: tag, outcome, qualifier if any, arguments, extras. A failed
        // check for group G1 and community C1 gives
        // "IsUserCommunity","Fail","PURef:G1","CURef:C1", with each field in its own quotes.
        std::vector<std::string> fields{tag_, std::string(outcome)};
        if (!qualifier.empty()) fields.emplace_back(qualifier);
        fields.insert(fields.end(), arguments_.begin(), arguments_.end());
        fields.insert(fields.end(), extra.begin(), extra.end());
        std::string line;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) line += ',';
            line += '"' + fields[i] + '"';
        }
        return line;
    }

private:
    bool on_;
    std::string tag_;
    std::vector<std::string> arguments_;
};

}  // namespace

// Answers with the group reference taken from the partner's side for a ctOther connection and from
// the connection's own agent for the rest. A null connection, a missing agent or an exception
// gives an empty text.
std::string TICDServer::GetClientPermissionGroup(TICDClientConn* connection)
{
    std::string result;
    try {
        if (connection == nullptr) return result;
        if (connection->ClientType == common::ctOther) {
            // Held while it is read: a logout elsewhere may otherwise free it.
            const TClientConnUse parentUse = connection->PartnerUse();
            // This pointer is borrowed from parentUse and must not be used beyond that object's
            // scope.
            const TICDClientConn* parent = parentUse.get();
            const TICDAgentDetails* agent = parent != nullptr ? parent->AgentUnderLock() : nullptr;
            // The service test comes first, so a ctService partner gets the fixed group even when
            // it also has an agent with a group of its own.
            if (parent != nullptr && parent->ClientType == common::ctService) {
                result = common::kServicePermissionGroup;
            } else if (agent != nullptr && !agent->Permission_Unique.empty()) {
                // The text is copied into result, which therefore stays valid after parentUse is
                // released.
                result = agent->Permission_Unique.str();
            }
            // A ctOther connection always leaves here: without a usable partner group the answer
            // is empty, and its own Agent is not consulted instead.
            return result;
        }
        if (connection->Agent != nullptr) result = connection->Agent->Permission_Unique.str();
    } catch (...) {
    }
    return result;
}

// Null means that there is no configuration, no group list or no match, so callers have to test it
// before use. The group stays with the configuration; callers only read through the pointer.
TPermissionGroup* TICDServer::FindPermissionGroup(const std::string& PURef) const
{
    if (Configuration == nullptr || !Configuration->PermissionGroupList) return nullptr;
    return Configuration->PermissionGroupList->FindGroup(PURef);
}

TCommunityDetail* TICDServer::FindCommunity(const std::string& CURef) const
{
    // The empty reference is answered before the list is searched, so a group with no community
    // assigned simply has no community.
    if (CURef.empty() || Configuration == nullptr || !Configuration->CommunityDetailList) return nullptr;
    return Configuration->CommunityDetailList->FindCommunity(CURef);
}

// Resolves in two steps, from PURef to its group and from the group's Community_Unique to the
// community. Null from either step comes back as the same null, so the checks trace a plain "Fail"
// for both cases.
TCommunityDetail* TICDServer::CommunityOfGroup(const std::string& PURef) const
{
    const TPermissionGroup* group = FindPermissionGroup(PURef);
    return group == nullptr ? nullptr : FindCommunity(group->Community_Unique);
}

// True when the group's community has full access, or holds an item for this type and instance
// with the read or the write flag set. Use GetCommunityInstancePermissions when the two rights
// must be told apart.
bool TICDServer::IsCommunityItem(const std::string& PURef, const std::string& EType, const std::string& IURef)
{
    // Read once, so that the trace object and every trace call of this check agree even if tracing
    // is switched meanwhile.
    const bool tracing = Tracing();
    const TCheckTrace t(tracing, "IsCommunityItem", {{"PURef:", PURef}, {"EType:", EType}, {"IURef:", IURef}});
    const auto trace = [&](std::string_view outcome) {
        if (tracing) Trace(t.Line(outcome));
    };
    try {
        trace("Info");
        // This comes before the full-access test, so an empty argument is refused for a
        // full-access community too.
        if (PURef.empty() || EType.empty() || IURef.empty()) {
            trace("Invalid->Param");
            return false;
        }
        const TCommunityDetail* community = CommunityOfGroup(PURef);
        if (community == nullptr) {
            trace("Fail");
            return false;
        }
        // Full access is decided before the item look-up, so such a community needs no entry for
        // the item.
        if (Granted(community->Full_Access)) {
            trace("Success->Full-Access");
            return true;
        }
        const TCommunityItem* item =
            community->Items.FindByInstanceKey(CommunityInstanceKey(community->Community_Unique, EType, IURef));
        // One 'Y' is enough: read 'N' with write 'Y' succeeds. With both 'N' the outcome is the
        // same "Fail" as for a missing item.
        if (item != nullptr && (Granted(item->Permission_Read) || Granted(item->Permission_Write))) {
            trace("Success");
            return true;
        }
        trace("Fail");
        return false;
    } catch (...) {
        if (tracing) Trace(common::QuotedFields({"IsCommunityItem", "Exception:" + common::CurrentExceptionText()}));
        return false;
    }
}

// Shared body of the two comparisons below: it finds the group by PURef and compares the member
// that `field` selects with `value`. The comparison is exact, including case and length, and an
// unknown group gives false.
bool TICDServer::GroupFieldIs(const char* tag, const std::string& PURef, const std::string& label,
                              const std::string& value, std::string TPermissionGroup::*field)
{
    const bool tracing = Tracing();
    const TCheckTrace t(tracing, tag, {{"PURef:", PURef}, {label, value}});
    try {
        if (tracing) Trace(t.Line("Info"));
        const TPermissionGroup* group = FindPermissionGroup(PURef);
        // The null test must stay first, because the member pointer is applied to the group.
        const bool result = group != nullptr && group->*field == value;
        if (tracing) Trace(t.Line(result ? "Success" : "Fail"));
        return result;
    } catch (...) {
        if (tracing) Trace(common::QuotedFields({tag, "Exception:" + common::CurrentExceptionText()}));
        return false;
    }
}

bool TICDServer::IsUserCommunity(const std::string& PURef, const std::string& CURef)
{
    return GroupFieldIs("IsUserCommunity", PURef, "CURef:", CURef, &TPermissionGroup::Community_Unique);
}

// Only PURef is looked up; CKey is merely compared with the Permission_Unique of the group found.
bool TICDServer::IsUserPermission(const std::string& PURef, const std::string& CKey)
{
    return GroupFieldIs("IsUserPermission", PURef, "CKey:", CKey, &TPermissionGroup::Permission_Unique);
}

// Common sequence of the two community queries below. The caller works out `given`, since each
// query requires different arguments, and supplies `lookup`, which runs only for a community that
// was found and lacks full access. No flags from `lookup` means no entry, and both rights stay
// false.
void TICDServer::CommunityRights(const char* tag, TTraceArguments arguments, bool given,
                                 const std::string& PURef, const TRightsLookup& lookup, const char* firstLabel,
                                 const char* secondLabel, bool& first, bool& second)
{
    // Cleared before anything else, so that each early return below leaves both rights refused.
    first = second = false;
    const bool tracing = Tracing();
    const TCheckTrace t(tracing, tag, arguments);
    try {
        if (tracing) Trace(t.Line("Info"));
        if (!given) {
            if (tracing) Trace(t.Line("Invalid->Param"));
            return;
        }
        const TCommunityDetail* community = CommunityOfGroup(PURef);
        if (community == nullptr) {
            if (tracing) Trace(t.Line("Fail"));
            return;
        }
        if (Granted(community->Full_Access)) {
            first = second = true;
            if (tracing) Trace(t.Line("Success->Full-Access"));
            return;
        }
        // The stored characters are returned rather than booleans, so the trace can show them
        // unchanged: 'Y' and 'N' give true and false, and the trace line ends with, for example,
        // "PRead:Y","PWrite:N".
        const std::optional<std::pair<char, char>> flags = lookup(*community);
        if (!flags) {
            if (tracing) Trace(t.Line("Fail"));
            return;
        }
        first = Granted(flags->first);
        second = Granted(flags->second);
        // "Success" here says that an entry was found, not that a right was granted: 'N' and 'N'
        // trace it too, with both results false.
        if (tracing)
            Trace(t.Line("Success", {firstLabel + std::string(1, flags->first),
                                     secondLabel + std::string(1, flags->second)}));
    } catch (...) {
        // Needed because the rights may already be set when building or writing the trace line
        // throws.
        first = second = false;
        if (tracing) Trace(common::QuotedFields({tag, "Exception:" + common::CurrentExceptionText()}));
    }
}

void TICDServer::GetCommunityInstancePermissions(const std::string& PURef, const std::string& EType,
                                                 const std::string& IURef, bool& read, bool& write)
{
    CommunityRights(
        "GetCommunityInstancePermissions", {{"PURef:", PURef}, {"EType:", EType}, {"IURef:", IURef}},
        !PURef.empty() && !EType.empty() && !IURef.empty(), PURef,
        [&](const TCommunityDetail& community) -> std::optional<std::pair<char, char>> {
            // The same key as in IsCommunityItem, so both look at the same entry.
            const TCommunityItem* item =
                community.Items.FindByInstanceKey(CommunityInstanceKey(community.Community_Unique, EType, IURef));
            if (item == nullptr) return std::nullopt;
            return std::make_pair(item->Permission_Read, item->Permission_Write);
        },
        "PRead:", "PWrite:", read, write);
}

// Asks about an element type as a whole, hence no instance reference. The pair, the labels and the
// output arguments must keep one order, create before delete, since CommunityRights matches them
// by position only.
void TICDServer::GetCommunityElementPermissions(const std::string& PURef, const std::string& EType, bool& create,
                                                bool& remove)
{
    CommunityRights(
        "GetCommunityElementPermissions", {{"PURef:", PURef}, {"EType:", EType}}, !PURef.empty() && !EType.empty(),
        PURef,
        [&](const TCommunityDetail& community) -> std::optional<std::pair<char, char>> {
            const TCommunityElement* element =
                community.Elements.FindElement(CommunityElementKey(community.Community_Unique, EType));
            if (element == nullptr) return std::nullopt;
            return std::make_pair(element->Permission_Create, element->Permission_Delete);
        },
        "PCreate:", "PDelete:", create, remove);
}

// Works from the group's own Items and Super_User flag; the community and its Full_Access play no
// part. All four results are false unless the group is a super user or has an entry for FType.
void TICDServer::GetFeaturePermissions(const std::string& PURef, const std::string& FType, bool& create, bool& remove,
                                       bool& read, bool& write)
{
    create = remove = read = write = false;
    const bool tracing = Tracing();
    const TCheckTrace t(tracing, "GetFeaturePermissions", {{"PURef:", PURef}, {"FType:", FType}});
    try {
        if (tracing) Trace(t.Line("Info"));
        if (PURef.empty() || FType.empty()) {
            if (tracing) Trace(t.Line("Invalid->Param"));
            return;
        }
        const TPermissionGroup* group = FindPermissionGroup(PURef);
        if (group == nullptr) {
            if (tracing) Trace(t.Line("Fail"));
            return;
        }
        // Tested before the entries, so a super user gets all four rights even with no entry, or a
        // refusing one, for the feature.
        if (Granted(group->Super_User)) {
            create = remove = read = write = true;
            if (tracing) Trace(t.Line("Success", {}, "SuperUser"));
            return;
        }
        const TPermissionGroupItem* found = nullptr;
        // The first entry whose Feature_Type equals FType decides; a later duplicate is ignored,
        // and entries without an object are skipped.
        for (const auto& entry : group->Items) {
            const TPermissionGroupItem* item = entry.Object();
            if (item != nullptr && item->Feature_Type == FType) {
                found = item;
                break;
            }
        }
        if (found == nullptr) {
            if (tracing) Trace(t.Line("Fail"));
            return;
        }
        // Each right is taken separately, and any character other than 'Y' refuses it.
        create = Granted(found->Permission_Create);
        remove = Granted(found->Permission_Delete);
        read = Granted(found->Permission_Read);
        write = Granted(found->Permission_Write);
        if (tracing)
            Trace(t.Line("Success", {"PCreate:" + std::string(1, found->Permission_Create),
                                     "PDelete:" + std::string(1, found->Permission_Delete),
                                     "PRead:" + std::string(1, found->Permission_Read),
                                     "PWrite:" + std::string(1, found->Permission_Write)}));
    } catch (...) {
        // Takes back rights set before the exception, so a failed check never leaves a partial
        // grant.
        create = remove = read = write = false;
        if (tracing)
            Trace(common::QuotedFields({"GetFeaturePermissions", "Exception:" + common::CurrentExceptionText()}));
    }
}

}  // namespace server
