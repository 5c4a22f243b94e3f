// The one frame every record family's handlers of the configuration
// administration share (see TConfigAdministration.h for the order a change
// follows): the state they run on (TConfigAdministrationState, held once by
// TConfigAdministration), the change notice, and the pieces of a change:
// the guarded run, the request's decoding and trace, the refusals, the
// rights, the key an add draws, the writes to the configuration and logging
// databases, the answer and the notice. A family's handler object derives
// from the frame and is built on the administration's state, so that every
// family writes, answers and traces through the same fields (the running
// request's answered flag, the synch record being applied, the step number).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Server/Source/configadmin/ConfigAdminSeams.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateItem.h"

namespace server {

struct TRecordFamily;

class TICDAgentDetails;
class TICDReasonCodeDetails;
class TICDClientConn;
class TICDClientConnList;
class TICDDatabaseUpdateList;
class TICDDatabases;
class TICDEnvironment;
class TICDRealtimeDetails;
class TICDServer;
class TICDStaticDetails;
class TRequestDispatcher;

// The synch record being applied (its statements, effects and answers held
// for one transaction); defined with the synch record's handler.
struct TContactBatch;

// What the handlers of every family share, held once by the administration.
struct TConfigAdministrationState {
    using TTraceEvent = std::function<void(const std::string& text)>;
    using TRunErrorEvent = std::function<void(const std::string& code, const std::string& subCode,
                                              const std::string& description, const std::string& information)>;
    // May a permission group see a change of this element? (group, element
    // type, primary, secondary, ternary key).
    using TAccessRights = std::function<bool(const std::string& group, uint16_t eventType, const std::string& primary,
                                             const std::string& secondary, const std::string& ternary)>;

    // The databases as they stand when a request runs (the start-up may
    // open them after the handlers are bound); null: every write fails.
    using TDatabasesSource = std::function<TICDDatabases*()>;

    TConfigAdministrationState(TICDServer& server, TICDStaticDetails& configuration, TDatabasesSource databases,
                               TICDClientConnList& connections)
        : Server(server), Configuration(configuration), Databases(std::move(databases)), Connections(connections)
    {
    }

    TICDServer& Server;
    TICDStaticDetails& Configuration;
    TDatabasesSource Databases;
    TICDClientConnList& Connections;

    // Main-process trace lines; unset while main-process logging is off.
    TTraceEvent OnTrace;
    // One error-file record; unset: icdrun.log.
    TRunErrorEvent OnRunError;
    // The recipients' filter; unset: a stand-in that admits full-access
    // communities only.
    TAccessRights IsCommunityAccessRights;
    TConfigAdminSeams Seams;
    // The realtime handling list of agents and operators (nullptr: none).
    TICDRealtimeDetails* Realtime = nullptr;
    // The router whose live queues the handlers change (nullptr: none).
    TICDEnvironment* Router = nullptr;
    // The main service thread's step number, which the directory group
    // number handlers and the busy-lamp operations they call set before each
    // step and report on their exception path (nullptr: a field of its own).
    std::atomic<int32_t>* DebugStep = nullptr;
    // The main service thread's runtime events (nullptr: none). A business
    // hours change holds its queue's out-of-hours evaluation out of this list
    // while it changes the breaks, and puts it back due at once.
    class TRuntimeTimerEventList* RuntimeEvents = nullptr;
    // The contact notice's filter (group, communities that may read the
    // contact's directory groups, whether it is in any); unset: refuses.
    std::function<bool(const std::string& group, const std::vector<std::string>* communities, bool inDirectoryGroup)>
        IsCommunityContactAccessRights;

    bool Answered = false;  // the running handler has answered (read thread only)
    // The synch record being applied (read thread only): while it is set the
    // contact handlers' writes, answers and effects are held in it.
    TContactBatch* Batch = nullptr;
    // The external source handlers' step number (-1: not reported).
    int32_t ChangeStep = -1;
    // The event word of RunGuarded's exception line.
    const char* ExceptionWord = "Exception";
    // The step field while DebugStep is unset.
    std::atomic<int32_t> OwnStep{0};
    // The progress of the presence and resource group handlers, which the
    // queue message handlers' exception line reports as it stands (read
    // thread only).
    int32_t HandlerStep = 0;
};

class TConfigAdministrationFrame {
public:
    using TTraceEvent = TConfigAdministrationState::TTraceEvent;
    using TRunErrorEvent = TConfigAdministrationState::TRunErrorEvent;
    using TAccessRights = TConfigAdministrationState::TAccessRights;
    using TDatabasesSource = TConfigAdministrationState::TDatabasesSource;

