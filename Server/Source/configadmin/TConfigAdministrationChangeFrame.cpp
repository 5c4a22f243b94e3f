// The guarded run of every handler (an exception traced, written to the
// error file and answered); the frame pieces that the handlers of message
// groups, environment properties, notes keywords, speed dials, skill
// templates and external sources add to it: their error-file records, the
// write to both databases (the logging database's in the journal's order),
// the routing lock around the external source lists, the reply message post;
// and the steps a record family's change takes through the frame (request
// line, refusals, rights, stored row, key, write, written line, answer,
// change notice).
#include <exception>
#include <optional>
#include <string_view>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDDatabaseUpdateItem.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TRecordParamList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TXMLMessageRoutines.h"
#include "common/SQLText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

// Takes over the parts of one TConfigAdministrationState; the request classes that inherit this
// constructor are built from such a state too. databases_ holds a callable and not a pointer: the
// methods below ask it at each use, and both an empty callable and a null result mean there is no
// database to work with.
TConfigAdministrationFrame::TConfigAdministrationFrame(TConfigAdministrationState& state)
    : OnTrace(state.OnTrace),
      OnRunError(state.OnRunError),
      IsCommunityAccessRights(state.IsCommunityAccessRights),
      Seams(state.Seams),
      Realtime(state.Realtime),
      Router(state.Router),
      DebugStep(state.DebugStep),
      RuntimeEvents(state.RuntimeEvents),
      IsCommunityContactAccessRights(state.IsCommunityContactAccessRights),
      server_(state.Server),
      configuration_(state.Configuration),
      databases_(state.Databases),
      connections_(state.Connections),
      answered_(state.Answered),
      batch_(state.Batch),
      changeStep_(state.ChangeStep),
      exceptionWord_(state.ExceptionWord),
      ownStep_(state.OwnStep),
      debugStep_(state.HandlerStep)
{
}

// Fits a handler that wants only the record's bytes to the dispatcher's wider signature; the rest
// of the request data is dropped here.
void TConfigAdministrationFrame::BindRecord(TRequestDispatcher& dispatcher, uint16_t request, TRecordHandler handler)
{
    // The handler is moved into the closure, so it lives as long as the dispatcher's entry does
    // and does not depend on the caller's copy.
    dispatcher.SetHandler(request, [handler = std::move(handler)](TICDClientConn* connection, int32_t invokeId,
                                                                  const TRequestData& data) {
        handler(connection, invokeId, data.Record);
    });
}

// Adds a step number to the trace of a failed run. The closure keeps the pointer and reads it only
// after an exception, so the line shows the step reached at the throw; the pointed-to number must
// therefore outlive the body. A null pointer leaves the DC field out.
void TConfigAdministrationFrame::RunStepped(const char* tag, const char* code, const char* subCode,
                                       TICDClientConn* connection, int32_t invokeId, const int32_t* step,
                                       const std::function<void()>& body)
{
    RunGuarded(tag, code, subCode, connection, invokeId, body, [step]() -> std::optional<std::string> {
        if (step == nullptr) return std::nullopt;
        return "DC=" + std::to_string(*step);
    });
}

// Runs the body and, when it throws, makes three reports in order: trace line, error-file record,
// answer. The optional callbacks are called only after a throw, so they describe the state at the
// failure and cost nothing on a normal run. Without subCodeOf the plain subCode is used and must
// not be null.
void TConfigAdministrationFrame::RunGuarded(const char* tag, const char* code, const char* subCode,
                                       TICDClientConn* connection, int32_t invokeId, const std::function<void()>& body,
                                       const std::function<std::optional<std::string>()>& traceExtra,
                                       const std::function<std::string()>& information,
                                       const std::function<std::string()>& subCodeOf, bool joinExtra)
{
    // Cleared for each run: a true value left by an earlier request would keep a failing one from
    // being answered below.
    answered_ = false;
    std::string message;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        // A thrown object that is not a std::exception carries no readable text, so a fixed one
        // stands in for it.
        message = "unknown exception";
    }
    // The reports have a guard of their own, since they can throw as well; whatever is thrown in
    // here ends the reporting and goes no further.
    try {
        const std::optional<std::string> extra = traceExtra ? traceExtra() : std::nullopt;
        // Joined, the extra text follows the message in the same field with no separator: "bad
        // value" and "DC=10000" give "bad valueDC=10000". Otherwise it becomes a fourth field.
        if (extra && joinExtra)
            Trace({tag, exceptionWord_, message + *extra});
        else if (extra)
            Trace({tag, exceptionWord_, message, *extra});
        else
            Trace({tag, exceptionWord_, message});
        RunError(code, subCodeOf ? subCodeOf() : std::string(subCode), message,
                 information ? information() : Information(connection));
        // The body may have answered before it threw, for example when the change notice after the
        // answer fails; a second answer to the same invoke id would then be wrong.
        if (!answered_) Fail(connection, invokeId, common::ICDEC_UNKNOWN);
    } catch (...) {
        // Nothing escapes a handler.
    }
}

