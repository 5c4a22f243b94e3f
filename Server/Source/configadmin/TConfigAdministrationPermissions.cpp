// Requests 266 to 271: permission groups, their items (a feature with its
// create, delete, read and write flags) and the items' instances. The
// requester's rights come from its community's "PGU" element (create and
// delete groups) and "PGU" items (write on one group, its items and
// instances). A user of a limited community never changes its own group:
// it could otherwise grant itself features.
//
// Records leave their lists and are freed under the client connection list's
// lock, and a record changed in place is changed under it.
#include "Server/Source/configadmin/TCommunityAccessRights.h"
#include "Server/Source/configadmin/TConfigAdministrationCommunities.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/CommunityRequests.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// The families: all checked against the "PGU" rights (an item and its
// instances against their group's) and announced as the system's; groups
// (39) and items (40) draw their keys.
const TRecordFamily GroupFamily{"Permission_Groups", "PGU", 39, ICDCTE_PERMISSIONGROUP, ICDIT_SYSTEM};
const TRecordFamily ItemFamily{"Permission_Group_Items", "PGU", 40, ICDCTE_PERMISSIONGROUPITEM, ICDIT_SYSTEM};
// The key number is 0 because an instance draws no key of its own: it is identified by its item
// and element together, joined by PermissionInstanceKey.
const TRecordFamily InstanceFamily{"Permission_Group_Instances", "PGU", 0, ICDCTE_PERMISSIONGROUPINSTANCE,
                                   ICDIT_SYSTEM};

// An unset flag ('\0') becomes empty text rather than a string holding one NUL character; 'Y'
// becomes "Y". Both the traces and the database statements go through this, so an unset flag looks
// the same in each.
std::string Flag(char c) { return c == '\0' ? std::string() : std::string(1, c); }

// Builds the delete statement for instances in one of two widths. With an element it names one
// row, the item and element pair; with nullptr it covers all the rows of the item. The pointer is
// read before the function returns and is not kept.
std::unique_ptr<TPermissionGroupInstanceUpdate> InstanceDeletion(const std::string& item, const std::string* element)
{
    auto statement = std::make_unique<TPermissionGroupInstanceUpdate>();
    statement->UpdateType = dbDelete;
    statement->Permission_Item_Unique = item;
    // The choice rests on the pointer, not on the text: a pointer to an empty string still asks
    // for a single row.
    if (element != nullptr)
        statement->Element = *element;
    else
        statement->DeleteByParent = true;
    return statement;
}

}  // namespace

// --- 266 ------------------------------------------------------------------------

