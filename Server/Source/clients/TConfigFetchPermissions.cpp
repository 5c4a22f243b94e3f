// The fetch routines of communities, their elements and items, permission
// properties, permission groups, their items and instances (record sets
// 213 to 219).
#include "Server/Source/clients/TConfigFetch.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ICDErrorCodes.h"

#include <cctype>
#include <stdexcept>
#include "common/model/ClientTypes.h"

namespace server {

namespace {

// Never sent by these fetches.
constexpr std::string_view HiddenCommunity = "CDU000000";

// Builds a one-character column value from a flag. The length is fixed at one, so even a zero
// character gives a string of length 1, not an empty one.
std::string Flag(char c) { return std::string(1, c); }

// True for the empty string as well, since the loop then finds nothing to reject. Only the space
// character counts as blank; a tab does not.
bool Blank(std::string_view text)
{
    for (char c : text)
        if (c != ' ') return false;
    return true;
}

// One set being written into a reply.
class TSet {
public:
    // Throws when the type has no layout, so a set is never opened without one. The writer sits in
    // an optional because the layout has to be looked up and checked before the writer can be
    // built.
    TSet(std::string& out, uint16_t type, int32_t invokeId)
    {
        const common::TRecordSetLayout* layout = common::RecordSetLayout(type);
        if (layout == nullptr) throw std::logic_error("no set layout");
        writer_.emplace(out, *layout, static_cast<uint32_t>(invokeId));
    }
    // Values are matched to columns by position, so each caller must list them in the order of the
    // set's layout. A row the writer refuses is treated as a programming error and throws.
    void Row(std::initializer_list<std::string> values)
    {
        if (!writer_->AddRow(common::TSetRow(values.begin(), values.end())))
            throw std::logic_error("a row does not fit its set");
    }
    // Call once, after the last row. Where several sets share one reply string, finish each before
    // the next is opened, as the all-community fetch does.
    void Finish() { writer_->Finish(true); }

private:
    std::optional<common::TRecordSetWriter> writer_;
};

// The row helpers below share this shape, set first and entry second, so that OneSet can take them
// directly as its row writer.
void CommunityRow(TSet& set, const TCommunityDetail& c)
{
    set.Row({c.Community_Unique, c.Community_Name, Flag(c.Full_Access), c.Resource_Group_Unique});
}
void ElementRow(TSet& set, const TCommunityElement& e)
{
    set.Row({e.Community_Unique, e.Element_Type, Flag(e.Permission_Create), Flag(e.Permission_Delete)});
}
void ItemRow(TSet& set, const TCommunityItem& i)
{
    set.Row({i.Community_Item_Unique, i.Community_Unique, i.Element_Type, Flag(i.Permission_Read),
             Flag(i.Permission_Write), i.Instance_Unique});
}
void GroupRow(TSet& set, const TPermissionGroup& g)
{
    set.Row({g.Permission_Unique, g.Permission_Group_Name, g.Community_Unique, Flag(g.Super_User)});
}
void GroupItemRow(TSet& set, const TPermissionGroupItem& i)
{
    set.Row({i.Permission_Item_Unique, i.Permission_Unique, i.Feature_Type, Flag(i.Permission_Create),
             Flag(i.Permission_Delete), Flag(i.Permission_Read), Flag(i.Permission_Write)});
}

}  // namespace

// Answers one fetch kind with a single reply: picks the list and start key for the kind, lets
// Start find the first index, writes one set (four for kind 63) into a local string and sends it
// at the end. The kind must lie between 63 and 71, because it indexes the tag table before any
// switch checks it.
void TConfigFetch::FetchCommunities(int32_t kind)
{
    static const char* const tags[] = {"Fetch.AllCommunityDetail",    "Fetch.CommunityDetail",
                                       "Fetch.CommunityElements",     "Fetch.CommunityItems",
                                       "Fetch.PermissionProperties",  "Fetch.AllPermissionGroups",
                                       "Fetch.PermissionGroups",      "Fetch.PermissionGroupItems",
                                       "Fetch.PermissionGroupInstances"};
    // The table starts at kind 63, so kind 66 takes index 3, "Fetch.CommunityItems". New kinds
    // must keep the table in step with the numbers.
    const char* tag = tags[kind - 63];
    // Kinds 69 to 71 are limited to what the caller's permission group may read. The group must be
    // known before the walk, as groupReadable consults group_ for each entry; without one the
    // request fails here.
    const bool filtered = kind >= 69;
    if (filtered) {
        group_ = Group();
        if (group_.empty()) {
            Fail(common::ICDEC_NOPRIVILEGE);
            return;
        }
    }
    const auto groupReadable = [&](const std::string& reference) {
        return Readable(group_, "PGU", reference);
    };

    // The start key and the list of the kind.
    std::string key = pRef_;
    // Elements and permission group instances are looked up by a key built from both references;
    // the other kinds use the first reference alone.
    if (kind == 65) key = CommunityElementKey(pRef_, sRef_);
    if (kind == 71) key = PermissionInstanceKey(pRef_, sRef_);
    // A key made only of spaces becomes the empty string, so Start never receives a blank key of
    // some length.
    if (Blank(key)) key.clear();
    TPagedList list;
    switch (kind) {
    case 63:
    case 64: list = ObjectListOf(*config_.CommunityDetailList); break;
    case 65: list = ObjectListOf(*config_.CommunityElementList); break;
    case 66: list = ObjectListOf(*config_.CommunityItemList); break;
    case 67: list = ObjectListOf(*config_.PermissionPropertyList); break;
    case 69: list = ObjectListOf(*config_.PermissionGroupList); break;
    case 70: list = ObjectListOf(*config_.PermissionGroupItemList); break;
    case 71: list = ObjectListOf(*config_.PermissionGroupInstanceList); break;
    // Kind 68 ends here too: it has a tag but no list, because FetchAllPermissionGroups does that
    // work.
    default: throw std::logic_error("not a community or permission fetch kind");
    }
    int start = -1;
    if (!Start(TKeyRule::Exact, list, key, tag, start)) return;

    std::string body;
    const auto all = [](const auto&) { return true; };
    // One set over the window: `allowed` false skips an entry and grows the
    // window, `row` writes an entry's row.
    const auto OneSet = [&](const auto& objects, uint16_t type, const auto& allowed, const auto& row) {
        // The set is opened and finished even if no entry passes, so the reply then still carries
        // a set without rows.
        TSet set(body, type, invokeId_);
        WalkWindow(
            start, number_, list.Count,
            [&](int i) {
                // A null entry is refused here, which also makes the dereference in the row step
                // below valid.
                const auto* o = objects.GetObjectAt(i);
                return o != nullptr && allowed(*o);
            },
            [&](int i) { row(set, *objects.GetObjectAt(i)); });
        set.Finish();
    };
    switch (kind) {
    case 63: {
        const auto& communities = *config_.CommunityDetailList;
        // The page is gathered once so that all four sets are drawn from the same communities. It
        // holds pointers into the list, not copies, and with no filter given it can hold nulls,
        // hence the checks in each pass.
        std::vector<const TCommunityDetail*> page;
        WalkWindow(start, number_, list.Count, nullptr,
                   [&](int i) { page.push_back(communities.GetObjectAt(i)); });
        TSet details(body, common::cfrCommunitySet, invokeId_);
        for (const TCommunityDetail* c : page)
            if (c != nullptr && c->Community_Unique != HiddenCommunity) CommunityRow(details, *c);
        details.Finish();
        TSet elements(body, common::cfrCommunityElementSet, invokeId_);
        for (const TCommunityDetail* c : page)
            if (c != nullptr)
                for (const auto& entry : c->Elements)
                    if (entry.Object() != nullptr) ElementRow(elements, *entry.Object());
        elements.Finish();
        TSet items(body, common::cfrCommunityItemSet, invokeId_);
        for (const TCommunityDetail* c : page)
            if (c != nullptr)
                for (const auto& entry : c->Items)
                    if (entry.Object() != nullptr) ItemRow(items, *entry.Object());
        items.Finish();
        TSet groups(body, common::cfrPermissionGroupSet, invokeId_);
        for (const TCommunityDetail* c : page)
            if (c != nullptr && c->Community_Unique != HiddenCommunity)
                for (const auto& entry : c->PermissionGroups)
                    if (entry.Object() != nullptr) GroupRow(groups, *entry.Object());
        groups.Finish();
        break;
    }
    case 64:
        // The hidden community is dropped while writing, not by the filter, so it still uses a
        // place: a window of ten entries that includes it gives nine rows.
        OneSet(*config_.CommunityDetailList, common::cfrCommunitySet, all, [](TSet& set, const TCommunityDetail& c) {
            if (c.Community_Unique != HiddenCommunity) CommunityRow(set, c);
        });
        break;
    case 65: OneSet(*config_.CommunityElementList, common::cfrCommunityElementSet, all, ElementRow); break;
    case 66: OneSet(*config_.CommunityItemList, common::cfrCommunityItemSet, all, ItemRow); break;
    case 67:
        OneSet(*config_.PermissionPropertyList, common::cfrPermissionPropertySet, all,
               [](TSet& set, const TPermissionProperty& p) {
                   set.Row({p.Feature_Type, p.Login_Type, p.Feature_Description, Flag(p.Permanent),
                            Flag(p.Instance_Support), Flag(p.Boolean_Feature)});
               });
        break;
    case 69:
        // Here the service group and unreadable groups are refused by the filter, so the window
        // grows past them and they cost the client no rows.
        OneSet(
            *config_.PermissionGroupList, common::cfrPermissionGroupSet,
            [&](const TPermissionGroup& g) {
                return g.Permission_Unique != common::kServicePermissionGroup && groupReadable(g.Permission_Unique);
            },
            GroupRow);
        break;
    case 70:
        OneSet(
            *config_.PermissionGroupItemList, common::cfrPermissionGroupItemSet,
            [&](const TPermissionGroupItem& item) { return groupReadable(item.Permission_Unique); }, GroupItemRow);
        break;
    case 71: {
        const auto& items = *config_.PermissionGroupItemList;
        const auto& groups = *config_.PermissionGroupList;
        // The group of an instance, through its item; nullptr when either
        // is missing (such an instance is passed over without moving the end).
        const auto groupOf = [&](const TPermissionGroupInstance& n) -> const TPermissionGroup* {
            const TPermissionGroupItem* item = items.FindGroupItem(n.Permission_Item_Unique);
            return item != nullptr ? groups.FindGroup(item->Permission_Unique) : nullptr;
        };
        // Two kinds of skipping meet here. An instance of an unreadable group grows the window,
        // while one without a group passes the filter and uses a place. With a window of five, one
        // unreadable instance and one without a group among the first six entries, six are visited
        // and four rows written.
        OneSet(
            *config_.PermissionGroupInstanceList, common::cfrPermissionGroupInstanceSet,
            [&](const TPermissionGroupInstance& n) {
                const TPermissionGroup* g = groupOf(n);
                return g == nullptr || groupReadable(g->Permission_Unique);
            },
            [&](TSet& set, const TPermissionGroupInstance& n) {
                // The test is repeated because the filter lets instances without a group through.
                if (groupOf(n) != nullptr) set.Row({n.Permission_Item_Unique, n.Element});
            });
        break;
    }
    // Not reached: the first switch has already thrown for a kind that has no case here.
    default: break;
    }
    // Sent only once all sets are complete, so an exception while rows are built leaves before any
    // part of the body goes out.
    SendReply(body);
}

// Unlike the single-reply fetches, this one confirms the request and then sends a start marker,
// the groups, their items, their instances and an end marker as separate messages. Clearing or
// reordering these steps would break the bracket formed by the two markers.
void TConfigFetch::FetchAllPermissionGroups()
{
    const char* tag = "Fetch.AllPermissionGroups";
    group_ = Group();
    if (group_.empty()) {
        Fail(common::ICDEC_NOPRIVILEGE);
        return;
    }
    auto& groups = *config_.PermissionGroupList;
    const TPagedList list = ObjectListOf(groups);
    int start = -1;
    if (!Start(TKeyRule::Exact, list, pRef_, tag, start)) return;
    // The window is fixed once, by the readable groups, for all three
    // passes, so that no pass reaches groups another does not.
    std::vector<TPermissionGroup*> page;
    // Null and unreadable groups are refused and grow the window, so page holds no nulls and the
    // passes below need no check. The service group is not refused here, so it uses a place
    // although its own group record is not posted.
    WalkWindow(
        start, number_, list.Count,
        [&](int i) {
            const TPermissionGroup* g = groups.GetObjectAt(i);
            return g != nullptr && Readable(group_, "PGU", g->Permission_Unique);
        },
        [&](int i) { page.push_back(groups.GetObjectAt(i)); });

    // Everything that can end the request early, a missing group or a failed Start, comes before
    // this confirmation.
    server_.ConfirmRequest(connection_, invokeId_);
    std::string marker;
    common::AppendConfigStart(marker, static_cast<uint32_t>(invokeId_));
    server_.SendToClient(connection_, marker.data(), static_cast<uint32_t>(marker.size()));
    // The posts answer with the connection's invoke in progress: this request's.
    for (TPermissionGroup* g : page)
        if (g->Permission_Unique != common::kServicePermissionGroup) server_.PostPermissionGroup(g, connection_);
    for (TPermissionGroup* g : page) server_.PostPermissionGroupItem(g, connection_);
    for (TPermissionGroup* g : page) server_.PostPermissionGroupInstance(g, connection_);
    // The string is reused, so it must be emptied first or the start marker would be sent again in
    // front of the end marker.
    marker.clear();
    common::AppendConfigEnd(marker, static_cast<uint32_t>(invokeId_));
    server_.SendToClient(connection_, marker.data(), static_cast<uint32_t>(marker.size()));
}

}  // namespace server