// Guards a change handler whose progress is kept in changeStep_. The error-file information is
// that of the connection, with the tag and a comma in front when named is set.
void TConfigAdministrationFrame::RunChangeHandler(const char* tag, const char* code, const char* subCode, bool named,
                                             TICDClientConn* connection, int32_t invokeId,
                                             const std::function<void()>& body)
{
    // A negative step means none was recorded, and the trace then has no DC field. The body has to
    // set a step of its own to get one.
    changeStep_ = -1;
    RunGuarded(
        tag, code, subCode, connection, invokeId, body,
        [this]() -> std::optional<std::string> {
            if (changeStep_ < 0) return std::nullopt;
            return "DC=" + std::to_string(changeStep_);
        },
        [&] { return named ? std::string(tag) + ", " + Information(connection) : Information(connection); });
    // Reached after a failure too, because RunGuarded catches what the body throws; no step of
    // this request is left for a later one.
    changeStep_ = -1;
}

// Runs a family's change with its step already set, so a failure is traced with a DC field even if
// the body never touches the step: a throw before any advance reads DC=10000, one after
// AnswerWritten has moved it reads DC=10100.
void TConfigAdministrationFrame::RunFamilyChange(const TChangeCall& call, const char* code, const char* subCode,
                                            bool named, const std::function<void()>& body)
{
    RunChangeHandler(call.Tag, code, subCode, named, call.Connection, call.InvokeId, [&] {
        changeStep_ = 10000;
        body();
    });
}

// Refuses a request that came without a record. The connection is tested for null only to build
// the trace: it then shows an empty address and port 0.
void TConfigAdministrationFrame::FailMissingRecord(const TChangeCall& call)
{
    if (Tracing())
        Trace({call.Tag, "NULL.Error(ICDEC_UNKNOWN)", "TN:" + std::to_string(call.InvokeId),
               "IPA:" + (call.Connection ? call.Connection->IPAddress.str() : std::string()),
               "IPP:" + std::to_string(call.Connection ? call.Connection->Port : 0)});
    Fail(call.Connection, call.InvokeId, common::ICDEC_UNKNOWN);
}

// Judged by the connection's permission group alone; no record family and no reference enter into
// it, unlike the May... checks below.
bool TConfigAdministrationFrame::HasFullAccess(TICDClientConn* connection)
{
    return StandInAccessRights(server_.GetClientPermissionGroup(connection));
}

// Runs the work with the connection list locked and releases the lock on both ways out. An
// exception is passed on after the release, so the guarded run can still report it.
void TConfigAdministrationFrame::UnderConnectionsLock(const std::function<void()>& work)
{
    connections_.Lock();
    try {
        work();
    } catch (...) {
        // Without this release a throw would leave the list locked for good, since RunGuarded
        // swallows the exception and the server carries on.
        connections_.Unlock();
        throw;
    }
    connections_.Unlock();
}

// Returns false in every case, so a check that itself returns bool can refuse and leave in one
// statement.
bool TConfigAdministrationFrame::FailUnknown(const TChangeCall& call)
{
    Fail(call.Connection, call.InvokeId, common::ICDEC_UNKNOWN);
    return false;
}

// Writes the request line: the tag with ".Request", the address and port as one field, then the
// caller's fields in their order.
void TConfigAdministrationFrame::TraceChangeRequest(const TChangeCall& call, std::initializer_list<std::string_view> fields)
{
    if (!Tracing()) return;
    std::string line = common::QuotedFields({std::string(call.Tag) + ".Request", AddressPort(call.Connection)});
    // The caller's list cannot be spliced into a braced list, so each field is quoted alone and
    // joined with a comma, as in the other trace methods here.
    for (std::string_view field : fields) line += "," + common::QuotedFields({field});
    common::FireEvent(OnTrace, line);
}