void TCommunityAdministration::AmendPermissionGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendPermissionGroup", connection, invokeId, GroupFamily};
    const char* const tag = call.Tag;
    // The variable lives outside the lambda, which moves it on before each stage, so it still
    // tells how far the request came when the lambda leaves early.
    int32_t step = csEntry;
    RunCommunityRequest(call, step, [&] {
        common::TPermissionGroupRequest r;
        if (!DecodeRequest(call, record, common::DecodePermissionGroupRequest, r)) return;
        step = csTrace;
        TraceRequest(tag, connection,
                     {"PGU:" + r.Group, "Name:" + r.Name, "CDU:" + r.Community, "SU:" + Flag(r.SuperUser)});
        step = csChecks;
        auto& groups = *configuration_.PermissionGroupList;
        // An empty group reference asks for a new group; any other must name a group already in
        // the list, so a wrong reference is refused and never turned into a creation.
        const bool created = r.Group.empty();
        TPermissionGroup* group = created ? nullptr : groups.FindGroup(r.Group);
        if (!created && group == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDPERMISSIONREF);
        if (r.Community.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDCOMMUNITYREF);
        // The created flag selects the right that is asked: the create right for a new group, the
        // write right on r.Group for an existing one.
        if (!MayAmend(call, created, r.Group)) return;
        TCommunityDetail* community = configuration_.CommunityDetailList->FindCommunity(r.Community);
        if (community == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDCOMMUNITYREF);
        // A limited requester must name its own community as the target and may not touch its own
        // group. With own "7", a request for community "9" is refused, and so is one for community
        // "7" that amends the requester's group. The created test keeps an empty r.Group from
        // being compared with the requester's group.
        std::string own;
        if (LimitedRequester(connection, &own) &&
            (r.Community != own || (!created && r.Group == RequesterGroup(connection))))
            return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);
        step = csStatement;
        std::string key = r.Group;
        // The key is drawn after all the checks, so a refused request uses none up. An amendment
        // keeps the reference it came with.
        if (created) {
            step = csKey;
            if (!DrawWholeKey(call, key, false)) return;
        }
        step = csFilled;
        // Flags are written as text here but kept as single characters in the memory record, hence
        // Flag on this side and the plain assignment further down.
        auto statement = std::make_unique<TPermissionGroupUpdate>();
        statement->UpdateType = created ? dbInsert : dbUpdate;
        statement->Permission_Unique = key;
        statement->Permission_Group_Name = r.Name;
        statement->Community_Unique = r.Community;
        statement->Super_User = Flag(r.SuperUser);
        step = csUpdate;
        // The database is written before memory. If the write fails, the handler leaves with the
        // lists as they were, so memory does not run ahead of the tables.
        if (!WriteConfigurationOrFail(call, std::move(statement))) return;
        step = csOutcome;
        // This trace shows the request as it came, so a creation has an empty PGU here; the drawn
        // key first appears in the [RealTime-Success] trace.
        TraceStage(tag, "[DataBase-Success]", connection,
                   {"PGU:" + r.Group, "Name:" + r.Name, "CDU:" + r.Community, "SU:" + Flag(r.SuperUser)});
        step = csMemory;
        if (created) {
            auto fresh = std::make_unique<TPermissionGroup>();
            fresh->Permission_Unique = key;
            fresh->Permission_Group_Name = r.Name;
            fresh->Community_Unique = r.Community;
            fresh->Super_User = r.SuperUser;
            // The plain pointer is taken before the move, which leaves fresh empty. The main list
            // then owns the group, while the community's list holds the same record by pointer.
            group = fresh.get();
            groups.AddGroup(std::move(fresh));
            community->PermissionGroups.AddGroup(group);
        } else {
            // Detaching, changing and attaching share one hold of the lock, so a thread that takes
            // the same lock does not meet a group that is between two communities.
            UnderConnectionsLock([&] {
                // The old community is found through the record's own field, so this must come
                // before the field is overwritten. Moving a group from community 3 to 8, the
                // reverse order would look in 8 and leave the group listed in 3. If the old
                // community no longer exists, there is nothing to detach from.
                if (TCommunityDetail* old = configuration_.CommunityDetailList->FindCommunity(group->Community_Unique))
                    DetachIfListed(old->PermissionGroups, key, group);
                group->Permission_Group_Name = r.Name;
                group->Community_Unique = r.Community;
                group->Super_User = r.SuperUser;
                // This also runs when the community stays the same: the group was taken off that
                // list just above and is put back here.
                community->PermissionGroups.AddGroup(group);
            });
        }
        step = csConfirm;
        // Passes key and not r.Group, which is empty when the group was just created.
        Online(connection, invokeId, key);
        step = csAnnounce;
        // The values are read back from the record, so this trace shows what memory now holds
        // rather than what was asked.
        TraceStage(tag, "[RealTime-Success]", connection,
                   {"PGU:" + key, "Name:" + group->Permission_Group_Name, "CDU:" + group->Community_Unique,
                    "SU:" + Flag(group->Super_User)});
        NotifyChange(call, key, std::string(), std::string(), created ? ICDDS_ADD : ICDDS_AMEND);
        step = csDone;
    });
}

// --- 268 ------------------------------------------------------------------------

