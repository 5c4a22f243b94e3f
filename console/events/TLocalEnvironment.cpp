/*
 * Turns the agent's logon, its permissions and the registry settings into rights, availability
 * flags and the main window's action states. Reading the permissions ends by applying them to the
 * window, whichever way the reading ends. The service setters react to a change and report it
 * through hooks, while the availability queries join a service flag with a live look at the
 * session, so a lost link makes a service unavailable without altering its flag.
 */
#include "console/events/TLocalEnvironment.h"

#include "console/model/TRegistryObject.h"

namespace console {

TLocalEnvironment::TLocalEnvironment(TConsoleContext& ctx, const TICDAgent* agent) : ctx_(ctx), agent_(agent)
{
    LoadFeaturePermissions();
}

bool TLocalEnvironment::Linked() const
{
    return agent_ && agent_->Properties().Connected && agent_->Properties().LoggedIn;
}

void TLocalEnvironment::LoadFeaturePermissions()
{
    // Cleared first, so the early return below leaves no right of the previous operator standing.
    DeviceFeature = Preferences = Emergency = Presence = LogoutOutOfHours = BM = false;
    IntContactsCreate = IntContactsWrite = IntContactsDelete = false;
    ExtContactsCreate = ExtContactsWrite = ExtContactsDelete = false;
    // The destructor runs ApplyEnvironment on the early return as well as at the end, after the
    // rights are set.
    struct TApply {
        TLocalEnvironment& environment;
        ~TApply() { environment.ApplyEnvironment(); }
    } apply{*this};
    if (!agent_ || !agent_->Properties().LoggedIn || !agent_->Permissions()) return;
    const IPermissions& p = *agent_->Permissions();
    bool c = false, d = false, r = false, w = false;
    // Each call overwrites c, d, r and w, so the contact rights must be copied before the next
    // ask.
    auto ask = [&](const char* key) {
        p.GetFeaturePermissions(key, "", "", c, d, r, w);
        return r;
    };
    Preferences = ask("CNSLA.Quarn.Option.Preferences");
    ask("CNSLA.Quarn.Option.IntContacts");
    IntContactsCreate = c, IntContactsDelete = d, IntContactsWrite = w;
    ask("CNSLA.Quarn.Option.ExtContacts");
    ExtContactsCreate = c, ExtContactsDelete = d, ExtContactsWrite = w;
    Emergency = ask("CNSLA.Quarn.Option.Emergency");
    Presence = ask("CNSLA.Quarn.Option.Presence");
    LogoutOutOfHours = ask("CNSLA.Quarn.Option.LogoutOH");
    DeviceFeature = ask("CNSLA.Quarn.Option.DeviceFeature");
    BM = ask("CNSLA.Quarn.Option.BM");
}

void TLocalEnvironment::ApplyEnvironment()
{
    const bool loggedOn = agent_ && agent_->Properties().LoggedIn;
    // Compared before the assignment below; afterwards the two would be equal.
    const bool meetingsChanged = MeetingsAvailable != loggedOn;
    MeetingsAvailable = loggedOn;
    if (!ctx_.Window) return;
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    TEnvironmentActions a;
    a.LoggedOn = loggedOn;
    a.DisplaySalutationChecked = s && s->GetDisplaySalutation();
    a.ViewMeetingsVisible = loggedOn && MeetingsAvailable;
    a.MeetingsChanged = meetingsChanged;
    a.DisplayCamponCallsChecked = s && s->GetDisplayCampedOnCalls();
    a.PersonalCallParkVisible = loggedOn && s && s->AllowCallParking;
    a.ViewQueueStatsChecked = s && s->GetDisplayQueueStatistics();
    a.ConnectionActionsEnabled = loggedOn;
    a.EmergencyVisibleAndEnabled = loggedOn && Emergency;
    a.ViewAllQueuesChecked = s && s->GetDisplayAllQueues();
    a.ViewIndividualQueuesChecked = s && s->GetDisplayQueues();
    ctx_.Window->SetEnvironmentActions(a);
}

void TLocalEnvironment::SetExchangeServiceState(bool up)
{
    // A repeated state is dropped, so the removal hook runs once for each change from up to down.
    if (up == ExchangeServiceUp) return;
    ExchangeServiceUp = up;
    if (!up && OnExchangeDown) OnExchangeDown();
}

void TLocalEnvironment::SetPresenceServiceState(bool up)
{
    if (up == PresenceServiceUp) return;
    PresenceServiceUp = up;
    if (!up && OnPresenceDown) OnPresenceDown();
}

void TLocalEnvironment::SetRecordServiceState(bool up)
{
    if (up == RecordServiceUp) return;
    RecordServiceUp = up;
    // Called for both directions, unlike the two hooks above.
    if (OnRecordChanged) OnRecordChanged();
}

bool TLocalEnvironment::IsExchangeAvailable() const { return Linked() && ExchangeServiceUp && MeetingsAvailable; }
bool TLocalEnvironment::IsPresenceAvailable() const { return Linked() && PresenceServiceUp; }
bool TLocalEnvironment::IsRecordAvailable() const { return Linked() && RecordServiceUp; }

}  // namespace console
