/*
 * Holds the community and permission group records of one operator and combines them into
 * yes-or-no rights. KeepRecord stores only rows that match community_ or group_, and the two Get
 * methods answer from those copies. ProcessPermissionsChangeEvent drops a deleted record, or asks
 * the agent for a changed one again. Group instances are kept only when their group item is
 * already held, so items must arrive before instances. A standard exception in a query or a change
 * event goes to the agent's error handler, and a query then answers with no rights.
 */
#include "console/link/TPermissions.h"

#include "common/model/FormatHelpers.h"
#include "console/link/TICDAgent.h"

#include <exception>

namespace console {

namespace {

// A flag of a record: its one character ('\0' when empty).
char Flag(const std::string& text) { return text.empty() ? '\0' : text[0]; }

// Strict on purpose of the rights flags: a lower-case 'y' and the '\0' of an empty flag both count
// as no, unlike in IsFullAccess and IsSuperUser.
bool Yes(char c) { return c == 'Y'; }

// The values of a row read by column name.
class TRowReader {
public:
    // Keeps references only, so the layout and the row must outlive the reader.
    TRowReader(const common::TRecordSetLayout& layout, const common::TSetRow& row) : layout_(layout), row_(row) {}
    std::string Text(std::string_view column) const
    {
        // The shorter of layout and row sets the bound, so a row with too few values is not read
        // past its end. A matching column that holds no string does not end the search.
        for (size_t i = 0; i < layout_.Fields.size() && i < row_.size(); ++i)
            if (column == layout_.Fields[i].Name)
                if (const auto* s = std::get_if<std::string>(&row_[i])) return *s;
        // A missing column reads the same as an empty one; Flag then turns it into '\0', which
        // grants nothing.
        return {};
    }

private:
    const common::TRecordSetLayout& layout_;
    const common::TSetRow& row_;
};

// Any other data state is handled as a change whose record must be fetched again.
constexpr int32_t DataStateDeleted = 3;

}  // namespace

// ---- the permission group items ----

TPermissionGroupItemList::~TPermissionGroupItemList()
{
    // The inner list refers to the items the outer one owns: empty it first.
    byFeature_.ClearObjects();
    items_.ClearObjects();
}

// The padding gives each part a fixed width, so group and type cannot run into each other: "G1"
// and "CALL" give "G1", seven blanks, "CALL" and 36 blanks. Storing, deleting and looking up must
// all build the key here, or they will not meet.
std::string TPermissionGroupItemList::FeatureKey(std::string_view group, std::string_view featureType)
{
    return common::PadRight(group, 9, ' ') + common::PadRight(featureType, 40, ' ');
}

void TPermissionGroupItemList::AddGroupItem(std::unique_ptr<common::TPermissionGroupItem> item)
{
    if (!item) return;
    // The old copy leaves the inner list before the outer one frees it.
    if (common::TPermissionGroupItem* old = items_.FindObject(item->Permission_Item_Unique)) {
        // Built from the old item's own fields, because the new item may carry the same reference
        // but another group or feature type.
        const std::string oldKey = FeatureKey(old->Permission_Unique, old->Feature_Type);
        // Another item with the same feature key may have taken this entry since, so it is removed
        // only if it still refers to the old item.
        if (byFeature_.FindObject(oldKey) == old) byFeature_.DeleteObject(oldKey);
    }
    // Taken before the move below, which leaves item null; the inner list needs the plain pointer.
    common::TPermissionGroupItem* raw = item.get();
    const std::string key = FeatureKey(raw->Permission_Unique, raw->Feature_Type);
    items_.AddOrReplaceObject(raw->Permission_Item_Unique, std::move(item));
    // If two items share a feature key, the one added last answers the lookup, while both stay
    // reachable by their references.
    byFeature_.AddOrReplaceObject(key, raw);
}

void TPermissionGroupItemList::DeleteGroupItem(std::string_view reference)
{
    if (reference.empty()) return;
    common::TPermissionGroupItem* item = items_.FindObject(reference);
    if (!item) return;
    // The key is read from the item while it is still alive; deleting it from the outer list frees
    // it, so the inner entry has to go first.
    const std::string key = FeatureKey(item->Permission_Unique, item->Feature_Type);
    if (byFeature_.FindObject(key) == item) byFeature_.DeleteObject(key);
    items_.DeleteObject(reference);
}

common::TPermissionGroupItem* TPermissionGroupItemList::FindGroupItem(std::string_view reference) const
{
    return reference.empty() ? nullptr : items_.FindObject(reference);
}

// The key must come from FeatureKey, padding included. The item still belongs to items_, so the
// pointer is good only until that item is replaced or deleted.
common::TPermissionGroupItem* TPermissionGroupItemList::FindByFeatureKey(std::string_view key) const
{
    return byFeature_.FindObject(key);
}

// ---- the permissions ----

TPermissions::TPermissions(TICDAgent* agent, std::string communityReference, std::string groupReference)
    : agent_(agent), community_(std::move(communityReference)), group_(std::move(groupReference)),
      elements_(true), items_(true), instances_(true)
{
}

TPermissions::~TPermissions() = default;

// Hands the agent one line of two quoted fields, such as "GetFeaturePermissions:","E:text".
// Without an agent or a bound handler the error is dropped silently.
void TPermissions::Error(const char* routine, const std::string& message) const
{
    if (agent_ && agent_->OnErrorEvent) agent_->OnErrorEvent("\"" + std::string(routine) + "\",\"E:" + message + "\"");
}

// False until the community's record has arrived, and again once it is deleted, since that clears
// both the copy and the reference.
bool TPermissions::IsFullAccess() const
{
    return communityCopy_ && !community_.empty() &&
           (communityCopy_->Full_Access == 'Y' || communityCopy_->Full_Access == 'y');
}

// Follows the same rule as IsFullAccess, but for the permission group's record.
bool TPermissions::IsSuperUser() const
{
    return groupCopy_ && !group_.empty() && (groupCopy_->Super_User == 'Y' || groupCopy_->Super_User == 'y');
}

// Looks at the community alone: neither the permission group nor its super user flag plays a part.
// Both results start as false, so each early return denies.
void TPermissions::GetCommunityInstancePermissions(std::string_view ElementType, std::string_view InstanceRef,
                                                   bool& Read, bool& Write) const
{
    Read = Write = false;
    try {
        if (!communityCopy_) return;
        // Only an upper-case "Y" grants everything here.
        if (communityCopy_->Full_Access == 'Y') {
            Read = Write = true;
            return;
        }
        // The item must match community, element type and instance together; without one, both
        // rights stay denied.
        const auto* item = items_.FindByInstanceKey(common::CommunityInstanceKey(community_, ElementType, InstanceRef));
        if (!item) return;
        Read = Yes(item->Permission_Read);
        Write = Yes(item->Permission_Write);
    } catch (const std::exception& e) {
        Read = Write = false;
        Error("GetCommunityInstancePermissions:", e.what());
    }
}

// Picks which records decide. Super user and full access together grant everything; a super user
// alone is limited by the community records; full access alone, or no element type, leaves it to
// the group item; otherwise both sides must agree. A record that is not held never grants a right.
void TPermissions::GetFeaturePermissions(std::string_view FeatureType, std::string_view ElementType,
                                         std::string_view InstanceRef, bool& Create, bool& Delete, bool& Read,
                                         bool& Write) const
{
    Create = Delete = Read = Write = false;
    try {
        const bool superUser = IsSuperUser();
        const bool fullAccess = IsFullAccess();
        // The element record carries create and delete for a whole element type, while the
        // community item carries read and write for one instance. Either stays null when the
        // arguments do not name it.
        const auto* element =
            ElementType.empty() ? nullptr : elements_.FindObject(common::CommunityElementKey(community_, ElementType));
        const auto* communityItem =
            ElementType.empty() || InstanceRef.empty()
                ? nullptr
                : items_.FindByInstanceKey(common::CommunityInstanceKey(community_, ElementType, InstanceRef));
        if (superUser && fullAccess) {
            Create = Delete = Read = Write = true;
            return;
        }
        if (superUser) {
            // Without an element type there is no community record to limit the super user.
            if (ElementType.empty()) {
                Create = Delete = Read = Write = true;
                return;
            }
            // For example, with 'Y' for create and 'N' for delete on the element and no instance
            // given, the answer is create only; read and write need a community item.
            if (element) {
                Create = Yes(element->Permission_Create);
                Delete = Yes(element->Permission_Delete);
            }
            if (!InstanceRef.empty() && communityItem) {
                Read = Yes(communityItem->Permission_Read);
                Write = Yes(communityItem->Permission_Write);
            }
            return;
        }
        const auto* groupItem = groupItems_.FindByFeatureKey(TPermissionGroupItemList::FeatureKey(group_, FeatureType));
        if (fullAccess || ElementType.empty()) {
            if (!groupItem) return;
            // When an instance is named, it must be listed under this group item; if it is not,
            // all four rights stay denied, whatever the item's flags say.
            if (!InstanceRef.empty() &&
                !instances_.FindObject(common::PermissionInstanceKey(groupItem->Permission_Item_Unique, InstanceRef)))
                return;
            Create = Yes(groupItem->Permission_Create);
            Delete = Yes(groupItem->Permission_Delete);
            Read = Yes(groupItem->Permission_Read);
            Write = Yes(groupItem->Permission_Write);
            return;
        }
        // Neither, with an element type: both the group item and the
        // community records must grant each right.
        Create = groupItem && element && Yes(groupItem->Permission_Create) && Yes(element->Permission_Create);
        Delete = groupItem && element && Yes(groupItem->Permission_Delete) && Yes(element->Permission_Delete);
        // With no instance named, communityItem is null, so read and write are denied here even if
        // the group item has 'Y' for both.
        Read = groupItem && communityItem && Yes(groupItem->Permission_Read) && Yes(communityItem->Permission_Read);
        Write = groupItem && communityItem && Yes(groupItem->Permission_Write) && Yes(communityItem->Permission_Write);
    } catch (const std::exception& e) {
        Create = Delete = Read = Write = false;
        Error("GetFeaturePermissions:", e.what());
    }
}

// Takes one row of any record set and keeps it only if it belongs to this operator's community or
// group. Rows of others are skipped without an error.
void TPermissions::KeepRecord(const common::TRecordSetLayout& Layout, const common::TSetRow& Row)
{
    const TRowReader r(Layout, Row);
    switch (Layout.RecordType) {
    case common::cfrCommunitySet:
        if (r.Text("Community_Unique") != community_) return;
        // Replaces the whole copy and frees the previous one, so a pointer obtained from
        // Community() must not be held across this call.
        communityCopy_ = std::make_unique<common::TCommunityDetail>();
        communityCopy_->Community_Unique = r.Text("Community_Unique");
        communityCopy_->Community_Name = r.Text("Community_Name");
        communityCopy_->Full_Access = Flag(r.Text("Full_Access"));
        communityCopy_->Resource_Group_Unique = r.Text("Resource_Group_Unique");
        return;
    case common::cfrCommunityElementSet: {
        if (r.Text("Community_Unique") != community_) return;
        auto element = std::make_unique<common::TCommunityElement>();
        element->Community_Unique = r.Text("Community_Unique");
        element->Element_Type = r.Text("Element_Type");
        element->Permission_Create = Flag(r.Text("Permission_Create"));
        element->Permission_Delete = Flag(r.Text("Permission_Delete"));
        // Built in its own statement because the next one moves the element away, and the order in
        // which arguments are evaluated is not fixed.
        const std::string key = common::CommunityElementKey(element->Community_Unique, element->Element_Type);
        elements_.AddOrReplaceObject(key, std::move(element));
        return;
    }
    case common::cfrCommunityItemSet: {
        if (r.Text("Community_Unique") != community_) return;
        auto item = std::make_unique<common::TCommunityItem>();
        item->Community_Item_Unique = r.Text("Community_Item_Unique");
        item->Community_Unique = r.Text("Community_Unique");
        item->Element_Type = r.Text("Element_Type");
        item->Permission_Read = Flag(r.Text("Permission_Read"));
        item->Permission_Write = Flag(r.Text("Permission_Write"));
        item->Instance_Unique = r.Text("Instance_Unique");
        items_.AddCommunityItem(std::move(item));
        return;
    }
    case common::cfrPermissionGroupSet:
        if (r.Text("Permission_Unique") != group_) return;
        groupCopy_ = std::make_unique<common::TPermissionGroup>();
        groupCopy_->Permission_Unique = r.Text("Permission_Unique");
        groupCopy_->Permission_Group_Name = r.Text("Permission_Group_Name");
        groupCopy_->Community_Unique = r.Text("Community_Unique");
        groupCopy_->Super_User = Flag(r.Text("Super_User"));
        return;
    case common::cfrPermissionGroupItemSet: {
        if (r.Text("Permission_Unique") != group_) return;
        auto item = std::make_unique<common::TPermissionGroupItem>();
        item->Permission_Item_Unique = r.Text("Permission_Item_Unique");
        item->Permission_Unique = r.Text("Permission_Unique");
        item->Feature_Type = r.Text("Feature_Type");
        item->Permission_Create = Flag(r.Text("Permission_Create"));
        item->Permission_Delete = Flag(r.Text("Permission_Delete"));
        item->Permission_Read = Flag(r.Text("Permission_Read"));
        item->Permission_Write = Flag(r.Text("Permission_Write"));
        groupItems_.AddGroupItem(std::move(item));
        return;
    }
    case common::cfrPermissionGroupInstanceSet: {
        const std::string itemRef = r.Text("Permission_Item_Unique");
        // The group is not read from the instance row but found through the item that owns it. An
        // instance that comes before its item is therefore dropped.
        const auto* owner = groupItems_.FindGroupItem(itemRef);
        if (!owner || owner->Permission_Unique != group_) return;
        auto instance = std::make_unique<common::TPermissionGroupInstance>();
        instance->Permission_Item_Unique = itemRef;
        instance->Element = r.Text("Element");
        // Element is the part that GetFeaturePermissions later matches against its InstanceRef.
        const std::string key = common::PermissionInstanceKey(itemRef, instance->Element);
        instances_.AddOrReplaceObject(key, std::move(instance));
        return;
    }
    default: return;
    }
}

// The call's result and the invoke number are not kept; a row that comes later is matched by its
// references in KeepRecord.
void TPermissions::ReRequest(int32_t kind, const std::string& first, const std::string& second,
                             const std::string& third)
{
    if (!agent_) return;
    int32_t invoke = 0;
    agent_->ICDGetConfigurationInfoEx(kind, 1, first, second, third, invoke);
}

// The reference that names the owner depends on the kind: UniqueRef for 64, 65 and 69,
// SecondaryRef for 66 and 70, and TernaryRef for 71. Events of another community or group are
// ignored.
void TPermissions::ProcessPermissionsChangeEvent(int32_t Kind, int32_t DataState, const std::string& UniqueRef,
                                                 const std::string& SecondaryRef, const std::string& TernaryRef)
{
    try {
        const bool deleted = DataState == DataStateDeleted;
        switch (Kind) {
        case 64:
            if (UniqueRef != community_) return;
            if (deleted) {
                // With the reference gone, later rows and events that name this community no
                // longer match, so this object does not pick it up again.
                community_.clear();
                communityCopy_.reset();
            } else {
                ReRequest(64, UniqueRef, "", "");
            }
            return;
        case 65:
            if (UniqueRef != community_) return;
            if (deleted)
                elements_.DeleteObject(common::CommunityElementKey(UniqueRef, SecondaryRef));
            else
                ReRequest(65, UniqueRef, SecondaryRef, "");
            return;
        case 66:
            // Here UniqueRef names the item itself, and the community comes second.
            if (SecondaryRef != community_) return;
            if (deleted)
                items_.DeleteCommunityItem(UniqueRef);
            else
                ReRequest(66, UniqueRef, "", "");
            return;
        case 69:
            if (UniqueRef != group_) return;
            if (deleted) {
                // The group items stay in their list, but FeatureKey now starts with blanks in
                // place of the group, so queries no longer find those stored under its reference.
                group_.clear();
                groupCopy_.reset();
            } else {
                ReRequest(69, UniqueRef, "", "");
            }
            return;
        case 70:
            if (SecondaryRef != group_) return;
            if (deleted)
                groupItems_.DeleteGroupItem(UniqueRef);
            else
                ReRequest(70, UniqueRef, "", "");
            return;
        case 71:
            // The first two references form the instance's key, and the group comes third.
            if (TernaryRef != group_) return;
            if (deleted)
                instances_.DeleteObject(common::PermissionInstanceKey(UniqueRef, SecondaryRef));
            else
                ReRequest(71, UniqueRef, SecondaryRef, TernaryRef);
            return;
        default: return;
        }
    } catch (const std::exception& e) {
        Error("ProcessPermissionsChangeEvent:", e.what());
    }
}

}  // namespace console
