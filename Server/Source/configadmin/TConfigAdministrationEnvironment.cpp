// Records 168 and 169: the environment properties, named settings keyed by
// their unique reference, name and type together. Job titles ("JOB") and
// department URLs ("DURL") are lists whose entries get keys of their own;
// job titles are also an element of the access rights.
#include <memory>

#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/EnvironmentPropertyRequests.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

constexpr uint16_t ElementEnvironmentProperty = 29;  // ICDCTE_ENVIRONMENTPROPERTY
constexpr uint8_t KeyJobTitle = 27;
constexpr uint8_t KeyDepartmentUrl = 28;
constexpr const char* kJob = "JOB";
constexpr const char* kDepartmentUrl = "DURL";

std::string IPA(TICDClientConn* c) { return "IPA:" + (c ? c->IPAddress.str() : std::string()); }
std::string IPP(TICDClientConn* c) { return "IPP:" + std::to_string(c ? c->Port : 0); }

}  // namespace

void TConfigAdministration::AmendEnvironmentProperty(TICDClientConn* connection, int32_t invokeId,
                                                     std::string_view record)
{
    static constexpr const char* tag = "AmendEnvironmentProperty";
    RunChangeHandler(tag, "1014", "5", false, connection, invokeId, [&] {
        common::TEnvironmentPropertyRequest q;
        const bool decoded = common::DecodeEnvironmentPropertyRequest(record, q);
        if (Tracing())
            Trace({tag, "Information", "TN:" + std::to_string(invokeId), IPA(connection), IPP(connection),
                   "Unique:" + q.Property_Unique, "Name:" + q.Property_Name});
        if (!decoded) {
            if (Tracing())
                Trace({tag, "Error(ICDEC_UNKNOWN)", "TN:" + std::to_string(invokeId), IPA(connection),
                       IPP(connection)});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        const bool job = q.Property_Type == kJob;
        const bool listed = job || q.Property_Type == kDepartmentUrl;
        TEnvironmentProperty* property = nullptr;
        if (q.Property_Unique.empty()) {
            if (!listed) {
                if (Tracing())
                    Trace({tag, "Error(ICDEC_INVALIDTYPE)", "MA:" + (connection ? connection->IPAddress.str() : ""),
                           "MN:" + (connection ? connection->HostName.str() : ""), "Unique:" + q.Property_Unique,
                           "Name:" + q.Property_Name, "Property Type:" + q.Property_Type});
                return Fail(connection, invokeId, common::ICDEC_INVALIDTYPE);
            }
        } else {
            property = configuration_.EnvironmentPropertyList->FindObject(
                EnvironmentPropertyKey(q.Property_Unique, q.Property_Name, q.Property_Type));
        }
        const bool adding = property == nullptr;
        if (job && adding && !CanCreate(connection, kJob)) return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (job && !adding && !CanWrite(connection, kJob, q.Property_Unique))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto statement = std::make_unique<TEnvironmentPropertyUpdates>();
        if (adding) {
            statement->UpdateType = dbInsert;
            // The two lists always take a key of their own, also when the
            // request named one that is not stored.
            if (listed) {
                q.Property_Unique = NextKey(job ? KeyJobTitle : KeyDepartmentUrl);
                if (q.Property_Unique.empty()) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
            }
        } else {
            statement->UpdateType = dbUpdate;
        }
        statement->Property_Name = q.Property_Name;
        statement->Property_Unique = q.Property_Unique;
        statement->Property_Data = q.Property_Data;
        statement->Property_Value = q.Property_Value;
        statement->Property_Description = q.Property_Description;
        statement->Property_Type = q.Property_Type;
        if (!WriteConfiguration(tag, std::move(statement))) {
            if (Tracing())
                Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "TN:" + std::to_string(invokeId),
                       IPA(connection), IPP(connection), "Unique:" + q.Property_Unique, "Name:" + q.Property_Name});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        std::unique_ptr<TEnvironmentProperty> added;
        if (adding) {
            added = std::make_unique<TEnvironmentProperty>();
            property = added.get();
            property->Property_Name = q.Property_Name;
            property->Property_Unique = q.Property_Unique;
            property->Property_Type = q.Property_Type;
        }
        property->Property_Data = q.Property_Data;
        property->Property_Value = q.Property_Value;
        property->Property_Description = q.Property_Description;
        if (Tracing())
            Trace({tag, adding ? "Record.Add" : "Record.Modify", "TN:" + std::to_string(invokeId), IPA(connection),
                   IPP(connection), "PU:" + property->Property_Unique.str(), "PN:" + property->Property_Name.str(),
                   "PV:" + std::to_string(property->Property_Value), "PDT:" + property->Property_Data.str(),
                   "PDS:" + property->Property_Description.str(), "PT:" + property->Property_Type.str()});
        if (added) {
            const std::string key =
                EnvironmentPropertyKey(property->Property_Unique, property->Property_Name, property->Property_Type);
            configuration_.EnvironmentPropertyList->AddOrReplaceObject(key, std::move(added));
        }
        Online(connection, invokeId, q.Property_Unique);
        BroadcastRecordChange(q.Property_Unique, q.Property_Name, ElementEnvironmentProperty, ICDIT_SYSTEM,
                              adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::DeleteEnvironmentProperty(TICDClientConn* connection, int32_t invokeId,
                                                      std::string_view record)
{
    static constexpr const char* tag = "DeleteEnvironmentProperty";
    RunChangeHandler(tag, "1014", "8", false, connection, invokeId, [&] {
        common::TEnvironmentPropertyRequest q;
        const bool decoded = common::DecodeEnvironmentPropertyRequest(record, q);
        if (Tracing())
            Trace({tag, "Information", "TN:" + std::to_string(invokeId), IPA(connection), IPP(connection),
                   "Unique:" + q.Property_Unique, "Name:" + q.Property_Name});
        if (!decoded) {
            if (Tracing())
                Trace({tag, "Error(ICDEC_UNKNOWN)", "TN:" + std::to_string(invokeId), IPA(connection),
                       IPP(connection)});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        const std::string key = EnvironmentPropertyKey(q.Property_Unique, q.Property_Name, q.Property_Type);
        TEnvironmentProperty* property = nullptr;
        if (!q.Property_Unique.empty() || !q.Property_Name.empty() || !q.Property_Type.empty())
            property = configuration_.EnvironmentPropertyList->FindObject(key);
        if (property == nullptr) {
            if (Tracing())
                Trace({tag, "Error(ICDEC_INVALIDREFERENCE)", "MA:" + (connection ? connection->IPAddress.str() : ""),
                       "MN:" + (connection ? connection->HostName.str() : ""), "Unique:" + q.Property_Unique,
                       "Name:" + q.Property_Name, "Type:" + q.Property_Type});
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        if (property->Property_Type.str() == kJob &&
            (!CanDelete(connection, kJob) || !CanWrite(connection, kJob, property->Property_Unique.str())))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto statement = std::make_unique<TEnvironmentPropertyUpdates>();
        statement->UpdateType = dbDelete;
        statement->Property_Name = q.Property_Name;
        statement->Property_Unique = q.Property_Unique;
        statement->Property_Type = q.Property_Type;
        if (!WriteConfiguration(tag, std::move(statement))) {
            if (Tracing())
                Trace({tag, "Update.Error(ICDEC_DATABASEUPDATEERROR)", "TN:" + std::to_string(invokeId),
                       IPA(connection), IPP(connection), "Unique:" + q.Property_Unique, "Name:" + q.Property_Name,
                       "Type:" + q.Property_Type});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        if (Tracing())
            Trace({tag, "Record.Delete", "TN:" + std::to_string(invokeId), IPA(connection), IPP(connection),
                   "PU:" + property->Property_Unique.str(), "PN:" + property->Property_Name.str(),
                   "PT:" + property->Property_Type.str(), "PV:" + std::to_string(property->Property_Value),
                   "PDT:" + property->Property_Data.str()});
        Online(connection, invokeId, q.Property_Unique);
        BroadcastRecordChange(property->Property_Unique.str(), property->Property_Name.str(),
                              ElementEnvironmentProperty, ICDIT_SYSTEM, ICDDS_DELETE);
        configuration_.EnvironmentPropertyList->DeleteObject(key);
    });
}

}  // namespace server