void TConfigAdministrationFrame::Refuse(const TChangeCall& call, uint16_t code, const char* codeName,
                                   std::initializer_list<std::string_view> fields)
{
    RefuseAt(call, "NULL.", code, codeName, fields);
}

// Traces the refusal, then answers it. The code goes to the client and its name only to the trace;
// nothing compares the two, so the caller must pass a matching pair. The stage brings its own dot:
// "Alloc." and "ICDEC_DATABASEUPDATEERROR" are traced as "Alloc.Error(ICDEC_DATABASEUPDATEERROR)".
void TConfigAdministrationFrame::RefuseAt(const TChangeCall& call, const char* stage, uint16_t code, const char* codeName,
                                     std::initializer_list<std::string_view> fields)
{
    TraceFormA(call.Tag, stage, codeName, call.Connection, call.InvokeId, fields);
    Fail(call.Connection, call.InvokeId, code);
}

void TConfigAdministrationFrame::RefuseReference(const TChangeCall& call, std::initializer_list<std::string_view> fields)
{
    Refuse(call, common::ICDEC_INVALIDREFERENCE, "ICDEC_INVALIDREFERENCE", fields);
}

void TConfigAdministrationFrame::RefuseParam(const TChangeCall& call, std::initializer_list<std::string_view> fields)
{
    Refuse(call, common::ICDEC_INVALIDPARAM, "ICDEC_INVALIDPARAM", fields);
}

// Here the stage is the finished text, error name included, and the line has neither invoke id nor
// address unless the caller adds them as fields. The answer is sent whether or not tracing is on.
void TConfigAdministrationFrame::RefuseTraced(const TChangeCall& call, uint16_t code, std::string_view stage,
                                         std::initializer_list<std::string_view> fields)
{
    if (Tracing()) {
        std::string line = common::QuotedFields({call.Tag, stage});
        for (std::string_view field : fields) line += "," + common::QuotedFields({field});
        common::FireEvent(OnTrace, line);
    }
    Fail(call.Connection, call.InvokeId, code);
}

void TConfigAdministrationFrame::FailEmptyRequest(const TChangeCall& call)
{
    RefuseTraced(call, common::ICDEC_UNKNOWN, "Error(ICDEC_UNKNOWN)", {});
}

// Adding asks for the family's create right and ignores the reference; amending asks for the write
// right on that one record. Like the other May... checks it answers a refusal itself, so on false
// the caller only returns and must not answer again.
bool TConfigAdministrationFrame::MayAmend(const TChangeCall& call, bool adding, const std::string& reference)
{
    const bool allowed = adding ? CanCreate(call.Connection, call.Family.Rights)
                                : CanWrite(call.Connection, call.Family.Rights, reference);
    if (!allowed) Fail(call.Connection, call.InvokeId, common::ICDEC_NOPERMISSION);
    return allowed;
}

// Needs both rights: to delete in the family, and to write this particular record.
bool TConfigAdministrationFrame::MayDelete(const TChangeCall& call, const std::string& reference)
{
    const bool allowed =
        CanDelete(call.Connection, call.Family.Rights) && CanWrite(call.Connection, call.Family.Rights, reference);
    if (!allowed) Fail(call.Connection, call.InvokeId, common::ICDEC_NOPERMISSION);
    return allowed;
}

// The reference need not be the changed record's own. The break requests pass their queue's
// reference, because their family is checked against the queue's rights, and do so for a new break
// as well.
bool TConfigAdministrationFrame::MayWrite(const TChangeCall& call, const std::string& reference)
{
    const bool allowed = CanWrite(call.Connection, call.Family.Rights, reference);
    if (!allowed) Fail(call.Connection, call.InvokeId, common::ICDEC_NOPERMISSION);
    return allowed;
}

// Gives the key cut to nine characters and answers nothing when none could be drawn; the caller
// has to test for an empty string.
std::string TConfigAdministrationFrame::DrawKey(const TChangeCall& call) { return NextKey(call.Family.KeyKind); }

