// The permission cache of TICDQuarnMultiSession: the check that filters
// status records, the copies of community and permission rows handed to the
// sets they concern, and the changes the server announces by record 233.
#include <exception>

#include "common/multisession/TICDQuarnMultiSession.h"
#include "common/multisession/TPermissionsList.h"

namespace common {

namespace {

// A column past the end of a short row, or one that holds something other than text, reads as the
// empty string, so the callers need no checks of their own. The result refers into the row, or to
// one static empty string, and is good for as long as the row is unchanged.
const std::string& Text(const TSetRow& row, size_t i)
{
    static const std::string empty;
    if (i >= row.size()) return empty;
    const auto* text = std::get_if<std::string>(&row[i]);
    return text ? *text : empty;
}

// Takes the first character of the text as it stands, without changing its case: "Yes" gives 'Y',
// and an empty, absent or non-text column gives 'N', so a right that did not arrive counts as not
// granted.
char Flag(const TSetRow& row, size_t i)
{
    const std::string& text = Text(row, i);
    return text.empty() ? 'N' : text[0];
}

// The EventDataState with which record 233 announces a deletion; the other states lead to a new
// fetch of the record.
constexpr int32_t DataStateDeleted = 3;

}  // namespace

// Without a cache the answer is no, so status records that need a right are dropped until a
// permission record 250 has created the list. The lookup goes by the own agent's reference, and
// both results start as false so that a lookup that finds nothing refuses.
bool TICDQuarnMultiSession::Permitted(const char* elementType, const std::string& reference)
{
    if (!permissions_) return false;
    bool read = false;
    bool write = false;
    permissions_->GetCommunityInstancePermissions(ownAgent_, elementType, reference, read, write);
    return read || write;
}

// DecodeRecordSet calls this for the rows of its sets just before their event, whatever the record
// type; types without a case fall through to the default. The fields are copied out, because the
// same row is handed to the event handler next.
void TICDQuarnMultiSession::CachePermissionRow(uint16_t type, const TSetRow& row)
{
    if (!permissions_) return;
    permissions_->ForEach([&](TPermissions& set) {
        switch (type) {
        case 213:
            if (set.CommunityReference != Text(row, 0)) return;
            // The detail is replaced as a whole, so nothing of an earlier row for the same
            // community survives in it.
            set.CommunityDetail = std::make_unique<TCommunityDetail>();
            set.CommunityDetail->Community_Unique = Text(row, 0);
            set.CommunityDetail->Community_Name = Text(row, 1);
            set.CommunityDetail->Full_Access = Flag(row, 2);
            set.CommunityDetail->Resource_Group_Unique = Text(row, 3);
            return;
        case 214: {
            if (set.CommunityReference != Text(row, 0)) return;
            auto element = std::make_unique<TCommunityElement>();
            element->Community_Unique = Text(row, 0);
            element->Element_Type = Text(row, 1);
            element->Permission_Create = Flag(row, 2);
            element->Permission_Delete = Flag(row, 3);
            set.Elements.AddElement(std::move(element));
            return;
        }
        case 215: {
            // Column 0 is the item's own reference here and the community stands in column 1,
            // unlike rows 213 and 214, where it comes first.
            if (set.CommunityReference != Text(row, 1)) return;
            auto item = std::make_unique<TCommunityItem>();
            item->Community_Item_Unique = Text(row, 0);
            item->Community_Unique = Text(row, 1);
            item->Element_Type = Text(row, 2);
            item->Permission_Read = Flag(row, 3);
            item->Permission_Write = Flag(row, 4);
            item->Instance_Unique = Text(row, 5);
            set.Items.AddCommunityItem(std::move(item));
            return;
        }
        case 217:
            if (set.PermissionGroupReference != Text(row, 0)) return;
            set.PermissionGroup = std::make_unique<TPermissionGroup>();
            set.PermissionGroup->Permission_Unique = Text(row, 0);
            set.PermissionGroup->Permission_Group_Name = Text(row, 1);
            set.PermissionGroup->Community_Unique = Text(row, 2);
            set.PermissionGroup->Super_User = Flag(row, 3);
            return;
        case 218: {
            if (set.PermissionGroupReference != Text(row, 1)) return;
            auto item = std::make_unique<TPermissionGroupItem>();
            item->Permission_Item_Unique = Text(row, 0);
            item->Permission_Unique = Text(row, 1);
            item->Feature_Type = Text(row, 2);
            item->Permission_Create = Flag(row, 3);
            item->Permission_Delete = Flag(row, 4);
            item->Permission_Read = Flag(row, 5);
            item->Permission_Write = Flag(row, 6);
            set.GroupItems.AddGroupItem(std::move(item));
            return;
        }
        case 219: {
            // Row 219 does not name its permission group; the group is found through the item it
            // belongs to. The 218 row of that item must therefore be cached first, otherwise the
            // instance is not kept.
            const TPermissionGroupItem* item = set.GroupItems.FindGroupItem(Text(row, 0));
            if (item == nullptr || item->Permission_Unique != set.PermissionGroupReference) return;
            auto instance = std::make_unique<TPermissionGroupInstance>();
            instance->Permission_Item_Unique = Text(row, 0);
            instance->Element = Text(row, 1);
            set.Instances.AddInstance(std::move(instance));
            return;
        }
        default: return;
        }
    });
}

// Works from the properties DecodeRecordChange has just filled and runs before its event, so a
// handler already finds deletions applied. Changed records are merely requested here; they come
// back later as record sets and enter the cache through CachePermissionRow.
void TICDQuarnMultiSession::ProcessPermissionsChangeEvent()
{
    if (!permissions_) return;
    try {
        const std::string primary = p_.EventUniqueRef;
        const std::string secondary = p_.EventSecondaryUniqueRef;
        const std::string ternary = p_.EventTernaryUniqueRef;
        const bool deleted = p_.EventDataState == DataStateDeleted;
        // The kinds are the EventType numbers of the configuration records: 64, 65 and 66 stand
        // for records 213, 214 and 215, and 69, 70 and 71 for 217, 218 and 219.
        const int32_t kind = p_.EventType;
        // Each set that the change concerns asks for the record again; the
        // fetches go out after the walk over the sets, out of its lock.
        int refetch = 0;
        permissions_->ForEach([&](TPermissions& set) {
            switch (kind) {
            case 64:
                if (set.CommunityReference != primary) return;
                if (deleted) {
                    // With the reference cleared, later rows that name the deleted community no
                    // longer match this set.
                    set.CommunityReference.clear();
                    set.CommunityDetail.reset();
                } else {
                    ++refetch;
                }
                return;
            case 65:
                if (set.CommunityReference != primary) return;
                if (deleted)
                    set.Elements.DeleteElement(CommunityElementKey(primary, secondary));
                else
                    ++refetch;
                return;
            case 66:
                // The primary reference is the item and the secondary its community, the same
                // order as columns 0 and 1 of row 215.
                if (set.CommunityReference != secondary) return;
                if (deleted)
                    set.Items.DeleteCommunityItem(primary);
                else
                    ++refetch;
                return;
            case 69:
                if (set.PermissionGroupReference != primary) return;
                if (deleted) {
                    set.PermissionGroupReference.clear();
                    set.PermissionGroup.reset();
                } else {
                    ++refetch;
                }
                return;
            case 70:
                if (set.PermissionGroupReference != secondary) return;
                if (deleted)
                    set.GroupItems.DeleteGroupItem(primary);
                else
                    ++refetch;
                return;
            case 71:
                // Here the group is the third reference; the first two, item and element, together
                // form the key of the instance.
                if (set.PermissionGroupReference != ternary) return;
                if (deleted)
                    set.Instances.DeleteInstance(PermissionInstanceKey(primary, secondary));
                else
                    ++refetch;
                return;
            default: return;
            }
        });
        // One request for one record goes out per matching set: two sets on the same community
        // make refetch 2 and send the request twice. The return codes are not looked at, so after
        // a failed send the cache keeps what it had.
        for (; refetch > 0; --refetch) {
            int32_t invoke = 0;
            if (kind == 65)
                ICDGetConfigurationInfoEx(invoke, kind, primary, secondary, {}, 1);
            else if (kind == 71)
                ICDGetConfigurationInfoEx(invoke, kind, primary, secondary, ternary, 1);
            else
                ICDGetConfigurationInfo(invoke, kind, primary, 1);
        }
    } catch (const std::exception& e) {
        // The failure ends here as an error line, so DecodeRecordChange still raises its event.
        Error("\"ProcessPermissionsChangeEvent:\",\"E:" + std::string(e.what()) + "\"");
    }
}

}  // namespace common
