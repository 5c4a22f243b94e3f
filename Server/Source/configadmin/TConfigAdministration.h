// TConfigAdministration: the amend and delete requests of the configuration
// while the server runs, and the change notice (record 233) that tells the
// logged-on clients of each change. It holds the state every record family
// shares and routes: each family is a handler object of its own header (a
// TConfigAdministrationFrame built on that state), which fills the
// dispatcher's rows of its requests. What is left here is the contacts'
// cluster (directory groups, contacts, their rules and busy-lamp rows, the
// synch record, the service registration that releases them), which shares
// the contact batch and the busy-lamp pairing, and the broadcasts other
// programs ask for (operator wallboard, service status).
//
// File map (TConfigAdministration*.cpp/.h, the class in brackets, unless
// named otherwise):
//   The frame and the change notice: TConfigAdministrationFrame.h (the
//     state, the frame's pieces), ConfigAdminSeams.h (the routines of the
//     sessions and the router the handlers call), TConfigAdministration.cpp
//     (the routing, the shared helpers, the notice), ChangeFrame (RunGuarded
//     and the frame pieces the record families share: request decoding,
//     refusals, rights, stored row, key, write, answer, notice),
//     RecordFamily.h (a family's description: its rights, key kind, notice,
//     and for a listed family its codec and list; its statement and
//     in-memory copy through the record's binding), ContactChanges (the
//     contacts' notice), RoutingChange.h (the routing lock for a scope),
//     RecordChange.h.
//   Users and their rights: AgentDetails and Agents (TAgentAdministration:
//     users, options, skill links), Password (TPasswordAdministration),
//     Forwards (TAgentForwardAdministration; AgentForwardingLinks.cpp),
//     Communities and Permissions (TCommunityAdministration),
//     TCommunityAccessRights.cpp.
//   Queues and routing: QueueDetails and Queues (TQueueAdministration;
//     QueueAnswerDelay.cpp, LinkRouteProperties.cpp; Queues also has the
//     frame's reason code post), QueueMessages (TQueueMessageAdministration;
//     QueueMessageTimetable.cpp), BusinessHours (TBusinessHoursAdministration),
//     Filters (TFilterItemAdministration; CallFilterActivation.cpp),
//     ResourceGroups (TResourceGroupAdministration), Devices
//     (TSystemDeviceAdministration), Defaults (TDefaultDetailsAdministration),
//     SkillTemplates (TSkillTemplateAdministration).
//   Codes: ReasonCodes (TReasonCodeAdministration), CompletionCodes
//     (TCompletionCodeAdministration; QueueCompletionGroups.cpp),
//     CompletionAssignment (TCompletionAssignmentAdministration).
//   Directory and contacts: Directory (TDirectoryAdministration: regions,
//     branches, departments), ExternalSources (TExternalSourceAdministration),
//     Presence (TPresenceAdministration), Numbers (TNumberListAdministration:
//     CLI/DDI lists, page groups); DirGroups, Contacts, ContactRules,
//     SynchRecords (this class).
//   Messages and services: MessageGroups (TMessageGroupAdministration),
//     XMLMessages (TXMLMessageAdministration), SpeedDials
//     (TSpeedDialAdministration, with the notes keywords), Environment
//     (TEnvironmentPropertyAdministration); ServiceRegistration,
//     ServiceStatus, Wallboard (this class); FetchConfiguration.cpp (the
//     configuration fetches that read the databases).
//
// Every handler follows one frame (the frame's protected helpers): copy the
// record at its fixed size, find the target, check the requester's
// permission, check the fields, write the configuration database (one statement, or a list in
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

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"
#include "common/TLogonThrottle.h"
#include "common/platform/TDateTime.h"

namespace common {
struct TServiceRegistrationRequest;
}  // namespace common

