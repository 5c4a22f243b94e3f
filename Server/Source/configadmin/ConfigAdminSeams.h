// The routines of the sessions, the router and the realtime service that the
// configuration administration's handlers call, bound by the start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/SeamMembers.h"

namespace server {

using common::TSeamMember;
using common::TSeamMembers;

class TAgentQueue;
class TCompletionEventRequest;
class TDeviceQueueItem;
class TICDAgentForwarding;
class TICDAgentSkill;
class TICDClientConn;
class TICDQueueDetails;
class TICDReasonCodeDetails;
class TRealtimeDeliveryItem;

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
    // numbers' own removal); unset: the contact frame's own
    // release (TContactChangeFrame::ReleaseContacts).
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

}  // namespace server
