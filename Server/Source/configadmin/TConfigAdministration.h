// TConfigAdministration: the amend and delete requests of the configuration
// while the server runs, and the change notice (record 233) that tells the
// logged-on clients of each change.
//
// File map (TConfigAdministration*.cpp unless named otherwise):
//   The frame and the change notice: TConfigAdministration.cpp (the shared
//     helpers, the notice), ChangeFrame (RunGuarded and the frame pieces the
//     record families share: request decoding, refusals, rights, stored row,
//     key, write, answer, notice), RecordFamily.h (a family's description:
//     its rights, key kind, notice, and for a listed family its codec and
//     list; its statement and in-memory copy through the record's binding),
//     ContactChanges (the contacts' notice), RoutingChange.h (the routing
//     lock for a scope), RecordChange.h.
//   Users and their rights: AgentDetails, Agents (options, skill links),
//     Password, Forwards (AgentForwardingLinks.cpp), Communities,
//     Permissions, TCommunityAccessRights.cpp.
//   Queues and routing: QueueDetails (QueueAnswerDelay.cpp,
//     LinkRouteProperties.cpp), Queues (service status, reason code post),
//     QueueMessages (QueueMessageTimetable.cpp), BusinessHours, Filters
//     (CallFilterActivation.cpp), ResourceGroups, Devices, Defaults,
//     SkillTemplates.
//   Codes: ReasonCodes, CompletionCodes (QueueCompletionGroups.cpp),
//     CompletionAssignment.
//   Directory and contacts: Directory (regions, branches, departments),
//     DirGroups, Contacts, ContactRules, ExternalSources, Presence, Numbers
//     (CLI/DDI lists, page groups).
//   Messages and services: MessageGroups, XMLMessages, SpeedDials (and notes
//     keywords), Environment (environment properties), ServiceRegistration,
//     ServiceStatus, Wallboard; FetchConfiguration.cpp (the configuration
//     fetches that read the databases).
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
// start-up's mirror repairs it). A handler's exceptions are caught by its
// guarded run (RunGuarded): it traces and writes one error-file record and
// answers the failure 0 once, unless the handler had answered already.
//
// Threads: the handlers run on the client protocol server's read thread, one
// request at a time, and change the configuration records without a lock.
// The change notice may run on any thread; it holds the client connection
// list's lock for its whole walk and takes no other lock inside it (the
// queued send takes only the server's link table).
#pragma once

#include <atomic>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateItem.h"
#include "common/SeamMembers.h"
#include "common/TLogonThrottle.h"
#include "common/platform/TDateTime.h"

namespace common {
struct TServiceRegistrationRequest;
}  // namespace common

namespace server {

struct TRecordFamily;

using common::TSeamMember;
using common::TSeamMembers;

class TAgentQueue;
class TContactStatus;
class TDeviceQueueItem;
class TICDAgentDetails;
class TICDAgentDetailsUpdates;
class TICDAgentForwarding;
class TICDAgentSkill;
class TICDClientConn;
class TICDDeviceDetails;
class TICDClientConnList;
class TICDDatabaseUpdateList;
class TICDDatabases;
class TICDServer;
class TICDSkillDetails;
class TICDEnvironment;
class TICDRealtimeDetails;
class TICDReasonCodeDetails;
class TICDStaticDetails;
class TPresenceStatus;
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
    // A logged-on agent loses a skill: its entries of the skill leave its
    // monitored queues and the routing queues, with the realtime items, the
    // history rows and the membership records (whatever is left, the
    // handler takes out of the queues itself).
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
    // Record 8 of an amended queue to the general information audience.
    std::function<void(class TICDQueueDetails*)> BroadcastQueueDetails;
    // Record 18 of a not-ready reason (with its data state) to the general
    // information audience.
    std::function<void(TICDReasonCodeDetails*, uint16_t dataState)> PostANRDetailsBroadcast;
    // The voicemail forwarding destination changed: every presence device
    // whose automatic redirect forwarded to the old destination has its
    // redirect applied again (under the extension directory's lock, which
    // the caller does not hold).
    std::function<void(const std::string& oldDestination)> ReapplyPresenceRedirects;
    // A new system device's monitoring, posted to the router with the
    // device's class (never immediate).
    std::function<void(TDeviceQueueItem*, uint8_t deviceClass)> RuntimeMonitorDevice;
    // A gateway or service device gets or gives back its voice server port.
    std::function<void(TDeviceQueueItem*)> AssignVoicePort;
    std::function<void(TDeviceQueueItem*)> UnassignVoicePort;
    // The router's shutdown pass over its gateway devices, asked at once.
    std::function<void()> RequestShutdownPass;