    explicit TConfigAdministrationFrame(TConfigAdministrationState& state);
    TConfigAdministrationFrame(const TConfigAdministrationFrame&) = delete;
    TConfigAdministrationFrame& operator=(const TConfigAdministrationFrame&) = delete;

    // The state's settings, as the start-up binds them (see the state).
    TTraceEvent& OnTrace;
    TRunErrorEvent& OnRunError;
    TAccessRights& IsCommunityAccessRights;
    TConfigAdminSeams& Seams;
    TICDRealtimeDetails*& Realtime;
    TICDEnvironment*& Router;
    std::atomic<int32_t>*& DebugStep;
    class TRuntimeTimerEventList*& RuntimeEvents;
    std::function<bool(const std::string& group, const std::vector<std::string>* communities, bool inDirectoryGroup)>&
        IsCommunityContactAccessRights;

    // --- change notice ---
    // A not-ready reason was added, changed or deleted: every logged-on
    // agent and operator client is told (the send filters by community).
    void ICDPostANRDetails(const TICDReasonCodeDetails& reason, uint16_t dataState);
    void ICDEnumerateRecordChangeDetails(const std::string& primary, const std::string& secondary,
                                         const std::string& ternary, uint16_t eventType, uint16_t instigator,
                                         uint16_t dataState);
    void BroadcastRecordChange(const std::string& primary, const std::string& secondary, uint16_t eventType,
                               uint16_t instigator, uint16_t dataState);

    // The change notice of a contact: to every logged-on client that may see
    // it (IsCommunityContactAccessRights), and to every service client.
    void ICDEnumerateRecordChangeContactDetails(const std::string& primary, const std::string& secondary,
                                                const std::string& ternary, uint16_t eventType, uint16_t instigator,
                                                uint16_t dataState, bool inDirectoryGroup,
                                                const std::vector<std::string>* communities);

    // A configuration change for the message service (a reply message 1, a
    // page group 2 or a device of one 3; add or change, else delete), handed
    // to the router, which owns it then.
    void PostMessageConfiguration(uint8_t configurationType, bool add, const std::string& item,
                                  const std::string& device, const std::string& displayName = std::string());

protected:
    // --- the frame ---
    // Runs a handler's body; an exception is traced (tag, "Exception",
    // message) and written to the error file with `code`, sub-code "0" and
    // the client's machine name, address and port. A request that the body
    // had not answered yet then gets the failure 0, once, so that its client
    // is not left waiting with the request's kind pending.
    void RunHandler(const char* tag, const char* code, TICDClientConn* connection, int32_t invokeId,
                    const std::function<void()>& body);
    // RunHandler with an error-file sub-code of its own (`subCodeOf()` when
    // given: one the body's progress decides); the exception line ends with
    // `traceExtra()` when given and it gives a text, the error record's
    // information is `information()` (else the client's machine, address
    // and port). A request not answered (nor handed on) then gets the
    // failure 0.
    void RunGuarded(const char* tag, const char* code, const char* subCode, TICDClientConn* connection,
                    int32_t invokeId, const std::function<void()>& body,
                    const std::function<std::optional<std::string>()>& traceExtra = nullptr,
                    const std::function<std::string()>& information = nullptr,
                    const std::function<std::string()>& subCodeOf = nullptr, bool joinExtra = false);
    // The record at its fixed size: cut there, zero-filled when shorter.
    static std::string FixedRecord(std::string_view record, size_t size);
    // A char[width] field up to its first zero.
    static std::string Text(const std::string& record, size_t offset, size_t width);
    static int32_t Int32(const std::string& record, size_t offset);
    static std::string Information(TICDClientConn* connection);

    bool Tracing() const { return static_cast<bool>(OnTrace); }
    void Trace(std::initializer_list<std::string_view> fields);
    // The request's trace: tag, "Request", "IPA:", "IPP:", then `fields`.
    void TraceRequest(const char* tag, TICDClientConn* connection, std::initializer_list<std::string_view> fields);
    void RunError(const std::string& code, const std::string& subCode, const std::string& description,
                  const std::string& information);

    // Permission flags of the requester's group (a ctOther connection is
    // judged by its partner's).
    bool CanRead(TICDClientConn* connection, const char* element, const std::string& reference);
    bool CanWrite(TICDClientConn* connection, const char* element, const std::string& reference);
    // An operator's console changes contact statuses only with the write
    // right of the Presence feature permission; the administering clients
    // the rights table admits need none.
    bool MayChangeContactStatus(TICDClientConn* connection);
    bool CanCreate(TICDClientConn* connection, const char* element);
    bool CanDelete(TICDClientConn* connection, const char* element);

