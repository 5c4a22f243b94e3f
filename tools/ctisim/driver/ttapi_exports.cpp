// The entry points of the simulated PBX's driver library. Each one asks the
// session (TDriverSession) and never lets an exception out. The requests that
// the PBX answers with an invoke identifier go through Session().Invoke, which
// does not wait for the PBX in asynchronous mode; there the arguments that
// the driver can judge by itself are checked before anything is sent, so that
// such a refusal is still answered at once. Entry points that
// the simulator does not offer answer ACTE_NOSERVICE. The library is built
// with hidden visibility: only these functions are exported, and the variant
// libraries for tests leave some of them out (CTISIM_LACKS_...).
// The interface is included first, with default visibility, so that its
// declarations make the definitions below exported.
#pragma GCC visibility push(default)
#include "common/platform/cti/ttapi.h"
#pragma GCC visibility pop

#include "tools/ctisim/driver/TDriverSession.h"

#include <functional>
#include <utility>

using ctisim::TCtiSimLineWriter;
using ctisim::TDriverSession;

namespace {

// Entry points call this inside the body they give to Guard, so that an exception raised while
// reaching the session is turned into the entry point's fallback as well.
TDriverSession& Session() { return TDriverSession::Instance(); }

// Runs body and answers fallback if it throws. The fallback's type is taken from what body
// returns, not from the argument, so a constant such as ACTE_FAILURE is converted to the body's
// type and both returns agree. That is also why the bodies cast their ACTE_ constants to int32_t:
// every return in one lambda must have the same type. With noexcept, nothing can unwind into the C
// caller.
template <class F>
auto Guard(decltype(std::declval<F>()()) fallback, F&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

const char* Text(const char* text) { return text ? text : ""; }

// A request about one device; invoke: the PBX answers an invoke identifier.
int32_t DeviceRequest(std::string_view command, const char* device, bool invoke = false)
{
    return Guard(ACTE_FAILURE, [&] {
        // A null device is refused in both modes before anything is sent; an empty string passes
        // and is left to the PBX.
        if (!device) return static_cast<int32_t>(ACTE_INVALIDPARAM);
        TCtiSimLineWriter fields;
        fields.Field("dev", device);
        // Call waits for the PBX in both modes and answers its result code; Invoke waits in
        // synchronous mode only and answers an invoke identifier.
        return invoke ? Session().Invoke(command, fields) : Session().Call(command, fields);
    });
}

// In asynchronous mode: whether an argument is one the PBX refuses whatever
// its state, so that the entry point refuses it at once.
bool RefusedAtOnce(bool bad) { return bad && Session().Asynchronous(); }

// A code of DialFAC and DialCMC ends in '#'.
bool BadCode(const char* code)
{
    // A null code counts as an empty one. The test for empty has to come first, because back() is
    // undefined on an empty view. So "12#" is good, while "12", "" and null are bad.
    const std::string_view text = code ? code : "";
    return text.empty() || text.back() != '#';
}

// The letters count in upper case only: 'D' is accepted, 'd' is bad, and so is a zero character.
bool BadDigit(char digit)
{
    return !((digit >= '0' && digit <= '9') || digit == '*' || digit == '#' || (digit >= 'A' && digit <= 'D'));
}

// A feature of a device switched on or off.
int32_t SwitchRequest(std::string_view command, const char* device, int32_t on)
{
    return Guard(ACTE_FAILURE, [&] {
        if (!device) return static_cast<int32_t>(ACTE_INVALIDPARAM);
        TCtiSimLineWriter fields;
        // Any value but 0 is sent as 1, so on = 5 and on = -1 both switch the feature on.
        fields.Field("dev", device).Field("on", on ? 1 : 0);
        return Session().Invoke(command, fields);
    });
}

// A request about one call at one device; more adds further fields.
int32_t CallRequest(std::string_view command, int32_t call, const char* device,
                    const std::function<void(TCtiSimLineWriter&)>& more = {})
{
    // The device check, the extra fields and the sending all happen under one Guard, so an
    // exception thrown by more is answered with ACTE_FAILURE too.
    return Guard(ACTE_FAILURE, [&] {
        if (!device) return static_cast<int32_t>(ACTE_INVALIDPARAM);
        TCtiSimLineWriter fields;
        fields.Field("call", call).Field("dev", device);
        // Callers without further fields leave more empty, and calling an empty std::function
        // throws, which Guard would report as ACTE_FAILURE with nothing sent.
        if (more) more(fields);
        return Session().Invoke(command, fields);
    });
}

// Codes given up front; a code that is not given is left out.
void AddCodes(TCtiSimLineWriter& fields, const char* fac, const char* cmc)
{
    // Null and empty both mean not given. A request whose codes are both left out has the same
    // fields as one from the entry point without codes.
    if (fac && *fac) fields.Field("fac", fac);
    if (cmc && *cmc) fields.Field("cmc", cmc);
}

// A request about a call at a device and a destination (an empty one is
// allowed: the PBX decides), with codes when given.
int32_t DestinationRequest(std::string_view command, int32_t call, const char* device, const char* destination,
                           const char* fac = nullptr, const char* cmc = nullptr)
{
    // The lambda may capture by reference, because CallRequest runs it before returning and does
    // not keep it.
    return CallRequest(command, call, device, [&](TCtiSimLineWriter& f) {
        // The field is present even without a destination: null is sent as empty text, unlike in
        // TTAPIMakeCall, which refuses null.
        f.Field("to", Text(destination));
        AddCodes(f, fac, cmc);
    });
}

// A request about two calls at one device.
int32_t TwoCallRequest(std::string_view command, int32_t call, int32_t other, const char* device)
{
    // The order of the two calls matters: the first travels as "call", the second as "other".
    return CallRequest(command, call, device, [&](TCtiSimLineWriter& f) { f.Field("other", other); });
}

}  // namespace

extern "C" {

// The first parameter has no name because its value is ignored; only the four strings reach the
// session.
int32_t TTAPILoginServer(uint32_t, const char* userName, const char* applicationName, const char* driverName,
                         const char* password)
{
    return Guard(ACTE_FAILURE, [&] { return Session().Login(userName, applicationName, driverName, password); });
}

int32_t TTAPILogoutServer(void)
{
    return Guard(ACTE_FAILURE, [] { return Session().Logout(); });
}

int32_t TTAPIIsLoggedIn(void)
{
    // An exception is reported as not logged in, since the answer has no room for an error code.
    return Guard(0, [] { return Session().IsLoggedIn() ? 1 : 0; });
}

// The five setters only exchange an atomic pointer in the session, so they need no login and may
// run beside the reader thread. A null proc puts back the value the session starts with.
void TTAPISetDebugCBProc(TTAPIDebugCBProc proc) { Session().DebugProc = proc; }
void TTAPISetLineEventCBProc(TTAPILineEventCBProc proc) { Session().LineProc = proc; }
void TTAPISetEnvironmentEventCBProc(TTAPIEnvironmentEventCBProc proc) { Session().EnvironmentProc = proc; }
void TTAPISetConfirmationEventCBProc(TTAPIConfirmationEventCBProc proc) { Session().ConfirmationProc = proc; }
void TTAPISetMediaEventCBProc(TTAPIMediaEventCBProc proc) { Session().MediaProc = proc; }

// The entry points that answer ACTE_NOSERVICE never touch the session, so their answer is the same
// with or without a login and for any argument.
int32_t TTAPIGetEnvironmentServices(void) { return ACTE_NOSERVICE; }
int32_t TTAPIConnStatus(void) { return ACTE_NOSERVICE; }
int32_t TTAPIDeviceConfiguration(const char*) { return ACTE_NOSERVICE; }

int32_t TTAPIStartMonitor(const char* device, int32_t monitorType)
{
    return Guard(ACTE_FAILURE, [&] {
        if (!device) return static_cast<int32_t>(ACTE_INVALIDPARAM);
        TCtiSimLineWriter fields;
        fields.Field("dev", device).Field("type", monitorType);
        // Goes through Call, so the caller waits for the PBX even in asynchronous mode and gets a
        // result code, not an invoke identifier. The monitor type is passed on unchecked.
        return Session().Call("StartMonitor", fields);
    });
}

int32_t TTAPIStopMonitor(const char* device) { return DeviceRequest("StopMonitor", device); }

int32_t TTAPIStopMonitorAll(void)
{
    return Guard(ACTE_FAILURE, [] { return Session().Call("StopMonitorAll"); });
}

int32_t TTAPIDeviceMonitored(const char* device)
{
    // The null test has to come first, because IsMonitored takes a std::string and one must not be
    // built from a null pointer. A null device and an exception both answer 0.
    return Guard(0, [&] { return device && Session().IsMonitored(device) ? 1 : 0; });
}

int32_t TTAPIDeviceRegisterred(const char* device)
{
    return Guard(0, [&] {
        if (!device) return 0;
        TCtiSimLineWriter fields;
        fields.Field("dev", device);
        // Uses Request, not Call, because the verdict is in a field of the answer line and not in
        // its result code.
        const auto answer = Session().Request("DeviceRegistered", fields);
        // Answers 1 only when the PBX answered with success and known=1. A refusal or a missing
        // session also gives 0, so the caller cannot tell these from an unknown device.
        return answer.Rc == ACTE_SUCCESS && answer.Line.Text("known") == "1" ? 1 : 0;
    });
}

int32_t TTAPISetFirstDeviceInList(void)
{
    // The session keeps its walks by thread id, so one walk's first, next and current calls belong
    // on the same thread.
    return Guard(0, [] { return Session().WalkFirst() ? 1 : 0; });
}

int32_t TTAPISetNextDeviceInList(void)
{
    return Guard(0, [] { return Session().WalkNext() ? 1 : 0; });
}

const char* TTAPIGetCurrentDeviceInList(void)
{
    // An exception gives null here, so callers have to test the pointer before reading the text.
    return Guard(static_cast<const char*>(nullptr), [] { return Session().WalkCurrent(); });
}

int32_t TTAPIGetDeviceInformation(const char* device, const TTAPIDeviceInformation** info)
{
    // Both pointers go to the session as they are; null is not tested at this level.
    return Guard(ACTE_FAILURE, [&] { return Session().DeviceInformation(device, info); });
}

int32_t TTAPIGetDeviceServices(const char*) { return ACTE_NOSERVICE; }
int32_t TTAPIGetCallInformation(int32_t, const char*) { return ACTE_NOSERVICE; }
int32_t TTAPIGetCallServices(int32_t, const char*) { return ACTE_NOSERVICE; }

int32_t TTAPIMakeCall(const char* device, const char* destination)
{
    return Guard(ACTE_FAILURE, [&] {
        // Only null is refused here. An empty destination is sent, and the PBX judges it in both
        // modes.
        if (!device || !destination) return static_cast<int32_t>(ACTE_INVALIDPARAM);
        TCtiSimLineWriter fields;
        fields.Field("dev", device).Field("to", destination);
        return Session().Invoke("MakeCall", fields);
    });
}

int32_t TTAPIAnswerCall(int32_t call, const char* device) { return CallRequest("AnswerCall", call, device); }
int32_t TTAPIClearCall(int32_t call, const char* device) { return CallRequest("ClearCall", call, device); }
#ifndef CTISIM_LACKS_REQUIRED
// Defining CTISIM_LACKS_REQUIRED removes the symbol itself, so a program that looks it up by name
// does not find it, which differs from an answer of ACTE_NOSERVICE.
int32_t TTAPIHoldCall(int32_t call, const char* device) { return CallRequest("HoldCall", call, device); }
#endif
int32_t TTAPIRetrieveCall(int32_t call, const char* device) { return CallRequest("RetrieveCall", call, device); }

int32_t TTAPIDeflectCall(int32_t call, const char* destination)
{
    return Guard(ACTE_FAILURE, [&] {
        if (!destination) return static_cast<int32_t>(ACTE_INVALIDPARAM);
        TCtiSimLineWriter fields;
        // This request names no device, only the call and where it goes, so it cannot use
        // CallRequest, which insists on a device.
        fields.Field("call", call).Field("to", destination);
        return Session().Invoke("DeflectCall", fields);
    });
}

int32_t TTAPIDeflectCallFACCMC(int32_t call, const char* destination, const char* fac, const char* cmc)
{
    return Guard(ACTE_FAILURE, [&] {
        if (!destination) return static_cast<int32_t>(ACTE_INVALIDPARAM);
        TCtiSimLineWriter fields;
        fields.Field("call", call).Field("to", destination);
        AddCodes(fields, fac, cmc);
        // Sends the same command as TTAPIDeflectCall; the codes are merely further fields of it.
        return Session().Invoke("DeflectCall", fields);
    });
}

int32_t TTAPIBlindTransfer(int32_t call, const char* device, const char* destination)
{
    return DestinationRequest("BlindTransfer", call, device, destination);
}

int32_t TTAPIBlindTransferFACCMC(int32_t call, const char* device, const char* destination, const char* fac,
                                 const char* cmc)
{
    return DestinationRequest("BlindTransfer", call, device, destination, fac, cmc);
}

int32_t TTAPIConsultationTransfer(int32_t call, const char* device, const char* destination)
{
    return DestinationRequest("ConsultationTransfer", call, device, destination);
}

int32_t TTAPIDirectTransfer(int32_t call, int32_t other, const char* device)
{
    return TwoCallRequest("DirectTransfer", call, other, device);
}

int32_t TTAPIConferenceCall(int32_t call, int32_t other, const char* device)
{
    return TwoCallRequest("ConferenceCall", call, other, device);
}

int32_t TTAPIAlternateCall(int32_t held, int32_t active, const char* device)
{
    // The held call becomes "call" and the active one "other"; swapping them would turn the
    // request round.
    return TwoCallRequest("AlternateCall", held, active, device);
}

int32_t TTAPIReconnectCall(int32_t call, int32_t other, const char* device)
{
    return TwoCallRequest("ReconnectCall", call, other, device);
}

int32_t TTAPICallCompletion(int32_t call, const char* device, int32_t completion)
{
    return CallRequest("CallCompletion", call, device, [&](TCtiSimLineWriter& f) { f.Field("completion", completion); });
}

int32_t TTAPIAnswerCallFromQueue(int32_t, const char*) { return ACTE_NOSERVICE; }
int32_t TTAPIDeflectCallFromQueue(int32_t, const char*) { return ACTE_NOSERVICE; }

int32_t TTAPIParkCall(int32_t call, const char* device, const char* parkDevice)
{
    // The park device travels in the "to" field; null or empty is sent as empty text and leaves
    // the choice to the PBX.
    return DestinationRequest("ParkCall", call, device, parkDevice);
}

int32_t TTAPIUnParkCall(int32_t call, const char* device) { return CallRequest("UnParkCall", call, device); }

// The true selects Invoke, so the answer is an invoke identifier, unlike for TTAPIStopMonitor,
// which uses the same helper.
int32_t TTAPIQueryForward(const char* device) { return DeviceRequest("QueryForward", device, true); }

int32_t TTAPISetForward(const char* device, int32_t forwardKind, int32_t forwardSetting, const char* destination)
{
    return Guard(ACTE_FAILURE, [&] {
        if (!device) return static_cast<int32_t>(ACTE_INVALIDPARAM);
        // Refused here in asynchronous mode only; in synchronous mode the same values are sent and
        // the PBX's own answer is returned. The range test relies on the immediate and no-answer
        // settings being the lowest and highest valid values.
        if (RefusedAtOnce((forwardKind != TTAPI_FORWARD_ON && forwardKind != TTAPI_FORWARD_OFF) ||
                          forwardSetting < TTAPI_FORWARD_IMMEDIATE || forwardSetting > TTAPI_FORWARD_NOANSWER))
            return static_cast<int32_t>(ACTE_INVALIDPARAM);
        // Comes after the test of kind and setting, so a request that is wrong in both ways
        // answers ACTE_INVALIDPARAM. Switching forwarding off needs no destination, so an empty
        // one is refused only for TTAPI_FORWARD_ON.
        if (RefusedAtOnce(forwardKind == TTAPI_FORWARD_ON && *Text(destination) == '\0'))
            return static_cast<int32_t>(ACTE_INVALIDDEST);
        TCtiSimLineWriter fields;
        fields.Field("dev", device).Field("kind", forwardKind).Field("setting", forwardSetting);
        fields.Field("to", Text(destination));
        return Session().Invoke("SetForward", fields);
    });
}

int32_t TTAPIGetForward(const char*) { return ACTE_NOSERVICE; }
int32_t TTAPIQueryDoNotDisturb(const char*) { return ACTE_NOSERVICE; }

int32_t TTAPISetDoNotDisturb(const char* device, int32_t on) { return SwitchRequest("SetDoNotDisturb", device, on); }

int32_t TTAPIGetDoNotDisturb(const char*) { return ACTE_NOSERVICE; }

// Waits for the PBX's result in both modes, as DeviceRequest uses Call unless told otherwise.
int32_t TTAPISnapshotDeviceState(const char* device) { return DeviceRequest("SnapshotDeviceState", device); }

int32_t TTAPILineMonitorDigits(int32_t call, const char* device, int32_t mode)
{
    return CallRequest("LineMonitorDigits", call, device, [&](TCtiSimLineWriter& f) { f.Field("mode", mode); });
}

int32_t TTAPILineGenerateDigit(int32_t call, const char* device, char digit, int32_t digitMode)
{
    // A null device skips this test and is refused by CallRequest with the same code, whatever the
    // mode.
    if (device && RefusedAtOnce(BadDigit(digit) || (digitMode != TTAPI_DIGITS_PULSE && digitMode != TTAPI_DIGITS_DTMF)))
        return ACTE_INVALIDPARAM;
    return CallRequest("LineGenerateDigit", call, device, [&](TCtiSimLineWriter& f) {
        // The view of length 1 sends the digit as a character, not as its numeric code. It points
        // at the parameter, which lives until CallRequest has returned.
        f.Field("digit", std::string_view(&digit, 1)).Field("mode", digitMode);
    });
}

int32_t TTAPILineMonitorTone(int32_t call, const char* device, int32_t tone, int32_t toneSetting)
{
    return CallRequest("LineMonitorTone", call, device,
                       [&](TCtiSimLineWriter& f) { f.Field("tone", tone).Field("setting", toneSetting); });
}

int32_t TTAPILineGenerateTone(int32_t call, const char* device, int32_t tone, const char* toneText)
{
    return CallRequest("LineGenerateTone", call, device,
                       [&](TCtiSimLineWriter& f) { f.Field("tone", tone).Field("text", Text(toneText)); });
}
int32_t TTAPIGetCallWaveIdentifier(int32_t, const char*) { return ACTE_NOSERVICE; }

TTAPIEnvironmentProperty* TTAPIGetEnvironmentProperty(void)
{
    // Hands out the address of the session's own record, not a copy, so the caller must not free
    // it. The mode that Invoke and RefusedAtOnce go by is a separate atomic flag in the session.
    return Guard(static_cast<TTAPIEnvironmentProperty*>(nullptr), [] { return Session().EnvironmentProperty(); });
}

int32_t TTAPISetEnvironmentProperty(const TTAPIEnvironmentProperty* property)
{
    return Guard(ACTE_FAILURE, [&] { return Session().SetEnvironmentProperty(property); });
}

int32_t TTAPIDialCall(int32_t call, const char* device, const char* digits)
{
    // The digits are sent in the "to" field; null becomes empty text.
    return DestinationRequest("DialCall", call, device, digits);
}

int32_t TTAPIDialFAC(int32_t call, const char* device, const char* code)
{
    // In asynchronous mode a null code, or "12" without its '#', is refused here. In synchronous
    // mode it is sent, null as empty text, and the PBX decides.
    if (device && RefusedAtOnce(BadCode(code))) return ACTE_INVALIDPARAM;
    return CallRequest("DialFAC", call, device, [&](TCtiSimLineWriter& f) { f.Field("fac", Text(code)); });
}

int32_t TTAPIDialCMC(int32_t call, const char* device, const char* code)
{
    if (device && RefusedAtOnce(BadCode(code))) return ACTE_INVALIDPARAM;
    return CallRequest("DialCMC", call, device, [&](TCtiSimLineWriter& f) { f.Field("cmc", Text(code)); });
}

int32_t TTAPIHostRequestDevice(const char* device, const char* request, int32_t value)
{
    return Guard(ACTE_FAILURE, [&] {
        if (!device) return static_cast<int32_t>(ACTE_INVALIDPARAM);
        TCtiSimLineWriter fields;
        // A null and an empty request count as the same mistake. In synchronous mode either one is
        // sent as empty text for the PBX to judge.
        if (RefusedAtOnce(*Text(request) == '\0')) return static_cast<int32_t>(ACTE_INVALIDPARAM);
        fields.Field("dev", device).Field("request", Text(request)).Field("value", value);
        return Session().Invoke("HostRequestDevice", fields);
    });
}

int32_t TTAPIHostRequestCall(int32_t call, const char* device, const char* request, int32_t code)
{
    return CallRequest("HostRequestCall", call, device,
                       [&](TCtiSimLineWriter& f) { f.Field("request", Text(request)).Field("code", code); });
}

int32_t TTAPIPickupCall(int32_t call, const char* device) { return CallRequest("PickupCall", call, device); }

#ifndef CTISIM_LACKS_CONFERENCE_TRANSFER
// Left out of the library altogether when CTISIM_LACKS_CONFERENCE_TRANSFER is defined.
int32_t TTAPIConferenceTransfer(int32_t call, const char* device, const char* destination)
{
    return DestinationRequest("ConferenceTransfer", call, device, destination);
}
#endif

int32_t TTAPIQueryMWI(const char*) { return ACTE_NOSERVICE; }

int32_t TTAPISetMWI(const char* device, int32_t on) { return SwitchRequest("SetMWI", device, on); }

#ifndef CTISIM_LACKS_GETMWI
int32_t TTAPIGetMWI(const char*) { return ACTE_NOSERVICE; }
#endif

}  // extern "C"
