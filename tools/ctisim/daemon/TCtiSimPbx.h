// The simulated PBX's switching model: its devices with their service and
// feature state, and its calls with one connection per device: two-party
// calls, consultations, transfers, conferences, redirections, park, camp-on,
// codes and digits (the sequences are in tools/ctisim/README.md).
// Every operation first checks what it is asked and answers an ACTE_ code
// (0 when it can be done); with perform set it then changes the model and
// raises the line, device and media events that the change causes, in order,
// through the listener. Single-threaded: the daemon's loop owns it.
#pragma once

#include "common/platform/cti/ttapi.h"
#include "tools/ctisim/daemon/TCtiSimDeviceFile.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ctisim {

// Devices that carry one call at a time (a held call does not count).
inline bool SingleLine(TDeviceKind kind)
{
    return kind == TDeviceKind::Phone || kind == TDeviceKind::Park || kind == TDeviceKind::VoicePort;
}

struct TSimDevice {
    TDeviceSpec Spec;
    bool Created = true;
    std::vector<int32_t> Calls;  // calls with a connection at this device, oldest first
};

struct TSimParty {
    std::string Device;
    int32_t State = DEVT_NOSTATE;  // DEVT_ code of the connection
    bool DigitsOn = false;         // digit detection armed
    uint64_t Ring = 0;             // which ringing a forwarding-on-no-answer timer belongs to
};

struct TSimCall {
    int32_t Id = 0;
    int32_t Scid = 0;
    int32_t Pcid = 0;
    std::string Caller;
    int32_t CallerKind = TTAPI_PARTY_NONE;
    std::string Callee;
    int32_t CalleeKind = TTAPI_PARTY_NONE;
    std::string Cli;
    std::string Ddi;
    std::vector<TSimParty> Parties;  // in the order they joined
    // A dial that waits for codes: its destination and the codes still wanted.
    std::string Dialled;
    int32_t CodesWanted = 0;
    // Where and why the call failed (for camp-on), and the busy device it waits for.
    std::string FailedAt;
    int32_t FailCause = 0;
    std::string CampedOn;
    // A conference transfer: the consulting device completes it on answer.
    std::string TransferOnAnswer;
    int32_t TransferHeld = 0;
};

// Codes given with a deflection or blind transfer, each as sent (ending "#").
struct TSimCodes {
    std::optional<std::string> Fac;
    std::optional<std::string> Cmc;
};

// Receiver of what the model raises.
class IPbxListener {
public:
    virtual ~IPbxListener() = default;
    // A line event at event.Device: for the sessions that monitor it.
    virtual void PbxLineEvent(const TTAPILineEvent& event) = 0;
    // A SEVT_DEVICE event (EEVT_ code) about a device.
    virtual void PbxDeviceEvent(const TSimDevice& device, int32_t code) = 0;
    // A media event at event.Device.
    virtual void PbxMediaEvent(const TTAPIMediaEvent& event) = 0;
    // Runs task ms from now (the PBX's own timers).
    virtual void PbxTimer(int32_t ms, std::function<void()> task) = 0;
    // The PBX sends nothing more for ms; what it raises meanwhile waits.
    virtual void PbxPause(int32_t ms) = 0;
};

class TCtiSimPbx {
public:
    TCtiSimPbx(const TCtiSimConfig& config, IPbxListener& listener);

    const std::map<std::string, TSimDevice>& Devices() const { return fDevices; }
    const std::map<int32_t, TSimCall>& Calls() const { return fCalls; }
    // A created device, or nullptr.
    const TSimDevice* FindDevice(const std::string& number) const;
    TSimSettings& Settings() { return fSettings; }
    const TSimSettings& Settings() const { return fSettings; }