    // The configuration database, then the journal. False only when the
    // configuration database refused (nothing changed; answer 15). A change
    // the journal refused twice is logged and still goes ahead: the logging
    // database gets it from the repair of lost copies.
    bool WriteConfiguration(const char* tag, std::unique_ptr<TICDDatabaseUpdateItem> statement, bool journal = true);
    bool WriteConfiguration(const char* tag, TICDDatabaseUpdateList& list, bool journal = true);
    // A change's outcome as the handlers answer it (see above): written; a
    // copy the journal or the mirror refused is logged.
    bool Journalled(TICDDatabases& databases, const char* tag, const char* operation, bool written, bool copied);

    void Fail(TICDClientConn* connection, int32_t invokeId, uint16_t code);
    void Online(TICDClientConn* connection, int32_t invokeId, const std::string& reference);
    void Confirm(TICDClientConn* connection, int32_t invokeId);

    // The live connection of an agent (not logged out), held in use while
    // the result lives (its logout and destroy may run on other threads);
    // empty when there is none.
    TClientConnUse ConnectionOf(TICDAgentDetails* agent);

    TICDServer& server_;
    TICDStaticDetails& configuration_;
    TDatabasesSource& databases_;
    TICDClientConnList& connections_;
    bool& answered_;
    TContactBatch*& batch_;
    // Runs `effect` now, or once the synch record being applied has committed.
    void Later(std::function<void()> effect);
    // The synch record's side of the writers, answers and look-ups: its
    // statements held for its one transaction (true), its first refusal, its
    // answers, the contacts whose busy-lamp rows it released, the header it
    // wrote (read back as record 54; false when it wrote none of that key).
    bool StageStatement(std::unique_ptr<TICDDatabaseUpdateItem> statement, bool mirrored);
    bool StageStatements(TICDDatabaseUpdateList& list, bool mirrored);
    void BatchRefused(uint16_t code);
    void BatchAnswered(const std::string& reference);

    // Visits every connection of the list under its lock. An exception ends
    // the walk: traced (tag, "Exception", message) and written to the error
    // file with code and sub-code and the connection being served.
    void WalkConnections(const char* tag, const char* code, const char* subCode,
                         const std::function<void(TICDClientConn*)>& visit);

    // RunHandler for a body that keeps a step number (an exception's trace
    // adds "DC=" and the step) or writes another error-file sub-code.
    // step: nullptr keeps none; subCode: the error file's sub-code.
    void RunStepped(const char* tag, const char* code, const char* subCode, TICDClientConn* connection,
                    int32_t invokeId, const int32_t* step, const std::function<void()>& body);

    // One row of a configuration table: the named columns' texts; false when absent.
    bool ReadRow(const char* table, const char* keyColumn, const std::string& key,
                 std::initializer_list<const char*> columns, std::vector<std::string>& values);
    std::string NewKey(uint8_t kind);