    // directory groups, contacts, contact numbers, contact information and items, busy-lamp devices
    // The change notice of a contact row (record 233, contact twin of the
    // record change broadcast): keys, element type, instigator, data state,
    // whether the contact stands in a directory group and the communities
    // that may read it. Unset: ICDEnumerateRecordChangeContactDetails.
    std::function<void(const std::string& primary, const std::string& secondary, const std::string& ternary,
                       uint16_t eventType, uint16_t instigator, uint16_t dataState, bool inDirectoryGroup,
                       const std::vector<std::string>& communities)>
        EnumerateRecordChangeContactDetails;
    // Told of every contact change notice, before it goes out: the caller
    // naming answers held for the calls are asked again. Unset: nothing.
    std::function<void()> ContactsChanged;
    // May a client bound by the source rules write this field (a number's
    // device type code, "NOTES", "ABSENT_MESSAGE", a property name) of the
    // contact (record 54 as the header fetch fills it)? Unset:
    // IsExtSourceFieldWritable.
    std::function<bool(const std::string& contactRecord, const std::string& field)> IsContactPropertyWritable;
    // The calendar mailbox list: an address of a contact joins it (the
    // calendar profile looked up); an address leaves it. Unset: the
    // configuration's mailbox address list is changed directly.
    std::function<void(const std::string& contactRecord, const std::string& address)> AddContactMailbox;
    std::function<void(const std::string& address)> DeleteContactMailbox;
    // Sends a router device's current state (record 93) to the client and
    // to those that follow the device.
    std::function<void(TICDClientConn*, TDeviceQueueItem*)> PostDeviceFeatureInformation;
    // Starts the monitoring of a device the router does not monitor yet
    // (posted to the routing thread, never immediate).
    std::function<void(TDeviceQueueItem*)> MonitorDevice;
    // A page group of the XML message service: the group itself
    // (configurationType 2, device empty) or one device in it (3); add or
    // remove. The router owns the request once posted.
    std::function<void(uint8_t configurationType, bool add, const std::string& group, const std::string& device)>
        PostPageGroupRequest;

    // message groups, environment properties, notes keywords, speed dials, skill templates, external sources
    // The PBX SOAP client takes a changed connection property of an external
    // source (name, data); unset: nothing.
    std::function<void(const std::string& name, const std::string& data)> SetZelkConnectionProperty;

    // service registration, communities, permission groups, access-right checks
    // Runs the work under the main service thread's logon and logout lock;
    // unset: the work runs without it.
    std::function<void(const std::function<void()>&)> UnderLogonLock;
    // Record 4 of the connection to it and to the general clients.
    std::function<void(TICDClientConn*, uint16_t instigator)> SendLogoutEvent;
    // The connection leaves every tapping list of devices, agents, queues.
    std::function<void(TICDClientConn*)> RemoveAllTappedDeviceLinksFromClient;
    std::function<void(TICDClientConn*)> RemoveAllTappedAgentLinksFromClient;
    std::function<void(TICDClientConn*)> RemoveAllTappedQueueLinksFromClient;
    // A contact's device items leave the running state (the contact
    // numbers' own removal); unset: this class's ICDDeleteContactNumber.
    std::function<void(const std::string& contact)> ICDDeleteContactNumber;

    // business hours, directory structure, resource and access groups, operator wallboard, queue emergency, queue messages
    // Brings a queue's logged-in and available agent counts up to date
    // before the operator wallboard reports them (unset: taken as they stand).
    std::function<void(class TRealtimeDeliveryItem*)> RefreshAgentCounts;
    // (ProcessPresenceAutoRedirect: see the presence statuses below.)

    // presence and contact statuses, service status, session notices, completion codes, XML messages
    // The presence manager learns of a presence or contact status change
    // (kind 1 presence status, 2 contact status; the reference; deleted).
    std::function<void(uint8_t kind, const std::string& reference, bool deleted)> CreatePresenceEvent;
    // The automatic call redirect of a contact status's device is worked out
    // again and posted to the router (cancel: the status is going, the
    // redirect is taken away).
    std::function<void(const std::string& contactStatusRef, bool cancel)> ProcessPresenceAutoRedirect;
    // The router's default page time-out (with a call: the page-call one);
    // unset: the environment properties, else 30.
    std::function<int32_t(bool withCall)> DefaultPageTimeout;
    // Today's local date and time for the expiry checks; unset: the clock.
    std::function<double()> Now;  // days since 30 December 1899
    // A final completion request to the router (0 accepted and taken, 1 not
    // in completion, 2 no device); unset: the router's own.
    std::function<int32_t(class TDeviceQueueItem*, std::unique_ptr<class TCompletionEventRequest>)> WorkReadyComplete;

