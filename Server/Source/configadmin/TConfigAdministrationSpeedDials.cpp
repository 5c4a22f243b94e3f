// Records 187, 188, 190 and 191: the notes keywords operators attach to call
// notes, and the speed dials (of one agent, or of none). The receive step
// lets a client change one of each at a time; every answer clears that.
#include <memory>

#include "Server/Source/clients/TRequestRights.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministrationSpeedDials.h"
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

// The families: announced to every client as the system's
// (ICDCTE_NOTES_KEYWORD, ICDCTE_SPEED_DIALS); an add draws a key. Neither has
// rights of its own: a speed dial's owner decides (below).
constexpr auto NotesKeywordFamily =
    ListedFamily({"Notes_Keywords", nullptr, 30, 44, ICDIT_SYSTEM}, common::DecodeNotesKeywordRequest,
                 &TICDStaticDetails::NotesKeywordList);
// Joins the amend request's decoder to the list that holds the speed dials, so the handlers below
// look up, file and drop entries through this one descriptor. The delete handlers take only Find
// and Drop from their family, since a delete record is decoded as a plain reference.
constexpr auto SpeedDialFamily = ListedFamily({"Speed_Dials", nullptr, 29, 45, ICDIT_SYSTEM},
                                              common::DecodeSpeedDialRequest, &TICDStaticDetails::SpeedDialList);

// An operator's console keeps the shared speed dials and its own agent's
// private ones; another agent's private speed dial is changed only by a
// client that administers the configuration.
bool MayChangeSpeedDial(const TICDClientConn* connection, const std::string& owner)
{
    // An empty owner marks a shared speed dial, which any client may change, even one with no
    // agent.
    if (owner.empty()) return true;
    // The client type is tested as a bit against a mask of types. This comes before the agent
    // test, so an administrative client passes whoever owns the speed dial.
    if ((ClientTypeBit(connection->ClientType.load()) & kAdministrativeClientTypes) != 0) return true;
    // A connection without an agent is refused here, and the null test must stay first because the
    // comparison reads through the pointer. A client whose agent is "A1" passes for owner "A1" and
    // fails for "A2".
    return connection->Agent != nullptr && connection->Agent->Agent_Unique_Ref.str() == owner;
}

}  // namespace