// Draws the key uncut and answers the failure itself. Success is judged by the key being
// non-empty, so the caller passes an empty string, as AmendBusinessHours does by clearing it
// first; older content would count as a drawn key when there is no database.
bool TConfigAdministrationFrame::DrawWholeKey(const TChangeCall& call, std::string& key, bool traced)
{
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    if (databases != nullptr) databases->NextUniqueReference(call.Family.KeyKind, key);
    if (!key.empty()) return true;
    if (traced)
        RefuseTraced(call, common::ICDEC_DATABASEUPDATEERROR, "Alloc.Error(ICDEC_DATABASEUPDATEERROR)", {});
    else
        Fail(call.Connection, call.InvokeId, common::ICDEC_DATABASEUPDATEERROR);
    return false;
}

// The same draw and the same need for an empty key on entry, but the failure is traced with invoke
// id and address through RefuseAt.
bool TConfigAdministrationFrame::DrawKeyAt(const TChangeCall& call, std::string& key)
{
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    if (databases != nullptr) databases->NextUniqueReference(call.Family.KeyKind, key);
    if (!key.empty()) return true;
    RefuseAt(call, "Alloc.", common::ICDEC_DATABASEUPDATEERROR, "ICDEC_DATABASEUPDATEERROR", {});
    return false;
}

// For a record that belongs to another one: the write right on the parent is needed both for
// adding and for amending. The parent comes before the reference here, the other way round than in
// MayDeleteUnder and MayWriteUnder; all are strings, so a swap would compile.
bool TConfigAdministrationFrame::MayAmendUnder(const TChangeCall& call, const std::string& parent, bool adding,
                                          const std::string& reference)
{
    const char* own = call.Family.Rights;
    const bool allowed = CanWrite(call.Connection, call.Family.ParentRights, parent) &&
                         (adding ? CanCreate(call.Connection, own) : CanWrite(call.Connection, own, reference));
    if (!allowed) Fail(call.Connection, call.InvokeId, common::ICDEC_NOPERMISSION);
    return allowed;
}

// Three rights must hold together: delete in the family, write on the record and write on its
// parent.
bool TConfigAdministrationFrame::MayDeleteUnder(const TChangeCall& call, const std::string& reference,
                                           const std::string& parent)
{
    const bool allowed = CanDelete(call.Connection, call.Family.Rights) &&
                         CanWrite(call.Connection, call.Family.Rights, reference) &&
                         CanWrite(call.Connection, call.Family.ParentRights, parent);
    if (!allowed) Fail(call.Connection, call.InvokeId, common::ICDEC_NOPERMISSION);
    return allowed;
}

bool TConfigAdministrationFrame::MayWriteUnder(const TChangeCall& call, const std::string& reference,
                                          const std::string& parent)
{
    const bool allowed = CanWrite(call.Connection, call.Family.Rights, reference) &&
                         CanWrite(call.Connection, call.Family.ParentRights, parent);
    if (!allowed) Fail(call.Connection, call.InvokeId, common::ICDEC_NOPERMISSION);
    return allowed;
}

// The statement is taken by value, so the caller has given it up whether the write succeeds or
// not; anything needed from it later must be kept beforehand.
bool TConfigAdministrationFrame::WriteConfigurationOrFail(const TChangeCall& call,
                                                     std::unique_ptr<TICDDatabaseUpdateItem> statement)
{
    if (WriteConfiguration(call.Tag, std::move(statement))) return true;
    Fail(call.Connection, call.InvokeId, common::ICDEC_DATABASEUPDATEERROR);
    return false;
}

// The refused callback runs before the error answer, so the caller can put its own state back
// before the client hears of the failure. Should the callback throw, this answer is skipped and
// the guarded run reports the exception instead.
bool TConfigAdministrationFrame::WriteConfigurationOrFail(const TChangeCall& call,
                                                     std::unique_ptr<TICDDatabaseUpdateItem> statement, bool journal,
                                                     const std::function<void()>& refused)
{
    if (WriteConfiguration(call.Tag, std::move(statement), journal)) return true;
    if (refused) refused();
    Fail(call.Connection, call.InvokeId, common::ICDEC_DATABASEUPDATEERROR);
    return false;
}

bool TConfigAdministrationFrame::WriteConfigurationOrFail(const TChangeCall& call, TICDDatabaseUpdateList& list,
                                                     bool journal, const std::function<void()>& refused)
{
    if (WriteConfiguration(call.Tag, list, journal)) return true;
    if (refused) refused();
    Fail(call.Connection, call.InvokeId, common::ICDEC_DATABASEUPDATEERROR);
    return false;
}