    // An outside caller (cli) rings through a trunk device at a device; ddi
    // is the dialled number (the device's number when empty).
    int32_t Ring(const std::string& trunk, const std::string& to, const std::string& cli, const std::string& ddi,
                 bool perform, int32_t* call = nullptr);
    // A device calls another device.
    int32_t MakeCall(const std::string& from, const std::string& to, bool perform, int32_t* call = nullptr);
    int32_t Answer(int32_t call, const std::string& device, bool perform);
    int32_t Clear(int32_t call, const std::string& device, bool perform);
    int32_t Hold(int32_t call, const std::string& device, bool perform);
    int32_t Retrieve(int32_t call, const std::string& device, bool perform);
    // Moves a ringing call from the device where it rings to another device.
    int32_t Deflect(int32_t call, const std::string& to, bool perform, const TSimCodes& codes = {});
    // A device that dials (after a consultation without destination) dials.
    int32_t DialCall(int32_t call, const std::string& device, const std::string& to, bool perform);
    // A code keyed by a caller that waits for it; kind EC_FAC or EC_CMC.
    int32_t DialCode(int32_t call, const std::string& device, const std::string& code, int32_t kind, bool perform);

    int32_t Consult(int32_t call, const std::string& device, const std::string& to, bool perform,
                    int32_t* consultation = nullptr);
    int32_t BlindTransfer(int32_t call, const std::string& device, const std::string& to, bool perform,
                          const TSimCodes& codes = {});
    int32_t ConferenceTransfer(int32_t call, const std::string& device, const std::string& to, bool perform);
    int32_t DirectTransfer(int32_t call, int32_t other, const std::string& device, bool perform);
    int32_t Conference(int32_t call, int32_t other, const std::string& device, bool perform);
    int32_t Alternate(int32_t held, int32_t active, const std::string& device, bool perform);
    int32_t Reconnect(int32_t call, int32_t other, const std::string& device, bool perform);
    int32_t CampOn(int32_t call, const std::string& device, int32_t completion, bool perform);
    int32_t Park(int32_t call, const std::string& device, const std::string& parkDevice, bool perform);
    // The device takes a ringing call (pickup) or a parked one (unpark).
    int32_t Pickup(int32_t call, const std::string& device, bool perform);
    int32_t Unpark(int32_t call, const std::string& device, bool perform);

    int32_t MonitorDigits(int32_t call, const std::string& device, int32_t mode, bool perform);
    // Digits that arrive on the call at a device that detects them.
    int32_t Digits(int32_t call, const std::string& device, const std::string& digits, bool perform);
    int32_t GenerateDigit(int32_t call, const std::string& device, char digit, int32_t mode, bool perform);
    // MEVT_TONE_MON or MEVT_TONE_GEN confirmed at once.
    int32_t Tone(int32_t call, const std::string& device, int32_t media, int32_t tone, int32_t setting, bool perform);
    int32_t HostRequestCall(int32_t call, const std::string& device, const std::string& request, int32_t code,
                            bool perform);
    int32_t HostRequestDevice(const std::string& device, const std::string& request, bool perform);

    int32_t SetDoNotDisturb(const std::string& device, bool on, bool perform);
    int32_t SetMessageWaiting(const std::string& device, bool on, bool perform);
    // setting: TTAPI_FORWARD_IMMEDIATE/BUSY/NOANSWER; an empty destination
    // removes the forwarding.
    int32_t SetForward(const std::string& device, int32_t setting, const std::string& destination, bool perform);
    // The feature events that describe a device's forwarding (one per active
    // forwarding), or an ACTE_ code.
    int32_t ForwardState(const std::string& device, std::vector<TTAPILineEvent>& events) const;
    // The device's current connections and active features as line events.
    int32_t Snapshot(const std::string& device, std::vector<TTAPILineEvent>& events) const;

    int32_t SetService(const std::string& device, bool inService, bool perform);
    int32_t Create(const std::string& device, TDeviceKind kind, const std::string& name, bool perform);
    int32_t Delete(const std::string& device, bool perform);

    // Rings the camped-on calls whose device became free, and fails those
    // whose device went away. The link runs it after every change.
    void Settle();

private:
    // Where a call offered to a device goes: the device that rings (after
    // forwarding), the cause and instigator of its ringing, or a refusal.
    struct TRoute {
        std::string Device;
        int32_t Cause = EC_NEW_CALL;
        std::string Instigator;
        bool Diverted = false;
        int32_t Refusal = 0;
    };
    // Either call named in a request about two calls at one device: the held
    // one and the other one.
    struct TPair {
        TSimCall* Held = nullptr;
        TSimCall* Other = nullptr;
    };