// An empty reference means add, any other means amend. The steps run from checks to key, database
// write, in-memory list and answer, so a refusal at any step leaves the list untouched.
void TSpeedDialAdministration::AmendNotesKeyword(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendNotesKeyword", connection, invokeId, NotesKeywordFamily};
    RunChangeHandler(call.Tag, "1111", "0", false, connection, invokeId, [&] {
        common::TNotesKeywordRequest q;
        // The result is held back until the trace is written, so a record that fails to decode is
        // traced too.
        const bool decoded = NotesKeywordFamily.Decode(record, q);
        TraceRequest(call.Tag, connection, {"GUR:" + q.Notes_Unique_Ref});
        if (!decoded) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        // Must be settled before the key is drawn: DrawKey fills the same field, and a later test
        // for empty would take an add for an amend.
        const bool adding = q.Notes_Unique_Ref.empty();
        TICDNotesKeyword* keyword = NotesKeywordFamily.Find(configuration_, q.Notes_Unique_Ref);
        // An unknown reference is refused, not inserted under a key the client chose.
        if (!adding && keyword == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Checked ahead of DrawKey, so a request without a keyword uses up no key.
        if (q.Notes_Keyword.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        if (adding) {
            q.Notes_Unique_Ref = DrawKey(call);
            if (q.Notes_Unique_Ref.empty()) return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        // One filler serves both the database statement and the in-memory entry, so the two cannot
        // differ in their fields. It captures the request by reference and so must run only after
        // the key is in place.
        const auto fill = [&](TICDNotesKeywordUpdates& s) {
            s.Notes_Unique_Ref = q.Notes_Unique_Ref;
            s.Notes_Keyword = q.Notes_Keyword;
            s.Notes_Description = q.Notes_Description;
        };
        const TDBUpdateType kind = adding ? dbInsert : dbUpdate;
        // A failed write ends the handler here, before the in-memory list is touched.
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDNotesKeywordUpdates>(kind, fill))) return;
        const auto file = NotesKeywordFamily.FileIn(configuration_, q.Notes_Unique_Ref);
        KeepAmend<TICDNotesKeywordUpdates>(keyword, fill, file);
        // The reference goes back in the answer, which is how a client that added a keyword learns
        // the key drawn for it.
        AnswerChange(call, q.Notes_Unique_Ref, q.Notes_Unique_Ref, std::string(), adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TSpeedDialAdministration::AmendSpeedDials(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"AmendSpeedDials", connection, invokeId, SpeedDialFamily};
    RunChangeHandler(call.Tag, "1111", "2", false, connection, invokeId, [&] {
        common::TSpeedDialRequest q;
        const bool decoded = SpeedDialFamily.Decode(record, q);
        TraceRequest(call.Tag, connection,
                     {"SPUR:" + q.Speed_Dials_Unique_Ref, "AUR:" + q.Agent_Unique_Ref, "Number:" + q.Number});
        if (!decoded) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        // The agent first, then the speed dial; both answered whatever the
        // invoke identifier, so the receive step's marker is always cleared.
        if (!q.Agent_Unique_Ref.empty() && configuration_.AgentList->FindAgent(q.Agent_Unique_Ref) == nullptr)
            return Fail(connection, invokeId, common::ICDEC_INVALIDAGENTREFERENCE);
        const bool adding = q.Speed_Dials_Unique_Ref.empty();
        TICDSpeedDials* dial = SpeedDialFamily.Find(configuration_, q.Speed_Dials_Unique_Ref);
        if (!adding && dial == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Both the owner asked for and the present owner must be open to the client. If agent "A1"
        // sends a speed dial of "A2" with "A1" as owner, the first test passes and the second
        // refuses, so nobody takes over another's entry by renaming its owner.
        if (!MayChangeSpeedDial(connection, q.Agent_Unique_Ref) ||
            (dial != nullptr && !MayChangeSpeedDial(connection, dial->Agent_Unique_Ref.str())))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        // Only the number is required; an empty name or company name is stored as sent.
        if (q.Number.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        if (adding) {
            q.Speed_Dials_Unique_Ref = DrawKey(call);
            if (q.Speed_Dials_Unique_Ref.empty())
                return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        // The owner is written on an amend as well, so agent "A1" can turn its private speed dial
        // into a shared one by sending an empty agent reference.
        const auto fill = [&](TICDSpeedDialsUpdates& s) {
            s.Speed_Dials_Unique_Ref = q.Speed_Dials_Unique_Ref;
            s.Agent_Unique_Ref = q.Agent_Unique_Ref;
            s.Number = q.Number;
            s.Name = q.Name;
            s.Company_Name = q.Company_Name;
        };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDSpeedDialsUpdates>(adding ? dbInsert : dbUpdate, fill)))
            return;
        // Runs only after the database has taken the row, with the existing entry on an amend.
        KeepAmend<TICDSpeedDialsUpdates>(dial, fill, SpeedDialFamily.FileIn(configuration_, q.Speed_Dials_Unique_Ref));
        AnswerChange(call, q.Speed_Dials_Unique_Ref, q.Speed_Dials_Unique_Ref, std::string(),
                     adding ? ICDDS_ADD : ICDDS_AMEND);
    });
}

void TSpeedDialAdministration::DeleteNotesKeyword(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteNotesKeyword", connection, invokeId, NotesKeywordFamily};
    RunChangeHandler(call.Tag, "1111", "1", false, connection, invokeId, [&] {
        common::TReferenceRequest q;
        const bool decoded = common::DecodeReferenceRequest(record, q);
        TraceRequest(call.Tag, connection, {"GUR:" + q.First});
        if (!decoded) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        if (NotesKeywordFamily.Find(configuration_, q.First) == nullptr)
            return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // Only the key is filled, as a delete statement needs no other field.
        const auto key = [&](TICDNotesKeywordUpdates& s) { s.Notes_Unique_Ref = q.First; };
        TICDDatabaseUpdateList list;
        list.AddUpdate(ChangeStatement<TICDNotesKeywordUpdates>(dbDelete, key));
        if (!WriteChange(call, list)) return;
        // Dropped only after the delete is written; a failed write returns above and keeps the
        // keyword in the list.
        NotesKeywordFamily.Drop(configuration_, q.First);
        AnswerChange(call, q.First, q.First, std::string(), ICDDS_DELETE);
    });
}

void TSpeedDialAdministration::DeleteSpeedDials(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const TChangeCall call{"DeleteSpeedDials", connection, invokeId, SpeedDialFamily};
    RunChangeHandler(call.Tag, "1111", "3", false, connection, invokeId, [&] {
        common::TReferenceRequest q;
        const bool decoded = common::DecodeReferenceRequest(record, q);
        TraceRequest(call.Tag, connection, {"SPUR:" + q.First});
        if (!decoded) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const TICDSpeedDials* dial = SpeedDialFamily.Find(configuration_, q.First);
        if (dial == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        // The delete record carries just a reference, so the owner is read from the stored entry,
        // not from anything the client claims.
        if (!MayChangeSpeedDial(connection, dial->Agent_Unique_Ref.str()))
            return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
        const auto key = [&](TICDSpeedDialsUpdates& s) { s.Speed_Dials_Unique_Ref = q.First; };
        TICDDatabaseUpdateList list;
        list.AddUpdate(ChangeStatement<TICDSpeedDialsUpdates>(dbDelete, key));
        if (!WriteChange(call, list)) return;
        // The entry found above must not be used past this point; the answer works from the
        // request's own copy of the reference.
        SpeedDialFamily.Drop(configuration_, q.First);
        AnswerChange(call, q.First, q.First, std::string(), ICDDS_DELETE);
    });
}

void TSpeedDialAdministration::Install(TRequestDispatcher& dispatcher)
{
    // Each record number must match the layout its handler decodes: 187 and 190 carry full
    // entries, 188 and 191 a reference alone.
    Bind(dispatcher, 187, this, &TSpeedDialAdministration::AmendNotesKeyword);
    Bind(dispatcher, 190, this, &TSpeedDialAdministration::AmendSpeedDials);
    Bind(dispatcher, 188, this, &TSpeedDialAdministration::DeleteNotesKeyword);
    Bind(dispatcher, 191, this, &TSpeedDialAdministration::DeleteSpeedDials);
}

}  // namespace server
