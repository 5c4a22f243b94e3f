/*
 * Models the switch as two tables that refer to each other: a call lists its parties, and a device
 * lists the ids of the calls it is in. Attach, Detach, EndCall and Renumber keep both sides in
 * step. Requests with a perform flag check first and return an ACTE code; with perform false they
 * stop there, otherwise they change state and report it through the listener. A new call from Ring
 * or MakeCall is routed, attached to the device it rings, put on a no-answer timer and finally
 * offered to automatic answering. Refusal by the destination is no request error: it becomes a
 * DEVT_FAIL event on a call that goes on existing.
 */
#include "tools/ctisim/daemon/TCtiSimPbx.h"

#include "tools/ctisim/protocol/TCtiSimRecords.h"

#include <algorithm>
#include <utility>

namespace ctisim {

TCtiSimPbx::TCtiSimPbx(const TCtiSimConfig& config, IPbxListener& listener)
    : fListener(listener), fFacs(config.Facs), fSettings(config.Settings)
{
    // Keyed by number, so when a number appears twice in the configuration the later entry
    // replaces the earlier one.
    for (const TDeviceSpec& spec : config.Devices) fDevices[spec.Number].Spec = spec;
}

// A deleted device keeps its entry in fDevices with Created false. This lookup hides such entries,
// so code that must treat them as unknown has to come through here and not through fDevices
// directly.
const TSimDevice* TCtiSimPbx::FindDevice(const std::string& number) const
{
    const auto it = fDevices.find(number);
    return it != fDevices.end() && it->second.Created ? &it->second : nullptr;
}

// The cast is sound because fDevices is not const in this non-const method; only FindDevice adds
// the const.
TSimDevice* TCtiSimPbx::Created(const std::string& number)
{
    return const_cast<TSimDevice*>(FindDevice(number));
}

TSimCall* TCtiSimPbx::FindCall(int32_t id)
{
    const auto it = fCalls.find(id);
    return it == fCalls.end() ? nullptr : &it->second;
}

// Searches by the identifier that Renumber leaves alone. Code that runs later, such as the
// no-answer timer, finds its call this way even if the call id has changed meanwhile.
TSimCall* TCtiSimPbx::FindByScid(int32_t scid)
{
    for (auto& [id, call] : fCalls)
        if (call.Scid == scid) return &call;
    return nullptr;
}

// The pointer leads into the Parties vector, so it must not be used after an Attach or Detach on
// the same call.
TSimParty* TCtiSimPbx::PartyAt(TSimCall& call, const std::string& device)
{
    for (TSimParty& p : call.Parties)
        if (p.Device == device) return &p;
    return nullptr;
}

// Common first check of the requests that name a call and a device. An unknown call and a device
// that is no party of it give the same code, noCall, which the caller picks: Retrieve passes
// ACTE_INVALIDHELDCALL, Answer, Clear and Hold ACTE_INVALIDACTIVECALL. Both call and party are
// usable only on ACTE_SUCCESS, which callers test as zero.
int32_t TCtiSimPbx::Locate(int32_t id, const std::string& device, int32_t noCall, TSimCall*& call,
                           TSimParty*& party)
{
    call = FindCall(id);
    if (!call) return noCall;
    if (!FindDevice(device)) return ACTE_INVALIDDEVICE;
    party = PartyAt(*call, device);
    return party ? ACTE_SUCCESS : noCall;
}

// A call the device has on hold does not count, but one that is ringing, dialling or failed does.
// Answer and Retrieve pass the call they are about to connect as the exception, so that it does
// not block itself. The at() relies on device lists naming live calls only.
bool TCtiSimPbx::HasActiveCall(const TSimDevice& device, int32_t except) const
{
    for (int32_t id : device.Calls) {
        if (id == except) continue;
        for (const TSimParty& p : fCalls.at(id).Parties)
            if (p.Device == device.Spec.Number && p.State != DEVT_ONHOLD) return true;
    }
    return false;
}

// Devices that are not single-line are never busy, however many calls they have.
bool TCtiSimPbx::IsBusy(const TSimDevice& device) const
{
    return SingleLine(device.Spec.Kind) && HasActiveCall(device, 0);
}

// Returns the cause for which a new call would be refused, or 0 if it would be accepted. The order
// decides which cause is reported: a device that is both in do-not-disturb and busy gives
// EC_DO_NOT_DISTURB, which also keeps Route from applying its busy forwarding. A null device means
// an unknown number.
int32_t TCtiSimPbx::RefusalCause(const TSimDevice* device) const
{
    if (!device || device->Spec.Kind == TDeviceKind::Trunk || !device->Spec.InService) return EC_DEST_NOT_OBTAINABLE;
    if (device->Spec.DoNotDisturb) return EC_DO_NOT_DISTURB;
    if (IsBusy(*device)) return EC_BUSY;
    return 0;
}

// Decides where a call to a number rings, without changing anything. Example: 100 forwards always
// to 200, and 200 is free: the result is Device 200, Instigator 100, Diverted true, Refusal 0. If
// 200 is busy, the result stays Device 100 with whatever refusal 100 itself gives. The calls
// passed in are those whose parties may not be rung again.
TCtiSimPbx::TRoute TCtiSimPbx::Route(const std::string& to, std::initializer_list<const TSimCall*> calls) const
{
    auto inCall = [&](const std::string& device) {
        for (const TSimCall* call : calls)
            for (const TSimParty& p : call->Parties)
                if (p.Device == device) return true;
        return false;
    };
    TRoute route;
    route.Device = to;
    const TSimDevice* d = FindDevice(to);
    route.Refusal = inCall(to) ? EC_DEST_NOT_OBTAINABLE : RefusalCause(d);
    // Forwarding is not considered for a destination that is unknown, out of service, a trunk or
    // already in one of the calls; the refusal set above stands.
    if (!d || !d->Spec.InService || d->Spec.Kind == TDeviceKind::Trunk || inCall(to)) return route;
    // One step of forwarding: the destination's own forwarding is not followed,
    // and a destination that would refuse the call leaves it where it was.
    auto forwardTo = [&](const std::string& destination, int32_t cause) {
        if (destination.empty() || destination == to || inCall(destination) ||
            RefusalCause(FindDevice(destination)) != 0)
            return false;
        // Replaces the whole route, so a refusal by the original destination is dropped along with
        // it.
        route = TRoute{destination, cause, to, true, 0};
        return true;
    };
    // Tried whatever the refusal is, so immediate forwarding still works for a device that is busy
    // or in do-not-disturb. Busy forwarding comes second and only for EC_BUSY.
    if (forwardTo(d->Spec.ForwardImmediate, EC_CALL_FORWARD_ALWAYS)) return route;
    if (route.Refusal == EC_BUSY) forwardTo(d->Spec.ForwardBusy, EC_CALL_FORWARD_BUSY);
    return route;
}

// The call starts without parties and belongs to no device until Attach. Id and Scid come from
// separate counters, since Renumber uses up call ids but no Scid.
TSimCall& TCtiSimPbx::NewCall()
{
    const int32_t id = fNextCall++;
    TSimCall& call = fCalls[id];
    call.Id = id;
    call.Scid = fNextScid++;
    return call;
}

// Adds both directions of the link. The push_back may move the parties, so references to them
// taken earlier are invalid afterwards.
void TCtiSimPbx::Attach(TSimCall& call, const std::string& device, int32_t state)
{
    call.Parties.push_back({device, state});
    fDevices.at(device).Calls.push_back(call.Id);
}

// Removes both directions of the link but leaves the call in fCalls, even with few parties left;
// ending it is up to the caller.
void TCtiSimPbx::Detach(int32_t id, const std::string& device)
{
    TSimCall& call = fCalls.at(id);
    std::erase_if(call.Parties, [&](const TSimParty& p) { return p.Device == device; });
    auto& calls = fDevices.at(device).Calls;
    std::erase(calls, id);
}

// Takes the id out of the parties' devices before erasing the call, because the party list is
// needed to find them. References to the call are dead afterwards, so events must be raised first.
void TCtiSimPbx::EndCall(int32_t id)
{
    TSimCall& call = fCalls.at(id);
    for (const TSimParty& p : call.Parties) std::erase(fDevices.at(p.Device).Calls, id);
    fCalls.erase(id);
    std::erase(fCampOns, id);
}

// Gives a call a new id and keeps the old one as Pcid. With fNextCall at 12, call 7 becomes call
// 12 with Pcid 7, and 12 takes the place of 7 in the device lists and in fCampOns. Moving the map
// node instead of copying the call keeps references to the TSimCall valid.
TSimCall& TCtiSimPbx::Renumber(int32_t id)
{
    const int32_t fresh = fNextCall++;
    auto node = fCalls.extract(id);
    node.key() = fresh;
    TSimCall& call = fCalls.insert(std::move(node)).position->second;
    call.Id = fresh;
    call.Pcid = id;
    for (const TSimParty& p : call.Parties) std::replace(fDevices.at(p.Device).Calls.begin(),
                                                         fDevices.at(p.Device).Calls.end(), id, fresh);
    std::replace(fCampOns.begin(), fCampOns.end(), id, fresh);
    return call;
}

// Fills an event from the call as it is now, so fields such as Callee and Pcid must be up to date
// before it is raised. Of the party only the device is used; the event code is passed separately.
TTAPILineEvent TCtiSimPbx::CallEvent(const TSimCall& call, const TSimParty& party, int32_t event, int32_t cause,
                                     const std::string& instigator) const
{
    TTAPILineEvent e{};
    e.ProcessType = PEVT_NORMAL_STATE;
    e.Event = event;
    SetText(e.Device, party.Device);
    e.CallID = call.Id;
    e.PCID = call.Pcid;
    e.SCID = call.Scid;
    SetText(e.Caller, call.Caller);
    e.CallerKind = call.CallerKind;
    SetText(e.Callee, call.Callee);
    e.CalleeKind = call.CalleeKind;
    SetPartyText(e.CLI, call.Cli);
    SetPartyText(e.DDI, call.Ddi);
    SetPartyText(e.OriginalCLI, call.Cli);
    SetPartyText(e.OriginalDDI, call.Ddi);
    SetPartyText(e.IDevice, instigator);
    e.State = 0;
    e.Cause = cause;
    return e;
}

// Builds its own party from the device name, so the device need not be attached to the call. A
// negative pcid keeps the call's own Pcid; 0 or more replaces it in this event only.
void TCtiSimPbx::Raise(const TSimCall& call, const std::string& device, int32_t event, int32_t cause,
                       const std::string& instigator, int32_t pcid, int32_t processType)
{
    TTAPILineEvent e = CallEvent(call, TSimParty{device, event}, event, cause, instigator);
    if (pcid >= 0) e.PCID = pcid;
    e.ProcessType = processType;
    fListener.PbxLineEvent(e);
}

void TCtiSimPbx::RaiseMedia(int32_t call, const std::string& device, int32_t media, uint32_t value, int32_t value2,
                            char digit)
{
    TTAPIMediaEvent e{};
    e.MediaEvent = media;
    e.CallID = call;
    SetText(e.Device, device);
    e.Value = value;
    e.Value2 = value2;
    e.Digit = digit;
    fListener.PbxMediaEvent(e);
}

// Feature events belong to a device and not to a call, hence CallID -1. IDevice carries the
// forwarding destination and is empty for other features.
TTAPILineEvent TCtiSimPbx::FeatureEvent(const std::string& device, int32_t event, bool on, int32_t cause,
                                        const std::string& destination)
{
    TTAPILineEvent e{};
    e.ProcessType = PEVT_FEATURE_STATE;
    e.Event = event;
    SetText(e.Device, device);
    e.CallID = -1;
    SetPartyText(e.IDevice, destination);
    e.State = on ? TTAPI_FEATURE_ON : TTAPI_FEATURE_OFF;
    e.Cause = cause;
    return e;
}

// ---- Calls ---------------------------------------------------------------

int32_t TCtiSimPbx::Ring(const std::string& trunk, const std::string& to, const std::string& cli,
                         const std::string& ddi, bool perform, int32_t* callId)
{
    const TSimDevice* t = FindDevice(trunk);
    if (!t || t->Spec.Kind != TDeviceKind::Trunk) return ACTE_INVALIDDEVICE;
    if (!t->Spec.InService) return ACTE_INVALIDDEVICESTATE;
    // Only an unknown destination is an error here. One that is busy or out of service passes, and
    // the refusal shows up later as DEVT_FAIL.
    if (to.empty() || to == trunk || !FindDevice(to)) return ACTE_INVALIDDEST;
    if (cli.size() > MaxDeviceText || ddi.size() > MaxDeviceText) return ACTE_INVALIDPARAM;
    if (!perform) return ACTE_SUCCESS;

    TSimCall& call = NewCall();
    call.Caller = trunk;
    call.CallerKind = TTAPI_PARTY_TRUNK;
    call.Callee = to;
    call.CalleeKind = TTAPI_PARTY_DEVICE;
    call.Cli = cli;
    call.Ddi = ddi.empty() ? to : ddi;
    if (callId) *callId = call.Id;
    const TRoute route = Route(to, {&call});
    // The trunk stays as the only party of the failed call until it is cleared, and the request
    // itself still succeeds.
    if (route.Refusal) {
        call.FailedAt = to;
        call.FailCause = route.Refusal;
        Attach(call, trunk, DEVT_FAIL);
        Raise(call, trunk, DEVT_FAIL, route.Refusal);
        return ACTE_SUCCESS;
    }
    // Callee becomes the device that really rings, while Ddi keeps its value. A call to 100,
    // forwarded to 200 and given no ddi, ends up with Callee 200 and Ddi 100.
    call.Callee = route.Device;
    Attach(call, trunk, DEVT_RINGINGOUT);
    Attach(call, route.Device, DEVT_RINGINGIN);
    Raise(call, trunk, DEVT_RINGINGOUT, route.Cause, route.Instigator);
    Raise(call, route.Device, DEVT_RINGINGIN, route.Cause, route.Instigator);
    // A diverted call is announced twice at its new destination: as a normal state above, then as
    // a diverted state.
    if (route.Diverted) Raise(call, route.Device, DEVT_RINGINGIN, route.Cause, route.Instigator, -1, PEVT_DIVERTED_STATE);
    const int32_t id = call.Id;
    StartRinging(call, route.Device);
    AutoAnswer(id, route.Device);
    return ACTE_SUCCESS;
}

// An unknown destination is accepted: the caller goes off-hook and then gets DEVT_FAIL with
// EC_DEST_NOT_OBTAINABLE from Dial. A single-line device whose other calls are all on hold is not
// busy and may call.
int32_t TCtiSimPbx::MakeCall(const std::string& from, const std::string& to, bool perform, int32_t* callId)
{
    const TSimDevice* f = FindDevice(from);
    if (!f || f->Spec.Kind == TDeviceKind::Trunk) return ACTE_INVALIDDEVICE;
    if (!f->Spec.InService || IsBusy(*f)) return ACTE_INVALIDDEVICESTATE;
    if (to.empty() || to == from || to.size() > MaxDeviceText) return ACTE_INVALIDDEST;
    if (!perform) return ACTE_SUCCESS;

    TSimCall& call = NewCall();
    call.Caller = from;
    call.CallerKind = TTAPI_PARTY_DEVICE;
    call.CalleeKind = TTAPI_PARTY_DEVICE;
    call.Cli = from;
    if (callId) *callId = call.Id;
    Attach(call, from, DEVT_OFFHOOK);
    Raise(call, from, DEVT_OFFHOOK, EC_NEW_CALL);
    Dial(call.Id, from, to, 0);
    return ACTE_SUCCESS;
}

// Carries a call on from the off-hook caller to ringing, failure or a wait for codes. The numbers
// are taken by value, so an argument read from a field such as Dialled survives the changes to the
// call made here.
void TCtiSimPbx::Dial(int32_t id, std::string from, std::string to, int32_t codesGiven)
{
    TSimCall& call = fCalls.at(id);
    TSimParty& caller = *PartyAt(call, from);
    call.Callee = to;
    call.CalleeKind = TTAPI_PARTY_DEVICE;
    call.Ddi = to;
    const TSimDevice* d = FindDevice(to);
    // What is left after removing the codes already given: if the destination's Codes is 3 and
    // codesGiven is 1, wanted is 2. An unknown destination asks for none and is refused by Route
    // below.
    const int32_t wanted = (d ? d->Spec.Codes : 0) & ~codesGiven;
    if (wanted != 0) {
        // The caller is asked for the code; the forced authorisation code first.
        call.Dialled = to;
        // The call stops here with the caller as its only party; the destination neither rings nor
        // is checked for being busy until the call is dialled again with the codes given.
        call.CodesWanted = wanted;
        caller.State = DEVT_CALLTONE_CHANGE;
        Raise(call, from, DEVT_CALLTONE_CHANGE, (wanted & CodeFac) ? EC_FAC : EC_CMC);
        return;
    }
    call.Dialled.clear();
    call.CodesWanted = 0;
    // The held call of a consultation counts too: a transfer must not join
    // a device to itself.
    const TSimCall* held = call.Pcid ? FindCall(call.Pcid) : nullptr;
    const TRoute route = held ? Route(to, {&call, held}) : Route(to, {&call});
    if (route.Refusal) {
        call.FailedAt = to;
        call.FailCause = route.Refusal;
        caller.State = DEVT_FAIL;
        Raise(call, from, DEVT_FAIL, route.Refusal);
        return;
    }
    call.Callee = route.Device;
    caller.State = DEVT_RINGINGOUT;  // before Attach: the vector may move
    Attach(call, route.Device, DEVT_RINGINGIN);
    Raise(call, route.Device, DEVT_RINGINGIN, route.Cause, route.Instigator);
    if (route.Diverted) Raise(call, route.Device, DEVT_RINGINGIN, route.Cause, route.Instigator, -1, PEVT_DIVERTED_STATE);
    // The caller learns of ringing after the destination, the reverse of the order in Ring. Cause
    // and instigator tell it of a diversion.
    Raise(call, from, DEVT_RINGINGOUT, route.Diverted ? route.Cause : EC_NONE, route.Instigator);
    StartRinging(call, route.Device);
    AutoAnswer(id, route.Device);
}

// Gives the party a new ring number, then starts the no-answer timer. The number tells one spell
// of ringing from the next: if a device rings with number 4, stops, and rings again in the same
// call with number 9, the timer that carries 4 does nothing.
void TCtiSimPbx::StartRinging(TSimCall& call, const std::string& device)
{
    TSimParty* party = PartyAt(call, device);
    const TSimDevice* d = FindDevice(device);
    if (!party || !d) return;
    party->Ring = fNextRing++;
    // Without a no-answer destination at this moment no timer is started, so one set while the
    // device is already ringing has no effect on this spell.
    if (d->Spec.ForwardNoAnswer.empty() || fSettings.RingTimeMs <= 0) return;
    // The PBX's identifier of the call stays through renumbering.
    fListener.PbxTimer(fSettings.RingTimeMs,
                       [this, scid = call.Scid, device, ring = party->Ring] { NoAnswer(scid, device, ring); });
}

// Runs when the ring time is over, and has to check everything afresh because the call may have
// been answered, cleared or moved since.
void TCtiSimPbx::NoAnswer(int32_t scid, const std::string& device, uint64_t ring)
{
    TSimCall* call = FindByScid(scid);
    TSimParty* party = call ? PartyAt(*call, device) : nullptr;
    const TSimDevice* d = FindDevice(device);
    if (!party || !d || party->State != DEVT_RINGINGIN || party->Ring != ring) return;
    // Read now and not when the ringing began, so a destination changed in between is the one
    // used.
    const std::string& to = d->Spec.ForwardNoAnswer;
    // A destination that cannot take the call leaves it ringing where it is.
    if (to.empty() || PartyAt(*call, to) || RefusalCause(FindDevice(to)) != 0) return;
    Redirect(call->Id, device, to, EC_CALL_FORWARD_NO_ANSWER, DEVT_RINGINGIN, false, true);
}

// Park and voice port devices answer by themselves. If the answer is refused, the call is left
// ringing. Callers run this last, after the ringing events, so that monitors see ringing before
// connected.
void TCtiSimPbx::AutoAnswer(int32_t id, const std::string& device)
{
    const TSimDevice* d = FindDevice(device);
    if (!d || (d->Spec.Kind != TDeviceKind::Park && d->Spec.Kind != TDeviceKind::VoicePort)) return;
    if (Answer(id, device, false) == ACTE_SUCCESS) Answer(id, device, true);
}

int32_t TCtiSimPbx::Answer(int32_t id, const std::string& device, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    if (party->State != DEVT_RINGINGIN) return ACTE_INVALIDCALLSTATE;
    const TSimDevice& d = *FindDevice(device);
    // The ringing call itself is exempt, as it would otherwise count as active and a single-line
    // device could never answer.
    if (SingleLine(d.Spec.Kind) && HasActiveCall(d, id)) return ACTE_INVALIDDEVICESTATE;
    if (!perform) return ACTE_SUCCESS;

    party->State = DEVT_CONNECTED;
    Raise(*call, device, DEVT_CONNECTED, EC_NONE);
    // Only parties that are ringing out become connected; others keep their state.
    for (TSimParty& other : call->Parties) {
        if (&other == party || other.State != DEVT_RINGINGOUT) continue;
        other.State = DEVT_CONNECTED;
        Raise(*call, other.Device, DEVT_CONNECTED, EC_NONE);
    }
    // A conference transfer completes when its destination answers.
    const std::string by = std::exchange(call->TransferOnAnswer, {});
    const int32_t held = call->TransferHeld;
    if (!by.empty() && DirectTransfer(held, id, by, false) == ACTE_SUCCESS) CompleteTransfer(held, id, by);
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Clear(int32_t id, const std::string& device, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    if (!perform) return ACTE_SUCCESS;

    if (call->Parties.size() > 2) {
        // A party leaves a conference alone; with two left it is over.
        Raise(*call, device, DEVT_ONHOOK, EC_NONE);
        Detach(id, device);
        // The last two get their present states again. When one of four leaves, three remain and
        // nothing is reported to them.
        if (call->Parties.size() == 2)
            for (const TSimParty& other : call->Parties) Raise(*call, other.Device, other.State, EC_NONE);
        return ACTE_SUCCESS;
    }
    // A two-party call ends for both parties: the clearing one first.
    party->State = DEVT_ONHOOK;
    Raise(*call, device, DEVT_ONHOOK, EC_NONE);
    for (TSimParty& other : call->Parties) {
        if (&other == party) continue;
        other.State = DEVT_ONHOOK;
        Raise(*call, other.Device, DEVT_ONHOOK, EC_NONE);
    }
    EndCall(id);
    return ACTE_SUCCESS;
}

// Changes the holding party alone; the others keep their states. From then on the call no longer
// makes the device busy.
int32_t TCtiSimPbx::Hold(int32_t id, const std::string& device, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    if (party->State != DEVT_CONNECTED) return ACTE_INVALIDCALLSTATE;
    if (!perform) return ACTE_SUCCESS;

    party->State = DEVT_ONHOLD;
    Raise(*call, device, DEVT_ONHOLD, EC_NONE);
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Retrieve(int32_t id, const std::string& device, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDHELDCALL, call, party)) return rc;
    if (party->State != DEVT_ONHOLD) return ACTE_INVALIDCALLSTATE;
    const TSimDevice& d = *FindDevice(device);
    // The same rule as in Answer: a single-line device must put its other call on hold or end it
    // before it can take this one back.
    if (SingleLine(d.Spec.Kind) && HasActiveCall(d, id)) return ACTE_INVALIDDEVICESTATE;
    if (!perform) return ACTE_SUCCESS;

    party->State = DEVT_CONNECTED;
    Raise(*call, device, DEVT_CONNECTED, EC_NONE);
    return ACTE_SUCCESS;
}

// The request names no device: the first party found ringing is the one the call is taken from.
// Forwarding set at the new destination is not followed, and a destination that would refuse the
// call fails the request while the call rings on. Codes are checked before anything changes.
int32_t TCtiSimPbx::Deflect(int32_t id, const std::string& to, bool perform, const TSimCodes& codes)
{
    TSimCall* call = FindCall(id);
    if (!call) return ACTE_INVALIDACTIVECALL;
    const auto ringing = std::find_if(call->Parties.begin(), call->Parties.end(),
                                      [](const TSimParty& p) { return p.State == DEVT_RINGINGIN; });
    if (ringing == call->Parties.end()) return ACTE_INVALIDCALLSTATE;
    if (to.empty() || !FindDevice(to) || PartyAt(*call, to)) return ACTE_INVALIDDEST;
    if (RefusalCause(FindDevice(to)) != 0) return ACTE_INVALIDDEVICESTATE;
    if (const int32_t rc = CheckCodes(to, codes)) return rc;
    if (!perform) return ACTE_SUCCESS;

    Redirect(id, ringing->Device, to, EC_REDIRECTED, DEVT_RINGINGIN, false);
    return ACTE_SUCCESS;
}

// ---- Features ------------------------------------------------------------

int32_t TCtiSimPbx::SetDoNotDisturb(const std::string& device, bool on, bool perform)
{
    TSimDevice* d = Created(device);
    if (!d) return ACTE_INVALIDDEVICE;
    if (!perform) return ACTE_SUCCESS;
    // Influences new calls only, through RefusalCause; calls already at the device go on. The
    // event is sent even if the setting was the same before.
    d->Spec.DoNotDisturb = on;
    fListener.PbxLineEvent(FeatureEvent(device, DEVT_DONOTDISTURB, on, EC_DO_NOT_DISTURB));
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::SetMessageWaiting(const std::string& device, bool on, bool perform)
{
    TSimDevice* d = Created(device);
    if (!d) return ACTE_INVALIDDEVICE;
    if (!perform) return ACTE_SUCCESS;
    // Kept for events and Snapshot; it plays no part in routing.
    d->Spec.MessageWaiting = on;
    fListener.PbxLineEvent(FeatureEvent(device, DEVT_MSGWAITINGIND, on, EC_NONE));
    return ACTE_SUCCESS;
}

namespace {

// Ties a forwarding field of the device to the cause that identifies it in events, since all three
// kinds share the event DEVT_FORWARDING.
struct TForwardSlot {
    std::string TDeviceSpec::*Field;
    int32_t Cause;
};

// SetForward uses the setting's value as the index, so the order must match the TTAPI_FORWARD
// values counted from 0.
constexpr TForwardSlot ForwardSlots[] = {
    {&TDeviceSpec::ForwardImmediate, EC_CALL_FORWARD_ALWAYS},
    {&TDeviceSpec::ForwardBusy, EC_CALL_FORWARD_BUSY},
    {&TDeviceSpec::ForwardNoAnswer, EC_CALL_FORWARD_NO_ANSWER},
};

}  // namespace

// An empty destination switches the forwarding off. The destination need not exist yet: it is
// judged when a call is to be forwarded, and skipped if it would refuse.
int32_t TCtiSimPbx::SetForward(const std::string& device, int32_t setting, const std::string& destination,
                               bool perform)
{
    if (setting < TTAPI_FORWARD_IMMEDIATE || setting > TTAPI_FORWARD_NOANSWER) return ACTE_INVALIDPARAM;
    TSimDevice* d = Created(device);
    if (!d) return ACTE_INVALIDDEVICE;
    if (destination.size() > MaxDeviceText || destination == device) return ACTE_INVALIDDEST;
    if (!perform) return ACTE_SUCCESS;
    const TForwardSlot& slot = ForwardSlots[setting];
    d->Spec.*slot.Field = destination;
    fListener.PbxLineEvent(FeatureEvent(device, DEVT_FORWARDING, !destination.empty(), slot.Cause, destination));
    return ACTE_SUCCESS;
}

// Appends one event for each forwarding that is set, in the form SetForward reports it; nothing is
// added for those that are off.
int32_t TCtiSimPbx::ForwardState(const std::string& device, std::vector<TTAPILineEvent>& events) const
{
    const TSimDevice* d = FindDevice(device);
    if (!d) return ACTE_INVALIDDEVICE;
    for (const TForwardSlot& slot : ForwardSlots) {
        const std::string& destination = d->Spec.*slot.Field;
        if (!destination.empty()) events.push_back(FeatureEvent(device, DEVT_FORWARDING, true, slot.Cause, destination));
    }
    return ACTE_SUCCESS;
}

// Appends the device's present situation as events: its state in each of its calls, then the
// features that are on. Forwarding is left to ForwardState.
int32_t TCtiSimPbx::Snapshot(const std::string& device, std::vector<TTAPILineEvent>& events) const
{
    const TSimDevice* d = FindDevice(device);
    if (!d) return ACTE_INVALIDDEVICE;
    for (int32_t id : d->Calls) {
        const TSimCall& call = fCalls.at(id);
        for (const TSimParty& p : call.Parties)
            if (p.Device == device) events.push_back(CallEvent(call, p, p.State, EC_NONE));
    }
    if (d->Spec.DoNotDisturb) events.push_back(FeatureEvent(device, DEVT_DONOTDISTURB, true, EC_DO_NOT_DISTURB));
    if (d->Spec.MessageWaiting) events.push_back(FeatureEvent(device, DEVT_MSGWAITINGIND, true, EC_NONE));
    return ACTE_SUCCESS;
}

// ---- Devices -------------------------------------------------------------

void TCtiSimPbx::ClearDeviceCalls(const std::string& device)
{
    // Copy: clearing a call removes it from the device's list.
    const std::vector<int32_t> calls = fDevices.at(device).Calls;
    // Clear ends a two-party call for both sides but takes only this device out of a conference.
    for (int32_t id : calls)
        if (fCalls.count(id)) Clear(id, device, true);
}

int32_t TCtiSimPbx::SetService(const std::string& device, bool inService, bool perform)
{
    TSimDevice* d = Created(device);
    if (!d) return ACTE_INVALIDDEVICE;
    // Setting the state the device already has succeeds without an event.
    if (!perform || d->Spec.InService == inService) return ACTE_SUCCESS;
    // Done before the change, so monitors see the calls end first, and a device out of service is
    // left with none.
    if (!inService) ClearDeviceCalls(device);
    d->Spec.InService = inService;
    fListener.PbxDeviceEvent(*d, inService ? EEVT_INSERVICE : EEVT_OUTOFSERVICE);
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Create(const std::string& device, TDeviceKind kind, const std::string& name, bool perform)
{
    if (device.empty() || device.size() > MaxDeviceText) return ACTE_INVALIDDEVICE;
    if (name.size() > MaxDeviceText) return ACTE_INVALIDPARAM;
    if (FindDevice(device)) return ACTE_INVALIDDEVICE;
    if (!perform) return ACTE_SUCCESS;
    TSimDevice& d = fDevices[device];
    // A deleted device still has its old entry under this number. Resetting it keeps settings such
    // as the kind or codes of the former device from carrying over.
    d = TSimDevice{};
    d.Spec.Number = device;
    d.Spec.Name = name.empty() ? device : name;
    d.Spec.Kind = kind;
    fListener.PbxDeviceEvent(d, EEVT_CREATED);
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Delete(const std::string& device, bool perform)
{
    TSimDevice* d = Created(device);
    if (!d) return ACTE_INVALIDDEVICE;
    if (!perform) return ACTE_SUCCESS;
    ClearDeviceCalls(device);
    // The entry is marked and not erased, so d stays valid for the event below. From here on
    // FindDevice no longer returns it, and Create may use the number again.
    d->Created = false;
    d->Spec.DoNotDisturb = d->Spec.MessageWaiting = false;
    d->Spec.ForwardImmediate.clear();
    d->Spec.ForwardBusy.clear();
    d->Spec.ForwardNoAnswer.clear();
    fListener.PbxDeviceEvent(*d, EEVT_DELETED);
    return ACTE_SUCCESS;
}

}  // namespace ctisim