namespace server {

class TAgentQueue;
class TContactStatus;
class TDeviceQueueItem;
class TICDAgentDetailsUpdates;
class TICDAgentForwarding;
class TICDAgentSkill;
class TICDDeviceDetails;
class TICDSkillDetails;
class TICDReasonCodeDetails;
class TPresenceStatus;

// The administration's state, built before the frame that names it.
struct TConfigAdministrationStateHolder {
    TConfigAdministrationState State;
};

class TConfigAdministration : private TConfigAdministrationStateHolder, public TConfigAdministrationFrame {
public:
    // None owned.
    TConfigAdministration(TICDServer& server, TICDStaticDetails& configuration, TDatabasesSource databases,
                          TICDClientConnList& connections);
    ~TConfigAdministration();

    // Fills the dispatcher's rows of the requests handled here.
    void Install(TRequestDispatcher& dispatcher);
    // The users' handlers, for a caller that runs one without the dispatcher.
    class TAgentAdministration& Agents() { return *agents_; }
    // Whether the external source a contact comes from lets its field change
    // (see the external sources' handlers).
    bool IsExtSourceFieldWritable(std::string_view contactHeader, std::string_view field) const;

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

    // Record 627: a service program registers its connection (logged on
    // without operator, acting for a companion record of type 9, so that it
    // hears of every change) or unregisters it.
    void ClientServiceRegistration(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // The connection is going: its companion is unlinked and freed (no-op
    // without one). Any thread; takes the client connection list's lock.
    void ReleaseServiceCompanion(TICDClientConn* connection);

    // --- broadcasts other programs ask for ---
    // The operator wallboard message to every logged-on operator console of
    // the realtime operator list. The caller holds the realtime lock.
    void BroadcastOperatorWallboard();

    // The service status record (323) to one connection (or the one it is
    // linked to), or with none to every connection under the list's lock.
    void BroadcastServiceStatus(TICDClientConn* connection, const std::string& service, bool status, int32_t reason,
                                const std::string& instance);

protected:
    void BatchReleaseContacts(const std::vector<std::string>& contacts);
    void BatchPosted(const std::string& contact);
    bool BatchContact(const std::string& reference, std::string& record);

private:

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
    // The contact's header row into a record 54 (zero-filled first); false when absent.
    bool FetchContact(const std::string& reference, std::string& record);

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

    // The record families cut out of this class, each a handler object of
    // its own header on the state above.
    std::unique_ptr<class TSpeedDialAdministration> speedDials_;
    std::unique_ptr<class TSkillTemplateAdministration> skillTemplates_;
    std::unique_ptr<class TMessageGroupAdministration> messageGroups_;
    std::unique_ptr<class TEnvironmentPropertyAdministration> environmentProperties_;
    std::unique_ptr<class TBusinessHoursAdministration> businessHours_;
    std::unique_ptr<class TQueueMessageAdministration> queueMessages_;
    std::unique_ptr<class TDirectoryAdministration> directory_;
    std::unique_ptr<class TResourceGroupAdministration> resourceGroups_;
    std::unique_ptr<class TSystemDeviceAdministration> systemDevices_;
    std::unique_ptr<class TFilterItemAdministration> filterItems_;
    std::unique_ptr<class TQueueAdministration> queues_;
    std::unique_ptr<class TReasonCodeAdministration> reasonCodes_;
    std::unique_ptr<class TNumberListAdministration> numberLists_;
    std::unique_ptr<class TDefaultDetailsAdministration> defaultDetails_;
    std::unique_ptr<class TCompletionCodeAdministration> completionCodes_;
    std::unique_ptr<class TXMLMessageAdministration> xmlMessages_;
    std::unique_ptr<class TPresenceAdministration> presence_;
    std::unique_ptr<class TCompletionAssignmentAdministration> completionAssignment_;
    std::unique_ptr<class TPasswordAdministration> password_;
    std::unique_ptr<class TAgentAdministration> agents_;
    std::unique_ptr<class TAgentForwardAdministration> agentForwards_;
    std::unique_ptr<class TExternalSourceAdministration> externalSources_;
    std::unique_ptr<class TCommunityAdministration> communities_;

    // Wrong service names and passwords of record 627 by the name sent (and
    // its address), as the client port's logons are counted. Declared last:
    // its timer thread runs held registrations through the members above,
    // so it goes first.
    common::TLogonThrottle registrationThrottle_{[this] { return RegistrationNow(); }};
};

}  // namespace server
