// Records 194, 195, 197 and 198: skill templates (named sets of skills with a
// level each, which the administration applies to agents or queues) and
// their items. Configuration only: nothing in the router changes.
#include <memory>

#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include "Server/Source/model/TICDSkillTemplate.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/SkillTemplateRequests.h"

namespace server {

namespace {

constexpr uint16_t ElementSkillTemplate = 42;
constexpr uint16_t ElementSkillTemplateItem = 43;
constexpr uint8_t KeySkillTemplate = 36;
constexpr const char* kTemplateElement = "SKT";
constexpr const char* kSkillElement = "SKL";

std::string ItemKey(const std::string& templateRef, const std::string& skillRef)
{
    return PadRight(templateRef, 9, ' ') + PadRight(skillRef, 9, ' ');
}

std::string MA(TICDClientConn* c) { return "MA:" + (c ? c->IPAddress.str() : std::string()); }
std::string MN(TICDClientConn* c) { return "MN:" + (c ? c->HostName.str() : std::string()); }

}  // namespace

void TConfigAdministration::AmendSkillTemplate(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendSkillTemplate";
    RunChangeHandler(tag, "1112", "0", false, connection, invokeId, [&] {
        common::TSkillTemplateRequest q;
        const bool decoded = common::DecodeSkillTemplateRequest(record, q);
        const std::string tn = "TN:" + std::to_string(invokeId);
        if (Tracing())
            Trace({tag, "Information", tn, "IPA:" + (connection ? connection->IPAddress.str() : ""),
                   "IPP:" + std::to_string(connection ? connection->Port : 0), "Unique:" + q.Skill_Template_Ref,
                   "Type:" + q.Skill_Template_Type});
        if (!decoded) {
            if (Tracing()) Trace({tag, "Error(ICDEC_UNKNOWN)", tn, AddressPort(connection)});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        const bool adding = q.Skill_Template_Ref.empty();
        TICDSkillTemplate* stored = adding ? nullptr : configuration_.SkillTemplateList->FindObject(q.Skill_Template_Ref);
        if (!adding && stored == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (adding ? !CanCreate(connection, kTemplateElement)
                   : !CanWrite(connection, kTemplateElement, q.Skill_Template_Ref))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto statement = std::make_unique<TICDSkillTemplateUpdates>();
        statement->UpdateType = adding ? dbInsert : dbUpdate;
        if (adding) {
            q.Skill_Template_Ref = NextKey(KeySkillTemplate);
            if (q.Skill_Template_Ref.empty()) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        statement->Skill_Template_Ref = q.Skill_Template_Ref;
        statement->Skill_Template_Desc = q.Skill_Template_Desc;
        statement->Skill_Template_Type = q.Skill_Template_Type;
        statement->Skill_Default_Template = q.Skill_Default_Template;
        statement->Date_Time = common::TDateTime(q.Date_Time);
        if (!WriteConfiguration(tag, std::move(statement))) {
            if (Tracing())
                Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "Unique:" + q.Skill_Template_Ref,
                       "Type:" + q.Skill_Template_Type});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        std::unique_ptr<TICDSkillTemplate> added;
        if (adding) {
            added = std::make_unique<TICDSkillTemplate>();
            stored = added.get();
            stored->Skill_Template_Ref = q.Skill_Template_Ref;
        }
        stored->Skill_Template_Desc = q.Skill_Template_Desc;
        stored->Skill_Template_Type = q.Skill_Template_Type;
        stored->Skill_Default_Template = q.Skill_Default_Template;
        // Memory follows the row: a zero date-time leaves the stored one (an
        // insert writes the time of the write).
        if (q.Date_Time != 0)
            stored->Date_Time = common::TDateTime(q.Date_Time);
        else if (adding)
            stored->Date_Time = common::Now();
        if (Tracing())
            Trace({tag, adding ? "Record.Add" : "Record.Amend", "STU:" + stored->Skill_Template_Ref.str(),
                   "STT:" + stored->Skill_Template_Type.str(), "SDT:" + stored->Skill_Default_Template.str(),
                   "DT:" + FormatTimeStamp(stored->Date_Time)});
        if (added) configuration_.SkillTemplateList->AddOrReplaceObject(q.Skill_Template_Ref, std::move(added));
        Online(connection, invokeId, q.Skill_Template_Ref);
        BroadcastRecordChange(q.Skill_Template_Ref, std::string(), ElementSkillTemplate, ICDIT_SYSTEM,
                              adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::DeleteSkillTemplate(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "DeleteSkillTemplate";
    RunChangeHandler(tag, "1112", "1", false, connection, invokeId, [&] {
        common::TReferenceRequest q;
        const bool decoded = common::DecodeReferenceRequest(record, q);
        const std::string tn = "TN:" + std::to_string(invokeId);
        if (Tracing())
            Trace({tag, "Information", tn, "IPA:" + (connection ? connection->IPAddress.str() : ""),
                   "IPP:" + std::to_string(connection ? connection->Port : 0), "Unique:" + q.First});
        if (!decoded) {
            if (Tracing()) Trace({tag, "Error(ICDEC_UNKNOWN)", tn, AddressPort(connection)});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        TICDSkillTemplate* stored = q.First.empty() ? nullptr : configuration_.SkillTemplateList->FindObject(q.First);
        if (stored == nullptr) {
            if (Tracing())
                Trace({tag, "Error(ICDEC_INVALIDREFERENCE)", MA(connection), MN(connection), "Unique:" + q.First});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        if (!CanDelete(connection, kTemplateElement) || !CanWrite(connection, kTemplateElement, q.First))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto statement = std::make_unique<TICDSkillTemplateUpdates>();
        statement->UpdateType = dbDelete;
        statement->Skill_Template_Ref = q.First;
        if (!WriteConfiguration(tag, std::move(statement))) {
            if (Tracing()) Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "Unique:" + q.First});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        if (Tracing())
            Trace({tag, "Record.Delete", "Unique:" + q.First, "STT:" + stored->Skill_Template_Type.str(),
                   "SDT:" + stored->Skill_Default_Template.str()});
        Online(connection, invokeId, q.First);
        BroadcastRecordChange(q.First, std::string(), ElementSkillTemplate, ICDIT_SYSTEM, ICDDS_DELETE);
        // Its items stay, in memory and in the database.
        configuration_.SkillTemplateList->DeleteObject(q.First);
    });
}

void TConfigAdministration::AmendSkillTemplateItem(TICDClientConn* connection, int32_t invokeId,
                                                   std::string_view record)
{
    static constexpr const char* tag = "AmendSkillTemplateItem";
    RunChangeHandler(tag, "1112", "2", false, connection, invokeId, [&] {
        common::TSkillTemplateItemRequest q;
        const bool decoded = common::DecodeSkillTemplateItemRequest(record, q);
        const std::string tn = "TN:" + std::to_string(invokeId);
        if (Tracing())
            Trace({tag, "Information", tn, "IPA:" + (connection ? connection->IPAddress.str() : ""),
                   "IPP:" + std::to_string(connection ? connection->Port : 0), "STR:" + q.Skill_Template_Ref,
                   "SUR:" + q.Skill_Unique_Ref});
        if (!decoded) {
            if (Tracing()) Trace({tag, "Error(ICDEC_UNKNOWN)", tn, AddressPort(connection)});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        if ((q.Skill_Template_Ref.empty() && q.Skill_Unique_Ref.empty()) ||
            configuration_.SkillTemplateList->FindObject(q.Skill_Template_Ref) == nullptr)
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (configuration_.SkillList->FindSkill(q.Skill_Unique_Ref) == nullptr)
            return Fail(connection, invokeId, common::ICDEC_INVALIDSKILLREFERENCE);
        const std::string key = ItemKey(q.Skill_Template_Ref, q.Skill_Unique_Ref);
        TICDSkillTemplateItem* item = configuration_.SkillTemplateItemList->FindObject(key);
        const bool adding = item == nullptr;
        if (!CanWrite(connection, kTemplateElement, q.Skill_Template_Ref) ||
            !CanWrite(connection, kSkillElement, q.Skill_Unique_Ref))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto statement = std::make_unique<TICDSkillTemplateItemUpdates>();
        statement->UpdateType = adding ? dbInsert : dbUpdate;
        statement->Skill_Template_Ref = q.Skill_Template_Ref;
        statement->Skill_Unique_Ref = q.Skill_Unique_Ref;
        statement->Skill_Level = q.Skill_Level;
        if (!WriteConfiguration(tag, std::move(statement))) {
            if (Tracing())
                Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "STR:" + q.Skill_Template_Ref,
                       "SUR:" + q.Skill_Unique_Ref});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        std::unique_ptr<TICDSkillTemplateItem> added;
        if (adding) {
            added = std::make_unique<TICDSkillTemplateItem>();
            item = added.get();
            item->Skill_Template_Ref = q.Skill_Template_Ref;
            item->Skill_Unique_Ref = q.Skill_Unique_Ref;
        }
        // Memory follows the row: -1 is not written (an insert writes 0).
        if (q.Skill_Level != -1)
            item->Skill_Level = q.Skill_Level;
        else if (adding)
            item->Skill_Level = 0;
        if (Tracing())
            Trace({tag, adding ? "Record.Add" : "Record.Amend", "STU:" + q.Skill_Template_Ref,
                   "SUR:" + q.Skill_Unique_Ref, "SL:" + std::to_string(item->Skill_Level)});
        if (added) configuration_.SkillTemplateItemList->AddOrReplaceObject(key, std::move(added));
        Online(connection, invokeId, q.Skill_Template_Ref);
        BroadcastRecordChange(q.Skill_Template_Ref, q.Skill_Unique_Ref, ElementSkillTemplateItem, ICDIT_SYSTEM,
                              adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::DeleteSkillTemplateItem(TICDClientConn* connection, int32_t invokeId,
                                                    std::string_view record)
{
    static constexpr const char* tag = "DeleteSkillTemplateItem";
    RunChangeHandler(tag, "1112", "3", false, connection, invokeId, [&] {
        common::TReferenceRequest q;
        const bool decoded = common::DecodeReferencePairRequest(record, q);
        const std::string tn = "TN:" + std::to_string(invokeId);
        if (Tracing())
            Trace({tag, "Information", tn, "IPA:" + (connection ? connection->IPAddress.str() : ""),
                   "IPP:" + std::to_string(connection ? connection->Port : 0), "PUR:" + q.First,
                   "SUR:" + q.Second});
        if (!decoded) {
            if (Tracing()) Trace({tag, "Error(ICDEC_UNKNOWN)", tn, AddressPort(connection)});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        const std::string key = ItemKey(q.First, q.Second);
        TICDSkillTemplateItem* item = q.First.empty() && q.Second.empty()
                                          ? nullptr
                                          : configuration_.SkillTemplateItemList->FindObject(key);
        if (item == nullptr) {
            if (Tracing())
                Trace({tag, "Error(ICDEC_INVALIDREFERENCE)", MA(connection), MN(connection), "PUR:" + q.First,
                       "SUR:" + q.Second});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        const std::string templateRef = item->Skill_Template_Ref.str();
        const std::string skillRef = item->Skill_Unique_Ref.str();
        if (!CanWrite(connection, kTemplateElement, templateRef) || !CanWrite(connection, kSkillElement, skillRef))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto statement = std::make_unique<TICDSkillTemplateItemUpdates>();
        statement->UpdateType = dbDelete;
        statement->Skill_Template_Ref = q.First;
        statement->Skill_Unique_Ref = q.Second;
        if (!WriteConfiguration(tag, std::move(statement))) {
            if (Tracing())
                Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "PUR:" + q.First, "SUR:" + q.Second});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        if (Tracing()) Trace({tag, "Record.Delete", "STR:" + q.First, "SUR:" + q.Second});
        Online(connection, invokeId, q.First);
        BroadcastRecordChange(templateRef, skillRef, ElementSkillTemplateItem, ICDIT_SYSTEM, ICDDS_DELETE);
        configuration_.SkillTemplateItemList->DeleteObject(key);
    });
}

}  // namespace server
