#include "tools/ctisim/daemon/TCtiSimPbx.h"

#include "tools/ctisim/protocol/TCtiSimRecords.h"

#include <algorithm>

namespace ctisim {

namespace {

// Devices that carry one call at a time (a held call does not count).
bool SingleLine(TDeviceKind kind)
{
    return kind == TDeviceKind::Phone || kind == TDeviceKind::Park || kind == TDeviceKind::VoicePort;
}

}  // namespace

TCtiSimPbx::TCtiSimPbx(const TCtiSimConfig& config, IPbxListener& listener) : fListener(listener)
{
    for (const TDeviceSpec& spec : config.Devices) fDevices[spec.Number].Spec = spec;
}

const TSimDevice* TCtiSimPbx::FindDevice(const std::string& number) const
{
    const auto it = fDevices.find(number);
    return it != fDevices.end() && it->second.Created ? &it->second : nullptr;
}

TSimDevice* TCtiSimPbx::Created(const std::string& number)
{
    return const_cast<TSimDevice*>(FindDevice(number));
}

TSimCall* TCtiSimPbx::FindCall(int32_t id)
{
    const auto it = fCalls.find(id);
    return it == fCalls.end() ? nullptr : &it->second;
}

TSimParty* TCtiSimPbx::PartyAt(TSimCall& call, const std::string& device)
{
    for (TSimParty& p : call.Parties)
        if (p.Device == device) return &p;
    return nullptr;
}

int32_t TCtiSimPbx::Locate(int32_t id, const std::string& device, int32_t noCall, TSimCall*& call,
                           TSimParty*& party)
{
    call = FindCall(id);
    if (!call) return noCall;
    if (!FindDevice(device)) return ACTE_INVALIDDEVICE;
    party = PartyAt(*call, device);
    return party ? ACTE_SUCCESS : noCall;
}

bool TCtiSimPbx::HasActiveCall(const TSimDevice& device, int32_t except) const
{
    for (int32_t id : device.Calls) {
        if (id == except) continue;
        for (const TSimParty& p : fCalls.at(id).Parties)
            if (p.Device == device.Spec.Number && p.State != DEVT_ONHOLD) return true;
    }
    return false;
}

bool TCtiSimPbx::IsBusy(const TSimDevice& device) const
{
    return SingleLine(device.Spec.Kind) && HasActiveCall(device, 0);
}

int32_t TCtiSimPbx::RefusalCause(const TSimDevice* device) const
{
    if (!device || device->Spec.Kind == TDeviceKind::Trunk || !device->Spec.InService) return EC_DEST_NOT_OBTAINABLE;
    if (device->Spec.DoNotDisturb) return EC_DO_NOT_DISTURB;
    if (IsBusy(*device)) return EC_BUSY;
    return 0;
}

TSimCall& TCtiSimPbx::NewCall()
{
    const int32_t id = fNextCall++;
    TSimCall& call = fCalls[id];
    call.Id = id;
    call.Scid = fNextScid++;
    return call;
}

void TCtiSimPbx::Attach(TSimCall& call, const std::string& device, int32_t state)
{
    call.Parties.push_back({device, state});
    fDevices.at(device).Calls.push_back(call.Id);
}

void TCtiSimPbx::Detach(int32_t id, const std::string& device)
{
    TSimCall& call = fCalls.at(id);
    std::erase_if(call.Parties, [&](const TSimParty& p) { return p.Device == device; });
    auto& calls = fDevices.at(device).Calls;
    std::erase(calls, id);
}

void TCtiSimPbx::EndCall(int32_t id)
{
    TSimCall& call = fCalls.at(id);
    for (const TSimParty& p : call.Parties) std::erase(fDevices.at(p.Device).Calls, id);
    fCalls.erase(id);
}

TTAPILineEvent TCtiSimPbx::CallEvent(const TSimCall& call, const TSimParty& party, int32_t event, int32_t cause,
                                     const std::string& instigator) const
{
    TTAPILineEvent e{};
    e.ProcessType = PEVT_NORMAL_STATE;
    e.Event = event;
    SetText(e.Device, party.Device);
    e.CallID = call.Id;
    e.PCID = 0;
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

void TCtiSimPbx::Raise(const TSimCall& call, const TSimParty& party, int32_t event, int32_t cause,
                       const std::string& instigator)
{
    fListener.PbxLineEvent(CallEvent(call, party, event, cause, instigator));
}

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
    if (const int32_t cause = RefusalCause(FindDevice(to))) {
        Attach(call, trunk, DEVT_FAIL);
        Raise(call, call.Parties[0], DEVT_FAIL, cause);
        return ACTE_SUCCESS;
    }
    Attach(call, trunk, DEVT_RINGINGOUT);
    Attach(call, to, DEVT_RINGINGIN);
    Raise(call, call.Parties[0], DEVT_RINGINGOUT, EC_NEW_CALL);
    Raise(call, call.Parties[1], DEVT_RINGINGIN, EC_NEW_CALL);
    return ACTE_SUCCESS;
}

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
    call.Callee = to;
    call.CalleeKind = TTAPI_PARTY_DEVICE;
    call.Cli = from;
    call.Ddi = to;
    if (callId) *callId = call.Id;
    Attach(call, from, DEVT_OFFHOOK);
    Raise(call, call.Parties[0], DEVT_OFFHOOK, EC_NEW_CALL);
    if (const int32_t cause = RefusalCause(FindDevice(to))) {
        call.Parties[0].State = DEVT_FAIL;
        Raise(call, call.Parties[0], DEVT_FAIL, cause);
        return ACTE_SUCCESS;
    }
    Attach(call, to, DEVT_RINGINGIN);
    Raise(call, call.Parties[1], DEVT_RINGINGIN, EC_NEW_CALL);
    call.Parties[0].State = DEVT_RINGINGOUT;
    Raise(call, call.Parties[0], DEVT_RINGINGOUT, EC_NONE);
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Answer(int32_t id, const std::string& device, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    if (party->State != DEVT_RINGINGIN) return ACTE_INVALIDCALLSTATE;
    const TSimDevice& d = *FindDevice(device);
    if (SingleLine(d.Spec.Kind) && HasActiveCall(d, id)) return ACTE_INVALIDDEVICESTATE;
    if (!perform) return ACTE_SUCCESS;

    party->State = DEVT_CONNECTED;
    Raise(*call, *party, DEVT_CONNECTED, EC_NONE);
    for (TSimParty& other : call->Parties) {
        if (&other == party || other.State != DEVT_RINGINGOUT) continue;
        other.State = DEVT_CONNECTED;
        Raise(*call, other, DEVT_CONNECTED, EC_NONE);
    }
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Clear(int32_t id, const std::string& device, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    if (!perform) return ACTE_SUCCESS;

    // A two-party call ends for both parties: the clearing one first.
    party->State = DEVT_ONHOOK;
    Raise(*call, *party, DEVT_ONHOOK, EC_NONE);
    for (TSimParty& other : call->Parties) {
        if (&other == party) continue;
        other.State = DEVT_ONHOOK;
        Raise(*call, other, DEVT_ONHOOK, EC_NONE);
    }
    EndCall(id);
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Hold(int32_t id, const std::string& device, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    if (party->State != DEVT_CONNECTED) return ACTE_INVALIDCALLSTATE;
    if (!perform) return ACTE_SUCCESS;

    party->State = DEVT_ONHOLD;
    Raise(*call, *party, DEVT_ONHOLD, EC_NONE);
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Retrieve(int32_t id, const std::string& device, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDHELDCALL, call, party)) return rc;
    if (party->State != DEVT_ONHOLD) return ACTE_INVALIDCALLSTATE;
    const TSimDevice& d = *FindDevice(device);
    if (SingleLine(d.Spec.Kind) && HasActiveCall(d, id)) return ACTE_INVALIDDEVICESTATE;
    if (!perform) return ACTE_SUCCESS;

    party->State = DEVT_CONNECTED;
    Raise(*call, *party, DEVT_CONNECTED, EC_NONE);
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Deflect(int32_t id, const std::string& to, bool perform)
{
    TSimCall* call = FindCall(id);
    if (!call) return ACTE_INVALIDACTIVECALL;
    const auto ringing = std::find_if(call->Parties.begin(), call->Parties.end(),
                                      [](const TSimParty& p) { return p.State == DEVT_RINGINGIN; });
    if (ringing == call->Parties.end()) return ACTE_INVALIDCALLSTATE;
    if (to.empty() || !FindDevice(to) || PartyAt(*call, to)) return ACTE_INVALIDDEST;
    if (RefusalCause(FindDevice(to)) != 0) return ACTE_INVALIDDEVICESTATE;
    if (!perform) return ACTE_SUCCESS;

    const std::string from = ringing->Device;
    ringing->State = DEVT_ONHOOK;
    Raise(*call, *ringing, DEVT_ONHOOK, EC_REDIRECTED);
    Detach(id, from);
    call->Callee = to;
    Attach(*call, to, DEVT_RINGINGIN);
    Raise(*call, call->Parties.back(), DEVT_RINGINGIN, EC_REDIRECTED, from);
    TSimParty& origin = call->Parties.front();
    if (origin.State == DEVT_RINGINGOUT) Raise(*call, origin, DEVT_RINGINGOUT, EC_REDIRECTED, from);
    return ACTE_SUCCESS;
}

// ---- Features ------------------------------------------------------------

int32_t TCtiSimPbx::SetDoNotDisturb(const std::string& device, bool on, bool perform)
{
    TSimDevice* d = Created(device);
    if (!d) return ACTE_INVALIDDEVICE;
    if (!perform) return ACTE_SUCCESS;
    d->Spec.DoNotDisturb = on;
    fListener.PbxLineEvent(FeatureEvent(device, DEVT_DONOTDISTURB, on, EC_DO_NOT_DISTURB));
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::SetMessageWaiting(const std::string& device, bool on, bool perform)
{
    TSimDevice* d = Created(device);
    if (!d) return ACTE_INVALIDDEVICE;
    if (!perform) return ACTE_SUCCESS;
    d->Spec.MessageWaiting = on;
    fListener.PbxLineEvent(FeatureEvent(device, DEVT_MSGWAITINGIND, on, EC_NONE));
    return ACTE_SUCCESS;
}

namespace {

struct TForwardSlot {
    std::string TDeviceSpec::*Field;
    int32_t Cause;
};

constexpr TForwardSlot ForwardSlots[] = {
    {&TDeviceSpec::ForwardImmediate, EC_CALL_FORWARD_ALWAYS},
    {&TDeviceSpec::ForwardBusy, EC_CALL_FORWARD_BUSY},
    {&TDeviceSpec::ForwardNoAnswer, EC_CALL_FORWARD_NO_ANSWER},
};

}  // namespace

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
    for (int32_t id : calls)
        if (fCalls.count(id)) Clear(id, device, true);
}

int32_t TCtiSimPbx::SetService(const std::string& device, bool inService, bool perform)
{
    TSimDevice* d = Created(device);
    if (!d) return ACTE_INVALIDDEVICE;
    if (!perform || d->Spec.InService == inService) return ACTE_SUCCESS;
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
    d->Created = false;
    d->Spec.DoNotDisturb = d->Spec.MessageWaiting = false;
    d->Spec.ForwardImmediate.clear();
    d->Spec.ForwardBusy.clear();
    d->Spec.ForwardNoAnswer.clear();
    fListener.PbxDeviceEvent(*d, EEVT_DELETED);
    return ACTE_SUCCESS;
}

}  // namespace ctisim
