// Records 312-315: the message groups that IP phones offer as ready-made
// messages, and their items. The items of a group of type "ACK" are the
// replies a phone offers; the router keeps them registered with the paging
// side, so an item change of such a group is posted to it after the answer.
#include <memory>

#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministrationMessageGroups.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TMessageGroup.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/MessageGroupRequests.h"

namespace server {

namespace {

// The families: no rights of their own, announced to every client as the
// system's (ICDCTE_MESSAGEGROUP, ICDCTE_MESSAGEGROUPITEM); an add draws a key.
// An item files itself (it joins its group's list too).
constexpr auto MessageGroupFamily =
    ListedFamily({"Message_Groups", nullptr, 19, 47, ICDIT_SYSTEM}, common::DecodeMessageGroupRequest,
                 &TICDStaticDetails::MessageGroupList);
// Laid out like the group family above: no rights element, 20 for the key an add draws and 48 for
// the change that is announced. The list named here owns the items; a group's own Items list only
// points at them.
constexpr auto MessageGroupItemFamily =
    ListedFamily({"Message_Group_Items", nullptr, 20, 48, ICDIT_SYSTEM}, common::DecodeMessageGroupItemRequest,
                 &TICDStaticDetails::MessageGroupItemList);
// Compared with the whole of a group's Message_Type, so only this exact spelling makes the item
// handlers post to the router.
constexpr const char* kAck = "ACK";

}  // namespace

// Adds or changes a group, told apart by the key: an empty Message_Group_Unique is an add, a
// filled one must name a group held in memory. The database is written before memory, so a refused
// write leaves the group as it was.
void TMessageGroupAdministration::AmendMessageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendMessageGroup", connection, invokeId, MessageGroupFamily};
    RunChangeHandler(call.Tag, "1014", "1", true, connection, invokeId, [&] {
        common::TMessageGroupRequest q;
        if (!MessageGroupFamily.Decode(record, q)) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        TraceChangeRequest(call, {"MGU:" + q.Message_Group_Unique});
        // Settled here once, because q's key is filled in further down and would then no longer
        // show that the request was an add.
        const bool adding = q.Message_Group_Unique.empty();
        TMessageGroup* group = MessageGroupFamily.Find(configuration_, q.Message_Group_Unique);
        if (!adding && group == nullptr)
            return RefuseAt(call, "NULL.", common::ICDEC_INVALIDMESSAGEGROUPREF, "ICDEC_INVALIDMESSAGEGROUPREF",
                            {"MGU:" + q.Message_Group_Unique});
        if (adding) {
            // The drawn key goes into q itself, so the statement, the record in memory, the traces
            // and the answer all carry the same one.
            q.Message_Group_Unique = DrawKey(call);
            if (q.Message_Group_Unique.empty())
                return RefuseAt(call, "Alloc.", common::ICDEC_DATABASEUPDATEERROR, "ICDEC_DATABASEUPDATEERROR", {});
        } else {
            // Category and type are fixed when a group is made.
            q.Message_Category = group->Message_Category.str();
            // A request that sends another type for a group stored as "ACK" still writes "ACK". If
            // the type could change here, replies already registered for its items would no longer
            // agree with what the item handlers post.
            q.Message_Type = group->Message_Type.str();
        }
        // One filler serves both the statement and the record in memory, so the two get the same
        // values. It reads q by reference and must therefore run after the key is drawn and the
        // stored category and type are put back.
        const auto fill = [&](TMessageGroupUpdates& s) {
            s.Message_Group_Unique = q.Message_Group_Unique;
            s.Message_Description = q.Message_Description;
            s.Message_Category = q.Message_Category;
            s.Message_Type = q.Message_Type;
            s.Message_Timeout = q.Message_Timeout;
            s.Display_Seq = q.Display_Seq;
            s.Display_Name = q.Display_Name;
            s.Display_Auto_Open = q.Display_Auto_Open;
        };
        if (!WriteConfigurationOrRefuse(call, ChangeStatement<TMessageGroupUpdates>(adding ? dbInsert : dbUpdate, fill),
                                        true, {"MGU:" + q.Message_Group_Unique}))
            return;
        // FileIn supplies the step that puts an added group into the configuration's list under
        // its new key; an amended group is there already.
        KeepAmend<TMessageGroupUpdates>(group, fill, MessageGroupFamily.FileIn(configuration_, q.Message_Group_Unique));
        TraceChangeLine(call, adding ? "Record.Add" : "Record.Modify", {"MGU:" + q.Message_Group_Unique});
        // The client of an add learns the drawn key from this answer. The argument after the two
        // keys is empty because a group has no parent; an item passes its group's key there.
        AnswerChange(call, q.Message_Group_Unique, q.Message_Group_Unique, std::string(),
                     adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

// Deletes a group that has no items left: the row goes first, then the client is answered, and the
// record in memory goes last.
void TMessageGroupAdministration::DeleteMessageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteMessageGroup", connection, invokeId, MessageGroupFamily};
    RunChangeHandler(call.Tag, "1014", "2", true, connection, invokeId, [&] {
        common::TReferenceRequest q;
        if (!common::DecodeReferenceRequest(record, q)) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string& reference = q.First;
        TraceChangeRequest(call, {"MGU:" + reference});
        TMessageGroup* group = MessageGroupFamily.Find(configuration_, reference);
        // The client gets the same code for both causes, but the trace tells them apart: "NULL."
        // for a request without a key, "Object." for a key that no group has.
        if (group == nullptr)
            return RefuseAt(call, reference.empty() ? "NULL." : "Object.", common::ICDEC_INVALIDMESSAGEGROUPREF,
                            "ICDEC_INVALIDMESSAGEGROUPREF", {"MGU:" + reference});
        // A group goes only once its items have gone, one by one.
        if (group->Items.Count() > 0)
            return RefuseAt(call, "Items.", common::ICDEC_DEPENDENCIES, "ICDEC_DEPENDENCIES", {"MGU:" + reference});
        // A delete needs no more than the key that selects the row.
        const auto key = [&](TMessageGroupUpdates& s) { s.Message_Group_Unique = reference; };
        if (!WriteConfigurationOrRefuse(call, ChangeStatement<TMessageGroupUpdates>(dbDelete, key), false,
                                        {"MGU:" + reference}))
            return;
        TraceChangeLine(call, "Record.Delete", {"MGU:" + reference});
        // Must come before Drop, since it still reads the key from the group's record.
        AnswerChange(call, reference, group->Message_Group_Unique.str(), std::string(), ICDDS_DELETE);
        MessageGroupFamily.Drop(configuration_, reference);
    });
}

// Follows the steps of AmendMessageGroup, and also ties a new item to its group and tells the
// router when that group is of type "ACK".
void TMessageGroupAdministration::AmendMessageGroupItem(TICDClientConn* connection, int32_t invokeId,
                                                  std::string_view record)
{
    const TChangeCall call{"AmendMessageGroupItem", connection, invokeId, MessageGroupItemFamily};
    RunChangeHandler(call.Tag, "1014", "3", true, connection, invokeId, [&] {
        common::TMessageGroupItemRequest q;
        if (!MessageGroupItemFamily.Decode(record, q)) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        TraceChangeRequest(call, {"MGIU:" + q.Message_Item_Unique, "MGU:" + q.Message_Group_Unique});
        const auto refuse = [&](const char* stage, uint16_t code, const char* codeName) {
            RefuseAt(call, stage, code, codeName, {"MGIU:" + q.Message_Item_Unique, "MGU:" + q.Message_Group_Unique});
        };
        const bool adding = q.Message_Item_Unique.empty();
        TMessageGroupItem* item = MessageGroupItemFamily.Find(configuration_, q.Message_Item_Unique);
        if (!adding) {
            // This check comes first because the next one reads the item. An item stored under
            // group 5 but sent with group 6 is refused, not moved.
            if (item == nullptr)
                return refuse("NULL.", common::ICDEC_INVALIDMESSAGEITEMREF, "ICDEC_INVALIDMESSAGEITEMREF");
            // An item never moves to another group.
            if (item->Message_Group_Unique.str() != q.Message_Group_Unique)
                return refuse("NULL.", common::ICDEC_INVALIDMESSAGEGROUPREF, "ICDEC_INVALIDMESSAGEGROUPREF");
        }
        // Both paths need the group: an add is linked to it, and its type decides whether the
        // router hears of the change. On an amend it is the item's own group, as the check above
        // has found the two keys equal.
        TMessageGroup* group = MessageGroupFamily.Find(configuration_, q.Message_Group_Unique);
        if (group == nullptr)
            return refuse("Group.", common::ICDEC_INVALIDMESSAGEGROUPREF, "ICDEC_INVALIDMESSAGEGROUPREF");
        if (adding) {
            q.Message_Item_Unique = DrawKey(call);
            if (q.Message_Item_Unique.empty())
                return RefuseAt(call, "Alloc.", common::ICDEC_DATABASEUPDATEERROR, "ICDEC_DATABASEUPDATEERROR", {});
        }
        // The group's key is written on an amend too, but can only repeat the stored value there.
        const auto fill = [&](TMessageGroupItemUpdates& s) {
            s.Message_Group_Unique = q.Message_Group_Unique;
            s.Message_Item_Unique = q.Message_Item_Unique;
            s.Display_Seq = q.Display_Seq;
            s.Message_Priority = q.Message_Priority;
            s.Display_Name = q.Display_Name;
            s.Default_Content = q.Default_Content;
            s.Allow_FFT = q.Allow_FFT;
        };
        const TDBUpdateType kind = adding ? dbInsert : dbUpdate;
        if (!WriteConfigurationOrRefuse(call, ChangeStatement<TMessageGroupItemUpdates>(kind, fill), true,
                                        {"MGIU:" + q.Message_Item_Unique, "MGU:" + q.Message_Group_Unique}))
            return;
        // The router replaces the reply of the name it had (amend), or adds one.
        const std::string displayName = adding ? q.Display_Name : item->Display_Name.str();
        // The group's list gets a plain pointer while added still holds the record, then the
        // family's list takes ownership. In the other order added.get() would give null. The old
        // display name has to be read before this call, which puts the new one into the item.
        KeepAmend<TMessageGroupItemUpdates>(item, fill, [&](std::unique_ptr<TMessageGroupItem> added) {
            added->Group = group;
            group->Items.AddOrReplaceObject(q.Message_Item_Unique, added.get());
            MessageGroupItemFamily.In(configuration_).AddOrReplaceObject(q.Message_Item_Unique, std::move(added));
        });
        TraceChangeLine(call, adding ? "Record.Add" : "Record.Modify", {"MGIU:" + q.Message_Item_Unique});
        AnswerChange(call, q.Message_Item_Unique, q.Message_Item_Unique, q.Message_Group_Unique,
                     adding ? ICDDS_ADD : ICDDS_AMEND);
        // Renaming an item from "Yes" to "OK" posts its key with "Yes", the name to be replaced;
        // adding an item "OK" posts the key with "OK". Memory already holds the new values by
        // then.
        if (group->Message_Type.str() == kAck) ProcessMessageRequest(true, q.Message_Item_Unique, displayName);
    });
}

// Deletes one item by its key alone; the group is reached through the item's own Group pointer.
// The record is read until the last step, so Drop has to stay at the end.
void TMessageGroupAdministration::DeleteMessageGroupItem(TICDClientConn* connection, int32_t invokeId,
                                                   std::string_view record)
{
    const TChangeCall call{"DeleteMessageGroupItem", connection, invokeId, MessageGroupItemFamily};
    RunChangeHandler(call.Tag, "1014", "2", true, connection, invokeId, [&] {
        common::TReferenceRequest q;
        if (!common::DecodeReferenceRequest(record, q)) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string& reference = q.First;
        TraceChangeRequest(call, {"MGIU:" + reference});
        TMessageGroupItem* item = MessageGroupItemFamily.Find(configuration_, reference);
        if (item == nullptr)
            return RefuseAt(call, reference.empty() ? "NULL." : "Object.", common::ICDEC_INVALIDMESSAGEITEMREF,
                            "ICDEC_INVALIDMESSAGEITEMREF", {"MGIU:" + reference});
        const auto key = [&](TMessageGroupItemUpdates& s) { s.Message_Item_Unique = reference; };
        if (!WriteConfigurationOrRefuse(call, ChangeStatement<TMessageGroupItemUpdates>(dbDelete, key), false,
                                        {"MGIU:" + reference}))
            return;
        TraceChangeLine(call, "Record.Delete", {"MGIU:" + reference});
        // Carries the group's key as well, taken from the stored item because a delete request
        // names only the item.
        AnswerChange(call, reference, item->Message_Item_Unique.str(), item->Message_Group_Unique.str(),
                     ICDDS_DELETE);
        if (TMessageGroup* group = item->Group) {
            // Posted with false, for removal, while the item still exists to supply its key and
            // name.
            if (group->Message_Type.str() == kAck)
                ProcessMessageRequest(false, item->Message_Item_Unique.str(), item->Display_Name.str());
            // The group's list does not own the item, so its entry must go before Drop or it would
            // point at a freed record. It also lowers the count that DeleteMessageGroup checks, so
            // a group can be deleted once its last item has gone through here.
            group->Items.DeleteObject(reference);
            item->Group = nullptr;
        }
        MessageGroupItemFamily.Drop(configuration_, reference);
    });
}

// The rows call back into this object, so it has to live as long as the dispatcher can pass
// requests on.
void TMessageGroupAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 312, this, &TMessageGroupAdministration::AmendMessageGroup);
    Bind(dispatcher, 313, this, &TMessageGroupAdministration::DeleteMessageGroup);
    Bind(dispatcher, 314, this, &TMessageGroupAdministration::AmendMessageGroupItem);
    Bind(dispatcher, 315, this, &TMessageGroupAdministration::DeleteMessageGroupItem);
}

}  // namespace server
