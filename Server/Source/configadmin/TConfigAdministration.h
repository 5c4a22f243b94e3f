// TConfigAdministration: the amend and delete requests of the configuration
// while the server runs, and the change notice (record 233) that tells the
// logged-on clients of each change.
//
// Every handler follows one frame (the protected helpers below, meant for
// the handlers of the other configuration families too): copy the record at
// its fixed size, find the target, check the requester's permission, check
// the fields, write the configuration database (one statement, or a list in
// one transaction), hand the same statements to the update journal, change
// the in-memory configuration, then the live routing, answer, and send the
// change notice. Nothing is written before the last check; memory and
// routing change only after the configuration database accepted the change;
// a journal refusal is logged and changes nothing the client sees (the
// start-up's mirror repairs it). A handler catches its own exceptions: it
// traces and writes one error-file record and leaves the request unanswered
// (the request dispatcher then answers the failure 0 once).
//
// Threads: the handlers run on the client protocol server's read thread, one
// request at a time, and change the configuration records without a lock.
// The change notice may run on any thread; it holds the client connection
// list's lock for its whole walk and takes no other lock inside it (the
// queued send takes only the server's link table).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace server {

class TAgentQueue;
class TICDAgentDetails;
class TICDAgentDetailsUpdates;
class TICDAgentForwarding;
class TICDAgentSkill;
class TICDClientConn;
class TICDClientConnList;
class TICDDatabaseUpdateItem;
class TICDDatabaseUpdateList;
class TICDDatabases;
class TICDServer;
class TICDSkillDetails;
class TICDEnvironment;
class TICDRealtimeDetails;
class TICDReasonCodeDetails;
class TICDStaticDetails;
class TRequestDispatcher;

// Routines of the sessions and the realtime service that the handlers call;
// an empty seam does nothing.
struct TConfigAdminSeams {
    // Record 3 of the connection's agent again, with the instigator.
    std::function<void(TICDClientConn*, uint16_t instigator)> SendLogonEvent;
    // The connection joins or leaves the realtime broadcasts its options ask for.
    std::function<void(TICDClientConn*)> UpdateRealtimeSubscriptions;
    // A logged-on agent joins the queues of a new skill link.
    std::function<void(TICDClientConn*, TICDAgentSkill*, uint16_t instigator, bool broadcast)> SetupClientSkill;
    // A logged-on agent's skill level changed: its place in the skill's queue.
    std::function<void(TICDClientConn*, TICDAgentSkill*)> ChangeClientSkillLevel;
    // A logged-on agent loses a skill (its device has left the skill's
    // queues already): the membership records and history rows of it.
    std::function<void(TICDClientConn*, TICDAgentSkill*)> RemoveClientSkill;
    // One agent history row of the connection's agent (event code); the seam
    // decides whether agent history is written at all.
    std::function<void(TICDClientConn*, const char* event)> WriteAgentEvent;
    // Checks a call forward against the agent's own queue (or none): 0
    // valid; 1 bad redirection type; 2 bad forward type; 3-5 bad
    // destination. Unset: only the forward and redirection types are checked.
    std::function<int(TICDAgentForwarding*, TAgentQueue*)> CheckAgentForwarding;
    // Applies (true) or removes (false) a call forward on the agent's queue.
    std::function<void(TICDAgentForwarding*, TAgentQueue*, bool apply)> LinkAgentForwarding;

    // queues, overflows, filter items, system devices, default details, page groups, reason codes, CLI and DDI numbers

    // directory groups, contacts, contact numbers, contact information and items, busy-lamp devices

    // message groups, environment properties, notes keywords, speed dials, skill templates, external sources

    // service registration, communities, permission groups, access-right checks

    // business hours, directory structure, resource and access groups, operator wallboard, queue emergency, queue messages
    // Brings a queue's logged-in and available agent counts up to date
    // before the operator wallboard reports them (unset: taken as they stand).
    std::function<void(class TRealtimeDeliveryItem*)> RefreshAgentCounts;
    // Works a contact status's automatic call redirect out again (or, with
    // `deleted`, takes it away) and posts it to the router.
    std::function<void(const std::string& contactStatus, bool deleted)> ProcessPresenceAutoRedirect;

    // presence and contact statuses, service status, session notices, completion codes, XML messages
};

class TConfigAdministration {
public:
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

    // None owned.
    TConfigAdministration(TICDServer& server, TICDStaticDetails& configuration, TDatabasesSource databases,
                          TICDClientConnList& connections);

    // Fills the dispatcher's rows of the requests handled here.
    void Install(TRequestDispatcher& dispatcher);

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