void TCommunityAdministration::AmendPermissionGroupItem(TICDClientConn* connection, int32_t invokeId,
                                                     std::string_view record)
{
    const TChangeCall call{"AmendPermissionGroupItem", connection, invokeId, ItemFamily};
    const char* const tag = call.Tag;
    int32_t step = csEntry;
    RunCommunityRequest(call, step, [&] {
        common::TPermissionGroupItemRequest r;
        if (!DecodeRequest(call, record, common::DecodePermissionGroupItemRequest, r)) return;
        step = csTrace;
        TraceRequest(tag, connection,
                     {"PGI:" + r.Item, "PGU:" + r.Group, "FT:" + r.FeatureType, "PC:" + Flag(r.Create),
                      "PD:" + Flag(r.Delete), "PR:" + Flag(r.Read), "PW:" + Flag(r.Write)});
        step = csChecks;
        auto& items = *configuration_.PermissionGroupItemList;
        // As with groups, an empty item reference means a new item, and an unknown one is refused.
        const bool created = r.Item.empty();
        TPermissionGroupItem* item = created ? nullptr : items.FindGroupItem(r.Item);
        if (!created && item == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // The target group is looked up for amendments too, since the request always carries the
        // group the item is to be in.
        TPermissionGroup* group = configuration_.PermissionGroupList->FindGroup(r.Group);
        if (group == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDPERMISSIONREF);
        if (configuration_.PermissionPropertyList->FindProperty(r.FeatureType) == nullptr)
            return Fail(connection, invokeId, common::ICDEC_INVALIDTYPE);
        // Moving an item out of a group changes that group too.
        const std::string current = created ? std::string() : item->Permission_Unique;
        // An item moved from group 4 to group 6 needs the write right on both; one amended within
        // group 4 is checked once, because current equals r.Group. A new item has no current
        // group, so the target alone counts.
        if (!MayWrite(call, r.Group) || (!created && current != r.Group && !MayWrite(call, current))) return;
        // For a limited requester its own group is closed in both directions: no item may be put
        // into it, and none already in it may be changed or moved out.
        if (LimitedRequester(connection)) {
            const std::string own = RequesterGroup(connection);
            if (r.Group == own || (!created && current == own))
                return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);
        }
        step = csStatement;
        std::string key = r.Item;
        if (created) {
            step = csKey;
            if (!DrawWholeKey(call, key, false)) return;
        }
        step = csFilled;
        // The statement carries the whole item, not just the changed fields, for an insert and an
        // update alike.
        auto statement = std::make_unique<TPermissionGroupItemUpdate>();
        statement->UpdateType = created ? dbInsert : dbUpdate;
        statement->Permission_Item_Unique = key;
        statement->Permission_Unique = r.Group;
        statement->Feature_Type = r.FeatureType;
        statement->Permission_Create = Flag(r.Create);
        statement->Permission_Delete = Flag(r.Delete);
        statement->Permission_Read = Flag(r.Read);
        statement->Permission_Write = Flag(r.Write);
        step = csUpdate;
        if (!WriteConfigurationOrFail(call, std::move(statement))) return;
        step = csOutcome;
        TraceStage(tag, "[DataBase-Success]", connection,
                   {"PGI:" + r.Item, "PGU:" + r.Group, "FT:" + r.FeatureType, "PC:" + Flag(r.Create),
                    "PD:" + Flag(r.Delete), "PR:" + Flag(r.Read), "PW:" + Flag(r.Write)});
        step = csMemory;
        // Shared by creation and amendment. The key is left out because an amendment never changes
        // it. Each of these fields is replaced outright: a flag that arrives as '\0' clears the
        // stored one instead of leaving it alone.
        const auto fill = [&](TPermissionGroupItem& target) {
            target.Permission_Unique = r.Group;
            target.Feature_Type = r.FeatureType;
            target.Permission_Create = r.Create;
            target.Permission_Delete = r.Delete;
            target.Permission_Read = r.Read;
            target.Permission_Write = r.Write;
        };
        if (created) {
            auto fresh = std::make_unique<TPermissionGroupItem>();
            fresh->Permission_Item_Unique = key;
            fill(*fresh);
            // The pointer is taken before ownership passes to the item list; the group's list then
            // refers to that same record.
            item = fresh.get();
            items.AddGroupItem(std::move(fresh));
            group->Items.AddGroupItem(item);
        } else {
            // The item leaves its former group, takes its new values and joins the target group
            // under one lock. When the group does not change, old and group are the same record
            // and the item is simply listed again.
            UnderConnectionsLock([&] {
                // Uses the copy of the group reference taken before the rights checks, so the
                // lookup does not depend on when fill overwrites the item's field.
                if (TPermissionGroup* old = configuration_.PermissionGroupList->FindGroup(current))
                    DetachIfListed(old->Items, key, item);
                fill(*item);
                group->Items.AddGroupItem(item);
            });
        }
        step = csConfirm;
        Online(connection, invokeId, key);
        step = csAnnounce;
        TraceStage(tag, "[RealTime-Success]", connection,
                   {"PGI:" + key, "PGU:" + item->Permission_Unique, "FT:" + item->Feature_Type,
                    "PC:" + Flag(item->Permission_Create), "PD:" + Flag(item->Permission_Delete),
                    "PR:" + Flag(item->Permission_Read), "PW:" + Flag(item->Permission_Write)});
        // The second reference is the group the item is in after the change; a group it has moved
        // out of is not named in the notice.
        NotifyChange(call, key, r.Group, std::string(), created ? ICDDS_ADD : ICDDS_AMEND);
        step = csDone;
    });
}

