// Requests 260 to 265: communities, their elements (create and delete
// rights per kind of record) and items (read and write rights per record).
// The receive step has refused 260 to 263 to a requester without full access.
//
// Records leave their lists and are freed under the client connection list's
// lock, and a record changed in place is changed under it: the change notices
// read them under that lock from any thread.
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/TCommunityAccessRights.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/configadmin/TConfigAdministrationCommunities.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/SQLText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/CommunityRequests.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// The families, announced as the system's; their rights are the receive
// step's (full access), so the handlers ask for none here. A community and an
// item draw their keys (37, 38); an element is keyed by its community and type.
const TRecordFamily CommunityFamily{"Community_Details", nullptr, 37, ICDCTE_COMMUNITYDETAIL, ICDIT_SYSTEM};
const TRecordFamily CommunityElementFamily{"Community_Elements", nullptr, 0, ICDCTE_COMMUNITYELEMENT, ICDIT_SYSTEM};
const TRecordFamily CommunityItemFamily{"Community_Items", nullptr, 38, ICDCTE_COMMUNITYITEM, ICDIT_SYSTEM};

// A one-character field as text ("" when empty).
std::string Flag(char c) { return c == '\0' ? std::string() : std::string(1, c); }

}  // namespace

// --- shared by the community and permission handlers --------------------------

std::string TCommunityAdministration::RequesterGroup(TICDClientConn* connection)
{
    return server_.GetClientPermissionGroup(connection);
}

// Looks up the requester's permission group, then the community that group names, and answers true
// when that community is held in memory with Full_Access other than 'Y'. The caller's string is
// written just before the true return, so it keeps its old content on false; a null pointer skips
// it.
bool TCommunityAdministration::LimitedRequester(TICDClientConn* connection, std::string* community)
{
    const std::string group = RequesterGroup(connection);
    const TPermissionGroup* own =
        configuration_.PermissionGroupList ? configuration_.PermissionGroupList->FindGroup(group) : nullptr;
    if (own == nullptr) return false;
    const std::string reference = own->Community_Unique;
    const TCommunityDetail* c =
        configuration_.CommunityDetailList ? configuration_.CommunityDetailList->FindCommunity(reference) : nullptr;
    if (c == nullptr || c->Full_Access == 'Y') return false;
    if (community != nullptr) *community = reference;
    return true;
}

// The result is that of the configuration write alone, so a true answer says nothing about the
// dynamic copy.
bool TCommunityAdministration::WriteDeletion(const char* tag, TICDDatabaseUpdateList& list)
{
    // The configuration database is the truth; the dynamic copy follows
    // through the journal, whose refusal is logged.
    return WriteConfiguration(tag, list);
}

// Builds one quoted, comma-separated line: tag and stage run together as the first field, as in
// AmendCommunityDetail[DataBase-Success], then the client's address and port, then the caller's
// fields in the order given. A null connection yields an empty address and port 0.
void TCommunityAdministration::TraceStage(const char* tag, const char* stage, TICDClientConn* connection,
                                       std::initializer_list<std::string_view> fields)
{
    // Leaves before any text is joined, so with tracing off a stage costs little beyond the fields
    // its caller has already built.
    if (!Tracing()) return;
    std::string line = common::QuotedFields({std::string(tag) + stage,
                                             "IPA:" + (connection ? connection->IPAddress.str() : ""),
                                             "IPP:" + std::to_string(connection ? connection->Port : 0)});
    for (std::string_view field : fields) line += "," + common::QuotedFields({field});
    common::FireEvent(OnTrace, line);
}

// Runs a handler's body inside RunGuarded. The step belongs to the handler and is shared by
// reference, and both reporting lambdas read it when they are called, not when they are made. A
// body that stops early therefore reports the last stage it set, for example DC: followed by the
// value of csUpdate. A new stage in a handler must set step before its work, or a failure is put
// down to the stage before.
void TCommunityAdministration::RunCommunityRequest(const TChangeCall& call, int32_t& step,
                                                const std::function<void()>& body)
{
    step = csEntry;
    RunGuarded(
        call.Tag, call.Tag, "", call.Connection, call.InvokeId, body,
        [&step]() -> std::optional<std::string> { return "DC:" + std::to_string(step); }, nullptr,
        [&step] { return std::to_string(step); });
}