    // Every seam, for the start-up check.
    TSeamMembers Members() const
    {
        return {
            BRENVO_SEAM(SendLogonEvent),
            BRENVO_SEAM(UpdateRealtimeSubscriptions),
            BRENVO_SEAM(SetupClientSkill),
            BRENVO_SEAM(ChangeClientSkillLevel),
            BRENVO_SEAM(RemoveClientSkill),
            BRENVO_SEAM(WriteAgentEvent),
            BRENVO_SEAM(CheckAgentForwarding),
            BRENVO_SEAM(LinkAgentForwarding),
            BRENVO_SEAM(BroadcastQueueDetails),
            BRENVO_SEAM(PostANRDetailsBroadcast),
            BRENVO_SEAM(ReapplyPresenceRedirects),
            BRENVO_SEAM(RuntimeMonitorDevice),
            BRENVO_SEAM(AssignVoicePort),
            BRENVO_SEAM(UnassignVoicePort),
            BRENVO_SEAM(RequestShutdownPass),
            BRENVO_OPTIONAL_SEAM(EnumerateRecordChangeContactDetails, "own routine"),
            BRENVO_OPTIONAL_SEAM(IsContactPropertyWritable, "own routine"),
            BRENVO_SEAM(AddContactMailbox),
            BRENVO_SEAM(DeleteContactMailbox),
            BRENVO_SEAM(PostDeviceFeatureInformation),
            BRENVO_SEAM(MonitorDevice),
            BRENVO_SEAM(PostPageGroupRequest),
            BRENVO_SEAM(SetZelkConnectionProperty),
            BRENVO_SEAM(UnderLogonLock),
            BRENVO_SEAM(SendLogoutEvent),
            BRENVO_SEAM(RemoveAllTappedDeviceLinksFromClient),
            BRENVO_SEAM(RemoveAllTappedAgentLinksFromClient),
            BRENVO_SEAM(RemoveAllTappedQueueLinksFromClient),
            BRENVO_OPTIONAL_SEAM(ICDDeleteContactNumber, "own routine"),
            BRENVO_SEAM(RefreshAgentCounts),
            BRENVO_SEAM(CreatePresenceEvent),
            BRENVO_SEAM(ProcessPresenceAutoRedirect),
            BRENVO_SEAM(DefaultPageTimeout),
            BRENVO_OPTIONAL_SEAM(Now, "test clock"),
            BRENVO_OPTIONAL_SEAM(WorkReadyComplete, "router's own"),
        };
    }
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
    // The main service thread's step number, which the directory group
    // number handlers and the busy-lamp operations they call set before each
    // step and report on their exception path (nullptr: a field of its own).
    std::atomic<int32_t>* DebugStep = nullptr;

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
    // Records 41 and 42: a queue's settings (by the kind of queue) and one of
    // its display thresholds.
    void AmendQueueDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendQueueThreshold(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 131 and 132: one overflow of a queue, kept in the row, the
    // queue record and the live queue's destination for it.
    void AmendQueueOverflow(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteQueueOverflow(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 43 and 44: not-ready and out-of-hours reason codes.
    void AmendReasonCodeDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteReasonCodeDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 45 to 48: the tagged calling (CLI) and called (DDI) numbers.
    void AmendCLINumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteCLINumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendDDINumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDDINumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 174, 102, 103: a contact property's keyword search flag, page
    // groups; 133 and 134 (skill details) change nothing and are refused.
    void AmendContactProperty(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendPageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeletePageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendSkillDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteSkillDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Record 53: the system defaults, with the router's copies of them.
    void AmendDefaultDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 49 and 50: a filter item (a new one with a filter of its own),
    // switched on and off in the router's call filter groups.
    void AmendFilterItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteFilterItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 51 and 52: the system devices, with the router's class, kinds,
    // pools, monitoring and voice port of each.
    void AmendSystemDevice(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteSystemDevice(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // A configuration change for the message service (a reply message 1, a
    // page group 2 or a device of one 3; add or change, else delete), handed
    // to the router, which owns it then.
    void PostMessageConfiguration(uint8_t configurationType, bool add, const std::string& item,
                                  const std::string& device, const std::string& displayName = std::string());

    // --- directory groups, contacts, contact numbers, contact information and items, busy-lamp devices ---
    // Records 109 to 114: directory groups, their numbers (contacts) and allocations.
    void AmendDirGroupDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDirGroupDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendDirGroupNumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void SupervisedDeleteDirGroupNumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendDirGroupAllocation(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDirGroupAllocation(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 54 to 59, 172 and 173: contacts, their numbers, information and items.
    void AmendContactDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteContactDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendContactNumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteContactNumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendContactInfo(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteContactInfo(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendContactItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteContactItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Record 629: one contact's requests from a registered service, applied
    // as one change. Each request passes its own rights row and runs its own
    // handler's checks; their statements are written in one transaction of
    // the configuration database (and mirrored to the logging database as
    // one), and only then do their effects follow: the in-memory views, the
    // busy-lamp rows, the change notices. The record is answered once: an
    // online confirmation naming the first request's row, or the first
    // refusal's code, which leaves both databases and the views as they were.
    void SynchContactRecord(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // The busy-lamp devices of one contact, as its busy-lamp directory group
    // entries with its "INTNL" number stand in the configuration database:
    // one device reference added (released) per row, the device monitored,
    // page groups told. Add hands back the last device of the walk that the
    // router already monitors (else leaves `device` as it was). Callers pair
    // them: release while the rows still stand, add back after the write.
    void ICDAddContactNumber(TDeviceQueueItem*& device, const std::string& contact);
    void ICDDeleteContactNumber(const std::string& contact);

    // --- message groups, environment properties, notes keywords, speed dials, skill templates, external sources ---
    // Records 312-315: message groups and their items. An item change of a
    // group of type "ACK" is posted to the router as a reply message change.
    void AmendMessageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteMessageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendMessageGroupItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteMessageGroupItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 168, 169: environment properties (job titles need the rights
    // of element "JOB").
    void AmendEnvironmentProperty(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteEnvironmentProperty(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 187, 188, 190, 191: notes keywords and speed dials.
    void AmendNotesKeyword(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteNotesKeyword(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendSpeedDials(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteSpeedDials(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 194, 195, 197, 198: skill templates and their items.
    void AmendSkillTemplate(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteSkillTemplate(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendSkillTemplateItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteSkillTemplateItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 611-622: external directory sources, their mappings, connection
    // properties, rules, rule groups and rule items. The deletions 616, 620
    // and 622 take the texts the receive step read (`record` is the header
    // only; empty: no record); 622's sequence is its decimal text.
    void ICDAmendExtSourceDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDDeleteExtSourceDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDAmendExtSourceMapping(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDDeleteExtSourceMapping(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDAmendExtSourceProperty(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDDeleteExtSourceProperty(TICDClientConn* connection, int32_t invokeId, std::string_view record,
                                    const std::string& source, const std::string& name);
    void ICDAmendExtSourceRuleDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDDeleteExtSourceRuleDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDAmendExtSourceRuleGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDDeleteExtSourceRuleGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record,
                                     const std::string& source, const std::string& rule, const std::string& group);
    void ICDAmendExtSourceRuleItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDDeleteExtSourceRuleItem(TICDClientConn* connection, int32_t invokeId, std::string_view record,
                                    const std::string& source, const std::string& rule, const std::string& sequence);
    // May a contact's field be changed, given the external source the contact
    // comes from? `contactHeader`: the contact header record as the database
    // fetch fills it (Source_Unique_Ref at 34, 10 bytes); `field`: the
    // destination property ("NOTES", "ABSENT_MESSAGE", a number type). False
    // for an inactive source, or when the source's first mapping of that field
    // (case ignored) is read-only ("R"). Read thread; takes no lock.
    bool IsExtSourceFieldWritable(std::string_view contactHeader, std::string_view field) const;

    // --- service registration, communities, permission groups, access-right checks ---
    // The service client's account: name and password (scrambled as the
    // database passwords are), read at each request so that a changed
    // setting counts. Unset: the directory service's defaults.
    struct TServiceClientAccount {
        std::string Name;
        std::string ScrambledPassword;
    };
    std::function<TServiceClientAccount()> ServiceClientAccount;
    // "System" and "System": what the directory service sends by default,
    // and what an unset setting gives. No registration is accepted while
    // the password is this one (or empty).
    static TServiceClientAccount DefaultServiceClientAccount();
    // The clock the registration throttle counts failures by (nullptr: the
    // system's); the held registrations wait in real time.
    common::IClock* RegistrationClock = nullptr;
    // The contact notice's filter (group, communities that may read the
    // contact's directory groups, whether it is in any); unset: refuses.
    std::function<bool(const std::string& group, const std::vector<std::string>* communities, bool inDirectoryGroup)>
        IsCommunityContactAccessRights;

    // Record 627: a service program registers its connection (logged on
    // without operator, acting for a companion record of type 9, so that it
    // hears of every change) or unregisters it.
    void ClientServiceRegistration(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // The connection is going: its companion is unlinked and freed (no-op
    // without one). Any thread; takes the client connection list's lock.
    void ReleaseServiceCompanion(TICDClientConn* connection);
    // Records 260 to 265 (263 has no handler) and 266 to 271.
    void AmendCommunityDetail(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteCommunityDetail(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendCommunityElement(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendCommunityItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteCommunityItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendPermissionGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeletePermissionGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendPermissionGroupItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeletePermissionGroupItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendPermissionGroupInstance(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // 271: the item reference and element come from the receive step.
    void DeletePermissionGroupInstance(TICDClientConn* connection, int32_t invokeId, const std::string& item,
                                       const std::string& element);

    // The change notice of a contact: to every logged-on client that may see
    // it (IsCommunityContactAccessRights), and to every service client.
    void ICDEnumerateRecordChangeContactDetails(const std::string& primary, const std::string& secondary,
                                                const std::string& ternary, uint16_t eventType, uint16_t instigator,
                                                uint16_t dataState, bool inDirectoryGroup,
                                                const std::vector<std::string>* communities);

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
    // Completion codes (reason codes of type "CCT"), completion groups and
    // the codes of a group: records 234 to 239.
    void AmendCCTDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteCCTDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendCompletionGroupDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteCompletionGroupDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendCompletionGroupCodeDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteCompletionGroupCodeDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Record 240: the codes an agent gives the call it completes. `next`
    // reads the record's texts in turn (0: read, else none left or bad).
    // Runs on the read thread; takes the routing lock briefly, inside it the
    // call header's lock.
    void AssignCompletionCodeDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record,
                                     const std::function<int(std::string&)>& next);
    // One code list against completion group `group` (1..3) of the queue:
    // -1 acceptable, else 87, 88 or 89. Appends one Call_Details_004 insert
    // per valid code, also when it then refuses.
    int32_t ValidateCompletions(class TCompletionEventRequest& request, const std::string& callId, const std::string& codes,
                                int32_t group, const class TICDQueueDetails& queue);

    // The service status record (323) to one connection (or the one it is
    // linked to), or with none to every connection under the list's lock.
    void BroadcastServiceStatus(TICDClientConn* connection, const std::string& service, bool status, int32_t reason,
                                const std::string& instance);

    // Records 301, 303, 304, 305: checked here, handed to the routing thread,
    // which answers.
    void SendXMLMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void SendXMLMessageFFT(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void RecallXMLMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void CancelXMLMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // Records 318, 319, 321, 322: presence statuses and contact statuses.
    void AmendPresenceStatus(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeletePresenceStatus(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendContactStatus(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteContactStatus(TICDClientConn* connection, int32_t invokeId, std::string_view record);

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
    TDatabasesSource databases_;
    TICDClientConnList& connections_;
    bool answered_ = false;  // the running handler has answered (read thread only)
    // The synch record being applied (read thread only): while it is set the
    // contact handlers' writes, answers and effects are held in it.
    struct TContactBatch;
    TContactBatch* batch_ = nullptr;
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
    void BatchReleaseContacts(const std::vector<std::string>& contacts);
    void BatchPosted(const std::string& contact);
    bool BatchContact(const std::string& reference, std::string& record);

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
    bool StandInAccessRights(const std::string& group) const;
    bool Receives(TICDClientConn* connection, uint16_t eventType, const std::string& primary,
                  const std::string& secondary, const std::string& ternary);

    // --- queues, overflows, filter items, system devices, default details, page groups, reason codes, CLI and DDI numbers (helpers) ---
    // Whether the requester's community has full access: the records of the
    // defaults, page groups and number lists have no element type of their
    // own to check a right on.
    bool HasFullAccess(TICDClientConn* connection);
    // The number handlers shared by the CLI and DDI lists.
    template <class TTable, class TStatement>
    void AmendNumber(const char* tag, const char* code, TICDClientConn* connection, int32_t invokeId,
                     std::string_view record, bool cli);
    template <class TTable, class TStatement>
    void DeleteNumber(const char* tag, const char* code, TICDClientConn* connection, int32_t invokeId,
                      std::string_view record, bool cli);
    // The router queue a filter of the type applies to: the owner agent's
    // agent queue for the agent kinds, else the owner queue's; nullptr when
    // not live.
    class TBaseQueue* FilterOwnerQueue(int32_t type, const std::string& owner);
    // Files the item in the router's call filter groups when its owner is
    // live with the class and medium its kind needs (an active item is left
    // as it is); takes it out again. Never throw.
    void ActivateCallFilterItem(class TICDQueueFilterItem& item);
    void DeactivateCallFilterItem(class TICDQueueFilterItem& item);
    // RunHandler for a body that keeps a step number (an exception's trace
    // adds "DC=" and the step) or writes another error-file sub-code.
    // step: nullptr keeps none; subCode: the error file's sub-code.
    void RunStepped(const char* tag, const char* code, const char* subCode, TICDClientConn* connection,
                    int32_t invokeId, const int32_t* step, const std::function<void()>& body);

    // --- directory groups, contacts, contact numbers, contact information and items, busy-lamp devices (helpers) ---
public:
    // One busy-lamp row of a contact: busy-lamp flag, device type, contact
    // type, device number, directory group and its type.
    struct TBusyLampRow {
        std::string BLF, DeviceType, ContactType, DeviceNumber, Group, GroupType;
    };
    // The busy-lamp rows released, contact by contact (each contact once),
    // for a write's pairing: added back after it.
    using TBusyLampHold = std::vector<std::pair<std::string, std::vector<TBusyLampRow>>>;
    // Before a directory group is deleted (after its permission checks,
    // before its rows go): every contact with a number in it, row by row as
    // fetched, has its device items removed from the running state (a
    // contact with several rows once: its references are counted). Hands
    // back what was released, for the delete to add back what the contacts
    // keep in other groups. Never raises.
    TBusyLampHold ICDDeleteDirGroup(const std::string& group);

private:
    // The community write check of a contact: whether it stands in a
    // directory group, and the communities that may read it.
    struct TContactAccess {
        bool InDirectoryGroup = false;
        std::vector<std::string> Communities;
        // Both contacts' readers (a row moved from one contact to another).
        void Merge(const TContactAccess& other);
    };
    bool ContactWriteAccess(TICDClientConn* connection, const std::string& contact, TContactAccess& access);
    // Whether the source rules apply to the client (not one acting through a
    // service registration).
    static bool SourceBound(const TICDClientConn* connection);
    bool ContactFieldWritable(const std::string& contactRecord, const std::string& field);
    // The source check of a contact's own row (record 54 layout) for a
    // source-bound client, when the contact has a source identity: 0, or
    // 106 (source unknown) or 7 (inactive or read only), traced under `tag`,
    // or by `outcome` (the refusal's outcome text) when given.
    uint16_t SourceRefusal(TICDClientConn* connection, const std::string& contactRecord, const char* tag,
                           const std::function<void(std::string_view)>& outcome = nullptr);
    void ContactChangeNotice(const std::string& primary, const std::string& secondary, const std::string& ternary,
                             uint16_t eventType, uint16_t dataState, const TContactAccess& access);
    // The contact handlers' trace: tag, state word, "IPA:", "IPP:", fields
    // (a first field "TN:..." goes before "IPA:").
    void ContactTrace(const char* tag, std::string_view state, TICDClientConn* connection,
                      std::initializer_list<std::string_view> fields);
    // The configuration database, then the logging database at once; a
    // logging refusal goes to the journal. The configuration result decides.
    bool WriteContactLists(const char* tag, TICDDatabaseUpdateList& list);
    // Busy-lamp pairing around a write: each contact's references are
    // released (once) before it and added back after it, whatever its
    // outcome; AddBack hands back the already monitored device of `posted`.
    TBusyLampHold ReleaseContacts(const std::vector<std::string>& contacts);
    TDeviceQueueItem* AddBackContacts(const TBusyLampHold& hold, bool written, const std::string& posted);
    void AddBusyLampRows(const std::string& contact, const std::vector<TBusyLampRow>& rows, TDeviceQueueItem*& device);
    void ReleaseBusyLampRows(const std::string& contact, const std::vector<TBusyLampRow>& rows);
    // The contact's extension directory entry after a successful write.
    void SetExtension(const std::string& contact, const std::string& number, const std::string& extension);
    void AddMailbox(const std::string& contactRecord, const std::string& address);
    void DeleteMailbox(const std::string& address);
    // The mailbox address list's key of an address: trimmed, lower case.
    static std::string MailboxKey(const std::string& address);
    void PostPageGroup(uint8_t configurationType, bool add, const std::string& group, const std::string& device);
    // The directory group number handlers' frame: the step field from 10000,
    // reported on the exception path (joined to the message, as sub-code).
    void RunNumberHandler(const char* tag, TICDClientConn* connection, int32_t invokeId,
                          const std::function<void()>& body);
    // A busy-lamp operation's exception: traced and written with the step reached.
    void BusyLampFailed(const char* tag, const char* code, const std::string& message);
    // One row of a configuration table: the named columns' texts; false when absent.
    bool ReadRow(const char* table, const char* keyColumn, const std::string& key,
                 std::initializer_list<const char*> columns, std::vector<std::string>& values);
    std::string NewKey(uint8_t kind);
    // The contact's header row into a record 54 (zero-filled first); false when absent.
    bool FetchContact(const std::string& reference, std::string& record);

    // --- message groups, environment properties, notes keywords, speed dials, skill templates, external sources (helpers) ---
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
    // The source, then its write right ("EXS"), each failure traced and
    // answered; false when one failed.
    bool FindWritableSource(const TChangeCall& call, const std::string& sourceRef, class TExtSourceHeader*& source);
    // The source (its write right) and its rule, each failure traced and
    // answered; false when one failed.
    bool FindSourceRule(const TChangeCall& call, const std::string& sourceRef, const std::string& ruleRef,
                        class TExtSourceRuleHeader*& rule);
    // The external source handlers' step number (-1: not reported).
    int32_t changeStep_ = -1;
    // The event word of RunGuarded's exception line.
    const char* exceptionWord_ = "Exception";
    // The step field (DebugStep, else ownStep_).
    std::atomic<int32_t> ownStep_{0};
    void SetStep(int32_t step) { (DebugStep != nullptr ? *DebugStep : ownStep_).store(step); }
    int32_t Step() const { return (DebugStep != nullptr ? *DebugStep : ownStep_).load(); }

    // --- agents (helpers) ---
    // The skill handlers' first checks (references given, agent and skill
    // known), each failure traced and answered; false when one failed.
    bool FindSkillLink(const TChangeCall& call, const std::string& agentRef, const std::string& skillRef,
                       TICDAgentDetails*& agent, TICDSkillDetails*& skill);
    // One skill check's failure: traced with the references, then answered.
    void SkillFailure(const TChangeCall& call, const char* error, uint16_t code, const std::string& agent,
                      const std::string& skill, const std::string* level = nullptr);

    // --- service registration, communities, permission groups, access-right checks (helpers) ---
    // Record 627 once its throttle lets it through: the account checked,
    // the connection registered or unregistered. `held`: on the throttle's
    // thread, answering the client directly.
    void RegisterService(TICDClientConn* connection, int32_t invokeId,
                         const common::TServiceRegistrationRequest& request, bool held);
    std::chrono::steady_clock::time_point RegistrationNow() const;
    // The service companions by their connection; changed under the client
    // connection list's lock. (shared_ptr: freed where this header alone is
    // seen, the record's type incomplete.)
    std::map<TICDClientConn*, std::shared_ptr<TICDClientConn>> serviceCompanions_;
    // Companions unlinked but still in use by a thread that took them
    // through PartnerUse(): freed by a later release once unused (same lock).
    std::vector<std::shared_ptr<TICDClientConn>> retiredCompanions_;
    // Under the list's lock: keeps an unlinked companion until it is unused,
    // and hands back (in `freed`) those no longer used, to be freed once the
    // lock is left.
    void RetireCompanionLocked(std::shared_ptr<TICDClientConn> companion,
                               std::vector<std::shared_ptr<TICDClientConn>>& freed);
    // The steps the community and permission handlers pass, in order (a
    // delete numbers its statement list from csList and its removal from
    // csRemoval up to csRemovalDone).
    enum TCommunityStep : int32_t {
        csEntry = 10000,
        csTrace = 10100,
        csCopy = 10200,
        csChecks = 10300,
        csList = 10400,
        csStatement = 10800,
        csKey = 11000,
        csRemoval = 11000,
        csFilled = 11300,
        csUpdate = 11400,
        csRemovalDone = 11700,
        csOutcome = 11800,
        csMemory = 12000,
        csConfirm = 12700,
        csAnnounce = 12900,
        csDone = 13000,
    };
    // Their guarded run: `step` starts at csEntry and follows the body; an
    // exception's line ends with "DC:" and the step, and its error-file
    // record takes the handler's name as code and the step as sub-code.
    void RunCommunityRequest(const TChangeCall& call, int32_t& step, const std::function<void()>& body);
    // The requester's permission group; empty when it has none.
    std::string RequesterGroup(TICDClientConn* connection);
    // The requester's group names a loaded community without full access.
    bool LimitedRequester(TICDClientConn* connection, std::string* community = nullptr);
    // A delete's statements on the configuration database, then the journal.
    bool WriteDeletion(const char* tag, TICDDatabaseUpdateList& list);
    // Runs `work` under the client connection list's lock.
    void UnderConnectionsLock(const std::function<void()>& work);
    // A stage's trace: tag + stage ("[DataBase-Success]" ...), "IPA:",
    // "IPP:", then `fields`.
    void TraceStage(const char* tag, const char* stage, TICDClientConn* connection,
                    std::initializer_list<std::string_view> fields);
    // Announces with instigator 1 (system).
    void Announce(uint16_t eventType, uint16_t dataState, const std::string& primary,
                  const std::string& secondary = std::string(), const std::string& ternary = std::string());

    // --- business hours, directory structure, resource and access groups, operator wallboard, queue emergency, queue messages (helpers) ---
    // A queue message handler's guarded run: error code "1113" with the
    // handler's sub-code, the exception line ending with "DC=" and the step
    // number as it stands.
    void RunQueueMessageRequest(const TChangeCall& call, const char* subCode, const std::function<void()>& body);
    // What both queue message handlers do first: the record copied into
    // `local` and traced, then the checks; answers a refusal and returns
    // false, else the queue and the record matching all four values (or none).
    bool QueueMessageChecks(const TChangeCall& call, std::string_view record, std::string& local,
                            class TICDQueueDetails*& queue, class TICDQueueMessageDetails*& match);
    // An allocation's device leaves the group's pool it was put in (not
    // when the group is the device's own); the allocation forgets the pool.
    void LeavePool(TICDClientConn* connection, int32_t invokeId, class TResourceGroupAllocation& allocation);
    // The trace of a device joining or leaving a group's pool (`stage`).
    void TracePool(const char* stage, TICDClientConn* connection, int32_t invokeId, const std::string& group,
                   const TICDDeviceDetails& device, const std::string& deviceRef);
    // The delete right on a resource or access group, then the group stays
    // when it is its list's default or `users` records still use it; each
    // refusal is traced with `field` and the reference and answered; false then.
    bool GroupDeletable(const TChangeCall& call, const std::string& reference, const char* field, bool isDefault,
                        int users);
    // The access group a link request names, with the write right on it; a
    // refusal is traced with the link's reference and answered; none then.
    class TResourceAccessGroup* WritableAccessGroup(const TChangeCall& call, const std::string& reference,
                                                    const std::string& linkRef);
    // The automatic redirects of a region's extensions after its voicemail
    // destination changed (only devices that had the old one, every device
    // when it was empty), or, with `deleted`, after the region went.
    // The checks an amend of a directory record shares (regions, branches,
    // departments), each refusal answered: a named record that is not
    // stored (`stored`), a parent that is not (`parentFailure`, 0 when it
    // is), the rights (under the parent when the family has one), fields
    // that are not `valid`; an add then draws its key into `reference`.
    // False when one failed.
    bool DirectoryAmendChecks(const TChangeCall& call, std::string& reference, bool stored, const std::string& parent,
                              uint16_t parentFailure, bool valid);
    // A branch queue request's refusal, traced with both references.
    void RefuseBranchQueue(const TChangeCall& call, uint16_t code, const char* stage, const std::string& branchRef,
                           const std::string& queueRef);
    // The branch a branch queue request names, both references given; each
    // refusal traced and answered; none then.
    class TDirectoryBranch* NamedBranch(const TChangeCall& call, const std::string& branchRef,
                                        const std::string& queueRef);
    void RedirectRegionExtensions(const char* tag, const std::string& region, const std::string& oldDestination,
                                  const std::string& newDestination, bool deleted);

    // --- presence and contact statuses, service status, session notices, completion codes, XML messages (helpers) ---
    // Record 301 (with a call) or 303: the checks, then the post.
    void SendMessage(const char* tag, bool withCall, TICDClientConn* connection, int32_t invokeId,
                     std::string_view record);
    // Record 304 or 305.
    void TransactionMessage(const char* tag, uint8_t type, TICDClientConn* connection, int32_t invokeId,
                            std::string_view record);
    // Hands a message request to the routing thread, the use count taken first.
    void PostMessageRequest(std::unique_ptr<struct TMessageEventRequest> request);
    // The reason code `reference` of type "CCT" (the mirror in the list of
    // every type comes along on changes).
    TICDReasonCodeDetails* FindCompletionCode(const std::string& reference) const;
    // The permissions of a group link: write on the group, and on the code
    // when it is a reason code of a checked type.
    bool MayChangeGroupLink(TICDClientConn* connection, const std::string& group, const TICDReasonCodeDetails* code);
    double Today() const;  // Seams.Now, else the clock
    // The steps of AmendContactStatus on the request's fields; each failure
    // is traced and answered, and the step returns false then. An amend
    // finds the stored contact status and the presence status it takes; an
    // add finds the presence status and a contact's directory entry that
    // may take it. The presence status's rules are checked (`now`: the time
    // they were checked at). The row is written under the stored key or a
    // new one (`key`), then the record in memory takes the fields and links.
    struct TContactStatusRequest;
    bool FindAmendedContactStatus(const TChangeCall& call, const TContactStatusRequest& request,
                                  TContactStatus*& stored, TPresenceStatus*& presence);
    bool FindAddedContactStatus(const TChangeCall& call, const TContactStatusRequest& request,
                                TPresenceStatus*& presence);
    bool ContactStatusFollowsRules(const TChangeCall& call, const TContactStatusRequest& request,
                                   const TPresenceStatus& presence, double& now);
    bool WriteContactStatus(const TChangeCall& call, const TContactStatusRequest& request,
                            const TContactStatus* stored, const TPresenceStatus& presence,
                            const common::TDateTime& event, std::string& key);
    void StoreContactStatus(const TContactStatusRequest& request, TContactStatus* stored, TPresenceStatus& presence,
                            const common::TDateTime& event, const std::string& key);
    int32_t debugStep_ = 0;  // the presence handlers' progress (read thread only)

    // The key an add draws, uncut, its failure traced in form A at "Alloc."
    // without fields, then answered; false then.
    bool DrawKeyAt(const TChangeCall& call, std::string& key);
    // A contact request's frame: the handler run under `call`'s tag with the
    // error-file code `code`, its request decoded by `decode` (one that does
    // not decode answered "unknown"), then handed to `body`.
    template <class Q, class F>
    void RunContactRequest(const TChangeCall& call, const char* code, std::string_view record,
                           bool (*decode)(std::string_view, Q&), const F& body);
    // A contact handler's refusal: its trace with the handler's fields at
    // `state`, then the failure `code`.
    using TContactRefusal = std::function<void(std::string_view state, uint16_t code)>;
    // The contact's header row (record 54 layout) into `header` and the
    // community write right on it (`access`: its readers); each refusal goes
    // to `refuse` ("Fail(DB->ICDEC_INVALIDCONTACTREF)", then `deniedState`);
    // false then.
    bool WritableContact(TICDClientConn* connection, const std::string& contact, std::string& header,
                         TContactAccess& access, const TContactRefusal& refuse,
                         const char* deniedState = "Fail(Community->ICDEC_NOPERMISSION)");
    // A row taken from another contact needs the write right on that one
    // too; its readers join `access`. False when refused.
    bool FormerContactWritable(TICDClientConn* connection, const std::string& former, TContactAccess& access);
    // A contact's deletion list written with the busy-lamp rows of
    // `internalContact` (none: empty) released around the write; once it is
    // written that contact leaves the extension directory. False when the
    // write failed.
    bool WriteContactDeletion(const char* tag, TICDDatabaseUpdateList& list, const std::string& internalContact);
    // A written contact change: its "SUCCESS" line with `fields`, the answer
    // naming `primary`, the family's notice to the clients that may see the
    // contact (`access`).
    void AnswerContactChange(const TChangeCall& call, std::initializer_list<std::string_view> fields,
                             const std::string& primary, const std::string& secondary, const std::string& ternary,
                             uint16_t dataState, const TContactAccess& access);

    // Wrong service names and passwords of record 627 by the name sent (and
    // its address), as the client port's logons are counted. Declared last:
    // its timer thread runs held registrations through the members above,
    // so it goes first.
    common::TLogonThrottle registrationThrottle_{[this] { return RegistrationNow(); }};
};

}  // namespace server