// Differs from WriteConfigurationOrFail in the refusal, which is also traced, with the stage
// "Update." and the caller's fields.
bool TConfigAdministrationFrame::WriteConfigurationOrRefuse(const TChangeCall& call,
                                                       std::unique_ptr<TICDDatabaseUpdateItem> statement, bool journal,
                                                       std::initializer_list<std::string_view> fields)
{
    if (WriteConfiguration(call.Tag, std::move(statement), journal)) return true;
    RefuseAt(call, "Update.", common::ICDEC_DATABASEUPDATEERROR, "ICDEC_DATABASEUPDATEERROR", fields);
    return false;
}

bool TConfigAdministrationFrame::WriteConfigurationOrRefuse(const TChangeCall& call, TICDDatabaseUpdateList& list,
                                                       bool journal, std::initializer_list<std::string_view> fields)
{
    if (WriteConfiguration(call.Tag, list, journal)) return true;
    RefuseAt(call, "Update.", common::ICDEC_DATABASEUPDATEERROR, "ICDEC_DATABASEUPDATEERROR", fields);
    return false;
}

// The break requests write through this one and change their records in memory only after it
// returns true, so a refused write leaves memory as it was.
bool TConfigAdministrationFrame::WriteConfigurationOrFail(const TChangeCall& call, TICDDatabaseUpdateList& list)
{
    if (WriteConfiguration(call.Tag, list)) return true;
    Fail(call.Connection, call.InvokeId, common::ICDEC_DATABASEUPDATEERROR);
    return false;
}

// Writes address and port as two fields, IPA and IPP, where TraceChangeLine puts both into one.
void TConfigAdministrationFrame::TraceClientLine(const TChangeCall& call, std::string_view stage,
                                            std::initializer_list<std::string_view> fields)
{
    if (!Tracing()) return;
    std::string line = common::QuotedFields(
        {call.Tag, stage, "TN:" + std::to_string(call.InvokeId),
         "IPA:" + (call.Connection ? call.Connection->IPAddress.str() : std::string()),
         "IPP:" + std::to_string(call.Connection ? call.Connection->Port : 0)});
    for (std::string_view field : fields) line += "," + common::QuotedFields({field});
    common::FireEvent(OnTrace, line);
}

void TConfigAdministrationFrame::TraceChangeLine(const TChangeCall& call, std::string_view stage,
                                            std::initializer_list<std::string_view> fields)
{
    if (!Tracing()) return;
    // Cuts the three characters "IP=" from the front of AddressPort's text and puts "IPA:" there
    // instead. Without a connection "IP=:0" becomes "IPA::0".
    std::string line = common::QuotedFields(
        {call.Tag, stage, "TN:" + std::to_string(call.InvokeId), "IPA:" + AddressPort(call.Connection).substr(3)});
    for (std::string_view field : fields) line += "," + common::QuotedFields({field});
    common::FireEvent(OnTrace, line);
}

void TConfigAdministrationFrame::RefuseClientLine(const TChangeCall& call, uint16_t code, std::string_view stage,
                                             std::initializer_list<std::string_view> fields)
{
    TraceClientLine(call, stage, fields);
    Fail(call.Connection, call.InvokeId, code);
}

// An empty list counts as a failed write in WriteBothDatabases and is answered with the database
// error, so the caller needs at least one statement in it.
bool TConfigAdministrationFrame::WriteChange(const TChangeCall& call, TICDDatabaseUpdateList& list)
{
    if (WriteBothDatabases(call.Tag, list)) return true;
    Fail(call.Connection, call.InvokeId, common::ICDEC_DATABASEUPDATEERROR);
    return false;
}

// A null statement is answered with the database error in the same way as an empty list.
bool TConfigAdministrationFrame::WriteChange(const TChangeCall& call, std::unique_ptr<TICDDatabaseUpdateItem> statement)
{
    if (WriteBothDatabases(call.Tag, std::move(statement))) return true;
    Fail(call.Connection, call.InvokeId, common::ICDEC_DATABASEUPDATEERROR);
    return false;
}

// Writes the configuration database only, despite sharing its name with the TICDDatabases method
// that WriteBothDatabases calls. A refusal is traced in RefuseTraced's short form.
bool TConfigAdministrationFrame::WriteConfigurationChange(const TChangeCall& call,
                                                     std::unique_ptr<TICDDatabaseUpdateItem> statement, bool journal,
                                                     std::initializer_list<std::string_view> fields)
{
    if (WriteConfiguration(call.Tag, std::move(statement), journal)) return true;
    RefuseTraced(call, common::ICDEC_DATABASEUPDATEERROR, "Update.Error(ICDEC_DATABASEUPDATEERROR)", fields);
    return false;
}