// Sends a notice whose event type is chosen by the caller. DeleteCommunityDetail needs this for
// the elements and items it removes, because its call carries the community family and
// NotifyChange would take that one.
void TCommunityAdministration::Announce(uint16_t eventType, uint16_t dataState, const std::string& primary,
                                     const std::string& secondary, const std::string& ternary)
{
    ICDEnumerateRecordChangeDetails(primary, secondary, ternary, eventType, 1, dataState);
}

// --- 260 ------------------------------------------------------------------------

void TCommunityAdministration::AmendCommunityDetail(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendCommunityDetail", connection, invokeId, CommunityFamily};
    const char* const tag = call.Tag;
    int32_t step = csEntry;
    RunCommunityRequest(call, step, [&] {
        common::TCommunityDetailRequest r;
        if (!DecodeRequest(call, record, common::DecodeCommunityDetailRequest, r)) return;
        step = csTrace;
        TraceRequest(tag, connection,
                     {"CDU:" + r.Community, "Name:" + r.Name, "FA:" + Flag(r.FullAccess), "RGU:" + r.ResourceGroup});
        step = csCopy;
        auto& communities = *configuration_.CommunityDetailList;
        // An empty reference asks for a new community; any other text must name one already in
        // memory. An unknown reference is refused below and is not turned into an insert.
        const bool created = r.Community.empty();
        step = csChecks;
        TCommunityDetail* community = created ? nullptr : communities.FindCommunity(r.Community);
        if (!created && community == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDCOMMUNITYREF);
        step = csStatement;
        std::string key = r.Community;
        if (created) {
            step = csKey;
            // The key is drawn after the checks, so a refused request uses none up, and before the
            // statement is built, because the row below takes it from this variable. On failure
            // the handler leaves with database and memory as they were.
            if (!DrawWholeKey(call, key, false)) return;
        }
        step = csFilled;
        // Captures by reference and runs when the statement is built, so key must hold its final
        // value by then. Insert and update share it. A flag of '\0' is written as empty text.
        const auto row = [&](TCommunityDetailUpdate& s) {
            s.Community_Unique = key;
            s.Community_Name = r.Name;
            s.Full_Access = Flag(r.FullAccess);
            s.Resource_Group_Unique = r.ResourceGroup;
        };
        const TDBUpdateType kind = created ? dbInsert : dbUpdate;
        step = csUpdate;
        // The database goes first: when it refuses the change the handler ends here, and memory
        // still matches the stored rows.
        if (!WriteConfigurationOrFail(call, ChangeStatement<TCommunityDetailUpdate>(kind, row))) return;
        step = csOutcome;
        // Shows the request as it came in, so a creation has an empty CDU here; the drawn key
        // appears in the later RealTime trace, which reads the record in memory.
        TraceStage(tag, "[DataBase-Success]", connection,
                   {"CDU:" + r.Community, "Name:" + r.Name, "FA:" + Flag(r.FullAccess), "RGU:" + r.ResourceGroup});
        step = csMemory;
        if (created) {
            auto fresh = std::make_unique<TCommunityDetail>();
            fresh->Community_Unique = key;
            fresh->Community_Name = r.Name;
            fresh->Full_Access = r.FullAccess;
            fresh->Resource_Group_Unique = r.ResourceGroup;
            // The plain pointer is taken before the move, because fresh is empty afterwards. The
            // list owns the record from then on, and the trace at the end reads it through this
            // pointer.
            community = fresh.get();
            communities.AddCommunity(std::move(fresh));
        } else {
            // The record is changed in place and not replaced, so its element, item and permission
            // group lists and any pointers to it stay good. The key is left alone, since the list
            // finds the record by it.
            UnderConnectionsLock([&] {
                community->Community_Name = r.Name;
                community->Resource_Group_Unique = r.ResourceGroup;
                community->Full_Access = r.FullAccess;
            });
        }
        step = csConfirm;
        // The reply carries the key and not the request's reference, so a client that created a
        // community learns what it was called.
        Online(connection, invokeId, key);
        step = csAnnounce;
        TraceStage(tag, "[RealTime-Success]", connection,
                   {"CDU:" + key, "Name:" + community->Community_Name, "FA:" + Flag(community->Full_Access),
                    "RGU:" + community->Resource_Group_Unique});
        NotifyChange(call, key, "", "", created ? ICDDS_ADD : ICDDS_AMEND);
        step = csDone;
    });
}

// --- 261 ------------------------------------------------------------------------

