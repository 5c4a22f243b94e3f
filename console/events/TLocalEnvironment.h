// TLocalEnvironment: what the console knows of its surroundings: whether the
// server's calendar ("EXCHANGE"), presence ("PRESENCE") and recording
// ("RECORD") services run, the logged-on operator's feature rights, the
// operator's extension and the contact database's details. One instance,
// owned by the main window. Main thread only.
#pragma once

#include "common/SeamMembers.h"
#include "console/link/TICDAgent.h"
#include "console/model/TConsoleContext.h"

#include <functional>
#include <string>

namespace console {

class TLocalEnvironment {
public:
    explicit TLocalEnvironment(TConsoleContext& ctx, const TICDAgent* agent = nullptr);
    // The session, once the main window has made it.
    void SetAgent(const TICDAgent* agent) { agent_ = agent; }

    bool ExchangeServiceUp = false;
    bool PresenceServiceUp = false;
    bool RecordServiceUp = false;
    // Feature rights of the operator.
    bool DeviceFeature = false, Preferences = false, Emergency = false, Presence = false;
    bool LogoutOutOfHours = false, BM = false;
    bool IntContactsCreate = false, IntContactsWrite = false, IntContactsDelete = false;
    bool ExtContactsCreate = false, ExtContactsWrite = false, ExtContactsDelete = false;
    bool MeetingsAvailable = false;
    bool CallConfirmed = false;
    std::string OperatorExtension;
    TConfigItemRow DatabaseDetails;

    // What a service going down removes (the calendar or presence objects
    // and the directory redraw); empty: nothing to remove.
    std::function<void()> OnExchangeDown;
    std::function<void()> OnPresenceDown;
    std::function<void()> OnRecordChanged;
    // The hooks the window binds (checked at start-up).
    common::TSeamMembers Seams() const
    {
        return {BRENVO_SEAM(OnExchangeDown), BRENVO_SEAM(OnPresenceDown), BRENVO_SEAM(OnRecordChanged)};
    }

    // The rights of the feature keys while logged on; all false otherwise;
    // then ApplyEnvironment.
    void LoadFeaturePermissions();
    // The main window's actions by the logon, the rights and the settings;
    // meetings are available while logged on.
    void ApplyEnvironment();
    void SetExchangeServiceState(bool up);
    void SetPresenceServiceState(bool up);
    void SetRecordServiceState(bool up);
    bool IsExchangeAvailable() const;
    bool IsPresenceAvailable() const;
    bool IsRecordAvailable() const;
    bool CanAddInternalContacts() const { return IntContactsCreate; }
    bool CanAddExternalContacts() const { return ExtContactsCreate; }
    bool CanDeleteInternalContacts() const { return IntContactsDelete; }
    bool CanDeleteExternalContacts() const { return ExtContactsDelete; }

private:
    bool Linked() const;
    TConsoleContext& ctx_;
    const TICDAgent* agent_;
};

}  // namespace console