bool TConfigAdministrationFrame::WriteConfigurationChange(const TChangeCall& call, TICDDatabaseUpdateList& list,
                                                     bool journal, std::initializer_list<std::string_view> fields)
{
    if (WriteConfiguration(call.Tag, list, journal)) return true;
    RefuseTraced(call, common::ICDEC_DATABASEUPDATEERROR, "Update.Error(ICDEC_DATABASEUPDATEERROR)", fields);
    return false;
}

// Tests nothing itself: it states "Database", "Success" at the end of the line whatever happened,
// so it may be called only once the write has succeeded.
void TConfigAdministrationFrame::TraceWritten(const TChangeCall& call, std::initializer_list<std::string_view> fields)
{
    if (!Tracing()) return;
    std::string line = common::QuotedFields(
        {call.Tag, "Request", "IPA:" + (call.Connection ? call.Connection->IPAddress.str() : std::string()),
         "IPP:" + std::to_string(call.Connection ? call.Connection->Port : 0)});
    for (std::string_view field : fields) line += "," + common::QuotedFields({field});
    line += "," + common::QuotedFields({"Database", "Success"});
    common::FireEvent(OnTrace, line);
}

void TConfigAdministrationFrame::AnswerWritten(const TChangeCall& call, const std::string& answer,
                                          std::initializer_list<std::string_view> fields)
{
    // Moved on before the trace and the answer, so an exception in either is told apart from one
    // before the write: under RunFamilyChange the step goes from 10000 to 10100.
    changeStep_ += 100;
    TraceWritten(call, fields);
    Online(call.Connection, call.InvokeId, answer);
}

// Answers the requesting client first and then announces the change by the family's element and
// audience. Call it only after the write, since neither step can be taken back.
void TConfigAdministrationFrame::AnswerChange(const TChangeCall& call, const std::string& answer, const std::string& primary,
                                        const std::string& secondary, uint16_t dataState)
{
    Online(call.Connection, call.InvokeId, answer);
    BroadcastChange(call.Family, primary, secondary, dataState);
}

void TConfigAdministrationFrame::NotifyChange(const TChangeCall& call, const std::string& primary,
                                         const std::string& secondary, const std::string& ternary,
                                         uint16_t dataState)
{
    const auto element = call.Family.Element;
    const auto audience = call.Family.Audience;
    // The closure copies the strings and the two family values and keeps nothing of the call, so
    // it may run when the handler's call object is gone. It does keep this frame's pointer, so the
    // frame has to outlive it.
    Later([this, primary, secondary, ternary, element, audience, dataState] {
        ICDEnumerateRecordChangeDetails(primary, secondary, ternary, element, audience, dataState);
    });
}

// Takes the family and not a call, so a change can be announced without a request to answer. There
// is no third reference here; NotifyChange carries one.
void TConfigAdministrationFrame::BroadcastChange(const TRecordFamily& family, const std::string& primary,
                                            const std::string& secondary, uint16_t dataState)
{
    BroadcastRecordChange(primary, secondary, family.Element, family.Audience, dataState);
}

// TraceChangeLine relies on the three-character prefix "IP=" in both results; changing it means
// changing the cut there.
std::string TConfigAdministrationFrame::AddressPort(TICDClientConn* connection)
{
    if (connection == nullptr) return "IP=:0";
    return "IP=" + connection->IPAddress.str() + ":" + std::to_string(connection->Port);
}

// Returns an empty string when there is no database or no key was drawn, and leaves it to the
// caller to refuse the request.
std::string TConfigAdministrationFrame::NewKey(uint8_t kind)
{
    std::string key;
    if (TICDDatabases* databases = databases_ ? databases_() : nullptr) databases->NextUniqueReference(kind, key);
    return key;
}

// A ten-character key loses its last character; one of nine or fewer, the empty one included,
// comes back unchanged.
std::string TConfigAdministrationFrame::NextKey(uint8_t kind) { return NewKey(kind).substr(0, 9); }