    TSimDevice* Created(const std::string& number);
    TSimCall* FindCall(int32_t id);
    TSimCall* FindByScid(int32_t scid);
    static TSimParty* PartyAt(TSimCall& call, const std::string& device);
    // The call and the device's connection in it; else noCall for a call that
    // does not exist or has no connection at the device, or
    // ACTE_INVALIDDEVICE.
    int32_t Locate(int32_t id, const std::string& device, int32_t noCall, TSimCall*& call, TSimParty*& party);
    int32_t LocatePair(int32_t a, int32_t b, const std::string& device, TPair& pair);
    bool IsBusy(const TSimDevice& device) const;
    bool HasActiveCall(const TSimDevice& device, int32_t except) const;
    // Why a call to this device cannot ring there: an EC_ cause, or 0.
    int32_t RefusalCause(const TSimDevice* device) const;
    // A device of the given calls is never chosen: it is a party already.
    TRoute Route(const std::string& to, std::initializer_list<const TSimCall*> calls = {}) const;
    // The check of codes given up front for a destination.
    int32_t CheckCodes(const std::string& to, const TSimCodes& codes) const;
    bool ValidCode(int32_t kind, const std::string& body) const;
    // The checks that a consultation from the call at the device needs.
    int32_t CheckConsult(int32_t id, const std::string& device, const std::string& to, bool needDestination);

    TSimCall& NewCall();
    void Attach(TSimCall& call, const std::string& device, int32_t state);
    void Detach(int32_t call, const std::string& device);
    void EndCall(int32_t id);
    // Gives the call the next identifier; the old one becomes its PCID.
    TSimCall& Renumber(int32_t id);
    void ClearDeviceCalls(const std::string& device);

    // The dial from a device of the call to a destination (codes wanted,
    // refusal or ringing); codesGiven are the codes already keyed.
    void Dial(int32_t id, std::string from, std::string to, int32_t codesGiven);
    // The call starts ringing at a device: forwarding on no answer is timed.
    void StartRinging(TSimCall& call, const std::string& device);
    void NoAnswer(int32_t scid, const std::string& device, uint64_t ring);
    // Park devices and voice ports answer what rings there.
    void AutoAnswer(int32_t id, const std::string& device);
    // Moves the call's connection at from to a new connection at to.
    void Redirect(int32_t id, std::string from, std::string to, int32_t cause, int32_t newState,
                  bool informOthers, bool diverted = false);
    // Joins the held call and the other call at the transferring device,
    // which leaves both.
    void CompleteTransfer(int32_t held, int32_t other, const std::string& device);
    void RaiseMedia(int32_t call, const std::string& device, int32_t media, uint32_t value, int32_t value2,
                    char digit);

    TTAPILineEvent CallEvent(const TSimCall& call, const TSimParty& party, int32_t event, int32_t cause,
                             const std::string& instigator = {}) const;
    // A line event of the call at a device; pcid -1 means the call's own.
    void Raise(const TSimCall& call, const std::string& device, int32_t event, int32_t cause,
               const std::string& instigator = {}, int32_t pcid = -1, int32_t processType = PEVT_NORMAL_STATE);
    static TTAPILineEvent FeatureEvent(const std::string& device, int32_t event, bool on, int32_t cause,
                                       const std::string& destination = {});

    IPbxListener& fListener;
    std::map<std::string, TSimDevice> fDevices;
    std::map<int32_t, TSimCall> fCalls;
    std::vector<std::string> fFacs;
    TSimSettings fSettings;
    std::deque<int32_t> fCampOns;  // calls waiting for a busy device, in order
    int32_t fNextCall = 1;
    int32_t fNextScid = 5000001;
    uint64_t fNextRing = 1;
};

}  // namespace ctisim
