// IPresenceProvider: the in-process interface of the outside presence status
// manager. The server calls its six methods; the manager reports through the
// three events the server attaches before the first call. Every method
// answers a result code that the server only traces.
//
// Threads: the manager raises its events only from inside Dispatch, which
// the main service thread calls once per pass, so every event runs on that
// thread (never on one of the manager's own).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The provider states and configuration properties (PSCM_CONNECT_STATE ...).
#include "common/platform/presence/pscm.h"

namespace server {

// One presence status definition as the manager is given it (an empty
// one-character setting is passed as "N").
struct TPresenceStatusReason {
    std::string Presence_Status_Ref, Presence_Status_Type;
    int32_t Display_Seq = 0, Presence_Priority = 0;
    std::string Display_Name, DND, Allow_FFT, Expiry_Date, Expiry_Time, Default_Contact_No;
};

// One contact's status as the manager is given it; a contact without status
// has empty texts and zero date-times in the last five.
struct TPresenceContactStatus {
    std::string ContactRef, ContactDN, ContactDomainUser, ContactFirstName, ContactLastName, ContactLocationRef;
    double EventTDS = 0;
    std::string StatusRef, StatusInformation;
    double ExpiryTDS = 0;
    std::string DefaultContactNo;
};

// OnSetContactStatus: the manager sets a contact's status.
struct TSetContactStatusEvent {
    std::string ContactRef;
    double EventTDS = 0;
    std::string StatusRef, StatusInformation;
    double ExpiryTDS = 0;
    std::string DefaultContactNo;
};

class IPresenceProvider {
public:
    virtual ~IPresenceProvider() = default;

    virtual int32_t UpdateStatusReason(const TPresenceStatusReason& reason) = 0;
    virtual int32_t RemoveStatusReason(const std::string& presenceStatusRef) = 0;
    virtual int32_t UpdateContactStatus(const TPresenceContactStatus& status) = 0;
    virtual int32_t RemoveContactStatus(const std::string& contactRef) = 0;
    // PSCM_CONNECT_STATE creates and connects the manager's object; false
    // in `connected` when there is none.
    virtual int32_t SetProviderState(int32_t state, bool& connected) = 0;
    virtual int32_t SetConfigurationProperty(int32_t property, const std::string& value) = 0;
    // Raises the events queued since the last call (main service thread).
    virtual void Dispatch() = 0;

    // The server's answers: the result code (0 done, negative an error).
    std::function<int32_t(const TSetContactStatusEvent&)> OnSetContactStatus;
    // Fills the contact's data and status for ContactRef; the result code.
    std::function<int32_t(TPresenceContactStatus&)> OnGetContactStatus;
    std::function<void(int32_t level, const std::string& text)> OnLogEvent;
};

}  // namespace server