    // --- change notice ---
    void ICDEnumerateRecordChangeDetails(const std::string& primary, const std::string& secondary,
                                         const std::string& ternary, uint16_t eventType, uint16_t instigator,
                                         uint16_t dataState);
    void BroadcastRecordChange(const std::string& primary, const std::string& secondary, uint16_t eventType,
                               uint16_t instigator, uint16_t dataState);

    // --- agents ---
    void AmendAgentDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteAgentDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendAgentOptions(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendAgentSkill(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteAgentSkill(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // A not-ready reason was added, changed or deleted: every logged-on
    // agent and operator client is told (the send filters by community).
    void ICDPostANRDetails(const TICDReasonCodeDetails& reason, uint16_t dataState);

    // --- queues ---
    // Record 32: a queue's calls go elsewhere while it is out of service
    // (live state only; nothing is stored).
    void ClientRemoteQueueServiceStatusEvent(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // --- call forwards and remote working ---
    // Record 21 / 22 for the agent named in the record. With an invoke id,
    // answers the connection (when connected); -1 done, else the failure
    // code, 0 after an exception. A new forward's key is written into
    // `record` at 18.
    int32_t ICDClientAmendCallFwds(TICDClientConn* connection, int32_t invokeId, std::string& record,
                                   uint16_t instigator);
    int32_t ICDClientDeleteCallFwds(TICDClientConn* connection, int32_t invokeId, std::string& record,
                                    uint16_t instigator);
    void ICDClientAmendFwdNADelay(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDClientAmendRemoteAccess(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 39 and 40: the same for another agent, by a permitted client.
    void AmendAgentCallForward(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDSupervisedDeleteAgentCallForward(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // --- the requester's own agent ---
    // Record 5, whole: old password (scrambled) at 8, new one at 29.
    void ClientPasswordChangeEvent(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // --- queues, overflows, filter items, system devices, default details, page groups, reason codes, CLI and DDI numbers ---

    // --- directory groups, contacts, contact numbers, contact information and items, busy-lamp devices ---

    // --- message groups, environment properties, notes keywords, speed dials, skill templates, external sources ---

    // --- service registration, communities, permission groups, access-right checks ---

    // --- business hours, directory structure, resource and access groups, operator wallboard, queue emergency, queue messages ---
    // The main service thread's runtime events (nullptr: none). A business
    // hours change holds its queue's out-of-hours evaluation out of this list
    // while it changes the breaks, and puts it back due at once.
    class TRuntimeTimerEventList* RuntimeEvents = nullptr;
    // Record 140: adds or amends a queue's break item (and its header);
    // record 141: deletes an item or a whole header with its items.
    void AmendBusinessHours(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteBusinessHours(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Record 606: switches an ICD or console queue's emergency flag (live
    // state only; nothing is stored).
    void ClientQueueEmergencyStatusEvent(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 608 / 609: adds or deletes a queue's voice message (or a
    // script queue's script) and changes the live queue's timetable.
    void AmendQueueMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteQueueMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 160 to 167: resource groups, their device allocations, access
    // groups and their links; a group's allocations fill the group's pools in
    // the router.
    void AmendResourceGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteResourceGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendResourceAllocation(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteResourceAllocation(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendResourceAccessGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteResourceAccessGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendResourceAccessInternal(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteResourceAccessInternal(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // The operator wallboard message to every logged-on operator console of
    // the realtime operator list. The caller holds the realtime lock.
    void BroadcastOperatorWallboard();
    // Records 178 to 183, 185, 186: the directory's regions, branches,
    // departments and the queues of a branch.
    void AmendDirRegion(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDirRegion(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendDirBranch(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDirBranch(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendDirDepartment(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDirDept(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendDirBranchQueue(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDirBranQueue(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // --- presence and contact statuses, service status, session notices, completion codes, XML messages ---

protected:
    // --- the frame ---
    // Runs a handler's body; an exception is traced (tag, "Exception",
    // message) and written to the error file with `code`, sub-code "0" and
    // the client's machine name, address and port. A request that the body
    // had not answered yet then gets the failure 0, once, so that its client
    // is not left waiting with the request's kind pending.
    void RunHandler(const char* tag, const char* code, TICDClientConn* connection, int32_t invokeId,
                    const std::function<void()>& body);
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
    bool CanCreate(TICDClientConn* connection, const char* element);
    bool CanDelete(TICDClientConn* connection, const char* element);

    // The configuration database, then the journal. False when the
    // configuration database refused (nothing changed; answer 15). A journal
    // refusal is logged and the statements freed.
    bool WriteConfiguration(const char* tag, std::unique_ptr<TICDDatabaseUpdateItem> statement, bool journal = true);
    bool WriteConfiguration(const char* tag, TICDDatabaseUpdateList& list, bool journal = true);

    void Fail(TICDClientConn* connection, int32_t invokeId, uint16_t code);
    void Online(TICDClientConn* connection, int32_t invokeId, const std::string& reference);
    void Confirm(TICDClientConn* connection, int32_t invokeId);

    // The live connection of an agent (not logged out), else nullptr.
    TICDClientConn* ConnectionOf(TICDAgentDetails* agent);

    TICDServer& server_;
    TICDStaticDetails& configuration_;
    TDatabasesSource databases_;
    TICDClientConnList& connections_;
    bool answered_ = false;  // the running handler has answered (read thread only)

    // Visits every connection of the list under its lock. An exception ends
    // the walk: traced (tag, "Exception", message) and written to the error
    // file with code and sub-code and the connection being served.
    void WalkConnections(const char* tag, const char* code, const char* subCode,
                         const std::function<void(TICDClientConn*)>& visit);

private:
    // The agent a forward record names (at 8): 0, or the refusal's code.
    int32_t ForwardingAgent(const std::string& record, TICDAgentDetails*& agent);
    // The agent's forward of that reference: 0, 14 (none) or 19 (another agent's).
    int32_t AgentsForward(const TICDAgentDetails& agent, const std::string& reference, TICDAgentForwarding*& forward);
    // A change of the requester's own agent row: agent record (else 0), write
    // right (else 118), the statement filled, written (else 15), applied to
    // memory, confirmed, the agent record sent again, the change announced.
    void AmendOwnAgent(const char* tag, TICDClientConn* connection, int32_t invokeId,
                       const std::function<void(TICDAgentDetailsUpdates&)>& fill,
                       const std::function<void(TICDAgentDetails&)>& apply);
    // The answer of the forward handlers (code -1: done); returns the code.
    int32_t ForwardAnswer(TICDClientConn* connection, int32_t invokeId, int32_t code);
    // Records 39 and 40: checks the requester, runs the agent's own handler.
    void SupervisedCallForward(const char* tag, const char* code, TICDClientConn* connection, int32_t invokeId,
                               std::string_view record, bool deletion);
    // The skill handlers' first checks (references given, agent and skill
    // known), each failure traced and answered; false when one failed.
    bool FindSkillLink(const char* tag, TICDClientConn* connection, int32_t invokeId, const std::string& agentRef,
                       const std::string& skillRef, TICDAgentDetails*& agent, TICDSkillDetails*& skill);
    bool StandInAccessRights(const std::string& group) const;
    bool Receives(TICDClientConn* connection, uint16_t eventType, const std::string& primary,
                  const std::string& secondary, const std::string& ternary);
    // One skill check's failure: traced with the references, then answered.
    void SkillFailure(const char* tag, const char* error, uint16_t code, TICDClientConn* connection, int32_t invokeId,
                      const std::string& agent, const std::string& skill, const std::string* level = nullptr);

    // --- queues, overflows, filter items, system devices, default details, page groups, reason codes, CLI and DDI numbers (helpers) ---

    // --- directory groups, contacts, contact numbers, contact information and items, busy-lamp devices (helpers) ---

    // --- message groups, environment properties, notes keywords, speed dials, skill templates, external sources (helpers) ---

    // --- service registration, communities, permission groups, access-right checks (helpers) ---

    // --- business hours, directory structure, resource and access groups, operator wallboard, queue emergency, queue messages (helpers) ---
    // What both queue message handlers do first: the record copied into
    // `local` and traced, then the checks; answers a refusal and returns
    // false, else the queue and the record matching all four values (or none).
    bool QueueMessageChecks(const char* tag, TICDClientConn* connection, int32_t invokeId, std::string_view record,
                            std::string& local, class TICDQueueDetails*& queue,
                            class TICDQueueMessageDetails*& match);
    // An allocation's device leaves the group's pool it was put in (not
    // when the group is the device's own); the allocation forgets the pool.
    void LeavePool(TICDClientConn* connection, int32_t invokeId, class TResourceGroupAllocation& allocation);
    // The automatic redirects of a region's extensions after its voicemail
    // destination changed (only devices that had the old one, every device
    // when it was empty), or, with `deleted`, after the region went.
    void RedirectRegionExtensions(const char* tag, const std::string& region, const std::string& oldDestination,
                                  const std::string& newDestination, bool deleted);

    // --- presence and contact statuses, service status, session notices, completion codes, XML messages (helpers) ---
};

}  // namespace server