void TCommunityAdministration::DeleteCommunityDetail(TICDClientConn* connection, int32_t invokeId,
                                                  std::string_view record)
{
    // Works in a fixed order: refuse, delete the rows, answer the client, empty memory from the
    // children up, then announce the community itself. The community has to go last, because its
    // own index lists drive the two loops that find the children.
    const TChangeCall call{"DeleteCommunityDetail", connection, invokeId, CommunityFamily};
    const char* const tag = call.Tag;
    int32_t step = csEntry;
    RunCommunityRequest(call, step, [&] {
        common::TReferenceRequest r;
        if (!DecodeRequest(call, record, common::DecodeReferenceRequest, r)) return;
        step = csTrace;
        // Taken from the request and not from the community record, so it can still name the
        // community in the trace and the notice after that record is freed.
        const std::string ref = r.First;
        TraceRequest(tag, connection, {"CDU:" + ref});
        step = csCopy;
        auto& communities = *configuration_.CommunityDetailList;
        step = csChecks;
        TCommunityDetail* community = communities.FindCommunity(ref);
        if (community == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDCOMMUNITYREF);
        // A community with full access cannot be deleted through this request, nor can one that
        // still has permission groups, so no group in memory is left naming a community that is
        // gone. Both cases get the same error code.
        if (community->Full_Access == 'Y' || community->PermissionGroups.Count() > 0)
            return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);

        // The community's row, then every element, item and permission group
        // row that names it.
        const auto byParent = [&](auto& s) {
            // Generic over the statement type: it fits any update that has both of these fields.
            // The flag makes the statement match on the parent community, because the children's
            // own keys are not filled in.
            s.DeleteByParent = true;
            s.Community_Unique = ref;
        };
        step = csList;
        TICDDatabaseUpdateList list;
        // The community's own row is matched by its key, so this statement does not set
        // DeleteByParent.
        list.AddUpdate(ChangeStatement<TCommunityDetailUpdate>(dbDelete, [&](auto& s) { s.Community_Unique = ref; }));
        list.AddUpdate(ChangeStatement<TCommunityElementUpdate>(dbDelete, byParent));
        list.AddUpdate(ChangeStatement<TCommunityItemUpdate>(dbDelete, byParent));
        // The check above found no permission groups in memory, so this statement matters for rows
        // that only the database still holds.
        list.AddUpdate(ChangeStatement<TPermissionGroupUpdate>(dbDelete, byParent));
        // The offset tells sending the list apart from building it in the reported step; the same
        // device separates the later stages of this handler.
        step = csList + 200;
        if (!WriteConfigurationOrFail(call, list)) return;
        step = csStatement;
        TraceStage(tag, "[DataBase-Success]", connection, {"CDU:" + ref});
        step = csStatement + 100;
        // The client is answered as soon as the database has accepted the deletion, before memory
        // is emptied. The notice for the community follows once the record is gone.
        Online(connection, invokeId, ref);

        // Its elements, then its items: each announced, then taken out and freed.
        step = csRemoval;
        // Takes the first entry each time, because every pass shortens the list; with three
        // elements the count runs 3, 2, 1, 0. The key is copied into a string, since the entry it
        // came from is removed while the key is still needed for the second list.
        while (community->Elements.Count() > 0) {
            const std::string key = community->Elements.KeyAt(0);
            const TCommunityElement* element = community->Elements.GetObjectAt(0);
            // Must come before the removal, as the element type is read from the record that is
            // about to be freed. It is called outside the lock taken below.
            Announce(ICDCTE_COMMUNITYELEMENT, ICDDS_DELETE, ref, element ? element->Element_Type : std::string());
            UnderConnectionsLock([&] {
                community->Elements.DeleteElement(key);
                auto& all = *configuration_.CommunityElementList;
                // The community's index lets go first and the owning list second, so the index
                // does not point at a freed record. The pointer comparison keeps a different
                // record that happens to be held under the same key from being deleted.
                if (all.FindElement(key) == element) all.DeleteElement(key);  // freed here
            });
        }
        step = csRemoval + 300;
        while (community->Items.Count() > 0) {
            const std::string key = community->Items.KeyAt(0);
            // An item is announced by its own key with the community second, whereas an element is
            // announced by community and then type. The notices sent by the amend handlers use the
            // same two orders.
            Announce(ICDCTE_COMMUNITYITEM, ICDDS_DELETE, key, ref);
            UnderConnectionsLock([&] {
                // Looked up before the next line takes the entry out of the index; afterwards the
                // index could no longer supply the pointer to compare with.
                const TCommunityItem* item = community->Items.FindCommunityItem(key);
                community->Items.DeleteCommunityItem(key);
                auto& all = *configuration_.CommunityItemList;
                if (all.FindCommunityItem(key) == item) all.DeleteCommunityItem(key);  // freed here
            });
        }
        step = csRemoval + 600;
        UnderConnectionsLock([&] { communities.DeleteCommunity(ref); });  // freed with its index lists
        step = csRemovalDone;
        TraceStage(tag, "[RealTime-Success]", connection, {"CDU:" + ref});
        step = csAnnounce;
        NotifyChange(call, ref, "", "", ICDDS_DELETE);
        step = csDone;
    });
}

