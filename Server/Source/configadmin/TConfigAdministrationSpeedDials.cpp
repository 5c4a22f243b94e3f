// Records 187, 188, 190 and 191: the notes keywords operators attach to call
// notes, and the speed dials (of one agent, or of none). The receive step
// lets a client change one of each at a time; every answer clears that.
#include <memory>

#include "Server/Source/clients/TRequestRights.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/ResourcePermissionStatements.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDNotesKeyword.h"
#include "Server/Source/model/TICDSpeedDials.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/NotesSpeedDialRequests.h"

namespace server {

namespace {

constexpr uint16_t ElementNotesKeyword = 44;  // ICDCTE_NOTES_KEYWORD
constexpr uint16_t ElementSpeedDials = 45;    // ICDCTE_SPEED_DIALS
constexpr uint8_t KeySpeedDial = 29;
constexpr uint8_t KeyNotesKeyword = 30;

// An operator's console keeps the shared speed dials and its own agent's
// private ones; another agent's private speed dial is changed only by a
// client that administers the configuration.
bool MayChangeSpeedDial(const TICDClientConn* connection, const std::string& owner)
{
    if (owner.empty()) return true;
    if ((ClientTypeBit(connection->ClientType.load()) & kAdministrativeClientTypes) != 0) return true;
    return connection->Agent != nullptr && connection->Agent->Agent_Unique_Ref.str() == owner;
}

}  // namespace

void TConfigAdministration::AmendNotesKeyword(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendNotesKeyword";
    RunChangeHandler(tag, "1111", "0", false, connection, invokeId, [&] {
        common::TNotesKeywordRequest q;
        const bool decoded = common::DecodeNotesKeywordRequest(record, q);
        if (Tracing()) TraceRequest(tag, connection, {"GUR:" + q.Notes_Unique_Ref});
        if (!decoded) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const bool adding = q.Notes_Unique_Ref.empty();
        TICDNotesKeyword* keyword = adding ? nullptr : configuration_.NotesKeywordList->FindObject(q.Notes_Unique_Ref);
        if (!adding && keyword == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (q.Notes_Keyword.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        auto statement = std::make_unique<TICDNotesKeywordUpdates>();
        statement->UpdateType = adding ? dbInsert : dbUpdate;
        if (adding) {
            q.Notes_Unique_Ref = NextKey(KeyNotesKeyword);
            if (q.Notes_Unique_Ref.empty()) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        statement->Notes_Unique_Ref = q.Notes_Unique_Ref;
        statement->Notes_Keyword = q.Notes_Keyword;
        statement->Notes_Description = q.Notes_Description;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        std::unique_ptr<TICDNotesKeyword> added;
        if (adding) {
            added = std::make_unique<TICDNotesKeyword>();
            keyword = added.get();
            keyword->Notes_Unique_Ref = q.Notes_Unique_Ref;
        }
        keyword->Notes_keyword = q.Notes_Keyword;
        keyword->Notes_Description = q.Notes_Description;
        if (added) configuration_.NotesKeywordList->AddOrReplaceObject(q.Notes_Unique_Ref, std::move(added));
        Online(connection, invokeId, q.Notes_Unique_Ref);
        BroadcastRecordChange(q.Notes_Unique_Ref, std::string(), ElementNotesKeyword, ICDIT_SYSTEM,
                              adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::AmendSpeedDials(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "AmendSpeedDials";
    RunChangeHandler(tag, "1111", "2", false, connection, invokeId, [&] {
        common::TSpeedDialRequest q;
        const bool decoded = common::DecodeSpeedDialRequest(record, q);
        if (Tracing()) TraceRequest(tag, connection,
                     {"SPUR:" + q.Speed_Dials_Unique_Ref, "AUR:" + q.Agent_Unique_Ref, "Number:" + q.Number});
        if (!decoded) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        // The agent first, then the speed dial; both answered whatever the
        // invoke identifier, so the receive step's marker is always cleared.
        if (!q.Agent_Unique_Ref.empty() && configuration_.AgentList->FindAgent(q.Agent_Unique_Ref) == nullptr)
            return Fail(connection, invokeId, common::ICDEC_INVALIDAGENTREFERENCE);
        const bool adding = q.Speed_Dials_Unique_Ref.empty();
        TICDSpeedDials* dial = adding ? nullptr : configuration_.SpeedDialList->FindObject(q.Speed_Dials_Unique_Ref);
        if (!adding && dial == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!MayChangeSpeedDial(connection, q.Agent_Unique_Ref) ||
            (dial != nullptr && !MayChangeSpeedDial(connection, dial->Agent_Unique_Ref.str())))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        if (q.Number.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        auto statement = std::make_unique<TICDSpeedDialsUpdates>();
        statement->UpdateType = adding ? dbInsert : dbUpdate;
        if (adding) {
            q.Speed_Dials_Unique_Ref = NextKey(KeySpeedDial);
            if (q.Speed_Dials_Unique_Ref.empty())
                return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        statement->Speed_Dials_Unique_Ref = q.Speed_Dials_Unique_Ref;
        statement->Agent_Unique_Ref = q.Agent_Unique_Ref;
        statement->Number = q.Number;
        statement->Name = q.Name;
        statement->Company_Name = q.Company_Name;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        std::unique_ptr<TICDSpeedDials> added;
        if (adding) {
            added = std::make_unique<TICDSpeedDials>();
            dial = added.get();
            dial->Speed_Dials_Unique_Ref = q.Speed_Dials_Unique_Ref;
        }
        dial->Agent_Unique_Ref = q.Agent_Unique_Ref;
        dial->Number = q.Number;
        dial->Name = q.Name;
        dial->Company_Name = q.Company_Name;
        if (added) configuration_.SpeedDialList->AddOrReplaceObject(q.Speed_Dials_Unique_Ref, std::move(added));
        Online(connection, invokeId, q.Speed_Dials_Unique_Ref);
        BroadcastRecordChange(q.Speed_Dials_Unique_Ref, std::string(), ElementSpeedDials, ICDIT_SYSTEM,
                              adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TConfigAdministration::DeleteNotesKeyword(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "DeleteNotesKeyword";
    RunChangeHandler(tag, "1111", "1", false, connection, invokeId, [&] {
        common::TReferenceRequest q;
        const bool decoded = common::DecodeReferenceRequest(record, q);
        if (Tracing()) TraceRequest(tag, connection, {"GUR:" + q.First});
        if (!decoded) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        if (q.First.empty() || configuration_.NotesKeywordList->FindObject(q.First) == nullptr)
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        auto statement = std::make_unique<TICDNotesKeywordUpdates>();
        statement->UpdateType = dbDelete;
        statement->Notes_Unique_Ref = q.First;
        TICDDatabaseUpdateList list;
        list.AddUpdate(std::move(statement));
        if (!WriteBothDatabases(tag, list)) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        configuration_.NotesKeywordList->DeleteObject(q.First);
        Online(connection, invokeId, q.First);
        BroadcastRecordChange(q.First, std::string(), ElementNotesKeyword, ICDIT_SYSTEM, ICDDS_DELETE);
    });
}

void TConfigAdministration::DeleteSpeedDials(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "DeleteSpeedDials";
    RunChangeHandler(tag, "1111", "3", false, connection, invokeId, [&] {
        common::TReferenceRequest q;
        const bool decoded = common::DecodeReferenceRequest(record, q);
        if (Tracing()) TraceRequest(tag, connection, {"SPUR:" + q.First});
        if (!decoded) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const TICDSpeedDials* dial = q.First.empty() ? nullptr : configuration_.SpeedDialList->FindObject(q.First);
        if (dial == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        if (!MayChangeSpeedDial(connection, dial->Agent_Unique_Ref.str()))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        auto statement = std::make_unique<TICDSpeedDialsUpdates>();
        statement->UpdateType = dbDelete;
        statement->Speed_Dials_Unique_Ref = q.First;
        TICDDatabaseUpdateList list;
        list.AddUpdate(std::move(statement));
        if (!WriteBothDatabases(tag, list)) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        configuration_.SpeedDialList->DeleteObject(q.First);
        Online(connection, invokeId, q.First);
        BroadcastRecordChange(q.First, std::string(), ElementSpeedDials, ICDIT_SYSTEM, ICDDS_DELETE);
    });
}

}  // namespace server