    // RunHandler with this family's error-file record: the handler's sub-code,
    // and as information the client's machine name, address and port, led by
    // the handler's name when `named`. While `changeStep_` is set (the
    // external sources) the exception line ends with "DC=" and the step.
    void RunChangeHandler(const char* tag, const char* code, const char* subCode, bool named,
                          TICDClientConn* connection, int32_t invokeId, const std::function<void()>& body);
    // "IP=" address ":" port of the client.
    static std::string AddressPort(TICDClientConn* connection);
    // The next key of a key kind, cut to 9 characters; empty when none came.
    std::string NextKey(uint8_t kind);
    // The configuration database, then at once the logging database. False
    // when the configuration database refused (nothing changed; answer 15).
    // The configuration's result decides: a logging database failure hands
    // the same statements to the update journal, whose replay brings the
    // mirror in line (a journal refusal is logged).
    bool WriteBothDatabases(const char* tag, TICDDatabaseUpdateList& list);
    bool WriteBothDatabases(const char* tag, std::unique_ptr<TICDDatabaseUpdateItem> statement);
    // Runs a change of the external source lists, which have no lock of
    // their own, under the routing lock (never across a database call).
    void ChangeSources(const std::function<void()>& change);
    // Queues a reply message change of an "ACK" group's item for the router
    // (create: add or amend; else delete); the router owns it from then on.
    void ProcessMessageRequest(bool create, const std::string& itemRef, const std::string& displayName);
    // The form-A error line: tag, stage + "Error(" code name ")", "TN:", "IP=",
    // then `fields` (built only while tracing).
    void TraceFormA(const char* tag, const char* stage, const char* code, TICDClientConn* connection,
                    int32_t invokeId, std::initializer_list<std::string_view> fields);
    // One change request of a record family on its way through the frame.
    struct TChangeCall {
        const char* Tag;
        TICDClientConn* Connection;
        int32_t InvokeId;
        const TRecordFamily& Family;
    };
    // RunChangeHandler for a family's change, its step number starting at 10000.
    void RunFamilyChange(const TChangeCall& call, const char* code, const char* subCode, bool named,
                         const std::function<void()>& body);
    // The answer to a missing or short record: traced, failure 0.
    void FailMissingRecord(const TChangeCall& call);
    // The request decoded by its codec; a missing or undecodable record is
    // answered "unknown" (failure 0), untraced; false then.
    template <class Q>
    bool DecodeRequest(const TChangeCall& call, std::string_view record, bool (*decode)(std::string_view, Q&),
                       Q& request)
    {
        return (!record.empty() && decode(record, request)) || FailUnknown(call);
    }
    // The failure 0, untraced; false.
    bool FailUnknown(const TChangeCall& call);
    // The family's request line: tag + ".Request", "IP=", then `fields`.
    void TraceChangeRequest(const TChangeCall& call, std::initializer_list<std::string_view> fields);
    // A refusal: the form-A line at stage "NULL." with the code's name, then the failure.
    void Refuse(const TChangeCall& call, uint16_t code, const char* codeName,
                std::initializer_list<std::string_view> fields);
    // A refusal traced in form A at `stage` ("NULL.", "Object.", "Update." ...).
    void RefuseAt(const TChangeCall& call, const char* stage, uint16_t code, const char* codeName,
                  std::initializer_list<std::string_view> fields);
    void RefuseReference(const TChangeCall& call, std::initializer_list<std::string_view> fields);
    void RefuseParam(const TChangeCall& call, std::initializer_list<std::string_view> fields);
    // The family's rights: an add needs the create right, an amend the write
    // right on the record, a delete both the delete and the write right; a
    // change under a parent the parent's write right. Each refusal answers
    // "no permission"; false then.
    bool MayAmend(const TChangeCall& call, bool adding, const std::string& reference);
    bool MayDelete(const TChangeCall& call, const std::string& reference);
    bool MayWrite(const TChangeCall& call, const std::string& reference);
    // The key an add draws from the family's key kind; empty when none came.
    std::string DrawKey(const TChangeCall& call);
    // WriteBothDatabases; a refusal answers "database update error"; false then.
    bool WriteChange(const TChangeCall& call, TICDDatabaseUpdateList& list);
    bool WriteChange(const TChangeCall& call, std::unique_ptr<TICDDatabaseUpdateItem> statement);
    // The written change's trace: the request's line with `fields`, "Database", "Success".
    void TraceWritten(const TChangeCall& call, std::initializer_list<std::string_view> fields);
    // The lines of the families traced as tag, stage, fields (resource groups):
    // a refusal traced as tag, `stage`, `fields`, then the failure; a missing
    // request record ("Error(ICDEC_UNKNOWN)", failure 0); the write to the
    // configuration database, a refusal traced as
    // "Update.Error(ICDEC_DATABASEUPDATEERROR)" with `fields` and answered
    // (false then); the key an add draws, uncut, a failure traced as
    // "Alloc.Error(ICDEC_DATABASEUPDATEERROR)" and answered (false then).
    void RefuseTraced(const TChangeCall& call, uint16_t code, std::string_view stage,
                      std::initializer_list<std::string_view> fields);
    void FailEmptyRequest(const TChangeCall& call);
    bool WriteConfigurationChange(const TChangeCall& call, std::unique_ptr<TICDDatabaseUpdateItem> statement,
                                  bool journal, std::initializer_list<std::string_view> fields);
    bool WriteConfigurationChange(const TChangeCall& call, TICDDatabaseUpdateList& list, bool journal,
                                  std::initializer_list<std::string_view> fields);
    bool DrawWholeKey(const TChangeCall& call, std::string& key, bool traced = true);
    // The key an add draws, uncut, its failure traced in form A at "Alloc."
    // without fields, then answered; false then.
    bool DrawKeyAt(const TChangeCall& call, std::string& key);
    // The family's rights under a parent record (the family's ParentRights):
    // an amend needs the parent's write right, then the create right (add) or
    // the record's write right; a delete the delete and write rights, then the
    // parent's write right; a plain change the record's, then the parent's
    // write right. Each refusal answers "no permission"; false then.
    bool MayAmendUnder(const TChangeCall& call, const std::string& parent, bool adding, const std::string& reference);
    bool MayDeleteUnder(const TChangeCall& call, const std::string& reference, const std::string& parent);
    bool MayWriteUnder(const TChangeCall& call, const std::string& reference, const std::string& parent);
    // WriteConfiguration, a refusal answered "database update error" untraced; false then.
    bool WriteConfigurationOrFail(const TChangeCall& call, std::unique_ptr<TICDDatabaseUpdateItem> statement);
    bool WriteConfigurationOrFail(const TChangeCall& call, TICDDatabaseUpdateList& list);
    // The same, a refusal traced in form A at "Update." with `fields`.
    bool WriteConfigurationOrRefuse(const TChangeCall& call, std::unique_ptr<TICDDatabaseUpdateItem> statement,
                                    bool journal, std::initializer_list<std::string_view> fields);
    bool WriteConfigurationOrRefuse(const TChangeCall& call, TICDDatabaseUpdateList& list, bool journal,
                                    std::initializer_list<std::string_view> fields);
    // The same with the journal's choice; a refusal is first traced by
    // `refused` (when given) in the family's own words.
    bool WriteConfigurationOrFail(const TChangeCall& call, std::unique_ptr<TICDDatabaseUpdateItem> statement,
                                  bool journal, const std::function<void()>& refused);
    bool WriteConfigurationOrFail(const TChangeCall& call, TICDDatabaseUpdateList& list, bool journal,
                                  const std::function<void()>& refused);
    // tag, `stage`, "TN:", "IPA:", "IPP:", then `fields`.
    void TraceClientLine(const TChangeCall& call, std::string_view stage, std::initializer_list<std::string_view> fields);
    // A refusal traced as that line, then the failure.
    void RefuseClientLine(const TChangeCall& call, uint16_t code, std::string_view stage,
                          std::initializer_list<std::string_view> fields);
    // tag, `stage`, "TN:", "IPA:" address ":" port, then `fields`.
    void TraceChangeLine(const TChangeCall& call, std::string_view stage,
                         std::initializer_list<std::string_view> fields);
    // A family's change notice to every client that receives it.
    void BroadcastChange(const TRecordFamily& family, const std::string& primary, const std::string& secondary,
                         uint16_t dataState);
    // The next step of a written change: its trace line, then the answer naming `answer`.
    void AnswerWritten(const TChangeCall& call, const std::string& answer,
                       std::initializer_list<std::string_view> fields);
    // The answer naming `answer`, then the family's change notice to every
    // client that receives it.
    void AnswerChange(const TChangeCall& call, const std::string& answer, const std::string& primary,
                      const std::string& secondary, uint16_t dataState);
    // The change notice to the family's audience.
    void NotifyChange(const TChangeCall& call, const std::string& primary, const std::string& secondary,
                      const std::string& ternary, uint16_t dataState);