// --- 262 ------------------------------------------------------------------------

void TCommunityAdministration::AmendCommunityElement(TICDClientConn* connection, int32_t invokeId,
                                                  std::string_view record)
{
    // The request has no reference of its own to tell a creation from a change. The pair of
    // community and element type decides: the first request for a pair inserts it, and a later one
    // for the same pair updates its two rights.
    const TChangeCall call{"AmendCommunityElement", connection, invokeId, CommunityElementFamily};
    const char* const tag = call.Tag;
    int32_t step = csEntry;
    RunCommunityRequest(call, step, [&] {
        common::TCommunityElementRequest r;
        if (!DecodeRequest(call, record, common::DecodeCommunityElementRequest, r)) return;
        step = csTrace;
        TraceRequest(tag, connection,
                     {"CDU:" + r.Community, "ET:" + r.ElementType, "PC:" + Flag(r.Create), "PD:" + Flag(r.Delete)});
        step = csChecks;
        // Empty fields are refused before any lookup, which gives a missing type its own error
        // code and keeps a half-filled key from being built.
        if (r.Community.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDCOMMUNITYREF);
        if (r.ElementType.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDTYPE);
        TCommunityDetail* community = configuration_.CommunityDetailList->FindCommunity(r.Community);
        if (community == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDCOMMUNITYREF);
        auto& all = *configuration_.CommunityElementList;
        const std::string key = CommunityElementKey(r.Community, r.ElementType);
        TCommunityElement* element = all.FindElement(key);
        // Decided once and kept, because element is set to the new record further down and could
        // not answer the question any more.
        const bool created = element == nullptr;

        step = csFilled;
        const auto row = [&](TCommunityElementUpdate& s) {
            s.Community_Unique = r.Community;
            s.Element_Type = r.ElementType;
            s.Permission_Create = Flag(r.Create);
            s.Permission_Delete = Flag(r.Delete);
        };
        const TDBUpdateType kind = created ? dbInsert : dbUpdate;
        step = csUpdate;
        if (!WriteConfigurationOrFail(call, ChangeStatement<TCommunityElementUpdate>(kind, row))) return;
        step = csOutcome;
        TraceStage(tag, "[DataBase-Success]", connection,
                   {"CDU:" + r.Community, "ET:" + r.ElementType, "PC:" + Flag(r.Create), "PD:" + Flag(r.Delete)});
        step = csMemory;
        if (created) {
            auto fresh = std::make_unique<TCommunityElement>();
            fresh->Community_Unique = r.Community;
            fresh->Element_Type = r.ElementType;
            fresh->Permission_Create = r.Create;
            fresh->Permission_Delete = r.Delete;
            element = fresh.get();
            all.AddElement(std::move(fresh));
            // The full list owns the element and the community keeps a plain pointer to it. Both
            // entries are needed: deleting a community walks its own index, and an element missing
            // from there would stay behind in the full list.
            community->Elements.AddElement(element);
        } else {
            UnderConnectionsLock([&] {
                // Only the rights change. Community and type make up the key, and the record was
                // found by that key, so it can stay where it is in both lists.
                element->Permission_Create = r.Create;
                element->Permission_Delete = r.Delete;
            });
        }
        step = csConfirm;
        // An element has no drawn key to hand back, so the reply names its community.
        Online(connection, invokeId, r.Community);
        step = csAnnounce;
        TraceStage(tag, "[RealTime-Success]", connection,
                   {"CDU:" + element->Community_Unique, "ET:" + element->Element_Type,
                    "PC:" + Flag(element->Permission_Create), "PD:" + Flag(element->Permission_Delete)});
        NotifyChange(call, r.Community, r.ElementType, "", created ? ICDDS_ADD : ICDDS_AMEND);
        step = csDone;
    });
}

// --- 264 ------------------------------------------------------------------------

