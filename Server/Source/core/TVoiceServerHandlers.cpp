// Start, stop, the router's voice requests and the system device requests.
// The voice client's events: TVoiceServerHandlersEvents.cpp.
#include "Server/Source/core/TVoiceServerHandlers.h"

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/RunErrorLog.h"
#include "common/ExceptionText.h"

#include <algorithm>
#include <chrono>

namespace server {

using voicerouter::TVoiceEventItem;
using voicerouter::TVoiceRequestType;

namespace {

bool IsDottedAddress(const std::string& host)
{
    if (std::count(host.begin(), host.end(), '.') != 3) return false;
    return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Stops one of the handling's timers (on the loop of the calling thread,
// where the handling set it) and forgets it.
void KillTimer(common::TTimerId& timer)
{
    if (timer == 0) return;
    if (common::IMessageLoop* loop = common::IMessageLoop::Current()) loop->KillTimer(timer);
    // Zero is the mark for "not set" that ScheduleReconnect and StartAnswerWatch test before they
    // set a timer, so a stopped timer must be put back to it.
    timer = 0;
}

// Text of nothing but blanks comes back empty, which VoiceServerConnect and ScheduleReconnect both
// read as "no voice server named".
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The request type is used directly as the index, so the order of the names must follow the
// numbers. Outside 0 to 7 the result is nullptr, and the caller has to write a text of its own.
const char* RequestTypeName(int32_t type)
{
    static const char* const kNames[] = {"vrtNone",       "vrtGetPort",    "vrtPlayMsg",  "vrtStopMsg",
                                         "vrtPlayScript", "vrtStopScript", "vrtFreePort", "vrtPortAnswer"};
    return type >= 0 && type <= 7 ? kNames[type] : nullptr;
}

}  // namespace

TVoiceServerHandlers::TVoiceServerHandlers(TVoiceServerEnvironment environment, voicerouter::IVoiceRouter* router)
    : env_(std::move(environment)), router_(router), errorLog_([this](const std::string& line) {
          if (env_.Trace) env_.Trace(line);
      })
{
}

TVoiceServerHandlers::~TVoiceServerHandlers()
{
    *alive_ = false;
    CancelStopWait();
    CancelReconnect();
    StopAnswerWatch();
    // The handler captures this object, and the client is destroyed only after this body has run,
    // so it is detached first.
    if (client_) client_->OnVPSClientEvent = nullptr;
}

// Fields are escaped and quoted here, but the suffix is appended as it is. A caller that passes
// one must bring the leading comma, the quotes and the escaping itself, as VoiceRequestEvent does.
void TVoiceServerHandlers::Trace(std::initializer_list<std::string> fields, const std::string& suffix)
{
    if (!env_.Trace) return;
    std::string line;
    for (const std::string& f : fields) line += (line.empty() ? "\"" : ",\"") + EscapePeerText(f) + "\"";
    line += suffix;
    try {
        env_.Trace(line);
    } catch (...) {
        // A trace never changes what the handling does.
    }
}

void TVoiceServerHandlers::RunError(const std::string& code, const std::string& information)
{
    // Reads the exception being handled, so RunError belongs inside a catch block; it is read
    // before the inner try below can put another exception in its place.
    const std::string message = common::CurrentExceptionText();
    if (env_.RunError) {
        try {
            env_.RunError(code, message, information);
        } catch (...) {
        }
        // With a RunError callback set, the run error log is not written here, not even when the
        // callback throws.
        return;
    }
    WriteRunErrorLog(code, "0", message, information);
}

void TVoiceServerHandlers::WriteVoiceError(const std::string& code, const std::string& reference,
                                           const std::string& message, const std::string& port,
                                           const std::string& queue, const std::string& call)
{
    errorLog_.WriteVoiceError(code, reference, message, port, queue, call);
}

// Builds one notification and moves it to the router; without a router nothing happens. Which
// device slot is filled matters: a failed port request carries the port in Device, while a failed
// play or stop carries it in ValueDevice.
void TVoiceServerHandlers::Notify(TStatus status, TCall* call, TDevice* device, TDevice* valueDevice, int32_t value,
                                  std::unique_ptr<voicerouter::TVoiceEventOutcome> outcome)
{
    if (!router_) return;
    voicerouter::TVoiceNotification n;
    n.Status = status;
    n.Call = call;
    n.Device = device;
    n.ValueDevice = valueDevice;
    n.Value = value;
    n.Outcome = std::move(outcome);
    router_->ProcessVoiceServerResponse(std::move(n));
}

std::string TVoiceServerHandlers::DeviceNumber(TDevice* device)
{
    return device && router_ ? router_->DeviceNumber(device) : std::string();
}

std::string TVoiceServerHandlers::QueueDescription(voicerouter::TQueue* queue)
{
    return queue && router_ ? router_->QueueDescription(queue) : std::string();
}

// --- start ---------------------------------------------------------------

void TVoiceServerHandlers::VoiceServerStart()
{
    // A start by request forgets an earlier stop and the count of attempts. The state is left
    // alone: VoiceServerInitialize begins only from vcsNotStarted, so from vcsStopped it is
    // Reconnect or RestartVoiceServerClient that begins anew.
    stopAsked_ = false;
    reconnects_ = 0;
    CancelReconnect();
    VoiceServerInitialize();
}

void TVoiceServerHandlers::VoiceServerStop()
{
    // Must be set before the shutdown, which can reach vcsStopped within the same call and then
    // reads this flag to decide whether to schedule a reconnect.
    stopAsked_ = true;
    CancelReconnect();
    VoiceServerShutdown();
}

// Takes one step of the start per call: without a link it connects, with a link but no
// registration it registers, and with both it goes to vcsRunning. Connecting and registering are
// requests that complete later, so the method has to be called again to take the next step.
void TVoiceServerHandlers::VoiceServerInitialize()
{
    try {
        // The client object is created once and kept through stops and reconnects;
        // ReleaseVoiceServerClient is what frees it.
        if (!client_) {
            client_ = std::make_unique<TVPClient>();
            client_->OnVPSClientEvent = [this](int32_t event) { ClientEvent(event); };
            Trace({"VSR", "Initialize", "Success"});
        }
        StartAnswerWatch();
        uint8_t expected = vcsNotStarted;
        // Only vcsNotStarted is changed to vcsStarting, in one atomic step. A call made while
        // already starting fails the exchange but passes the next test and goes on; in the
        // running, stopping and stopped states the call ends there.
        if (env_.VoiceState->compare_exchange_strong(expected, vcsStarting)) CancelReconnect();
        if (VoiceState() != vcsStarting) return;
        if (!client_->Connected()) {
            // The settings are read anew for each connect, so a changed server name or port takes
            // effect with the next attempt.
            const TVoiceServerSettings s = env_.Settings ? env_.Settings() : TVoiceServerSettings{};
            VoiceServerConnect(s.VoiceServerName, s.VoiceServerPortNo);
        } else if (!client_->Registered()) {
            VoiceServerRegister(VoiceApplicationName);
        } else {
            // The state must be vcsRunning before VoiceServerConnectedProcessing, because
            // AssignOrUnassign ignores requests in any other state.
            SetState(vcsRunning);
            if (reconnects_ > 0)
                Trace({"VSR", "Reconnect", "Success", "Attempts:" + std::to_string(reconnects_)});
            reconnects_ = 0;
            VoiceServerConnectedProcessing();
            if (router_) router_->SetVoiceEnabled(true);
            if (env_.BroadcastServiceStatus) env_.BroadcastServiceStatus("VOICE", 1);
        }
    } catch (...) {
        Trace({"VoiceServerInitialize", "Exception", common::CurrentExceptionText()});
        RunError("5001");
    }
}

void TVoiceServerHandlers::VoiceServerConnect(const std::string& host, uint16_t port)
{
    if (VoiceState() != vcsStarting) return;
    try {
        const std::string name = Trimmed(host);
        // With no name the start is taken back: the shutdown finds no link, goes straight to
        // vcsStopped, and ScheduleReconnect then declines because the name is empty.
        if (name.empty()) return VoiceServerShutdown();
        std::string address = name;
        if (IsDottedAddress(name)) {
            Trace({"VSR", "VPSConnect(Request)",
                   "VPSConnect(IPCT_ADDRESS," + name + "," + std::to_string(port) + ")"});
        } else {
            // The connect call below is told to expect a dotted address, so a name has to be
            // turned into one first.
            address = MachineNameToIPAddress(name);
            Trace({"VSR", "VPSConnect(Request)", "MachineNameToIPAddress",
                   "VPSConnect(IPCT_ADDRESS," + name + "," + address + "," + std::to_string(port) + ")"});
        }
        // The result covers just the request itself. When it fails, the shutdown moves from
        // starting through stopping to stopped, if no link exists, and may schedule the next
        // attempt.
        if (client_->VPSConnect(common::TGenericIPClient::AddressTypeDotted, address, port) != VPSDone) {
            WriteVoiceError("V1001", "", "", "", "", "");
            VoiceServerShutdown();
        }
    } catch (...) {
        Trace({"VoiceServerConnect", "Exception", common::CurrentExceptionText()});
        RunError("5014");
    }
}

void TVoiceServerHandlers::VoiceServerRegister(const std::string& name)
{
    if (VoiceState() != vcsStarting) return;
    try {
        Trace({"VSR", "VPSRegister(Request)", "VPSRegister(" + name + ")"});
        auto item = std::make_unique<TVoiceEventItem>();
        item->Kind = voicerouter::vetRegister;
        int32_t invoke = 0;
        // Only a sent request waits for its answer.
        const int32_t r = pending_.SendAndAdd([&](int32_t& id) { return client_->VPSRegister(name, id); },
                                              std::move(item), &invoke);
        Trace({"VSR", "VPSRegister(Response)", "VPSRegister(" + name + ")", "Invoke:" + std::to_string(invoke)});
        // A request that was not sent gets no answer to carry the start further, so the start is
        // undone here. The link is up but not registered, which makes the shutdown go on with the
        // disconnect.
        if (r != VPSDone) {
            WriteVoiceError("V2001", "", "", "", "", "");
            VoiceServerShutdown();
        }
    } catch (...) {
        Trace({"VoiceServerRegister", "Exception", common::CurrentExceptionText()});
        RunError("5012");
    }
}

void TVoiceServerHandlers::VoiceServerConnectedProcessing()
{
    try {
        Trace({"VSR", "ConnectedProcessing"});
        const bool gateway = env_.Settings && env_.Settings().GatewayVoiceEnable;
        // The ports are assigned for the gateway alone; with the gateway setting off, or without a
        // router, being connected needs no further work.
        if (!gateway || !router_) return;
        Trace({"VSR", "ConnectedProcessing", "GatewayVoiceEnable",
               "Ports:" + std::to_string(router_->GatewayDeviceCount())});
        router_->ForEachGatewayDevice([this](TDevice* device) { VoiceServerAssignPort(device); });
    } catch (...) {
        Trace({"VoiceServerConnectedProcessing", "Exception", common::CurrentExceptionText()});
        RunError("5032");
    }
}

// --- stop ----------------------------------------------------------------

void TVoiceServerHandlers::VoiceServerShutdown()
{
    // Without a client there is no link and no request of this client to end, and the state stays
    // as it is.
    if (!client_) return;
    try {
        const uint8_t state = VoiceState();
        // Runs on the first call of a stop; later calls find vcsStopping and go on with the next
        // step. The router is told that voice is off before the unregister or disconnect goes out.
        if (state == vcsStarting || state == vcsRunning) {
            SetState(vcsStopping);
            // The counters bound a recursion: VoiceServerUnregister and VoiceServerDisconnect call
            // this method again when their send fails. Calls one and two send, the third raises
            // the counter to 3 and drops the link.
            unregisterTries_ = disconnectTries_ = 0;
            if (router_) router_->SetVoiceEnabled(false);
            if (env_.BroadcastServiceStatus) env_.BroadcastServiceStatus("VOICE", 0);
        }
        if (VoiceState() != vcsStopping) return;
        if (client_->Connected() && client_->Registered()) {
            // A failed or unanswered unregister is tried once more; then the
            // link is dropped.
            if (++unregisterTries_ > 2) return DropLink();
            VoiceServerUnregister();
        } else if (client_->Connected()) {
            if (++disconnectTries_ > 2) return DropLink();
            VoiceServerDisconnect();
        } else {
            CancelStopWait();
            // The waiting requests are failed while the state is still vcsStopping. The change to
            // vcsStopped comes after, since that is the state from which Reconnect and
            // RestartVoiceServerClient may begin anew.
            VoiceServerDisconnectRecovery();
            SetState(vcsStopped);
            Trace({"VSR", "Uninitialize", "Success"});
            // Stopped on its own (not by the server): it comes back by itself.
            if (!stopAsked_ && !(env_.ServerStopping && env_.ServerStopping())) ScheduleReconnect();
        }
    } catch (...) {
        Trace({"VoiceServerShutdown", "Exception", common::CurrentExceptionText()});
        RunError("5002");
    }
}

void TVoiceServerHandlers::VoiceServerUnregister()
{
    if (VoiceState() != vcsStopping) return;
    try {
        Trace({"VSR", "VPSUnregister(Request)", "VPSUnRegister()"});
        auto item = std::make_unique<TVoiceEventItem>();
        item->Kind = voicerouter::vetUnregister;
        int32_t invoke = 0;
        const int32_t r =
            pending_.SendAndAdd([&](int32_t& id) { return client_->VPSUnregister(id); }, std::move(item), &invoke);
        if (r != VPSDone) {
            WriteVoiceError("V2003", "", "", "", "", "");
            // Goes back to VoiceServerShutdown for the next try. No wait is armed on this path,
            // since an unsent request gets no answer.
            VoiceServerShutdown();
            return;
        }
        Trace({"VSR", "VPSRegister(Response)", "VPSUnregister()", "Invoke:" + std::to_string(invoke)});
        // The request is out and the stop now depends on its answer; the timer keeps a silent
        // voice server from holding the stop open.
        ArmStopWait();
    } catch (...) {
        Trace({"VoiceServerUnregister", "Exception", common::CurrentExceptionText()});
        RunError("5013");
    }
}

void TVoiceServerHandlers::VoiceServerDisconnect()
{
    if (VoiceState() != vcsStopping) return;
    try {
        Trace({"VSR", "VPSDisconnect(Request)", "VPSDisconnect()"});
        if (client_->VPSDisconnect() != VPSDone) {
            WriteVoiceError("V1002", "", "", "", "", "");
            // Counts as one more disconnect try in VoiceServerShutdown, which drops the link after
            // the second failure.
            VoiceServerShutdown();
        }
    } catch (...) {
        Trace({"VoiceServerDisconnect", "Exception", common::CurrentExceptionText()});
        RunError("5015");
    }
}

void TVoiceServerHandlers::DropLink()
{
    Trace({"VSR", "Uninitialize", "DropLink"});
    // The wait has served its purpose once the link is dropped; left running, it could fire later
    // during the same stop and drop again.
    CancelStopWait();
    // The connection event that follows continues the stop (recovery, state 4).
    client_->DropLink();
}

void TVoiceServerHandlers::ArmStopWait()
{
    common::IMessageLoop* loop = common::IMessageLoop::Current();
    if (!loop) return;
    // A second unregister gets a full wait of its own in place of what was left of the first.
    CancelStopWait();
    // The timer's function may still run after this object is gone. The weak pointer expires with
    // the object's alive_, so a failed lock means that no member may be touched.
    std::weak_ptr<bool> alive = alive_;
    stopWait_ = loop->SetTimer(env_.StopWaitMs, false, [this, alive] {
        if (!alive.lock()) return;
        // The timer fires once, so its identifier is dropped before anything can try to kill it.
        stopWait_ = 0;
        // The stop may have finished or the link may have gone since the timer was set, so both
        // are tested again.
        if (VoiceState() == vcsStopping && client_ && client_->Connected()) DropLink();
    });
}

void TVoiceServerHandlers::CancelStopWait() { KillTimer(stopWait_); }

void TVoiceServerHandlers::ScheduleReconnect()
{
    common::IMessageLoop* loop = common::IMessageLoop::Current();
    // One reconnect waits at a time; a further call while one is set keeps the first and its
    // remaining delay.
    if (!loop || reconnect_ != 0) return;
    // Without a voice server named there is nothing to connect to; a name
    // given later restarts the client (RestartVoiceServerClient).
    const TVoiceServerSettings s = env_.Settings ? env_.Settings() : TVoiceServerSettings{};
    if (Trimmed(s.VoiceServerName).empty()) return;
    Trace({"VSR", "Reconnect", "Scheduled", "ET:" + std::to_string(env_.ReconnectDelayMs)});
    std::weak_ptr<bool> alive = alive_;
    reconnect_ = loop->SetTimer(env_.ReconnectDelayMs, false, [this, alive] {
        if (!alive.lock()) return;
        // Cleared before the attempt, because a connect that fails at once reaches
        // ScheduleReconnect inside this very call, and that would decline while the old identifier
        // is still set.
        reconnect_ = 0;
        Reconnect();
    });
}

void TVoiceServerHandlers::CancelReconnect() { KillTimer(reconnect_); }

void TVoiceServerHandlers::Reconnect()
{
    try {
        // Tested again when the delay is over: a stop, the end of the server or a restart may have
        // come in between.
        if (stopAsked_ || (env_.ServerStopping && env_.ServerStopping()) || VoiceState() != vcsStopped) return;
        // Counts on through failed attempts; VoiceServerInitialize traces the number and sets it
        // back to 0 once the client is running.
        ++reconnects_;
        Trace({"VSR", "Reconnect", "Attempt:" + std::to_string(reconnects_)});
        // VoiceServerInitialize starts from vcsNotStarted alone; left at vcsStopped, the attempt
        // would end without connecting.
        SetState(vcsNotStarted);
        VoiceServerInitialize();
    } catch (...) {
        Trace({"VoiceServerReconnect", "Exception", common::CurrentExceptionText()});
        RunError("5001");
    }
}

void TVoiceServerHandlers::StartAnswerWatch()
{
    common::IMessageLoop* loop = common::IMessageLoop::Current();
    // VoiceServerInitialize comes here with each step of the start, so a watch already set is
    // kept.
    if (!loop || answerWatch_ != 0) return;
    std::weak_ptr<bool> alive = alive_;
    // Checks once a second and repeats through stops and reconnects, until the client is released
    // or this object is destroyed; CheckAnswers ignores the states in which it has nothing to
    // watch.
    answerWatch_ = loop->SetTimer(1000, true, [this, alive] {
        if (alive.lock()) CheckAnswers();
    });
}

void TVoiceServerHandlers::StopAnswerWatch() { KillTimer(answerWatch_); }

void TVoiceServerHandlers::CheckAnswers()
{
    try {
        const uint8_t state = VoiceState();
        // During a stop the silence is handled by the timer of ArmStopWait, so this watch covers
        // starting and running alone.
        if (!client_ || !client_->Connected() || (state != vcsStarting && state != vcsRunning)) return;
        // Silent: a request waits, and nothing at all has come from the
        // voice server since it was sent (a busy one still answers others).
        const auto oldest = pending_.OldestSent();
        if (!oldest) return;
        // The wait counts from the later of the two times. With StopWaitMs at 5000, a request sent
        // at second 10 and something heard at second 12, second 16 is still within the wait, and
        // from second 17 the link counts as lost.
        const auto since = std::max(*oldest, lastHeard_);
        if (std::chrono::steady_clock::now() - since < std::chrono::milliseconds(env_.StopWaitMs)) return;
        // A voice server that keeps its link up and answers nothing is as
        // good as lost: the link goes, the waiting requests fail back to the
        // router, and the client connects again.
        Trace({"VSR", "Connection Event", "VP_EVENT_CONNECTION", "VPCS_CONNECTIONLOST",
               "Unanswered:" + std::to_string(env_.StopWaitMs)});
        WriteVoiceError("V1003", "", "", "", "", "");
        DropLink();
    } catch (...) {
        Trace({"VoiceServerCheckAnswers", "Exception", common::CurrentExceptionText()});
        RunError("5023");
    }
}

// Settles what the lost or ended link leaves open: ports are cleared at the router, then each
// waiting request is answered in place of the voice server, then the loss itself is reported.
// Without the answers the router would go on waiting for requests that can no longer complete.
void TVoiceServerHandlers::VoiceServerDisconnectRecovery()
{
    try {
        Trace({"VSR", "CDR", "DisconnectRecovery"});
        if (!router_) {
            // With no router there is nobody to answer, so the waiting items are simply freed.
            pending_.Clear();
            return;
        }
        router_->ClearVoicePorts([this](TDevice* port) {
            Trace({"VSR", "CDR", "VE", router_->DeviceNumber(port)});
            router_->SetVoicePort(port, false);
        });
        // Taken out under the list's lock, failed toward the router without it.
        for (const auto& item : pending_.TakeAll()) {
            const std::string kind = std::to_string(item->Kind);
            const std::string invoke = "Invoke:" + std::to_string(item->InvokeIdentifier);
            if (item->Device)
                Trace({"VSR", "CDR", "FE", DeviceNumber(item->Device), "Event:" + kind, invoke});
            else
                Trace({"VSR", "CDR", "FE", "Event:" + kind, invoke});
            // The notifications match those VoiceRequestEvent gives when a send fails, so the
            // router sees one form of failure for a request, whether it was never sent or never
            // answered. Keep the two places in step.
            switch (item->Kind) {
            case voicerouter::vetGetPort:
                Notify(TStatus::vstFailure, item->Call, item->Device);
                break;
            case voicerouter::vetPlayMsg:
            case voicerouter::vetStopMsg:
            case voicerouter::vetPlayScript:
            case voicerouter::vetStopScript:
                Notify(TStatus::vstFailure, item->Call, nullptr, item->Device);
                break;
            case voicerouter::vetFreePort:
                // Reported as a freed port and not as a failure: with the link gone there is
                // nothing left to free.
                Notify(TStatus::vstFreePort, nullptr, item->Device);
                break;
            case voicerouter::vetPortAnswer:
                Notify(TStatus::vstPortAnswer, item->Call, item->Device, nullptr, 9);
                break;
            // Register, unregister, assign and unassign requests concern no call of the router, so
            // they end here with the trace line alone.
            default:
                break;
            }
        }
        // Comes last, after the single requests are settled, and is left out when the whole server
        // is stopping.
        if (!(env_.ServerStopping && env_.ServerStopping())) Notify(TStatus::vstVoiceLost);
    } catch (...) {
        Trace({"VoiceServerDisconnectRecovery", "Exception", common::CurrentExceptionText()});
        RunError("5022");
    }
}

void TVoiceServerHandlers::ReleaseVoiceServerClient()
{
    // Set first, since the shutdown below would otherwise schedule a reconnect for a client that
    // is about to be freed.
    stopAsked_ = true;
    CancelReconnect();
    StopAnswerWatch();
    if (!client_) return;
    const uint8_t state = VoiceState();
    if (state != vcsStopped && state != vcsNotStarted) {
        if (state != vcsStopping) VoiceServerShutdown();
        // The shutdown may just have sent an unregister or a disconnect. Its answer is not waited
        // for here: a link still up is dropped, because the client is freed at the end of this
        // call.
        if (client_->Connected()) DropLink();
        // When the connection event ran within the calls above, the stop is already complete and
        // must not be repeated; otherwise its last steps are done here.
        if (VoiceState() != vcsStopped) {
            // The link was gone already and no event will follow.
            CancelStopWait();
            VoiceServerDisconnectRecovery();
            SetState(vcsStopped);
            Trace({"VSR", "Uninitialize", "Success"});
        }
    }
    // Detached before the client is destroyed, so that closing down cannot raise an event into
    // this object.
    client_->OnVPSClientEvent = nullptr;
    client_.reset();
}

// Brings a stopped client back, for instance when the server name was set after the reconnect had
// given up for want of one. A client that is starting, running or stopping is left as it is. The
// work is posted, so the call returns before anything has been started.
void TVoiceServerHandlers::RestartVoiceServerClient(bool notStartedToo)
{
    common::IMessageLoop* loop = env_.ApplicationLoop ? env_.ApplicationLoop : common::IMessageLoop::Current();
    if (!loop) return;
    std::weak_ptr<bool> alive = alive_;
    // The voice client's socket lives on the application thread.
    loop->Post([this, alive, notStartedToo] {
        if (!alive.lock()) return;
        uint8_t expected = vcsStopped;
        // When the exchange fails it writes the actual state into expected, and the second test
        // reads that value. A state of vcsNotStarted thus passes only if the caller asked for it
        // with notStartedToo.
        if (!env_.VoiceState->compare_exchange_strong(expected, vcsNotStarted) &&
            !(notStartedToo && expected == vcsNotStarted))
            return;
        stopAsked_ = false;
        reconnects_ = 0;
        VoiceServerInitialize();
    });
}

// --- the router's voice requests -------------------------------------------

void TVoiceServerHandlers::VoiceRequestEvent(TCall* call, TDevice* device, uint32_t value, int32_t type)
{
    // Turns one router request into one voice server request. A request that goes out leaves an
    // item in pending_ under its invoke identifier; one that cannot go out is answered to the
    // router before this call ends. In the failure branches of the switch a voice error is written
    // as well.
    try {
        const voicerouter::TCallDetails details = call && router_ ? router_->CallDetails(call) : voicerouter::TCallDetails{};
        const std::string deviceNumber = DeviceNumber(device);
        const char* typeName = RequestTypeName(type);
        std::string callText;
        if (call)
            callText = ",\"C:" + std::to_string(details.CallIdentifier) + "\",\"CI:" +
                       std::to_string(details.CallIndex) + "\"";
        // The call and device parts go in as the suffix, which Trace does not escape, so the
        // device number is escaped here. Missing objects show as C:? and D:?.
        Trace({"VSR", "RE", "voiceRequest",
               typeName ? std::string(typeName) : "vrt??" "??[" + std::to_string(type) + "]"},
              (call ? callText : ",\"C:?\"") + ",\"" + (device ? "D:" + EscapePeerText(deviceNumber) : "D:?") +
                  "\",\"Data:" + std::to_string(value) + "\"");
        if (VoiceState() != vcsRunning) {
            // Without a voice server nothing plays on: a stop is answered as
            // done, so that the router takes its call back from the port
            // (answered with a port release, the call would stay at a port
            // whose message never ends).
            if (type == static_cast<int32_t>(TVoiceRequestType::vrtStopMsg))
                return Notify(TStatus::vstStopMsg, nullptr, device);
            if (type == static_cast<int32_t>(TVoiceRequestType::vrtStopScript))
                return Notify(TStatus::vstStopScript, nullptr, device);
            // Other requests, plays and port answers among them, are answered with a release of
            // the port and name no call.
            return Notify(TStatus::vstFreePort, nullptr, device);
        }

        const std::string queueText = QueueDescription(details.Queue);
        // Copies what the answer will need, because it arrives later and on its own: the call,
        // device and queue as plain pointers, the texts as copies. The item owns none of the three
        // objects.
        auto item = std::make_unique<TVoiceEventItem>();
        item->HistoryCallIdentifier = details.HistoryCallIdentifier.substr(0, 16);
        item->Call = call;
        item->Device = device;
        item->Queue = details.Queue;
        item->CallText = callText;
        item->VoiceMessageData = details.VoiceMessageData;
        item->VoiceMessageType = details.VoiceMessageType;
        int32_t invoke = 0;
        // Takes invoke by reference, so it must be called after SendAndAdd has filled in the
        // identifier.
        const auto sent = [&](const std::string& what) {
            Trace({"VSR", "RE", "voiceResponse", what, "Invoke:" + std::to_string(invoke)});
        };
        const std::string port = deviceNumber;
        switch (static_cast<TVoiceRequestType>(type)) {
        case TVoiceRequestType::vrtGetPort: {
            Trace({"VSR", "RE", "voiceRequest", "VPSPortAllocation()"});
            item->Kind = voicerouter::vetGetPort;
            if (pending_.SendAndAdd([&](int32_t& id) { return client_->VPSPortAllocation(id); }, std::move(item),
                                    &invoke) != VPSDone) {
                // The failed allocation is counted for the call's queue before the router hears of
                // the failure; a call without a queue is not counted.
                if (router_ && details.Queue) router_->CountVoiceAllocation(details.Queue, true);
                Notify(TStatus::vstFailure, call, device);
                WriteVoiceError("V3001", "", details.VoiceMessageData, "", queueText, details.HistoryCallIdentifier);
                return;
            }
            return sent("VPSPortAllocation()");
        }
        case TVoiceRequestType::vrtPlayMsg: {
            const TVoiceServerSettings s = env_.Settings ? env_.Settings() : TVoiceServerSettings{};
            // Widened to 64 bits so that the comparison with the thresholds is signed and loses
            // nothing: a value of 3000000000 stays positive instead of wrapping.
            const auto v = static_cast<int64_t>(value);
            std::string message = details.VoiceMessageData;
            // Type 1 has an upper limit alone. With a threshold of 10, a value of 10 keeps the
            // call's own message and 11 takes the threshold message.
            if (details.VoiceMessageType == 1) {
                if (v > s.IQP_Threshold) message = s.IQP_Threshold_Message_ID;
            } else if (details.VoiceMessageType == 2) {
                // Type 2 has a limit on both sides, and the limits themselves still count as
                // inside. With 30 and 600, a value of 29 takes the minimum message, 30 to 600 keep
                // the call's own, and 601 takes the maximum message. Types other than 1 and 2 are
                // never replaced.
                if (v < s.EAT_Min_Threshold)
                    message = s.EAT_Min_Threshold_Message_ID;
                else if (v > s.EAT_Max_Threshold)
                    message = s.EAT_Max_Threshold_Message_ID;
            }
            Trace({"VSR", "RE", "voiceRequest", "VPSPlayMessage(", port, message, std::to_string(value)});
            item->Kind = voicerouter::vetPlayMsg;
            if (pending_.SendAndAdd(
                    [&](int32_t& id) { return client_->VPSPlayMessage(port, static_cast<int32_t>(value), message, id); },
                    std::move(item), &invoke) != VPSDone) {
                Trace({"VSR", "RE", "voiceResponse", "VPSPlayMessage(" + port + ")", "Request Send Failure"});
                // The port travels as the value device, as it does for the stop and script
                // requests below.
                Notify(TStatus::vstFailure, call, nullptr, device);
                WriteVoiceError("V3004", "", details.VoiceMessageData, port, queueText, details.HistoryCallIdentifier);
                return;
            }
            return sent("VPSPlayMessage(" + port + ")");
        }
        case TVoiceRequestType::vrtStopMsg:
        case TVoiceRequestType::vrtPlayScript:
        case TVoiceRequestType::vrtStopScript: {
            // These three differ in name, error code, item kind and client call, while sending and
            // failure handling are shared. A further type added to these case labels would fall
            // into the last choice of each selection and be sent as a script stop.
            const auto t = static_cast<TVoiceRequestType>(type);
            const std::string name = t == TVoiceRequestType::vrtStopMsg      ? "VPSStopMessage("
                                     : t == TVoiceRequestType::vrtPlayScript ? "VPSPlayScript("
                                                                             : "VPSStopScript(";
            const char* code = t == TVoiceRequestType::vrtStopMsg ? "V3005"
                               : t == TVoiceRequestType::vrtPlayScript ? "V3006"
                                                                       : "V3007";
            item->Kind = t == TVoiceRequestType::vrtStopMsg      ? voicerouter::vetStopMsg
                         : t == TVoiceRequestType::vrtPlayScript ? voicerouter::vetPlayScript
                                                                 : voicerouter::vetStopScript;
            Trace({"VSR", "RE", "voiceRequest", name, port, details.VoiceMessageData});
            const std::string script = details.VoiceMessageData;
            // Runs inside SendAndAdd, under the list's lock, and is finished when that returns, so
            // capturing the locals by reference holds.
            const auto send = [&](int32_t& id) {
                if (t == TVoiceRequestType::vrtStopMsg) return client_->VPSStopMessage(port, id);
                if (t == TVoiceRequestType::vrtPlayScript) return client_->VPSPlayScript(port, script, id);
                return client_->VPSStopScript(port, id);
            };
            if (pending_.SendAndAdd(send, std::move(item), &invoke) != VPSDone) {
                if (t == TVoiceRequestType::vrtPlayScript)
                    Trace({"VSR", "RE", "voiceResponse", name + port + ")", "Request Send Failure"});
                Notify(TStatus::vstFailure, call, nullptr, device);
                WriteVoiceError(code, "", details.VoiceMessageData, port, queueText, details.HistoryCallIdentifier);
                return;
            }
            return sent(name + port + ")");
        }
        case TVoiceRequestType::vrtFreePort: {
            Trace({"VSR", "RE", "voiceRequest", "VPSPortFree(" + port + ")"});
            item->Kind = voicerouter::vetFreePort;
            if (pending_.SendAndAdd([&](int32_t& id) { return client_->VPSPortFree(port, id); }, std::move(item),
                                    &invoke) != VPSDone) {
                // A free that could not be sent is still reported as a freed port, so the router
                // does not keep waiting for it.
                Notify(TStatus::vstFreePort, nullptr, device);
                WriteVoiceError("V3003", "", "", port, "", "");
                return;
            }
            return sent("VPSPortFree(" + port + ")");
        }
        case TVoiceRequestType::vrtPortAnswer: {
            Trace({"VSR", "RE", "voiceRequest", "VPSPortAnswer(" + port + ")"});
            item->Kind = voicerouter::vetPortAnswer;
            if (pending_.SendAndAdd([&](int32_t& id) { return client_->VPSPortAnswer(port, id); }, std::move(item),
                                    &invoke) != VPSDone) {
                // Passes the same value, 9, as VoiceServerDisconnectRecovery does for an answer
                // request that was never completed; the two must agree.
                Notify(TStatus::vstPortAnswer, call, device, nullptr, 9);
                WriteVoiceError("V3010", "", "", port, "", details.HistoryCallIdentifier);
                return;
            }
            return sent("VPSPortAnswer(" + port + ")");
        }
        // An unknown type is traced above but sends nothing and tells the router nothing; the
        // prepared item is freed.
        default:
            return;
        }
    } catch (...) {
        Trace({"VSR", "RE", "Exception", common::CurrentExceptionText(), std::to_string(type)});
        RunError("5003", std::to_string(type));
    }
}

// --- system devices ----------------------------------------------------------

void TVoiceServerHandlers::VoiceServerAssignPort(TDevice* device) { AssignOrUnassign(device, true); }

void TVoiceServerHandlers::VoiceServerUnassignPort(TDevice* device) { AssignOrUnassign(device, false); }

// Shared by both port operations, which differ in the client call, the item kind and the codes.
// Unlike the requests of VoiceRequestEvent, a failure is traced and logged but not reported to the
// router.
void TVoiceServerHandlers::AssignOrUnassign(TDevice* device, bool assign)
{
    const std::string op = assign ? "VPSAssignPort" : "VPSUnassignPort";
    // Fetched outside the try block because the exception handler below names the device too.
    const std::string number = DeviceNumber(device);
    try {
        // Outside vcsRunning the request is dropped without a trace;
        // VoiceServerConnectedProcessing assigns the gateway ports again after the next start, if
        // the gateway setting is on.
        if (VoiceState() != vcsRunning || !client_) return;
        Trace({"VSR", op + "(Request)", op + "(" + number + ")"});
        auto item = std::make_unique<TVoiceEventItem>();
        item->Kind = assign ? voicerouter::vetAssignPort : voicerouter::vetUnassignPort;
        // Kept so that the answer, which is matched by its invoke identifier, can be traced back
        // to the port it concerns.
        item->Device = device;
        int32_t invoke = 0;
        const int32_t r = pending_.SendAndAdd(
            [&](int32_t& id) { return assign ? client_->VPSAssignPort(number, id) : client_->VPSUnassignPort(number, id); },
            std::move(item), &invoke);
        if (r != VPSDone) {
            Trace({"VSR", op + "(Response)", op + "(" + number + ")", "Failed:" + std::to_string(r)});
            WriteVoiceError(assign ? "V3011" : "V3012", "", "", number, "", "");
            return;
        }
        Trace({"VSR", op + "(Response)", op + "(" + number + ")", "Invoke:" + std::to_string(invoke)});
    } catch (...) {
        const std::string tag = assign ? "VoiceServerAssignPort" : "VoiceServerUnassignPort";
        Trace({tag, number, "Exception", common::CurrentExceptionText()});
        RunError(assign ? "5033" : "5034", "Device=" + number);
    }
}

}  // namespace server