// --- 270 ------------------------------------------------------------------------

void TCommunityAdministration::AmendPermissionGroupInstance(TICDClientConn* connection, int32_t invokeId,
                                                         std::string_view record)
{
    // Despite the name this request can only add. An instance is nothing but its item and element,
    // so there is no other field to amend, and a pair that exists already is refused.
    const TChangeCall call{"AmendPermissionGroupInstance", connection, invokeId, InstanceFamily};
    const char* const tag = call.Tag;
    int32_t step = csEntry;
    RunCommunityRequest(call, step, [&] {
        common::TPermissionGroupInstanceRequest r;
        if (!DecodeRequest(call, record, common::DecodePermissionGroupInstanceRequest, r)) return;
        step = csTrace;
        TraceRequest(tag, connection, {"PGI:" + r.Item, "Element:" + r.Element});
        step = csChecks;
        if (r.Item.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        auto& instances = *configuration_.PermissionGroupInstanceList;
        // The same function builds the key when an instance is deleted, so the two requests agree
        // on how a pair is found in the list.
        const std::string key = PermissionInstanceKey(r.Item, r.Element);
        if (r.Element.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        // Checked before the item lookup and the rights, so a pair already listed gets
        // ICDEC_ALREADYASSIGNED whatever the requester may do.
        if (instances.FindInstance(key) != nullptr) return Fail(connection, invokeId, common::ICDEC_ALREADYASSIGNED);
        TPermissionGroupItem* item = configuration_.PermissionGroupItemList->FindGroupItem(r.Item);
        if (item == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // The group comes from the item, as the request does not carry it. It decides the rights
        // here and is passed on in the notice at the end.
        const std::string groupRef = item->Permission_Unique;
        if (!MayWrite(call, groupRef)) return;
        // Adding an instance counts as a change to the group that holds the item, so a limited
        // requester may not do it to its own group.
        if (LimitedRequester(connection) && groupRef == RequesterGroup(connection))
            return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);
        step = csStatement;
        auto statement = std::make_unique<TPermissionGroupInstanceUpdate>();
        statement->UpdateType = dbInsert;
        step = csFilled;
        statement->Permission_Item_Unique = r.Item;
        statement->Element = r.Element;
        step = csUpdate;
        if (!WriteConfigurationOrFail(call, std::move(statement))) return;
        step = csOutcome;
        TraceStage(tag, "[DataBase-Success]", connection, {"PGI:" + r.Item, "Element:" + r.Element});
        step = csMemory;
        auto fresh = std::make_unique<TPermissionGroupInstance>();
        fresh->Permission_Item_Unique = r.Item;
        fresh->Element = r.Element;
        // Taken before the move; the instance list becomes the owner and the item's list refers to
        // the same record.
        TPermissionGroupInstance* instance = fresh.get();
        instances.AddInstance(std::move(fresh));
        item->Instances.AddInstance(instance);
        step = csConfirm;
        // Answers with the item's reference, since an instance has no drawn key to give back.
        Online(connection, invokeId, r.Item);
        step = csAnnounce;
        TraceStage(tag, "[RealTime-Success]", connection, {"PGI:" + r.Item, "Element:" + instance->Element});
        NotifyChange(call, r.Item, r.Element, groupRef, ICDDS_ADD);
        step = csDone;
    });
}

// --- removal of a group item's instances, shared by 267 and 269 ----------------------

namespace {

// Announces, unlinks and frees each instance of the item, first to last.
template <class TAnnounce, class TUnderLock>
void RemoveInstances(TPermissionGroupItem& item, TPermissionGroupInstancesList<TOwnership::Owns>& all,
                     const std::string& groupRef, TAnnounce&& announce, TUnderLock&& underLock)
{
    // Takes the first entry on each pass because the pass removes it. With A, B and C listed,
    // removing A brings B to position 0; a counting index would step over B. An item without
    // instances passes straight through.
    while (item.Instances.Count() > 0) {
        // Copied into a string of its own, because the key is needed for both lists and must
        // outlast the entry it was read from.
        const std::string key = item.Instances.KeyAt(0);
        const TPermissionGroupInstance* instance = item.Instances.GetObjectAt(0);
        // Announced before the removal, since the element is read from the record that is about to
        // be freed. An entry without a record is announced with an empty element.
        announce(ICDCTE_PERMISSIONGROUPINSTANCE, ICDDS_DELETE, item.Permission_Item_Unique,
                 instance ? instance->Element : std::string(), groupRef);
        // The lock is taken for each removal and not around the loop, so the announcements are
        // made outside it.
        underLock([&] {
            // The item's entry goes first, so that the item never lists a freed record. The owning
            // list is touched only if it holds this very record under the key; a different one
            // stays.
            item.Instances.DeleteInstance(key);
            if (all.FindInstance(key) == instance) all.DeleteInstance(key);  // freed here
        });
    }
}

}  // namespace

// --- 267 ------------------------------------------------------------------------

void TCommunityAdministration::DeletePermissionGroup(TICDClientConn* connection, int32_t invokeId,
                                                  std::string_view record)
{
    const TChangeCall call{"DeletePermissionGroup", connection, invokeId, GroupFamily};
    const char* const tag = call.Tag;
    int32_t step = csEntry;
    RunCommunityRequest(call, step, [&] {
        common::TReferenceRequest r;
        if (!DecodeRequest(call, record, common::DecodeReferenceRequest, r)) return;
        step = csTrace;
        const std::string ref = r.First;
        TraceRequest(tag, connection, {"PGU:" + ref});
        step = csChecks;
        auto& groups = *configuration_.PermissionGroupList;
        TPermissionGroup* group = groups.FindGroup(ref);
        if (group == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDPERMISSIONREF);
        // A group that an agent still uses cannot be deleted. The scan comes before the rights
        // check, so such a group is answered with ICDEC_DEPENDENCIES whatever the requester's
        // rights.
        const TICDAgentList& agents = *configuration_.AgentList;
        for (int i = 0; i < agents.Count(); ++i) {
            const TICDAgentDetails* agent = agents.Items(i);
            if (agent != nullptr && agent->Permission_Unique.str() == ref)
                return Fail(connection, invokeId, common::ICDEC_DEPENDENCIES);
        }
        if (!MayDelete(call, ref)) return;

        // The deletion is gathered in one list before anything is written: the group's row, its
        // items by their parent, then its instances item by item. A group with 3 items gives 1 + 1
        // + 3 = 5 statements, an empty one 2.
        step = csList;
        TICDDatabaseUpdateList list;
        auto statement = std::make_unique<TPermissionGroupUpdate>();
        statement->UpdateType = dbDelete;
        statement->Permission_Unique = ref;
        list.AddUpdate(std::move(statement));
        auto items = std::make_unique<TPermissionGroupItemUpdate>();
        items->UpdateType = dbDelete;
        items->DeleteByParent = true;
        items->Permission_Unique = ref;
        list.AddUpdate(std::move(items));
        // Instance rows are deleted by item, not by group, so each item needs its own statement.
        // The keys come from the group's list in memory, which must therefore still be full at
        // this point.
        for (int i = 0; i < group->Items.Count(); ++i) list.AddUpdate(InstanceDeletion(group->Items.KeyAt(i), nullptr));
        // The offset tells the writing of the list apart from the building of it, as both belong
        // to the same stage.
        step = csList + 200;
        // Nothing in memory has changed yet, so a failed write leaves the group, its items and its
        // instances listed as before.
        if (!WriteDeletion(tag, list)) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        step = csStatement;
        TraceStage(tag, "[DataBase-Success]", connection, {"PGU:" + ref});
        step = csStatement + 100;
        // Called before the records leave memory, whereas the deletion of a single item calls it
        // after the removal.
        Online(connection, invokeId, ref);

        // Wraps the member function so that RemoveInstances, a free template, can call it. The
        // wrapper and the one below are used while this handler runs and are not kept.
        const auto announce = [this](uint16_t type, uint16_t state, const std::string& a, const std::string& b,
                                     const std::string& c) { Announce(type, state, a, b, c); };
        const auto underLock = [this](const std::function<void()>& work) { UnderConnectionsLock(work); };
        auto& allItems = *configuration_.PermissionGroupItemList;
        step = csRemoval;
        // Works from the bottom up: for an item with two instances come the two instance notices,
        // then the item's, and after all the items the group's own.
        while (group->Items.Count() > 0) {
            const std::string key = group->Items.KeyAt(0);
            TPermissionGroupItem* item = group->Items.GetObjectAt(0);
            // The instances must go while the item still exists, as their list is part of it. An
            // entry without a record has none, but is still announced and removed below.
            if (item != nullptr)
                RemoveInstances(*item, *configuration_.PermissionGroupInstanceList, ref, announce, underLock);
            Announce(ICDCTE_PERMISSIONGROUPITEM, ICDDS_DELETE, key, ref);
            UnderConnectionsLock([&] {
                // Same order as for instances: the group's entry first, then the owning list,
                // which frees the item if it is the same record.
                group->Items.DeleteGroupItem(key);
                if (allItems.FindGroupItem(key) == item) allItems.DeleteGroupItem(key);  // freed here
            });
        }
        step = csRemoval + 600;
        // The community is found through the group's field, so the detaching has to come before
        // DeleteGroup. From there on group points to freed memory, which is why the trace and the
        // notice below use ref.
        UnderConnectionsLock([&] {
            if (TCommunityDetail* community = configuration_.CommunityDetailList->FindCommunity(group->Community_Unique))
                DetachIfListed(community->PermissionGroups, ref, group);
            groups.DeleteGroup(ref);  // freed here
        });
        step = csRemovalDone;
        TraceStage(tag, "[RealTime-Success]", connection, {"PGU:" + ref});
        step = csAnnounce;
        NotifyChange(call, ref, std::string(), std::string(), ICDDS_DELETE);
        step = csDone;
    });
}

// --- 269 ------------------------------------------------------------------------

void TCommunityAdministration::DeletePermissionGroupItem(TICDClientConn* connection, int32_t invokeId,
                                                      std::string_view record)
{
    const TChangeCall call{"DeletePermissionGroupItem", connection, invokeId, ItemFamily};
    const char* const tag = call.Tag;
    int32_t step = csEntry;
    RunCommunityRequest(call, step, [&] {
        common::TReferenceRequest r;
        if (!DecodeRequest(call, record, common::DecodeReferenceRequest, r)) return;
        step = csTrace;
        const std::string ref = r.First;
        TraceRequest(tag, connection, {"PGI:" + ref});
        step = csChecks;
        auto& allItems = *configuration_.PermissionGroupItemList;
        TPermissionGroupItem* item = allItems.FindGroupItem(ref);
        if (item == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // A copy, because the group reference is still needed for the notice after the item has
        // been freed.
        const std::string groupRef = item->Permission_Unique;
        if (!MayWrite(call, groupRef)) return;
        if (LimitedRequester(connection) && groupRef == RequesterGroup(connection))
            return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);

        step = csList;
        TICDDatabaseUpdateList list;
        auto statement = std::make_unique<TPermissionGroupItemUpdate>();
        statement->UpdateType = dbDelete;
        statement->Permission_Item_Unique = ref;
        list.AddUpdate(std::move(statement));
        // The nullptr makes this one statement cover all the item's instances, so the list holds
        // two statements however many there are.
        list.AddUpdate(InstanceDeletion(ref, nullptr));
        step = csList + 200;
        if (!WriteDeletion(tag, list)) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        step = csStatement;
        TraceStage(tag, "[DataBase-Success]", connection, {"PGI:" + ref});
        step = csRemoval;
        // The item leaves its group first, so it can no longer be reached from there while its
        // instances are being removed. The main item list still owns it, which keeps the pointer
        // valid until the last step.
        UnderConnectionsLock([&] {
            if (TPermissionGroup* group = configuration_.PermissionGroupList->FindGroup(groupRef))
                DetachIfListed(group->Items, ref, item);
        });
        RemoveInstances(
            *item, *configuration_.PermissionGroupInstanceList, groupRef,
            [this](uint16_t type, uint16_t state, const std::string& a, const std::string& b, const std::string& c) {
                Announce(type, state, a, b, c);
            },
            [this](const std::function<void()>& work) { UnderConnectionsLock(work); });
        step = csRemoval + 600;
        // Must follow RemoveInstances, which works on the item itself; after this line item may
        // not be used.
        UnderConnectionsLock([&] { allItems.DeleteGroupItem(ref); });  // freed here
        step = csRemovalDone;
        TraceStage(tag, "[RealTime-Success]", connection, {"PGI:" + ref});
        step = csConfirm;
        Online(connection, invokeId, ref);
        step = csAnnounce;
        // The item's own notice comes after those of its instances, with the saved group reference
        // beside it.
        NotifyChange(call, ref, groupRef, std::string(), ICDDS_DELETE);
        step = csDone;
    });
}

// --- 271 ------------------------------------------------------------------------

void TCommunityAdministration::DeletePermissionGroupInstance(TICDClientConn* connection, int32_t invokeId,
                                                          const std::string& itemRef, const std::string& element)
{
    // Takes the item and element already separated, so nothing is decoded here. Both are
    // references still read after the instance is freed, so the caller must not pass strings that
    // live inside that record.
    const TChangeCall call{"DeletePermissionGroupInstance", connection, invokeId, InstanceFamily};
    const char* const tag = call.Tag;
    int32_t step = csEntry;
    RunCommunityRequest(call, step, [&] {
        step = csTrace;
        TraceRequest(tag, connection, {"PGI:" + itemRef});
        step = csChecks;
        // Both halves are required: without an element the request does not widen to all the
        // instances of the item, it is refused.
        if (itemRef.empty() || element.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        auto& instances = *configuration_.PermissionGroupInstanceList;
        const std::string key = PermissionInstanceKey(itemRef, element);
        const TPermissionGroupInstance* instance = instances.FindInstance(key);
        if (instance == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        TPermissionGroupItem* item = configuration_.PermissionGroupItemList->FindGroupItem(itemRef);
        // Stays empty when the item is gone, and the notice at the end then carries an empty group
        // reference.
        const std::string groupRef = item != nullptr ? item->Permission_Unique : std::string();
        // An instance whose item is gone belongs to no group: no right is asked.
        if (item != nullptr) {
            if (!MayWrite(call, groupRef)) return;
            if (LimitedRequester(connection) && groupRef == RequesterGroup(connection))
                return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);
        }
        step = csList;
        TICDDatabaseUpdateList list;
        // Passing the element's address limits the deletion to this one row; the item's other
        // instances stay.
        list.AddUpdate(InstanceDeletion(itemRef, &element));
        step = csList + 200;
        if (!WriteDeletion(tag, list)) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        step = csStatement;
        TraceStage(tag, "[DataBase-Success]", connection, {"PGI:" + itemRef});
        step = csRemoval;
        UnderConnectionsLock([&] {
            // The item's list is cleared of the pointer before the owning list frees the record.
            // Without an item there is no such list, and just the owning one is changed.
            if (item != nullptr) DetachIfListed(item->Instances, key, instance);
            instances.DeleteInstance(key);  // freed here
        });
        step = csRemovalDone;
        TraceStage(tag, "[RealTime-Success]", connection, {"PGI:" + itemRef});
        step = csConfirm;
        Online(connection, invokeId, itemRef);
        step = csAnnounce;
        // Built from the caller's strings and the copied group reference, as the instance itself
        // no longer exists.
        NotifyChange(call, itemRef, element, groupRef, ICDDS_DELETE);
        step = csDone;
    });
}

}  // namespace server