    bool StandInAccessRights(const std::string& group) const;
    // Runs `work` under the client connection list's lock.
    void UnderConnectionsLock(const std::function<void()>& work);
    double Today() const;  // Seams.Now, else the clock
    // Whether the requester's community has full access: the records of the
    // defaults, page groups and number lists have no element type of their
    // own to check a right on.
    bool HasFullAccess(TICDClientConn* connection);

    // The state's step fields (see the state).
    int32_t& changeStep_;
    const char*& exceptionWord_;
    std::atomic<int32_t>& ownStep_;
    int32_t& debugStep_;
    void SetStep(int32_t step) { (DebugStep != nullptr ? *DebugStep : ownStep_).store(step); }
    int32_t Step() const { return (DebugStep != nullptr ? *DebugStep : ownStep_).load(); }

    // Fills the dispatcher's row of `request` with a handler of `family`
    // that takes the request's record.
    using TRecordHandler = std::function<void(TICDClientConn*, int32_t invokeId, std::string_view record)>;
    static void BindRecord(TRequestDispatcher& dispatcher, uint16_t request, TRecordHandler handler);
    template <class F>
    static void Bind(TRequestDispatcher& dispatcher, uint16_t request, F* family,
                     void (F::*handler)(TICDClientConn*, int32_t, std::string_view))
    {
        BindRecord(dispatcher, request, [family, handler](TICDClientConn* connection, int32_t invokeId,
                                                          std::string_view record) {
            (family->*handler)(connection, invokeId, record);
        });
    }

private:
    bool Receives(TICDClientConn* connection, uint16_t eventType, const std::string& primary,
                  const std::string& secondary, const std::string& ternary);
};

}  // namespace server
