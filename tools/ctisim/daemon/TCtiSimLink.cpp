/*
 * Serves the text protocol of the simulated PBX: each received line becomes a control command or a
 * driver request on the PBX model, and the model's events go out to the connections that monitor
 * the device. Control commands act at once and need no login. Most driver requests that change or
 * query a call go through Accept, which checks, answers with an invoke identifier, confirms, and
 * then lets the model act. Armed faults disturb that path on purpose. Events pass through Out,
 * which queues them while a pause runs, so the owner must call RunTimers by the time NextTimer
 * gives.
 */
#include "tools/ctisim/daemon/TCtiSimLink.h"

#include "tools/ctisim/protocol/TCtiSimRecords.h"

#include <algorithm>
#include <set>
#include <utility>

namespace ctisim {

namespace {

// A missing "on" field arrives as empty text and is refused, so a control command has to say which
// way to switch.
bool ParseFlag(const std::string& text, bool& out)
{
    if (text == "1" || text == "on") return out = true, true;
    if (text == "0" || text == "off") return out = false, true;
    return false;
}

bool IsSequence(const std::string& text)
{
    // Twenty digits are enough for the largest 64-bit number, 18446744073709551615. The text is
    // not converted but sent back as it came, so leading zeros survive.
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Compares without stopping at the first difference, so that the time taken
// says nothing about how much of a password was right.
bool SameSecret(const std::string& given, const std::string& expected)
{
    if (given.size() != expected.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

// Names for the party entries of the state dump; tools that read the dump see these words and not
// the numbers.
const char* StateName(int32_t state)
{
    switch (state) {
    case DEVT_ONHOOK: return "onhook";
    case DEVT_OFFHOOK: return "offhook";
    case DEVT_RINGINGIN: return "ringingin";
    case DEVT_RINGINGOUT: return "ringingout";
    case DEVT_CONNECTED: return "connected";
    case DEVT_ONHOLD: return "onhold";
    case DEVT_FAIL: return "fail";
    case DEVT_PROCEEDING: return "proceeding";
    case DEVT_CALLTONE_CHANGE: return "codewanted";
    default: return "unknown";
    }
}

// The most calls one burst command runs.
constexpr int32_t MaxBurst = 1000000;

// Driver requests that an injected "fail" fault makes fail at once.
const std::set<std::string, std::less<>> FaultableRequests = {
    "StartMonitor", "StopMonitor",     "StopMonitorAll", "MakeCall",        "AnswerCall",
    "ClearCall",    "HoldCall",        "RetrieveCall",   "DeflectCall",     "QueryForward",
    "SetForward",   "SetDoNotDisturb", "SetMWI",         "SnapshotDeviceState", "SetEnvironmentProperty",
    "ConsultationTransfer", "BlindTransfer", "ConferenceTransfer", "DirectTransfer", "ConferenceCall",
    "AlternateCall", "ReconnectCall", "CallCompletion", "ParkCall", "UnParkCall", "PickupCall", "DialCall",
    "DialFAC", "DialCMC", "LineMonitorDigits", "LineGenerateDigit", "LineMonitorTone", "LineGenerateTone",
    "HostRequestDevice", "HostRequestCall",
};

// Every driver request; the ones above plus those that no fault touches.
const std::set<std::string, std::less<>> DriverRequests = [] {
    // Starts from FaultableRequests, so a request added there is known here as well. This relies
    // on FaultableRequests being defined above, since objects at namespace scope in one source
    // file are initialised in that order.
    std::set<std::string, std::less<>> all = FaultableRequests;
    all.insert({"LoginServer", "LogoutServer", "DeviceList", "DeviceInformation", "DeviceRegistered"});
    return all;
}();

}  // namespace

// The model gets this object as its event receiver and calls back through the methods whose names
// begin with Pbx.
TCtiSimLink::TCtiSimLink(const TCtiSimConfig& config, IConnectionOutput& output)
    : fConfig(config), fOutput(output), fPbx(config, *this)
{
}

// A new connection starts without a login, which is enough for control commands.
void TCtiSimLink::Opened(int connection) { fSessions[connection] = TSession{}; }

// Queued events and delayed requests may still name this connection. They are not searched for
// here; each looks its session up again when its turn comes.
void TCtiSimLink::Closed(int connection) { fSessions.erase(connection); }

TCtiSimLink::TSession* TCtiSimLink::Session(int connection)
{
    const auto it = fSessions.find(connection);
    return it == fSessions.end() ? nullptr : &it->second;
}

void TCtiSimLink::Reply(int connection, const std::string& seq, int32_t rc, const TCtiSimLineWriter* fields)
{
    // Sends the marker, the sequence number and the result, then any fields: sequence 7 with
    // result 0 and a new call 12 reads "7 0 call=12" after the marker. It goes straight to the
    // output and not through Out, so an answer is not held back by a pause and can arrive before
    // events queued earlier.
    TCtiSimLineWriter w;
    w.Word(ReplyMarker).Word(seq).Word(std::to_string(rc));
    std::string text = w.Body();
    if (fields && !fields->Body().empty()) text += " " + fields->Body();
    fOutput.Send(connection, text + "\n");
}

void TCtiSimLink::SendEnvironment(int connection, int32_t cls, int32_t code, const std::string& device,
                                  int32_t status)
{
    TTAPIEnvironmentEvent e{};
    e.Class = cls;
    e.Code = code;
    SetText(e.Device, device);
    // The name is looked up from the number; for an unknown or empty device, as in the login
    // event, it stays empty.
    if (const TSimDevice* d = fPbx.FindDevice(device)) SetText(e.DeviceName, d->Spec.Name);
    e.Status = status;
    Out(connection, EncodeEnvironmentEvent(e));
}

// For events that concern the whole PBX: monitors do not matter, but connections used just for
// control commands are left out.
void TCtiSimLink::ToLoggedIn(const std::string& text)
{
    for (const auto& [connection, session] : fSessions)
        if (session.LoggedIn) Out(connection, text);
}

// Finds the first armed fault of this kind that fits the connection and removes it, so a fault
// works once. Connection 0 in a fault fits any. With "fail conn=3" and then "fail conn=0" armed, a
// request on connection 5 skips the first and uses up the second.
bool TCtiSimLink::TakeFault(TFaultKind kind, int connection, TFault& fault)
{
    for (auto it = fFaults.begin(); it != fFaults.end(); ++it) {
        if (it->Kind != kind || (it->Connection != 0 && it->Connection != connection)) continue;
        fault = *it;
        fFaults.erase(it);
        return true;
    }
    return false;
}

// ---- Events of the model -------------------------------------------------

void TCtiSimLink::ToMonitors(const std::string& device, const std::string& text)
{
    for (const auto& [connection, session] : fSessions)
        if (session.LoggedIn && session.Monitors.count(device)) Out(connection, text);
}

void TCtiSimLink::PbxLineEvent(const TTAPILineEvent& event)
{
    const std::string device = TextOf(event.Device);
    // Encoded only when someone monitors the device (the burst's events
    // mostly go nowhere).
    const bool watched = std::any_of(fSessions.begin(), fSessions.end(), [&](const auto& entry) {
        return entry.second.LoggedIn && entry.second.Monitors.count(device);
    });
    if (watched) ToMonitors(device, EncodeLineEvent(event));
}

void TCtiSimLink::PbxMediaEvent(const TTAPIMediaEvent& event)
{
    ToMonitors(TextOf(event.Device), EncodeMediaEvent(event));
}

void TCtiSimLink::PbxTimer(int32_t ms, std::function<void()> task)
{
    // Settle has to run here as well, because a timer's task does not come through HandleLine, and
    // a call waiting for a device that the task has freed would otherwise stay waiting until the
    // next request.
    fTimers.emplace(TClock::now() + std::chrono::milliseconds(ms), [this, task = std::move(task)] {
        task();
        fPbx.Settle();
    });
}

void TCtiSimLink::PbxPause(int32_t ms)
{
    if (ms <= 0) return;
    // The first pause starts at once. A further one is queued among the held events under
    // connection -1, with its length as the text, so that it keeps its place in the order. Pause
    // 200, event A, pause 300, event B: A goes out after 200 ms and B about 300 ms after A.
    if (!fPaused) {
        fPaused = true;
        fPausedUntil = TClock::now() + std::chrono::milliseconds(ms);
        return;
    }
    fHeld.emplace_back(-1, std::to_string(ms));
}

void TCtiSimLink::Out(int connection, const std::string& text)
{
    // During a pause the events for all connections are queued, not just those of the device
    // concerned, which keeps their order.
    if (fPaused)
        fHeld.emplace_back(connection, text);
    else
        fOutput.Send(connection, text);
}

// Sends the queue up to the next pause marker once the current pause is over. A marker starts a
// new pause and ends the inner loop; the outer condition then finds the new end time not yet
// reached and leaves the rest queued.
void TCtiSimLink::ReleaseHeld(TClock::time_point now)
{
    while (fPaused && fPausedUntil <= now) {
        // Cleared before the queue is emptied, so after the last held line Out sends directly
        // again.
        fPaused = false;
        while (!fHeld.empty()) {
            auto [connection, text] = std::move(fHeld.front());
            fHeld.pop_front();
            if (connection < 0) {
                fPaused = true;
                // Counted from the moment of release and not from the planned end, so a late call
                // of RunTimers does not shorten the gap between the two groups of events.
                fPausedUntil = TClock::now() + std::chrono::milliseconds(std::stoi(text));
                break;
            }
            // A connection that went meanwhile gets nothing.
            const TSession* session = Session(connection);
            // The login is checked too: a driver that logged out during the pause no longer gets
            // the events queued for it.
            if (session && session->LoggedIn) fOutput.Send(connection, text);
        }
    }
}

// Service changes go to the connections that monitor the device, while other codes, such as a
// deletion, go to every logged-in driver. A driver that monitored a deleted device therefore gets
// two events, monitoring off and then the deletion.
void TCtiSimLink::PbxDeviceEvent(const TSimDevice& device, int32_t code)
{
    const std::string& number = device.Spec.Number;
    if (code == EEVT_INSERVICE || code == EEVT_OUTOFSERVICE) {
        for (const auto& [connection, session] : fSessions)
            if (session.LoggedIn && session.Monitors.count(number))
                SendEnvironment(connection, SEVT_DEVICE, code, number, TTAPI_STATUS_SUCCESS);
        return;
    }
    if (code == EEVT_DELETED) {
        // Monitoring of a deleted device ends before the deletion is told.
        for (auto& [connection, session] : fSessions) {
            const auto it = session.Monitors.find(number);
            if (!session.LoggedIn || it == session.Monitors.end()) continue;
            // Copied before the erase, which makes the iterator invalid; the event reports the
            // type monitoring was started with.
            const int32_t type = it->second;
            session.Monitors.erase(it);
            SendEnvironment(connection, SEVT_MONITOR, EEVT_OFF, number, type);
        }
    }
    TTAPIEnvironmentEvent e{};
    e.Class = SEVT_DEVICE;
    e.Code = code;
    SetText(e.Device, number);
    // The name comes from the device handed in, so this event does not depend on the model still
    // finding the number.
    SetText(e.DeviceName, device.Spec.Name);
    e.Status = TTAPI_STATUS_SUCCESS;
    ToLoggedIn(EncodeEnvironmentEvent(e));
}

// ---- Requests ------------------------------------------------------------

void TCtiSimLink::HandleLine(int connection, std::string_view text)
{
    // A line from a connection that was never opened or is already closed is dropped without an
    // answer.
    TSession* session = Session(connection);
    if (!session) return;
    TCtiSimLine line;
    std::string error;
    const bool parsed = ParseLine(text, line, error);
    // A line without a usable sequence number is answered under "0", so its sender still learns
    // the reason. For example "ring trunk=9000" has a single word and gets the answer 0, while "7"
    // alone is refused under 7.
    const std::string seq = parsed && !line.Words.empty() && IsSequence(line.Words[0]) ? line.Words[0] : "0";
    if (!parsed || line.Words.size() != 2 || !IsSequence(line.Words[0])) {
        TCtiSimLineWriter why;
        why.Field("error", parsed ? "expected a sequence number and a command" : error);
        Reply(connection, seq, ACTE_INVALIDPARAM, &why);
        return;
    }
    const std::string& command = line.Words[1];
    // Control commands are tried first, so a name known to both sides would never reach
    // DriverRequest. ControlCommand returns false just when it has neither run nor answered the
    // command.
    if (!ControlCommand(connection, seq, command, line)) DriverRequest(connection, *session, seq, command, line);
    // Calls that wait for a busy device may ring now.
    fPbx.Settle();
}

// Handles a request in fixed steps: known name, login, armed fault, common fields, then the
// request itself. Each path must send exactly one answer under seq, since the client waits for it;
// the helpers called with return take that duty over.
void TCtiSimLink::DriverRequest(int connection, TSession& session, const std::string& seq,
                                const std::string& command, const TCtiSimLine& line)
{
    // Checked before the login, so a misspelt command is reported as unknown even on a connection
    // that has not logged in.
    if (!DriverRequests.count(command)) {
        TCtiSimLineWriter why;
        why.Field("error", "unknown command");
        return Reply(connection, seq, ACTE_INVALIDPARAM, &why);
    }
    if (command == "LoginServer") return Login(connection, session, seq, line);
    if (!session.LoggedIn) return Reply(connection, seq, ACTE_NOSESSION);

    TFault fault;
    // Taken before the arguments are looked at, so a malformed request also uses up the fault.
    // LoginServer and the requests outside FaultableRequests leave it armed.
    if (FaultableRequests.count(command) && TakeFault(TFaultKind::Fail, connection, fault))
        return Reply(connection, seq, fault.Code);

    const std::string device = line.Text("dev");
    int32_t call = 0;
    if (!line.Int("call", call, -1)) return Reply(connection, seq, ACTE_INVALIDPARAM);
    int32_t chosen = 0;
    if (!line.Int("invoke", chosen, 0) || chosen < 0) return Reply(connection, seq, ACTE_INVALIDPARAM);
    // A driver may pick the identifier for its request; 0 means it did not. It is written for
    // every request that gets this far, so a choice sent with a request that does not reach Accept
    // cannot stick to the next one.
    session.ChosenInvoke = chosen;

    if (command == "LogoutServer") {
        // Drops the monitors without sending monitoring-off events. The connection stays open and
        // may log in again, with its identifiers starting over.
        session = TSession{};
        fOutput.Log("logout connection=" + std::to_string(connection));
        return Reply(connection, seq, ACTE_SUCCESS);
    }
    if (command == "StartMonitor") return StartMonitor(connection, session, seq, line);
    if (command == "StopMonitor") return StopMonitor(connection, session, seq, device);
    if (command == "StopMonitorAll") {
        // Iterates over a copy, because StopMonitor erases from the session's own map and takes
        // the number by reference. The empty sequence number keeps it from answering per device,
        // so the request gets one answer after all the off events.
        const auto monitors = session.Monitors;
        for (const auto& [number, type] : monitors) StopMonitor(connection, session, {}, number);
        return Reply(connection, seq, ACTE_SUCCESS);
    }
    if (command == "DeviceList") {
        TCtiSimLineWriter fields;
        for (const auto& [number, d] : fPbx.Devices())
            if (d.Created) fields.Field("dev", number);
        return Reply(connection, seq, ACTE_SUCCESS, &fields);
    }
    if (command == "DeviceInformation") {
        const TSimDevice* d = fPbx.FindDevice(device);
        if (!d) return Reply(connection, seq, ACTE_INVALIDDEVICE);
        TCtiSimLineWriter fields;
        fields.Field("name", d->Spec.Name).Field("kind", DeviceKindName(d->Spec.Kind));
        return Reply(connection, seq, ACTE_SUCCESS, &fields);
    }
    if (command == "DeviceRegistered") {
        TCtiSimLineWriter fields;
        fields.Field("known", fPbx.FindDevice(device) ? 1 : 0);
        return Reply(connection, seq, ACTE_SUCCESS, &fields);
    }
    if (command == "SnapshotDeviceState") {
        std::vector<TTAPILineEvent> events;
        const int32_t rc = fPbx.Snapshot(device, events);
        // The states go to the asking connection alone, whether or not it monitors the device, and
        // are issued before the answer.
        for (const auto& e : events) Out(connection, EncodeLineEvent(e));
        return Reply(connection, seq, rc);
    }
    if (command == "SetEnvironmentProperty") {
        // Changes this session's copy; other drivers and later logins keep the values of the
        // device file.
        if (!ReadEnvironmentProperty(line, session.Property)) return Reply(connection, seq, ACTE_INVALIDPARAM);
        return Reply(connection, seq, ACTE_SUCCESS);
    }

    const std::string to = line.Text("to");
    TCtiSimPbx& pbx = fPbx;
    // From here on the requests are wrapped as operations with one flag: false asks the model
    // whether it could be done, true does it. The texts and numbers are captured by value because
    // a delayed confirmation runs the operation long after this method has returned.
    if (command == "MakeCall")
        return Accept(connection, session, seq, [&pbx, device, to](bool p) { return pbx.MakeCall(device, to, p); });
    if (command == "AnswerCall")
        return Accept(connection, session, seq, [&pbx, call, device](bool p) { return pbx.Answer(call, device, p); });
    if (command == "ClearCall")
        return Accept(connection, session, seq, [&pbx, call, device](bool p) { return pbx.Clear(call, device, p); });
    if (command == "HoldCall")
        return Accept(connection, session, seq, [&pbx, call, device](bool p) { return pbx.Hold(call, device, p); });
    if (command == "RetrieveCall")
        return Accept(connection, session, seq,
                      [&pbx, call, device](bool p) { return pbx.Retrieve(call, device, p); });
    // True means the request was recognised and already answered, be it with an error.
    if (CallFeatureRequest(connection, session, seq, command, line)) return;
    if (command == "QueryForward") {
        // The answer to the query goes to the asking connection only.
        return Accept(connection, session, seq, [this, connection, device](bool p) {
            std::vector<TTAPILineEvent> events;
            const int32_t rc = fPbx.ForwardState(device, events);
            // The session is looked up again and not captured, since with a delay the connection
            // may be gone by then. The check with p false sends nothing, so the lines go out once,
            // after the confirmation.
            const TSession* s = Session(connection);
            if (p && rc == ACTE_SUCCESS && s && s->LoggedIn)
                for (const auto& e : events) Out(connection, EncodeLineEvent(e));
            return rc;
        });
    }
    if (command == "SetForward") {
        int32_t kind = 0, setting = 0;
        if (!line.Int("kind", kind, -1) || !line.Int("setting", setting, -1) ||
            (kind != TTAPI_FORWARD_ON && kind != TTAPI_FORWARD_OFF))
            return Reply(connection, seq, ACTE_INVALIDPARAM);
        if (kind == TTAPI_FORWARD_ON && to.empty()) return Reply(connection, seq, ACTE_INVALIDDEST);
        // Switching off is passed to the model as an empty destination, and a "to" sent along with
        // it is ignored.
        const std::string destination = kind == TTAPI_FORWARD_ON ? to : std::string();
        return Accept(connection, session, seq, [&pbx, device, setting, destination](bool p) {
            return pbx.SetForward(device, setting, destination, p);
        });
    }
    if (command == "SetDoNotDisturb" || command == "SetMWI") {
        int32_t on = 0;
        if (!line.Int("on", on)) return Reply(connection, seq, ACTE_INVALIDPARAM);
        if (command == "SetMWI")
            return Accept(connection, session, seq,
                          [&pbx, device, on](bool p) { return pbx.SetMessageWaiting(device, on != 0, p); });
        return Accept(connection, session, seq,
                      [&pbx, device, on](bool p) { return pbx.SetDoNotDisturb(device, on != 0, p); });
    }
    // Reached by a name that stands in DriverRequests but has no branch above; it still gets its
    // answer.
    Reply(connection, seq, ACTE_INVALIDPARAM);
}

void TCtiSimLink::Login(int connection, TSession& session, const std::string& seq, const TCtiSimLine& line)
{
    // A second login is refused and leaves the running session with its monitors as it was.
    if (session.LoggedIn) return Reply(connection, seq, ACTE_FAILURE);
    const std::string user = line.Text("user");
    // Comes before the check of the user, so while the link is down right and wrong credentials
    // get the same ACTE_NOSESSION.
    if (!fLinkUp) {
        fOutput.Log("login refused, link down: user=" + user + " password=**** connection=" +
                    std::to_string(connection));
        return Reply(connection, seq, ACTE_NOSESSION);
    }
    const std::string password = line.Text("password");
    // All three must hold. With the option on, an empty user with some password is not a station
    // and goes through the normal check.
    const bool station = fConfig.AllowStationLogin && user.empty() && password.empty();
    if (!station && (user != fConfig.User || !SameSecret(password, fConfig.Password))) {
        fOutput.Log("login refused: user=" + user + " password=**** connection=" + std::to_string(connection));
        return Reply(connection, seq, ACTE_FAILURE);
    }
    session = TSession{};
    session.LoggedIn = true;
    session.User = user;
    session.Application = line.Text("app");
    session.Property = fConfig.Property;
    fOutput.Log(std::string("login: ") + (station ? "station" : "user=" + user + " password=****") + " app=" + session.Application +
                " connection=" + std::to_string(connection));
    TCtiSimLineWriter fields;
    WriteEnvironmentProperty(fields, session.Property);
    // The answer goes out before the login event, the other way round from StartMonitor, where the
    // events come first.
    Reply(connection, seq, ACTE_SUCCESS, &fields);
    SendEnvironment(connection, SEVT_LOGIN, EEVT_ON, {}, TTAPI_STATUS_SUCCESS);
}

void TCtiSimLink::StartMonitor(int connection, TSession& session, const std::string& seq, const TCtiSimLine& line)
{
    int32_t type = 0;
    if (!line.Int("type", type) || (type != MT_MONITOR && type != MT_CONTROL))
        return Reply(connection, seq, ACTE_INVALIDPARAM);
    const std::string device = line.Text("dev");
    const TSimDevice* d = fPbx.FindDevice(device);
    if (!d) return Reply(connection, seq, ACTE_INVALIDDEVICE);
    // Monitoring a device a second time succeeds without events and keeps the first type, even if
    // the new request asks for another.
    if (!session.Monitors.count(device)) {
        session.Monitors[device] = type;
        // Monitoring starts, then the device's service state follows, before
        // the answer, so that the driver knows the monitor when it answers.
        SendEnvironment(connection, SEVT_MONITOR, EEVT_ON, device, type);
        SendEnvironment(connection, SEVT_DEVICE, d->Spec.InService ? EEVT_INSERVICE : EEVT_OUTOFSERVICE, device,
                        TTAPI_STATUS_SUCCESS);
    }
    Reply(connection, seq, ACTE_SUCCESS);
}

// Ends one monitor, sending the off event before the answer. An empty seq means that the caller
// answers for itself, so then neither success nor a missing monitor is reported.
void TCtiSimLink::StopMonitor(int connection, TSession& session, const std::string& seq, const std::string& device)
{
    const auto it = session.Monitors.find(device);
    if (it == session.Monitors.end()) {
        // Tells a device that exists but is not monitored from a number the PBX does not know.
        if (!seq.empty()) Reply(connection, seq, fPbx.FindDevice(device) ? ACTE_INVALIDDEVICESTATE : ACTE_INVALIDDEVICE);
        return;
    }
    const int32_t type = it->second;
    session.Monitors.erase(it);
    SendEnvironment(connection, SEVT_MONITOR, EEVT_OFF, device, type);
    if (!seq.empty()) Reply(connection, seq, ACTE_SUCCESS);
}

// Runs the two-step scheme of the driver requests: a refusal is answered at once with a negative
// code, an acceptance with a positive invoke identifier, and the outcome follows as a confirmation
// with that identifier. With LastInvoke at 41, a request is answered 42, then confirmed under 42,
// and then the model acts and its events follow.
void TCtiSimLink::Accept(int connection, TSession& session, const std::string& seq, TOperation operation)
{
    const int32_t rc = operation(false);
    // Taken out and reset before the refusal below, so a chosen identifier serves one request at
    // most.
    const int32_t chosen = std::exchange(session.ChosenInvoke, 0);
    if (rc < 0) return Reply(connection, seq, rc);

    TFault fault;
    // TakeFault stands first, so the fault is used up even when there is no earlier identifier to
    // repeat; the request then gets one in the normal way. When it does repeat, a chosen
    // identifier is ignored.
    if (TakeFault(TFaultKind::Repeat, connection, fault) && session.LastInvoke > 0) {
        // The identifier of the previous request once more.
    } else if (chosen > 0) {
        // The chosen number also becomes the base for the following ones: after 100, a request
        // without a choice gets 101.
        session.LastInvoke = chosen;
    } else {
        // Wraps to 1, because an identifier must stay positive: negative answers are errors, and
        // adding 1 to INT32_MAX would overflow.
        session.LastInvoke = session.LastInvoke == INT32_MAX ? 1 : session.LastInvoke + 1;
    }
    const int32_t invoke = session.LastInvoke;
    Reply(connection, seq, invoke);

    if (!TakeFault(TFaultKind::Confirm, connection, fault)) return Complete(connection, invoke, operation);
    switch (fault.Mode) {
    case TConfirmMode::Fail:
        // The request was accepted but the operation is never run, so the PBX stays as it was.
        // Drop does the same without telling the driver anything.
        SendConfirmation(connection, invoke, fault.Status, fault.Error);
        break;
    case TConfirmMode::Drop:
        break;
    case TConfirmMode::Delay:
        // Keeps the connection's number and not the session, which may be gone when the timer
        // fires. The operation still runs then; just its confirmation is left out.
        fTimers.emplace(TClock::now() + std::chrono::milliseconds(fault.DelayMs),
                        [this, connection, invoke, operation] { Complete(connection, invoke, operation); });
        break;
    }
}

void TCtiSimLink::Complete(int connection, int32_t invoke, const TOperation& operation)
{
    // Checked again: a delayed request meets the PBX as it is by then.
    const int32_t rc = operation(false);
    // The request already has its positive answer, so a refusal at this stage can reach the driver
    // only as the status of the confirmation.
    if (rc < 0) return SendConfirmation(connection, invoke, rc, 0);
    // Must come before the operation runs, so that the driver sees the confirmation ahead of the
    // events the operation causes.
    SendConfirmation(connection, invoke, ACTE_SUCCESS, 0);
    operation(true);
}

void TCtiSimLink::SendConfirmation(int connection, int32_t invoke, int32_t status, int32_t error)
{
    const TSession* session = Session(connection);
    if (!session || !session->LoggedIn) return;
    TTAPIConfirmation c{invoke, status, error};
    // Goes through Out like the events, so a pause does not change the order between the two.
    Out(connection, EncodeConfirmation(c));
}

void TCtiSimLink::RunTimers(TClock::time_point now)
{
    ReleaseHeld(now);
    while (!fTimers.empty() && fTimers.begin()->first <= now) {
        // Moved out and erased before it runs, because the task may add timers of its own and must
        // not find itself still in the list.
        auto task = std::move(fTimers.begin()->second);
        fTimers.erase(fTimers.begin());
        task();
        // Called after each task with the same now, so a pause that has run out is released before
        // the next task adds its events.
        ReleaseHeld(now);
    }
}

TCtiSimLink::TClock::time_point TCtiSimLink::NextTimer() const
{
    const auto timer = fTimers.empty() ? TClock::time_point::max() : fTimers.begin()->first;
    // The end of a pause counts as a timer too; without it held events would wait for some
    // unrelated timer or request. With nothing due the result is the largest time point, meaning
    // no wake-up is needed.
    return fPaused ? std::min(timer, fPausedUntil) : timer;
}

// ---- Control commands ----------------------------------------------------

bool TCtiSimLink::ControlCommand(int connection, const std::string& seq, const std::string& command,
                                 const TCtiSimLine& line)
{
    const std::string device = line.Text("dev");
    const std::string to = line.Text("to");
    int32_t call = 0;
    // Read here for all commands but judged just by those that need a call, so "ring" with a
    // senseless call field still works.
    const bool callOk = line.Int("call", call, -1);
    auto reply = [&](int32_t rc) { Reply(connection, seq, rc); };
    auto replyCall = [&](int32_t rc, int32_t id) {
        TCtiSimLineWriter fields;
        // The new call's number is sent on success alone, so its absence goes with an error code.
        if (rc == ACTE_SUCCESS) fields.Field("call", id);
        Reply(connection, seq, rc, &fields);
    };
    auto flag = [&](bool& on) {
        // Answers the error itself when "on" is missing or wrong; the callers then must not answer
        // again.
        if (ParseFlag(line.Text("on"), on)) return true;
        reply(ACTE_INVALIDPARAM);
        return false;
    };

    if (command == "ring") {
        int32_t id = 0;
        // Passing true makes the model act straight away. Control commands get no invoke
        // identifier and no confirmation, and armed faults do not touch them.
        const int32_t rc = fPbx.Ring(line.Text("trunk"), to, line.Text("cli"), line.Text("ddi"), true, &id);
        replyCall(rc, id);
    } else if (command == "dial") {
        int32_t id = 0;
        const int32_t rc = fPbx.MakeCall(line.Text("from"), to, true, &id);
        replyCall(rc, id);
    } else if (command == "answer" || command == "clear" || command == "hold" || command == "retrieve" ||
               command == "deflect") {
        if (!callOk) return reply(ACTE_INVALIDPARAM), true;
        if (command == "answer") reply(fPbx.Answer(call, device, true));
        if (command == "clear") reply(fPbx.Clear(call, device, true));
        if (command == "hold") reply(fPbx.Hold(call, device, true));
        if (command == "retrieve") reply(fPbx.Retrieve(call, device, true));
        if (command == "deflect") reply(fPbx.Deflect(call, to, true));
    } else if (command == "service") {
        const std::string state = line.Text("state");
        if (state != "in" && state != "out") return reply(ACTE_INVALIDPARAM), true;
        reply(fPbx.SetService(device, state == "in", true));
    } else if (command == "create") {
        TDeviceKind kind;
        if (!ParseDeviceKind(line.Text("kind"), kind)) return reply(ACTE_INVALIDPARAM), true;
        reply(fPbx.Create(device, kind, line.Text("name"), true));
    } else if (command == "delete") {
        reply(fPbx.Delete(device, true));
    } else if (command == "dnd") {
        bool on = false;
        if (flag(on)) reply(fPbx.SetDoNotDisturb(device, on, true));
    } else if (command == "mwi") {
        bool on = false;
        if (flag(on)) reply(fPbx.SetMessageWaiting(device, on, true));
    } else if (command == "forward") {
        const std::string type = line.Text("type");
        // An unknown type is passed on as -1, and the result of SetForward becomes the answer. An
        // empty "to" has the same meaning as in a driver's request to switch forwarding off.
        const int32_t setting = type == "immediate" ? TTAPI_FORWARD_IMMEDIATE
                                : type == "busy"    ? TTAPI_FORWARD_BUSY
                                : type == "noanswer" ? TTAPI_FORWARD_NOANSWER
                                                     : -1;
        reply(fPbx.SetForward(device, setting, to, true));
    } else if (command == "system") {
        int32_t code = 0;
        // Without a code a restart is reported. This is just the event: the model and the sessions
        // stay as they are.
        if (!line.Int("code", code, EEVT_RESTART)) return reply(ACTE_INVALIDPARAM), true;
        TTAPIEnvironmentEvent e{};
        e.Class = SEVT_SYSTEM;
        e.Code = code;
        ToLoggedIn(EncodeEnvironmentEvent(e));
        reply(ACTE_SUCCESS);
    } else if (command == "debug") {
        int32_t kind = 0;
        if (!line.Int("kind", kind, TTAPI_DEBUG_TEXT)) return reply(ACTE_INVALIDPARAM), true;
        ToLoggedIn(EncodeDebug(kind, line.Text("text")));
        reply(ACTE_SUCCESS);
    } else if (command == "fault") {
        std::string error;
        const int32_t rc = Fault(line, error);
        TCtiSimLineWriter fields;
        if (!error.empty()) fields.Field("error", error);
        Reply(connection, seq, rc, &fields);
    } else if (command == "link") {
        const std::string state = line.Text("state");
        if (state != "up" && state != "down") return reply(ACTE_INVALIDPARAM), true;
        SetLink(state == "up");
        reply(ACTE_SUCCESS);
    } else if (command == "state") {
        TCtiSimLineWriter fields;
        fields.Field("text", StateText());
        Reply(connection, seq, ACTE_SUCCESS, &fields);
    } else if (command == "burst") {
        int32_t calls = 0;
        const std::string trunk = line.Text("trunk");
        // The bound matters because the whole burst runs inside this one call, and no other line
        // or timer is served until it ends.
        if (!line.Int("calls", calls) || calls < 0 || calls > MaxBurst) return reply(ACTE_INVALIDPARAM), true;
        int32_t rc = ACTE_SUCCESS;
        // Rings, answers and clears one call before the next begins, and stops at the first
        // failure, whose code is the answer. Calls completed before it are not undone.
        for (int32_t i = 0; i < calls && rc == ACTE_SUCCESS; ++i) {
            int32_t id = 0;
            rc = fPbx.Ring(trunk, to, line.Text("cli"), {}, true, &id);
            if (rc == ACTE_SUCCESS) rc = fPbx.Answer(id, to, true);
            if (rc == ACTE_SUCCESS) rc = fPbx.Clear(id, to, true);
        }
        reply(rc);
    } else {
        // The last chance for a control command; false from here sends the line on to
        // DriverRequest.
        return CallFeatureCommand(connection, seq, command, line);
    }
    return true;
}

namespace {

// Codes given with a request, as sent.
TSimCodes CodesOf(const TCtiSimLine& line)
{
    TSimCodes codes;
    // A code that was not sent leaves its member at the initial value, which Find makes
    // distinguishable from a code sent empty.
    if (const std::string* fac = line.Find("fac")) codes.Fac = *fac;
    if (const std::string* cmc = line.Find("cmc")) codes.Cmc = *cmc;
    return codes;
}

}  // namespace

// Second part of DriverRequest, for transfers, conferences, parking, codes, digits, tones and host
// requests. It returns true once an answer is sent, also for a bad number, and false for a name it
// does not know, so the caller can go on with its own branches.
bool TCtiSimLink::CallFeatureRequest(int connection, TSession& session, const std::string& seq,
                                     const std::string& command, const TCtiSimLine& line)
{
    const std::string device = line.Text("dev");
    const std::string to = line.Text("to");
    int32_t call = 0, other = 0, value = 0, setting = 0;
    if (!line.Int("call", call, -1) || !line.Int("other", other, -1) || !line.Int("setting", setting)) {
        Reply(connection, seq, ACTE_INVALIDPARAM);
        return true;
    }
    // The request's one number field besides the calls.
    static const std::map<std::string, const char*, std::less<>> numberField = {
        {"CallCompletion", "completion"}, {"LineMonitorDigits", "mode"}, {"LineGenerateDigit", "mode"},
        {"LineMonitorTone", "tone"},      {"LineGenerateTone", "tone"},  {"HostRequestDevice", "value"},
        {"HostRequestCall", "code"},
    };
    // Which key is read depends on the command: HostRequestCall takes its number from "code",
    // HostRequestDevice from "value". Commands outside the table keep value at 0.
    if (const auto it = numberField.find(command); it != numberField.end() && !line.Int(it->second, value)) {
        Reply(connection, seq, ACTE_INVALIDPARAM);
        return true;
    }
    TCtiSimPbx& pbx = fPbx;
    // Wraps Accept to return true, so each branch below can answer and report the request as
    // handled in one statement.
    auto accept = [&](TOperation operation) {
        Accept(connection, session, seq, std::move(operation));
        return true;
    };
    if (command == "DeflectCall")
        return accept([&pbx, call, to, codes = CodesOf(line)](bool p) { return pbx.Deflect(call, to, p, codes); });
    if (command == "ConsultationTransfer")
        return accept([&pbx, call, device, to](bool p) { return pbx.Consult(call, device, to, p); });
    if (command == "BlindTransfer")
        return accept([&pbx, call, device, to, codes = CodesOf(line)](bool p) {
            return pbx.BlindTransfer(call, device, to, p, codes);
        });
    if (command == "ConferenceTransfer")
        return accept([&pbx, call, device, to](bool p) { return pbx.ConferenceTransfer(call, device, to, p); });
    if (command == "DirectTransfer")
        return accept([&pbx, call, other, device](bool p) { return pbx.DirectTransfer(call, other, device, p); });
    if (command == "ConferenceCall")
        return accept([&pbx, call, other, device](bool p) { return pbx.Conference(call, other, device, p); });
    if (command == "AlternateCall")
        return accept([&pbx, call, other, device](bool p) { return pbx.Alternate(call, other, device, p); });
    if (command == "ReconnectCall")
        return accept([&pbx, call, other, device](bool p) { return pbx.Reconnect(call, other, device, p); });
    if (command == "CallCompletion")
        return accept([&pbx, call, device, value](bool p) { return pbx.CampOn(call, device, value, p); });
    if (command == "ParkCall")
        return accept([&pbx, call, device, to](bool p) { return pbx.Park(call, device, to, p); });
    if (command == "UnParkCall")
        return accept([&pbx, call, device](bool p) { return pbx.Unpark(call, device, p); });
    if (command == "PickupCall")
        return accept([&pbx, call, device](bool p) { return pbx.Pickup(call, device, p); });
    if (command == "DialCall")
        return accept([&pbx, call, device, to](bool p) { return pbx.DialCall(call, device, to, p); });
    if (command == "DialFAC" || command == "DialCMC") {
        const bool fac = command == "DialFAC";
        const std::string code = line.Text(fac ? "fac" : "cmc");
        const int32_t kind = fac ? EC_FAC : EC_CMC;
        return accept([&pbx, call, device, code, kind](bool p) { return pbx.DialCode(call, device, code, kind, p); });
    }
    if (command == "LineMonitorDigits")
        return accept([&pbx, call, device, value](bool p) { return pbx.MonitorDigits(call, device, value, p); });
    if (command == "LineGenerateDigit") {
        const std::string digit = line.Text("digit");
        // Exactly one character is needed, as digit[0] below would otherwise drop the rest of a
        // longer text or stand for no digit at all.
        if (digit.size() != 1) {
            Reply(connection, seq, ACTE_INVALIDPARAM);
            return true;
        }
        return accept([&pbx, call, device, d = digit[0], value](bool p) {
            return pbx.GenerateDigit(call, device, d, value, p);
        });
    }
    if (command == "LineMonitorTone" || command == "LineGenerateTone") {
        const int32_t media = command == "LineMonitorTone" ? MEVT_TONE_MON : MEVT_TONE_GEN;
        // The setting counts for monitoring; for generating a tone 0 is passed, whatever the line
        // says.
        const int32_t second = media == MEVT_TONE_MON ? setting : 0;
        return accept([&pbx, call, device, media, value, second](bool p) {
            return pbx.Tone(call, device, media, value, second, p);
        });
    }
    if (command == "HostRequestDevice")
        return accept([&pbx, device, request = line.Text("request")](bool p) {
            return pbx.HostRequestDevice(device, request, p);
        });
    if (command == "HostRequestCall")
        return accept([&pbx, call, device, request = line.Text("request"), value](bool p) {
            return pbx.HostRequestCall(call, device, request, value, p);
        });
    return false;
}

// Control commands for the same features as CallFeatureRequest, run at once with the flag true. A
// false result means the name is not a control command, and nothing has been answered.
bool TCtiSimLink::CallFeatureCommand(int connection, const std::string& seq, const std::string& command,
                                     const TCtiSimLine& line)
{
    const std::string device = line.Text("dev");
    const std::string to = line.Text("to");
    int32_t call = 0, other = 0, code = 0;
    auto reply = [&](int32_t rc) {
        Reply(connection, seq, rc);
        return true;
    };
    if (command == "setting") {
        std::string error;
        TCtiSimLineWriter fields;
        // Works directly on the live settings of the model. This is possible because ParseSettings
        // stores nothing when it fails.
        if (!ParseSettings(line, fPbx.Settings(), error)) fields.Field("error", error);
        Reply(connection, seq, error.empty() ? ACTE_SUCCESS : ACTE_INVALIDPARAM, &fields);
        return true;
    }
    static const std::set<std::string, std::less<>> commands = {
        "consult", "blind",  "conftransfer", "transfer", "conference", "alternate", "reconnect", "campon",
        "park",    "unpark", "pickup",       "dialcall", "fac",        "cmc",       "digits",    "hostcall",
    };
    // The name is checked before the numbers, since driver requests pass through here too;
    // otherwise one with a bad call number would be answered here, before its login was checked.
    if (!commands.count(command)) return false;
    if (!line.Int("call", call, -1) || !line.Int("other", other, -1) || !line.Int("code", code))
        return reply(ACTE_INVALIDPARAM);

    TCtiSimPbx& pbx = fPbx;
    if (command == "consult") {
        int32_t consultation = 0;
        const int32_t rc = pbx.Consult(call, device, to, true, &consultation);
        TCtiSimLineWriter fields;
        // Reports the number of the consultation call, which a following "transfer" or
        // "conference" needs next to the first call.
        if (rc == ACTE_SUCCESS) fields.Field("call", consultation);
        Reply(connection, seq, rc, &fields);
        return true;
    }
    if (command == "blind") return reply(pbx.BlindTransfer(call, device, to, true));
    if (command == "conftransfer") return reply(pbx.ConferenceTransfer(call, device, to, true));
    if (command == "transfer") return reply(pbx.DirectTransfer(call, other, device, true));
    if (command == "conference") return reply(pbx.Conference(call, other, device, true));
    if (command == "alternate") return reply(pbx.Alternate(call, other, device, true));
    if (command == "reconnect") return reply(pbx.Reconnect(call, other, device, true));
    if (command == "campon") return reply(pbx.CampOn(call, device, 0, true));
    if (command == "park") return reply(pbx.Park(call, device, to, true));
    if (command == "unpark") return reply(pbx.Unpark(call, device, true));
    if (command == "pickup") return reply(pbx.Pickup(call, device, true));
    if (command == "dialcall") return reply(pbx.DialCall(call, device, to, true));
    if (command == "fac") return reply(pbx.DialCode(call, device, line.Text("fac"), EC_FAC, true));
    if (command == "cmc") return reply(pbx.DialCode(call, device, line.Text("cmc"), EC_CMC, true));
    if (command == "digits") return reply(pbx.Digits(call, device, line.Text("digits"), true));
    // Just "hostcall" is left at this point. A name added to the set above needs its own branch,
    // or it would run as a host request.
    return reply(pbx.HostRequestCall(call, device, line.Text("request"), code, true));
}

// Arms one fault from the fields of a control line. The fault is stored after all its fields have
// been checked, so a refused line arms nothing; error then carries the reason for the answer.
int32_t TCtiSimLink::Fault(const TCtiSimLine& line, std::string& error)
{
    TFault fault;
    const std::string kind = line.Text("kind");
    if (!line.Int("conn", fault.Connection)) return error = "conn must be a number", ACTE_INVALIDPARAM;
    if (kind == "clear") {
        // Removes the faults of all connections; a "conn" given along with it does not narrow
        // this.
        fFaults.clear();
        fOutput.Log("faults cleared");
        return ACTE_SUCCESS;
    }
    if (kind == "fail") {
        fault.Kind = TFaultKind::Fail;
        // The code is sent as the answer to a request, where a number of 0 or more would read as
        // success or as an invoke identifier.
        if (!line.Int("code", fault.Code, ACTE_FAILURE) || fault.Code >= 0)
            return error = "code must be a negative number", ACTE_INVALIDPARAM;
    } else if (kind == "confirm") {
        fault.Kind = TFaultKind::Confirm;
        const std::string mode = line.Text("mode");
        if (mode == "fail") {
            fault.Mode = TConfirmMode::Fail;
            // Status 0 would read as a success, so it is refused for a failing confirmation.
            if (!line.Int("status", fault.Status, ACTE_CTFAILURE) || fault.Status == 0 ||
                !line.Int("error", fault.Error))
                return error = "status must be a non-zero number, error a number", ACTE_INVALIDPARAM;
        } else if (mode == "drop") {
            fault.Mode = TConfirmMode::Drop;
        } else if (mode == "delay") {
            fault.Mode = TConfirmMode::Delay;
            // The delay must be given. "ms=0" is allowed and still differs from no fault, since
            // the request then completes from RunTimers and not within Accept.
            if (!line.Find("ms") || !line.Int("ms", fault.DelayMs) || fault.DelayMs < 0)
                return error = "ms must be a number of milliseconds", ACTE_INVALIDPARAM;
        } else {
            return error = "mode must be fail, drop or delay", ACTE_INVALIDPARAM;
        }
    } else if (kind == "repeat") {
        fault.Kind = TFaultKind::Repeat;
    } else {
        return error = "kind must be fail, confirm, repeat or clear", ACTE_INVALIDPARAM;
    }
    // Added at the end, and TakeFault searches from the front, so faults of one kind strike in the
    // order they were armed.
    fFaults.push_back(fault);
    fOutput.Log("fault armed: kind=" + kind);
    return ACTE_SUCCESS;
}

void TCtiSimLink::SetLink(bool up)
{
    if (fLinkUp == up) return;
    fLinkUp = up;
    fOutput.Log(up ? "link up" : "link down");
    // Bringing the link up just lets logins through again; the drivers have to connect and log in
    // anew.
    if (up) return;
    // The link to every driver drops: their connections close.
    for (auto& [connection, session] : fSessions) {
        // Connections without a login stay open, so the tool that took the link down can bring it
        // up again.
        if (!session.LoggedIn) continue;
        // Emptied before the close, so events that arise before Closed is called no longer go to
        // this driver. Close must not call Closed directly, as that would erase the entry this
        // loop stands on.
        session = TSession{};
        fOutput.Close(connection);
    }
}

// Writes one line per object in the syntax of the protocol, so readers can pass each line to
// ParseLine. The first word gives the kind: link, user, settings, device, call, connection or
// fault.
std::string TCtiSimLink::StateText() const
{
    std::string text;
    auto add = [&text](const TCtiSimLineWriter& w) { text += w.Text(); };
    add(TCtiSimLineWriter().Word("link").Field("state", fLinkUp ? "up" : "down"));
    add(TCtiSimLineWriter().Word("user").Field("name", fConfig.User).Field("password", "****"));
    const TSimSettings& settings = fPbx.Settings();
    add(TCtiSimLineWriter()
            .Word("settings")
            .Field("ids", settings.RenewIds ? "renew" : "keep")
            .Field("order", settings.NewFirst ? "before" : "after")
            .Field("gap", settings.TransferGapMs)
            .Field("ringtime", settings.RingTimeMs));
    for (const auto& [number, d] : fPbx.Devices()) {
        TCtiSimLineWriter w;
        w.Word("device").Field("number", number).Field("kind", DeviceKindName(d.Spec.Kind)).Field("name", d.Spec.Name);
        w.Field("created", d.Created ? 1 : 0).Field("service", d.Spec.InService ? "in" : "out");
        w.Field("dnd", d.Spec.DoNotDisturb ? 1 : 0).Field("mwi", d.Spec.MessageWaiting ? 1 : 0);
        w.Field("forward_immediate", d.Spec.ForwardImmediate).Field("forward_busy", d.Spec.ForwardBusy);
        w.Field("forward_noanswer", d.Spec.ForwardNoAnswer);
        add(w);
    }
    for (const auto& [id, c] : fPbx.Calls()) {
        TCtiSimLineWriter w;
        w.Word("call").Field("id", id).Field("scid", c.Scid).Field("pcid", c.Pcid).Field("caller", c.Caller).Field("callerkind", c.CallerKind);
        w.Field("callee", c.Callee).Field("calleekind", c.CalleeKind).Field("cli", c.Cli).Field("ddi", c.Ddi);
        // The key repeats once per party, as in "party=2000:connected" followed by
        // "party=2001:onhold".
        for (const TSimParty& p : c.Parties) w.Field("party", p.Device + ":" + StateName(p.State));
        add(w);
    }
    for (const auto& [connection, s] : fSessions) {
        TCtiSimLineWriter w;
        w.Word("connection").Field("id", connection).Field("role", s.LoggedIn ? "driver" : "control");
        if (s.LoggedIn) {
            w.Field("user", s.User).Field("app", s.Application).Field("invoke", s.LastInvoke);
            for (const auto& [device, type] : s.Monitors) w.Field("monitor", device + ":" + std::to_string(type));
            WriteEnvironmentProperty(w, s.Property);
        }
        add(w);
    }
    for (const TFault& f : fFaults) {
        // Indexed by the value of TFaultKind, so the order must match the enumeration and a new
        // kind needs a name here.
        static const char* const kinds[] = {"fail", "confirm", "repeat"};
        TCtiSimLineWriter w;
        w.Word("fault").Field("kind", kinds[static_cast<int>(f.Kind)]).Field("conn", f.Connection);
        add(w);
    }
    return text;
}

}  // namespace ctisim