// Reads the named columns of the row with this key; the values come back in the order in which the
// columns were asked for. On false the caller's vector is untouched, as it is cleared only after
// the row has been fetched.
bool TConfigAdministrationFrame::ReadRow(const char* table, const char* keyColumn, const std::string& key,
                                    std::initializer_list<const char*> columns, std::vector<std::string>& values)
{
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    // An empty key is turned away before any query, so it counts as no such row.
    if (databases == nullptr || key.empty()) return false;
    TRecordParamList params;
    for (const char* column : columns) params.AddParam(column);
    if (!databases->Lookups.FetchRecordFields(table, keyColumn, key, params)) return false;
    values.clear();
    for (int i = 0; i < params.Count(); ++i) values.push_back(params.Items(i)->Value);
    return true;
}

bool TConfigAdministrationFrame::WriteBothDatabases(const char* tag, TICDDatabaseUpdateList& list)
{
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    if (databases == nullptr || list.Count() == 0) return false;
    // In the journal's order, behind a mirror write of this record still in
    // it; a copy lost on the way (refused, or cut off by a kill) is repaired.
    const auto write = databases->WriteConfigurationChange(list, TICDDatabases::TCopyWay::Mirror);
    // The outcomes of the write and of the copy are handed on separately, and what Journalled
    // makes of them is this method's result.
    return Journalled(*databases, tag, "QueueDynamicUpdates", write.Written, write.Copied);
}

bool TConfigAdministrationFrame::WriteBothDatabases(const char* tag, std::unique_ptr<TICDDatabaseUpdateItem> statement)
{
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    if (databases == nullptr || !statement) return false;
    // Passed without a move, so the call works on this method's own pointer; whatever it leaves
    // there is freed on return.
    const auto write = databases->WriteConfigurationChange(statement, TICDDatabases::TCopyWay::Mirror);
    return Journalled(*databases, tag, "QueueDynamicUpdate", write.Written, write.Copied);
}

// Makes the whole change in one routing-lock scope, so a reader that takes the lock finds the
// sources as before or as after, not in between. The hold ends with the scope, also when the
// change throws.
void TConfigAdministrationFrame::ChangeSources(const std::function<void()>& change)
{
    TRoutingChange hold(Router);
    change();
}

// Posts the configuration event for a reply message; a reply has no device, so that argument is
// empty.
void TConfigAdministrationFrame::ProcessMessageRequest(bool create, const std::string& itemRef,
                                                  const std::string& displayName)
{
    if (Tracing())
        Trace({"ProcessMessageRequest", "mrtConfiguration", "mctReply", "UR:" + itemRef});
    PostMessageConfiguration(mctReply, create, itemRef, std::string(), displayName);
}

void TConfigAdministrationFrame::PostMessageConfiguration(uint8_t configurationType, bool add, const std::string& item,
                                                     const std::string& device, const std::string& displayName)
{
    // Without a router there is nobody to post to, and the request is dropped without an error to
    // the caller.
    if (Router == nullptr) return;
    auto request = std::make_unique<TMessageEventRequest>();
    request->RequestType = mrtConfiguration;
    // The cast checks nothing, so the caller must pass a value that the enumeration has.
    request->ConfigurationType = static_cast<TMessageConfigurationType>(configurationType);
    // In a configuration request this field carries the add flag: true for a new item, false for
    // any other change.
    request->Urgent = add;
    request->ItemReference = item;
    request->SenderExtension = device;  // a page group's device
    request->DisplaySummary = displayName;
    auto event = Router->NewEvent(teMessageRequest);
    // The request now belongs to the event, and the next line gives the event to the router;
    // neither may be touched here afterwards.
    event->Value.Set(std::move(request));
    Router->PostEvent(std::move(event));
}

// The line behind RefuseAt: tag, stage with the error's name, invoke id, address with port, then
// the caller's fields. It only traces; the answer is the caller's part.
void TConfigAdministrationFrame::TraceFormA(const char* tag, const char* stage, const char* code,
                                       TICDClientConn* connection, int32_t invokeId,
                                       std::initializer_list<std::string_view> fields)
{
    if (!Tracing()) return;
    std::string line = common::QuotedFields(
        {tag, std::string(stage) + "Error(" + code + ")", "TN:" + std::to_string(invokeId), AddressPort(connection)});
    for (std::string_view field : fields) line += "," + common::QuotedFields({field});
    common::FireEvent(OnTrace, line);
}

}  // namespace server
