// Records 168 and 169: the environment properties, named settings keyed by
// their unique reference, name and type together. Job titles ("JOB") and
// department URLs ("DURL") are lists whose entries get keys of their own;
// job titles are also an element of the access rights.
#include <memory>

#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministrationEnvironment.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/EnvironmentPropertyRequests.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// The family: announced to every client as the system's
// (ICDCTE_ENVIRONMENTPROPERTY); only job titles are an element of the access
// rights, and the two lists draw their keys from kinds of their own.
const TRecordFamily EnvironmentPropertyFamily{"Environment_Properties", "JOB", 0, 29, ICDIT_SYSTEM};
// Key kinds handed to NextKey when an add needs a reference: 27 for a job title, 28 for a
// department URL. The kind is chosen per request, which is why the family's row above holds 0
// where a family with one kind of key has its number.
constexpr uint8_t KeyJobTitle = 27;
constexpr uint8_t KeyDepartmentUrl = 28;
// Compared with the request's type exactly, case included, so "job" would count as an ordinary
// setting. The text is also the rights element in the family's row; the two have to stay equal.
constexpr const char* kJob = "JOB";
constexpr const char* kDepartmentUrl = "DURL";

}  // namespace

// Adds or changes one property. The record found under the request's composite key is updated, and
// a key that finds nothing turns the request into an add. The database is written first, then the
// list in memory, and the answer goes out last, so a refused write leaves memory as it was.
void TEnvironmentPropertyAdministration::AmendEnvironmentProperty(TICDClientConn* connection, int32_t invokeId,
                                                     std::string_view record)
{
    const TChangeCall call{"AmendEnvironmentProperty", connection, invokeId, EnvironmentPropertyFamily};
    RunChangeHandler(call.Tag, "1014", "5", false, connection, invokeId, [&] {
        common::TEnvironmentPropertyRequest q;
        const bool decoded = common::DecodeEnvironmentPropertyRequest(record, q);
        // Traced before the decode result is tested, so a record that cannot be decoded still
        // leaves a line with whatever fields were read.
        TraceClientLine(call, "Information", {"Unique:" + q.Property_Unique, "Name:" + q.Property_Name});
        if (!decoded) return RefuseClientLine(call, common::ICDEC_UNKNOWN, "Error(ICDEC_UNKNOWN)", {});
        const bool job = q.Property_Type == kJob;
        const bool listed = job || q.Property_Type == kDepartmentUrl;
        TEnvironmentProperty* property = nullptr;
        // An empty reference asks for a new entry, which works just for the two lists because
        // their references are drawn here. An empty reference with type "DURL" goes on as an add;
        // with a type such as "COLOUR" it is refused with ICDEC_INVALIDTYPE.
        if (q.Property_Unique.empty()) {
            if (!listed)
                return RefuseTraced(call, common::ICDEC_INVALIDTYPE, "Error(ICDEC_INVALIDTYPE)",
                                    {"MA:" + (connection ? connection->IPAddress.str() : ""),
                                     "MN:" + (connection ? connection->HostName.str() : ""),
                                     "Unique:" + q.Property_Unique, "Name:" + q.Property_Name,
                                     "Property Type:" + q.Property_Type});
        } else {
            // Reference, name and type must match together. A request that keeps the reference but
            // carries another name does not find the stored record and goes on as an add.
            property = configuration_.EnvironmentPropertyList->FindObject(
                EnvironmentPropertyKey(q.Property_Unique, q.Property_Name, q.Property_Type));
        }
        // Fixed before a key is drawn, because the drawn key overwrites Property_Unique and an
        // empty reference could no longer be recognised afterwards.
        const bool adding = property == nullptr;
        // The rights are checked before NextKey runs, so a refused job title uses up no key.
        if (job && !MayAmend(call, adding, q.Property_Unique)) return;
        // The two lists always take a key of their own, also when the
        // request named one that is not stored.
        if (adding && listed) {
            // From here on the drawn key replaces the request's reference in the statement, the
            // kept record, the trace and the answer.
            q.Property_Unique = NextKey(job ? KeyJobTitle : KeyDepartmentUrl);
            // An empty result means that no key could be drawn. Stopping here keeps an entry
            // without a reference out of both the database and the list.
            if (q.Property_Unique.empty()) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        // The key columns stand apart from the value columns because the database statement needs
        // both, while an amended record in memory takes just the values.
        const auto keys = [&](TEnvironmentPropertyUpdates& s) {
            s.Property_Name = q.Property_Name;
            s.Property_Unique = q.Property_Unique;
            s.Property_Type = q.Property_Type;
        };
        const auto values = [&](TEnvironmentPropertyUpdates& s) {
            s.Property_Data = q.Property_Data;
            s.Property_Value = q.Property_Value;
            s.Property_Description = q.Property_Description;
        };
        const auto fill = [&](TEnvironmentPropertyUpdates& s) {
            keys(s);
            values(s);
        };
        // The update needs the key columns to name its row and the insert needs them to create it,
        // so the statement is filled through `fill` in both cases. The last lambda only adds a
        // trace line when the write fails.
        if (!WriteConfigurationOrFail(
                call, ChangeStatement<TEnvironmentPropertyUpdates>(adding ? dbInsert : dbUpdate, fill), true, [&] {
                    TraceClientLine(call, "Update.Error(ICDEC_DATABASEUPDATEERROR)",
                                    {"Unique:" + q.Property_Unique, "Name:" + q.Property_Name});
                }))
            return;
        // An amend keeps the keys the record was found under.
        const auto keptColumns = [&](TEnvironmentPropertyUpdates& s) {
            // An added record starts without keys, and the callback below builds its list key from
            // the record's own fields, so they have to be filled in here.
            if (adding) keys(s);
            values(s);
        };
        const TEnvironmentProperty& kept = KeepAmend<TEnvironmentPropertyUpdates>(
            property, keptColumns, [&](std::unique_ptr<TEnvironmentProperty> added) {
                // Taken into a local before the move: as arguments of one call, the move could run
                // first and leave `added` empty while its fields are still being read.
                const std::string key =
                    EnvironmentPropertyKey(added->Property_Unique, added->Property_Name, added->Property_Type);
                configuration_.EnvironmentPropertyList->AddOrReplaceObject(key, std::move(added));
            });
        // Reads the kept record and not the request, so the line shows what memory now holds.
        TraceClientLine(call, adding ? "Record.Add" : "Record.Modify",
                        {"PU:" + kept.Property_Unique.str(), "PN:" + kept.Property_Name.str(),
                         "PV:" + std::to_string(kept.Property_Value), "PDT:" + kept.Property_Data.str(),
                         "PDS:" + kept.Property_Description.str(), "PT:" + kept.Property_Type.str()});
        // For an add, this is how the client learns the reference that was drawn for it.
        AnswerChange(call, q.Property_Unique, q.Property_Unique, q.Property_Name, adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

// Deletes the one property whose reference, name and type all match. The order is database, trace,
// answer, then memory, because the trace and the answer still read the stored record.
void TEnvironmentPropertyAdministration::DeleteEnvironmentProperty(TICDClientConn* connection, int32_t invokeId,
                                                      std::string_view record)
{
    const TChangeCall call{"DeleteEnvironmentProperty", connection, invokeId, EnvironmentPropertyFamily};
    RunChangeHandler(call.Tag, "1014", "8", false, connection, invokeId, [&] {
        common::TEnvironmentPropertyRequest q;
        const bool decoded = common::DecodeEnvironmentPropertyRequest(record, q);
        TraceClientLine(call, "Information", {"Unique:" + q.Property_Unique, "Name:" + q.Property_Name});
        if (!decoded) return RefuseClientLine(call, common::ICDEC_UNKNOWN, "Error(ICDEC_UNKNOWN)", {});
        const std::string key = EnvironmentPropertyKey(q.Property_Unique, q.Property_Name, q.Property_Type);
        TEnvironmentProperty* property = nullptr;
        // One filled field is enough to try the look-up. With all three empty the list is not
        // searched and the request is refused as an invalid reference.
        if (!q.Property_Unique.empty() || !q.Property_Name.empty() || !q.Property_Type.empty())
            property = configuration_.EnvironmentPropertyList->FindObject(key);
        if (property == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "Error(ICDEC_INVALIDREFERENCE)",
                                {"MA:" + (connection ? connection->IPAddress.str() : ""),
                                 "MN:" + (connection ? connection->HostName.str() : ""), "Unique:" + q.Property_Unique,
                                 "Name:" + q.Property_Name, "Type:" + q.Property_Type});
        // The right is checked against the stored type and reference, not against what the request
        // says.
        if (property->Property_Type.str() == kJob && !MayDelete(call, property->Property_Unique.str())) return;
        // A delete needs just the columns that name the row; the values stay unset.
        const auto keys = [&](TEnvironmentPropertyUpdates& s) {
            s.Property_Name = q.Property_Name;
            s.Property_Unique = q.Property_Unique;
            s.Property_Type = q.Property_Type;
        };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TEnvironmentPropertyUpdates>(dbDelete, keys), true, [&] {
                TraceClientLine(call, "Update.Error(ICDEC_DATABASEUPDATEERROR)",
                                {"Unique:" + q.Property_Unique, "Name:" + q.Property_Name, "Type:" + q.Property_Type});
            }))
            return;
        TraceClientLine(call, "Record.Delete",
                        {"PU:" + property->Property_Unique.str(), "PN:" + property->Property_Name.str(),
                         "PT:" + property->Property_Type.str(), "PV:" + std::to_string(property->Property_Value),
                         "PDT:" + property->Property_Data.str()});
        AnswerChange(call, q.Property_Unique, property->Property_Unique.str(), property->Property_Name.str(),
                     ICDDS_DELETE);
        // Has to come last: `property` points into this list and must not be used after this call.
        // `key` is a string of its own, so it does not depend on the record being removed.
        configuration_.EnvironmentPropertyList->DeleteObject(key);
    });
}

void TEnvironmentPropertyAdministration::Install(TRequestDispatcher& dispatcher)
{
    // 168 serves both adds and changes; the handler tells them apart by whether the record is
    // found.
    Bind(dispatcher, 168, this, &TEnvironmentPropertyAdministration::AmendEnvironmentProperty);
    Bind(dispatcher, 169, this, &TEnvironmentPropertyAdministration::DeleteEnvironmentProperty);
}

}  // namespace server
