// The simulated PBX's switching model: its devices with their service and
// feature state, and its two-party calls with one connection per device.
// Every operation first checks what it is asked and answers an ACTE_ code
// (0 when it can be done); with perform set it then changes the model and
// raises the line and device events that the change causes, in order,
// through the listener. Single-threaded: the daemon's loop owns it.
#pragma once

#include "common/platform/cti/ttapi.h"
#include "tools/ctisim/daemon/TCtiSimDeviceFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ctisim {

struct TSimDevice {
    TDeviceSpec Spec;
    bool Created = true;
    std::vector<int32_t> Calls;  // calls with a connection at this device, oldest first
};

struct TSimParty {
    std::string Device;
    int32_t State = DEVT_NOSTATE;  // DEVT_ code of the connection
};

struct TSimCall {
    int32_t Id = 0;
    int32_t Scid = 0;
    std::string Caller;
    int32_t CallerKind = TTAPI_PARTY_NONE;
    std::string Callee;
    int32_t CalleeKind = TTAPI_PARTY_NONE;
    std::string Cli;
    std::string Ddi;
    std::vector<TSimParty> Parties;  // the originating party first
};

// Receiver of what the model raises.
class IPbxListener {
public:
    virtual ~IPbxListener() = default;
    // A line event at event.Device: for the sessions that monitor it.
    virtual void PbxLineEvent(const TTAPILineEvent& event) = 0;
    // A SEVT_DEVICE event (EEVT_ code) about a device.
    virtual void PbxDeviceEvent(const TSimDevice& device, int32_t code) = 0;
};

class TCtiSimPbx {
public:
    TCtiSimPbx(const TCtiSimConfig& config, IPbxListener& listener);

    const std::map<std::string, TSimDevice>& Devices() const { return fDevices; }
    const std::map<int32_t, TSimCall>& Calls() const { return fCalls; }
    // A created device, or nullptr.
    const TSimDevice* FindDevice(const std::string& number) const;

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
    int32_t Deflect(int32_t call, const std::string& to, bool perform);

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

private:
    TSimDevice* Created(const std::string& number);
    TSimCall* FindCall(int32_t id);
    TSimParty* PartyAt(TSimCall& call, const std::string& device);
    // The call and the device's connection in it; else noCall for a call that
    // does not exist or has no connection at the device, or
    // ACTE_INVALIDDEVICE.
    int32_t Locate(int32_t id, const std::string& device, int32_t noCall, TSimCall*& call, TSimParty*& party);
    bool IsBusy(const TSimDevice& device) const;
    bool HasActiveCall(const TSimDevice& device, int32_t except) const;
    // Why a call to this device cannot ring there: an EC_ cause, or 0.
    int32_t RefusalCause(const TSimDevice* device) const;
    TSimCall& NewCall();
    void Attach(TSimCall& call, const std::string& device, int32_t state);
    void Detach(int32_t call, const std::string& device);
    void EndCall(int32_t id);
    void ClearDeviceCalls(const std::string& device);
    TTAPILineEvent CallEvent(const TSimCall& call, const TSimParty& party, int32_t event, int32_t cause,
                             const std::string& instigator = {}) const;
    void Raise(const TSimCall& call, const TSimParty& party, int32_t event, int32_t cause,
               const std::string& instigator = {});
    static TTAPILineEvent FeatureEvent(const std::string& device, int32_t event, bool on, int32_t cause,
                                       const std::string& destination = {});

    IPbxListener& fListener;
    std::map<std::string, TSimDevice> fDevices;
    std::map<int32_t, TSimCall> fCalls;
    int32_t fNextCall = 1;
    int32_t fNextScid = 5000001;
};

}  // namespace ctisim
