// Records 312-315: the message groups that IP phones offer as ready-made
// messages, and their items. The items of a group of type "ACK" are the
// replies a phone offers; the router keeps them registered with the paging
// side, so an item change of such a group is posted to it after the answer.
#include <memory>

#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/model/DirectoryTableStatements.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TMessageGroup.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/MessageGroupRequests.h"

namespace server {

namespace {

constexpr uint16_t ElementMessageGroup = 47;      // ICDCTE_MESSAGEGROUP
constexpr uint16_t ElementMessageGroupItem = 48;  // ICDCTE_MESSAGEGROUPITEM
constexpr uint8_t KeyMessageGroup = 19;
constexpr uint8_t KeyMessageGroupItem = 20;
constexpr const char* kAck = "ACK";

}  // namespace

void TConfigAdministration::AmendMessageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendMessageGroup";
    RunChangeHandler(tag, "1014", "1", true, connection, invokeId, [&] {
        common::TMessageGroupRequest q;
        if (!common::DecodeMessageGroupRequest(record, q)) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        if (Tracing())
            Trace({std::string(tag) + ".Request", AddressPort(connection), "MGU:" + q.Message_Group_Unique});
        TMessageGroup* group = nullptr;
        const bool adding = q.Message_Group_Unique.empty();
        if (!adding) {
            group = configuration_.MessageGroupList->FindObject(q.Message_Group_Unique);
            if (group == nullptr) {
                TraceFormA(tag, "NULL.", "ICDEC_INVALIDMESSAGEGROUPREF", connection, invokeId,
                           {"MGU:" + q.Message_Group_Unique});
                return Fail(connection, invokeId, common::ICDEC_INVALIDMESSAGEGROUPREF);
            }
        }
        auto statement = std::make_unique<TMessageGroupUpdates>();
        if (adding) {
            statement->UpdateType = dbInsert;
            q.Message_Group_Unique = NextKey(KeyMessageGroup);
            if (q.Message_Group_Unique.empty()) {
                TraceFormA(tag, "Alloc.", "ICDEC_DATABASEUPDATEERROR", connection, invokeId, {});
                return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
            }
        } else {
            statement->UpdateType = dbUpdate;
            // Category and type are fixed when a group is made.
            q.Message_Category = group->Message_Category.str();
            q.Message_Type = group->Message_Type.str();
        }
        statement->Message_Group_Unique = q.Message_Group_Unique;
        statement->Message_Description = q.Message_Description;
        statement->Message_Category = q.Message_Category;
        statement->Message_Type = q.Message_Type;
        statement->Message_Timeout = q.Message_Timeout;
        statement->Display_Seq = q.Display_Seq;
        statement->Display_Name = q.Display_Name;
        statement->Display_Auto_Open = q.Display_Auto_Open;
        if (!WriteConfiguration(tag, std::move(statement))) {
            TraceFormA(tag, "Update.", "ICDEC_DATABASEUPDATEERROR", connection, invokeId,
                       {"MGU:" + q.Message_Group_Unique});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        std::unique_ptr<TMessageGroup> added;
        if (adding) {
            added = std::make_unique<TMessageGroup>();
            group = added.get();
            group->Message_Group_Unique = q.Message_Group_Unique;
            group->Message_Category = q.Message_Category;
            group->Message_Type = q.Message_Type;
        }
        group->Message_Description = q.Message_Description;
        group->Message_Timeout = q.Message_Timeout;
        group->Display_Seq = q.Display_Seq;
        group->Display_Name = q.Display_Name;
        group->Display_Auto_Open = q.Display_Auto_Open;
        if (added) configuration_.MessageGroupList->AddOrReplaceObject(q.Message_Group_Unique, std::move(added));
        if (Tracing())
            Trace({tag, adding ? "Record.Add" : "Record.Modify", "TN:" + std::to_string(invokeId),
                   "IPA:" + AddressPort(connection).substr(3), "MGU:" + q.Message_Group_Unique});
        Online(connection, invokeId, q.Message_Group_Unique);
        BroadcastRecordChange(q.Message_Group_Unique, std::string(), ElementMessageGroup, ICDIT_SYSTEM,
                              adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::DeleteMessageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "DeleteMessageGroup";
    RunChangeHandler(tag, "1014", "2", true, connection, invokeId, [&] {
        common::TReferenceRequest q;
        if (!common::DecodeReferenceRequest(record, q)) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string& reference = q.First;
        if (Tracing()) Trace({std::string(tag) + ".Request", AddressPort(connection), "MGU:" + reference});
        TMessageGroup* group = reference.empty() ? nullptr : configuration_.MessageGroupList->FindObject(reference);
        if (group == nullptr) {
            TraceFormA(tag, reference.empty() ? "NULL." : "Object.", "ICDEC_INVALIDMESSAGEGROUPREF", connection,
                       invokeId, {"MGU:" + reference});
            return Fail(connection, invokeId, common::ICDEC_INVALIDMESSAGEGROUPREF);
        }
        // A group goes only once its items have gone, one by one.
        if (group->Items.Count() > 0) {
            TraceFormA(tag, "Items.", "ICDEC_DEPENDENCIES", connection, invokeId, {"MGU:" + reference});
            return Fail(connection, invokeId, common::ICDEC_DEPENDENCIES);
        }
        auto statement = std::make_unique<TMessageGroupUpdates>();
        statement->UpdateType = dbDelete;
        statement->Message_Group_Unique = reference;
        if (!WriteConfiguration(tag, std::move(statement), false)) {
            TraceFormA(tag, "Update.", "ICDEC_DATABASEUPDATEERROR", connection, invokeId, {"MGU:" + reference});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        if (Tracing())
            Trace({tag, "Record.Delete", "TN:" + std::to_string(invokeId), "IPA:" + AddressPort(connection).substr(3),
                   "MGU:" + reference});
        Online(connection, invokeId, reference);
        BroadcastRecordChange(group->Message_Group_Unique.str(), std::string(), ElementMessageGroup, ICDIT_SYSTEM,
                              ICDDS_DELETE);
        configuration_.MessageGroupList->DeleteObject(reference);
    });
}

void TConfigAdministration::AmendMessageGroupItem(TICDClientConn* connection, int32_t invokeId,
                                                  std::string_view record)
{
    static constexpr const char* tag = "AmendMessageGroupItem";
    RunChangeHandler(tag, "1014", "3", true, connection, invokeId, [&] {
        common::TMessageGroupItemRequest q;
        if (!common::DecodeMessageGroupItemRequest(record, q))
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        if (Tracing())
            Trace({std::string(tag) + ".Request", AddressPort(connection), "MGIU:" + q.Message_Item_Unique,
                   "MGU:" + q.Message_Group_Unique});
        const bool adding = q.Message_Item_Unique.empty();
        TMessageGroupItem* item = nullptr;
        if (!adding) {
            item = configuration_.MessageGroupItemList->FindObject(q.Message_Item_Unique);
            if (item == nullptr) {
                TraceFormA(tag, "NULL.", "ICDEC_INVALIDMESSAGEITEMREF", connection, invokeId,
                           {"MGIU:" + q.Message_Item_Unique, "MGU:" + q.Message_Group_Unique});
                return Fail(connection, invokeId, common::ICDEC_INVALIDMESSAGEITEMREF);
            }
            // An item never moves to another group.
            if (item->Message_Group_Unique.str() != q.Message_Group_Unique) {
                TraceFormA(tag, "NULL.", "ICDEC_INVALIDMESSAGEGROUPREF", connection, invokeId,
                           {"MGIU:" + q.Message_Item_Unique, "MGU:" + q.Message_Group_Unique});
                return Fail(connection, invokeId, common::ICDEC_INVALIDMESSAGEGROUPREF);
            }
        }
        TMessageGroup* group = q.Message_Group_Unique.empty()
                                   ? nullptr
                                   : configuration_.MessageGroupList->FindObject(q.Message_Group_Unique);
        if (group == nullptr) {
            TraceFormA(tag, "Group.", "ICDEC_INVALIDMESSAGEGROUPREF", connection, invokeId,
                       {"MGIU:" + q.Message_Item_Unique, "MGU:" + q.Message_Group_Unique});
            return Fail(connection, invokeId, common::ICDEC_INVALIDMESSAGEGROUPREF);
        }
        auto statement = std::make_unique<TMessageGroupItemUpdates>();
        if (adding) {
            statement->UpdateType = dbInsert;
            q.Message_Item_Unique = NextKey(KeyMessageGroupItem);
            if (q.Message_Item_Unique.empty()) {
                TraceFormA(tag, "Alloc.", "ICDEC_DATABASEUPDATEERROR", connection, invokeId, {});
                return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
            }
        } else {
            statement->UpdateType = dbUpdate;
        }
        statement->Message_Group_Unique = q.Message_Group_Unique;
        statement->Message_Item_Unique = q.Message_Item_Unique;
        statement->Display_Seq = q.Display_Seq;
        statement->Message_Priority = q.Message_Priority;
        statement->Display_Name = q.Display_Name;
        statement->Default_Content = q.Default_Content;
        statement->Allow_FFT = q.Allow_FFT;
        if (!WriteConfiguration(tag, std::move(statement))) {
            TraceFormA(tag, "Update.", "ICDEC_DATABASEUPDATEERROR", connection, invokeId,
                       {"MGIU:" + q.Message_Item_Unique, "MGU:" + q.Message_Group_Unique});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        // The router replaces the reply of the name it had (amend), or adds one.
        const std::string displayName = adding ? q.Display_Name : item->Display_Name.str();
        std::unique_ptr<TMessageGroupItem> added;
        if (adding) {
            added = std::make_unique<TMessageGroupItem>();
            item = added.get();
            item->Message_Item_Unique = q.Message_Item_Unique;
            item->Message_Group_Unique = q.Message_Group_Unique;
        }
        item->Display_Seq = q.Display_Seq;
        item->Message_Priority = q.Message_Priority;
        item->Display_Name = q.Display_Name;
        item->Default_Content = q.Default_Content;
        item->Allow_FFT = q.Allow_FFT;
        if (added) {
            item->Group = group;
            group->Items.AddOrReplaceObject(q.Message_Item_Unique, item);
            configuration_.MessageGroupItemList->AddOrReplaceObject(q.Message_Item_Unique, std::move(added));
        }
        if (Tracing())
            Trace({tag, adding ? "Record.Add" : "Record.Modify", "TN:" + std::to_string(invokeId),
                   "IPA:" + AddressPort(connection).substr(3), "MGIU:" + q.Message_Item_Unique});
        Online(connection, invokeId, q.Message_Item_Unique);
        BroadcastRecordChange(q.Message_Item_Unique, q.Message_Group_Unique, ElementMessageGroupItem, ICDIT_SYSTEM,
                              adding ? ICDDS_ADD : ICDDS_AMEND);
        if (group->Message_Type.str() == kAck) ProcessMessageRequest(true, q.Message_Item_Unique, displayName);
    });
}

void TConfigAdministration::DeleteMessageGroupItem(TICDClientConn* connection, int32_t invokeId,
                                                   std::string_view record)
{
    static constexpr const char* tag = "DeleteMessageGroupItem";
    RunChangeHandler(tag, "1014", "2", true, connection, invokeId, [&] {
        common::TReferenceRequest q;
        if (!common::DecodeReferenceRequest(record, q)) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string& reference = q.First;
        if (Tracing()) Trace({std::string(tag) + ".Request", AddressPort(connection), "MGIU:" + reference});
        TMessageGroupItem* item =
            reference.empty() ? nullptr : configuration_.MessageGroupItemList->FindObject(reference);
        if (item == nullptr) {
            TraceFormA(tag, reference.empty() ? "NULL." : "Object.", "ICDEC_INVALIDMESSAGEITEMREF", connection,
                       invokeId, {"MGIU:" + reference});
            return Fail(connection, invokeId, common::ICDEC_INVALIDMESSAGEITEMREF);
        }
        auto statement = std::make_unique<TMessageGroupItemUpdates>();
        statement->UpdateType = dbDelete;
        statement->Message_Item_Unique = reference;
        if (!WriteConfiguration(tag, std::move(statement), false)) {
            TraceFormA(tag, "Update.", "ICDEC_DATABASEUPDATEERROR", connection, invokeId, {"MGIU:" + reference});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        if (Tracing())
            Trace({tag, "Record.Delete", "TN:" + std::to_string(invokeId), "IPA:" + AddressPort(connection).substr(3),
                   "MGIU:" + reference});
        Online(connection, invokeId, reference);
        BroadcastRecordChange(item->Message_Item_Unique.str(), item->Message_Group_Unique.str(),
                              ElementMessageGroupItem, ICDIT_SYSTEM, ICDDS_DELETE);
        if (TMessageGroup* group = item->Group) {
            if (group->Message_Type.str() == kAck)
                ProcessMessageRequest(false, item->Message_Item_Unique.str(), item->Display_Name.str());
            group->Items.DeleteObject(reference);
            item->Group = nullptr;
        }
        configuration_.MessageGroupItemList->DeleteObject(reference);
    });
}

}  // namespace server