void TCommunityAdministration::AmendCommunityItem(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendCommunityItem", connection, invokeId, CommunityItemFamily};
    const char* const tag = call.Tag;
    int32_t step = csEntry;
    RunCommunityRequest(call, step, [&] {
        common::TCommunityItemRequest r;
        if (!DecodeRequest(call, record, common::DecodeCommunityItemRequest, r)) return;
        step = csTrace;
        TraceRequest(tag, connection,
                     {"CIU:" + r.Item, "CDU:" + r.Community, "ET:" + r.ElementType, "PR:" + Flag(r.Read),
                      "PW:" + Flag(r.Write), "IU:" + r.Instance});
        step = csCopy;
        auto& all = *configuration_.CommunityItemList;
        step = csChecks;
        // As with communities, an empty reference asks for a new item, and an unknown one is
        // refused.
        const bool created = r.Item.empty();
        TCommunityItem* item = created ? nullptr : all.FindCommunityItem(r.Item);
        if (!created && item == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (r.Community.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDCOMMUNITYREF);
        if (r.ElementType.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDTYPE);
        if (r.Instance.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        // This is the community the item is to belong to. For an amended item it may differ from
        // the one it is in now, which is looked up separately when memory is changed.
        TCommunityDetail* community = configuration_.CommunityDetailList->FindCommunity(r.Community);
        if (community == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDCOMMUNITYREF);
        // One item per instance key: neither a new item nor an amended one
        // may take the key of another item.
        const TCommunityItem* holder = all.FindByInstanceKey(CommunityInstanceKey(r.Community, r.ElementType, r.Instance));
        // Finding the item itself is fine, so a request that changes only the rights gets through.
        // If item 7 holds an instance key, amending 7 with that same key passes, while amending
        // item 8 to it is refused. For a new item the pointer is null, so any holder refuses it.
        if (holder != nullptr && holder != item) return Fail(connection, invokeId, common::ICDEC_ALREADY);
        step = csStatement;
        std::string key = r.Item;
        if (created) {
            step = csKey;
            if (!DrawWholeKey(call, key, false)) return;
        }
        step = csFilled;
        const auto row = [&](TCommunityItemUpdate& s) {
            s.Community_Item_Unique = key;
            s.Community_Unique = r.Community;
            s.Element_Type = r.ElementType;
            s.Permission_Read = Flag(r.Read);
            s.Permission_Write = Flag(r.Write);
            s.Instance_Unique = r.Instance;
        };
        const TDBUpdateType kind = created ? dbInsert : dbUpdate;
        step = csUpdate;
        if (!WriteConfigurationOrFail(call, ChangeStatement<TCommunityItemUpdate>(kind, row))) return;
        step = csOutcome;
        TraceStage(tag, "[DataBase-Success]", connection,
                   {"CIU:" + r.Item, "CDU:" + r.Community, "ET:" + r.ElementType, "PR:" + Flag(r.Read),
                    "PW:" + Flag(r.Write), "IU:" + r.Instance});
        step = csMemory;
        // Both paths use this one function, so a new and an amended item get the same six fields.
        // It also overwrites the values the indexes rely on, so an item already listed must be
        // taken out before it is called.
        const auto fill = [&](TCommunityItem& target) {
            target.Community_Item_Unique = key;
            target.Community_Unique = r.Community;
            target.Element_Type = r.ElementType;
            target.Permission_Read = r.Read;
            target.Permission_Write = r.Write;
            target.Instance_Unique = r.Instance;
        };
        if (created) {
            auto fresh = std::make_unique<TCommunityItem>();
            fill(*fresh);
            item = fresh.get();
            all.AddCommunityItem(std::move(fresh));
            community->Items.AddCommunityItem(item);
        } else {
            // Out of both indexes under its old values, changed, back in.
            UnderConnectionsLock([&] {
                // The item still has its old community here, because fill has not run yet. An item
                // moving from community A to B is thus removed from A's index, and the last line
                // of this block adds it to B's. The pointer comparison leaves another record under
                // the same key alone.
                if (TCommunityDetail* old = configuration_.CommunityDetailList->FindCommunity(item->Community_Unique);
                    old != nullptr && old->Items.FindCommunityItem(key) == item)
                    old->Items.DeleteCommunityItem(key);
                // The returned owner has to be kept: it holds the item alive while it is in no
                // list. Dropping it would free the record that fill writes to next and that the
                // traces read later. Since the same object goes back in, the pointer in item stays
                // good.
                auto held = all.DeleteCommunityItem(key);
                fill(*item);
                all.AddCommunityItem(std::move(held));
                community->Items.AddCommunityItem(item);
            });
        }
        step = csConfirm;
        Online(connection, invokeId, key);
        step = csAnnounce;
        TraceStage(tag, "[RealTime-Success]", connection,
                   {"CIU:" + key, "CDU:" + item->Community_Unique, "ET:" + item->Element_Type,
                    "PR:" + Flag(item->Permission_Read), "PW:" + Flag(item->Permission_Write),
                    "IU:" + item->Instance_Unique});
        NotifyChange(call, key, r.Community, "", created ? ICDDS_ADD : ICDDS_AMEND);
        step = csDone;
    });
}

// --- 265 ------------------------------------------------------------------------

void TCommunityAdministration::DeleteCommunityItem(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteCommunityItem", connection, invokeId, CommunityItemFamily};
    const char* const tag = call.Tag;
    int32_t step = csEntry;
    RunCommunityRequest(call, step, [&] {
        common::TReferenceRequest r;
        if (!DecodeRequest(call, record, common::DecodeReferenceRequest, r)) return;
        step = csTrace;
        const std::string ref = r.First;
        TraceRequest(tag, connection, {"CIU:" + ref});
        step = csChecks;
        if (ref.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDCOMMUNITYREF);
        auto& all = *configuration_.CommunityItemList;
        const TCommunityItem* item = all.FindCommunityItem(ref);
        if (item == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Copied now because the item is freed before the notice is sent, and the notice still has
        // to name its community.
        const std::string communityRef = item->Community_Unique;

        step = csList;
        TICDDatabaseUpdateList list;
        list.AddUpdate(ChangeStatement<TCommunityItemUpdate>(dbDelete, [&](auto& s) { s.Community_Item_Unique = ref; }));
        step = csList + 200;
        if (!WriteConfigurationOrFail(call, list)) return;
        step = csStatement;
        TraceStage(tag, "[DataBase-Success]", connection, {"CIU:" + ref});
        step = csRemoval;
        // Both removals happen under one hold of the lock, so a reader that takes it sees the item
        // in both lists or in neither. A community that is not found is passed over, and the item
        // still leaves the full list.
        UnderConnectionsLock([&] {
            if (TCommunityDetail* community = configuration_.CommunityDetailList->FindCommunity(communityRef);
                community != nullptr && community->Items.FindCommunityItem(ref) == item)
                community->Items.DeleteCommunityItem(ref);
            all.DeleteCommunityItem(ref);  // freed here
        });
        step = csRemovalDone;
        TraceStage(tag, "[RealTime-Success]", connection, {"CIU:" + ref});
        step = csConfirm;
        // Here the reply waits until memory is changed, unlike the deletion of a community, which
        // answers before its removal loops.
        Online(connection, invokeId, ref);
        step = csAnnounce;
        NotifyChange(call, ref, communityRef, "", ICDDS_DELETE);
        step = csDone;
    });
}

// Ties request numbers to the handlers of this object, covering permission groups as well as
// communities. The handlers are bound to this, so the object must live as long as the dispatcher
// may call them.
void TCommunityAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 260, this, &TCommunityAdministration::AmendCommunityDetail);
    Bind(dispatcher, 261, this, &TCommunityAdministration::DeleteCommunityDetail);
    Bind(dispatcher, 262, this, &TCommunityAdministration::AmendCommunityElement);
    Bind(dispatcher, 264, this, &TCommunityAdministration::AmendCommunityItem);
    Bind(dispatcher, 265, this, &TCommunityAdministration::DeleteCommunityItem);
    Bind(dispatcher, 266, this, &TCommunityAdministration::AmendPermissionGroup);
    Bind(dispatcher, 268, this, &TCommunityAdministration::AmendPermissionGroupItem);
    Bind(dispatcher, 270, this, &TCommunityAdministration::AmendPermissionGroupInstance);
    Bind(dispatcher, 267, this, &TCommunityAdministration::DeletePermissionGroup);
    Bind(dispatcher, 269, this, &TCommunityAdministration::DeletePermissionGroupItem);
    // The receive step keeps 271's two texts for the handler.
    dispatcher.SetHandler(271, [this](TICDClientConn* connection, int32_t invokeId, const TRequestData&) {
        // The two references are read when the request is handled, not when the handler is
        // installed, so they must still be those of the request being dispatched. The request data
        // passed in is not used.
        DeletePermissionGroupInstance(connection, invokeId, server_.CurrentPrimaryReference,
                                      server_.CurrentSecondaryReference);
    });
}

}  // namespace server
