/*
 * Keeps a connection to a calendar server and mirrors its profiles, meetings and the links between
 * them in memory, passing news to the owner through events. StartVexaClient builds the engine
 * client and the events thread and connects; from then on NotifyEvent receives what the engine
 * reports, moves the state on and updates the records. After the connection comes registration,
 * then the download of profiles, meetings and links in that order, then VexaRunning. Delayed work
 * waits as triggers for ExecuteTrigger, and news for the owner waits as offline events for
 * DeliverOfflineEvent. engineLock_ covers the connection steps, dataLock_ the record maps and
 * threadLock_ the thread pointer.
 */
#include "Server/Source/calendar/TVexaClientEX.h"

#include "Server/Source/model/RunErrorLog.h"
#include "common/ExceptionText.h"
#include "common/model/FormatHelpers.h"
#include "common/platform/FireEvent.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

namespace server::calendar {

namespace {

std::string Q(const std::string& text) { return "\"" + text + "\""; }
std::string Fields(std::initializer_list<std::string> parts)
{
    std::string out;
    // The comma depends on out being empty, which works even when the first part is an empty text:
    // its two quotes already make out non-empty. Two parts, an empty one and a, give "","a".
    for (const std::string& p : parts) out += (out.empty() ? "" : ",") + Q(p);
    return out;
}
std::string Stamp(common::TDateTime dt) { return VexaTraceTime(dt); }
// A head and the fields of a record, as one trace line.
std::string Fields(std::initializer_list<std::string> head, const std::vector<std::string>& fields)
{
    // The head must have at least one part, since each record field is added with a comma in front
    // of it.
    std::string out = Fields(head);
    for (const std::string& f : fields) out += "," + Q(f);
    return out;
}
std::vector<std::string> RecordFields(const TVexaProfileInfo& p)
{
    return {"ProfileRef: " + p.ProfileRef, "ProfileName: " + p.ProfileName, "EmailAddress: " + p.EmailAddress,
            "ProfileDomain: " + p.ProfileDomain, "DomainID: " + p.DomainID, "AliasName: " + p.AliasName,
            std::string("BusyStatus: ") + (p.BusyStatus ? "Y" : "N")};
}
std::vector<std::string> RecordFields(const TVexaMeetingInfo& m)
{
    return {"MeetingRef: " + m.MeetingRef,
            "Location: " + m.Location,
            "Subject: " + m.Subject,
            "BusyType: " + std::to_string(m.BusyType),
            "StartTime: " + Stamp(common::TDateTime(m.StartTime)),
            "EndTime: " + Stamp(common::TDateTime(m.EndTime)),
            "AllDayEvent: " + std::to_string(m.AllDayEvent),
            "IsRecurring: " + std::to_string(m.IsRecurring),
            "RecurrencePattern: " + m.RecurrencePattern};
}
std::vector<std::string> RecordFields(const TVexaProfileMeeting& l)
{
    // RequiredInd is a single character, and zero means not set. It is then traced as empty text,
    // so that no NUL byte gets into the trace line.
    return {"MeetingRef: " + l.MeetingRef, "ProfileRef: " + l.ProfileRef,
            "RequiredInd: " + (l.RequiredInd ? std::string(1, l.RequiredInd) : std::string()),
            "ForwardType: " + std::to_string(l.ForwardType), "ForwardInfo: " + l.ForwardInfo,
            "ExtraFlag: " + std::to_string(l.ExtraFlag)};
}
std::string Trimmed(const std::string& s)
{
    // For two blanks, ab and one blank, a is 2 and the last kept position is 3, so 3 - 2 + 1 = 2
    // characters are copied. Text made only of blanks gives an empty result, which the callers
    // take to mean that no server is configured.
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}
bool IsDotted(const std::string& s)
{
    return !s.empty() && std::count(s.begin(), s.end(), '.') == 3 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace

const char* ServiceStatusName(TVexaServiceStatus status)
{
    // The enum value is the index, so the names must stay in the order of the enum. A new last
    // status needs both a name here and a new upper bound in the test below.
    static const char* const names[] = {"VexaUnknown", "VexaInitializing", "VexaInitializeInProgress",
                                        "VexaInitialized", "VexaRegistering", "VexaRegistered", "VexaStarting",
                                        "VexaRunning", "VexaUnInitializing", "VexaUnInitialized", "VexaStopped",
                                        "VexaConnectionLost"};
    return status <= VexaConnectionLost ? names[status] : "Vexa?????";
}
const char* ConfigTypeName(TVexaConfigType type)
{
    // Indexed by the enum value, like the status names: the order and the bound in the test must
    // follow the enum.
    static const char* const names[] = {"cfgVexaProfile", "cfgVexaMeeting", "cfgVexaProfileMeeting"};
    return type <= cfgVexaProfileMeeting ? names[type] : "cfg???";
}
const char* ConfigSubTypeName(TVexaConfigSubType type)
{
    static const char* const names[] = {"cfgSubNew", "cfgSubUpdate", "cfgSubDelete", "cfgProfileUnavailable"};
    return type <= cfgProfileUnavailable ? names[type] : "cfg???";
}

// The function try block also covers the member initializers. The language rethrows at the end of
// such a handler, so the creator still gets the exception after it has been logged. No thread or
// client is made here; startThread_ is only kept for StartVexaClient.
TVexaClientEX::TVexaClientEX(common::IMessageLoop& appLoop, std::function<TVexaSettings()> settings, bool startThread)
try : appLoop_(appLoop), settings_(std::move(settings)), startThread_(startThread)
{
} catch (...) {
    // No owner can hear of it yet: the error file has it (the object is not made).
    WriteRunErrorLog("1577", "100", common::CurrentExceptionText(), "Constructor Exception");
}

TVexaClientEX::~TVexaClientEX()
{
    *alive_ = false;
    // With the flag above cleared, tasks still waiting in the application loop do nothing when
    // their turn comes. The handlers are emptied before the teardown, so that nothing raised by it
    // calls into an owner that is itself going away.
    OnVexaCalendarErrorEvent = nullptr;
    OnVexaCalendarDebugEvent = nullptr;
    OnCalendarStatusEvent = nullptr;
    OnCalendarChangeEvent = nullptr;
    OnCalendarConfigEvent = nullptr;
    try {
        // The thread is told to end before the client it works with is destroyed. The two locks
        // are then taken one after the other, not nested, so the thread object is released without
        // engineLock_ held, the lock that was handed to it.
        if (thread_) thread_->Terminate();
        {
            std::lock_guard engine(engineLock_);
            client_.reset();
        }
        {
            std::lock_guard guard(threadLock_);
            thread_.reset();
        }
        offline_.Clear();
        FreeAllData();
    } catch (...) {
        // The error event is gone with the owner: the error file has it.
        WriteRunErrorLog("1577", "200", common::CurrentExceptionText(), "Destrcutor Exception");
    }
}

void TVexaClientEX::Trace(const std::string& text) { common::FireEvent(OnVexaCalendarDebugEvent, text); }

void TVexaClientEX::Error(const std::string& code, const std::string& desc, const std::string& info)
{
    common::FireEvent(OnVexaCalendarErrorEvent, std::string("1577"), code, desc, info);
}

// The common ending of most handlers that catch an exception: one trace line with the handler's
// name, and one error event with the code and the description.
void TVexaClientEX::Failed(const std::string& code, const std::string& handler, const std::string& desc,
                           const std::string& what)
{
    Trace(Fields({"Exception", handler, "Error: " + what}));
    Error(code, desc, what);
}

// Unlike Error, this passes on the first value given by the caller in place of the fixed 1577.
void TVexaClientEX::EngineError(const std::string& p, const std::string& s, const std::string& d, const std::string& i)
{
    common::FireEvent(OnVexaCalendarErrorEvent, p, s, d, i);
}

void TVexaClientEX::Status(TVexaServiceStatus status) { common::FireEvent(OnCalendarStatusEvent, status); }

// One second is the floor: a setting of 0 or 250 gives 1000, and 30000 stays 30000. The settings
// are read at each call, so a changed interval counts from the next trigger that is queued.
int32_t TVexaClientEX::ConnectionIntervalMs() const { return std::max(1000, settings_().ConnectionInterval); }
int32_t TVexaClientEX::KeepAliveIntervalMs() const { return std::max(1000, settings_().KeepAliveInterval); }

void TVexaClientEX::AddRuntimeTimerEvent(TVexaTimerEventType type, TVexaTimerEventSubType sub,
                                         std::shared_ptr<void> data, common::TDateTime due)
{
    try {
        // Keep-alive and reconnect triggers are held to one each. The one already waiting wins
        // with its own due time and the new one is dropped, so several failure paths may ask for a
        // reconnect without multiplying the attempts. Other types may wait more than once.
        if ((type == rteVexaKeepAlive || type == rteVexaReConnect) && triggers_.Exists(type)) {
            Trace(Fields({"AddTrigger", TimerEventTypeName(type), "Exists Already"}));
            return;
        }
        triggers_.Add(std::make_unique<TVexaTimerEventItem>(type, sub, std::move(data), due));
        Trace(Fields({"AddTrigger", TimerEventTypeName(type), TimerEventSubTypeName(sub)}) + ",ExecuteTime: " +
              Stamp(due));
    } catch (const std::exception& e) {
        Failed("700", "AddRuntimeTimerEvent", "AddRuntime Timer Event", e.what());
    }
}

void TVexaClientEX::AddReconnectTrigger()
{
    // The delay runs from the moment of this call. A fresh delay is only had if an older reconnect
    // trigger has been cleared first, as ConnectionNotify does.
    AddRuntimeTimerEvent(rteVexaReConnect, rteVexaNone, nullptr,
                         common::IncMilliSeconds(common::Now(), ConnectionIntervalMs()));
}

void TVexaClientEX::AddOfflineEvent(TVexaTimerEventType type, TVexaTimerEventSubType sub, std::shared_ptr<void> data)
{
    try {
        // The event shares ownership of its data. A record that has left the maps in the meantime,
        // by a delete or a failover, therefore still exists when its event is delivered.
        offline_.Add(std::make_unique<TVexaTimerEventItem>(type, sub, std::move(data), common::Now()));
        Trace(Fields({"AddOfflineEvent", TimerEventTypeName(type), TimerEventSubTypeName(sub)}));
    } catch (const std::exception& e) {
        Failed("2000", "AddOfflineEvent", "AddOfflineEvent", e.what());
    }
}

void TVexaClientEX::AddVexaTransactionNode(int32_t invoke, const TVexaTimerEventItem& trigger)
{
    try {
        // Ties the invoke identifier of a request to the trigger that caused it.
        // ConfirmationNotify and KeepAliveReplyNotify look the node up by that identifier when the
        // answer comes, and ExecuteTimeout gets it when none does.
        transactions_.Add(std::make_unique<TVexaTransactionNode>(invoke, trigger));
    } catch (const std::exception& e) {
        Failed("1800", "AddVexaTransactionNode", "AddVexaTransactionNode", e.what());
    }
}

void TVexaClientEX::ClearTriggersAndTransactions()
{
    triggers_.Clear();
    transactions_.Clear();
}

void TVexaClientEX::RunOnAppThread(std::function<void()> task)
{
    // The task holds only a weak reference to the flag and runs only if the flag still exists and
    // is true. This is what lets the callers capture a plain this: once the destructor has begun
    // on the loop's thread, the tasks left over are skipped.
    std::weak_ptr<bool> alive = alive_;
    appLoop_.Post([alive, task = std::move(task)] {
        if (const auto a = alive.lock(); a && *a) task();
    });
}

void TVexaClientEX::PostCalendarMessage(uint32_t wParam)
{
    // 0 starts, 1 stops and any other value is ignored. The work is posted, so the caller must not
    // expect the client to be started or stopped when this returns.
    RunOnAppThread([this, wParam] {
        try {
            if (wParam == 0) StartVexaClient();
            else if (wParam == 1) StopVexaClient();
        } catch (...) {
            Failed("1900", "ReadDispatch", "ReadDispatch", common::CurrentExceptionText());
        }
    });
}

// ---------------------------------------------------------------- start, stop

void TVexaClientEX::StartVexaClient()
{
    try {
        // VexaClientConnect takes the same lock again further down on this thread, so engineLock_
        // has to be a mutex that its holder may lock repeatedly.
        std::lock_guard engine(engineLock_);
        // Must be cleared before connecting, because ConnectionNotify reads it to choose between
        // going on with the session and ending in VexaStopped.
        stopping_ = false;
        // A client left from an earlier start is kept along with its handlers. The two text events
        // only feed the trace; OnVexaClientEvent is the one that drives the state.
        if (!client_) {
            client_ = std::make_unique<TVexaClient>();
            client_->OnVexaDebugEvent = [this](const std::string& text) { Trace(text); };
            client_->OnVexaErrorEvent = [this](const std::string& text) { Trace(text); };
            client_->OnVexaClientEvent = [this](int32_t code) { NotifyEvent(code); };
            // Tells whether client_ is set, so that AddSystemRuntimeEvent can ask without taking
            // engineLock_. It has to change together with client_.
            hasClient_ = true;
        }
        if (!thread_) {
            // threadLock_ is taken inside engineLock_ here. Code that needs both must keep this
            // order, or two threads could block each other.
            std::lock_guard guard(threadLock_);
            thread_ = std::make_unique<TVexaOfflineEventsThread>(*this, engineLock_, startThread_);
        }
        // Nothing queued for an earlier session may run in this one, and both retry counts begin
        // again at zero.
        triggers_.Clear();
        transactions_.Clear();
        offline_.Clear();
        keepAliveRetries_ = 0;
        connectionRetries_ = 0;
        // Only the unknown and the stopped state lead to a new connection. In VexaRunning, for
        // example, both tests fail and the existing connection is left alone.
        if (state_ == VexaUnknown || state_ == VexaStopped) SetState(VexaInitializing);
        if (state_ == VexaInitializing && !client_->Connected()) {
            const TVexaSettings s = settings_();
            VexaClientConnect(s.ServerName, s.ServerPort);
        }
    } catch (const std::exception& e) {
        Trace(Fields({"Exception", "StartVexaClient", std::string("Error: ") + e.what()}));
        Error("1300", "StartVexaClient", e.what());
    }
}

void TVexaClientEX::StopVexaClient()
{
    try {
        // Set before the disconnect, because the event raised by it is handled by
        // ConnectionNotify: with the flag set it ends in VexaStopped, without it a reconnect would
        // be queued.
        stopping_ = true;
        Trace(Fields({"StopVexaClient", std::string("Current Client State:") + ServiceStatusName(state_),
                      std::string("Last Client State:") + ServiceStatusName(lastState_)}));
        if (client_) {
            {
                std::lock_guard engine(engineLock_);
                // The range relies on the order of the enum, from VexaInitializing up to
                // VexaRunning. VexaStarting lies inside it; VexaUnInitialized and
                // VexaConnectionLost lie above it and need no disconnect. VexaClientDisconnect
                // refuses to act in any state but VexaUnInitializing, so the state must be set
                // first.
                if (state_ >= VexaInitializing && state_ <= VexaRunning) {
                    SetState(VexaUnInitializing);
                    Trace(Fields({"Client State: VexaUnInitializing"}));
                }
                // The disconnect event (raised inside) sets VexaStopped.
                if (state_ == VexaUnInitializing && client_->Connected()) VexaClientDisconnect();
            }
            // No loop is pumped here: the disconnect event has already run.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // Gives queued events up to five seconds to be delivered, and ends at once when the
            // state is already VexaStopped. engineLock_ is not held by this block while it waits,
            // so that work needing it can go on. After the limit the stop continues regardless.
            while (!offline_.Empty() && state_ != VexaStopped && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Trace(Fields({"Client State: VexaStopped"}));
            // The lock is taken afresh to destroy the client, so no step that holds engineLock_
            // can be using it at that moment.
            std::lock_guard engine(engineLock_);
            hasClient_ = false;
            client_.reset();
        }
        // Runs after the client is gone, so no further engine event can refill the queues and maps
        // being emptied. It also runs when there was no client at all, which makes a repeated stop
        // end in the same state.
        DisconnectRecovery();
        SetState(VexaStopped);
        lastState_ = VexaStopped;
        Trace(Fields({"StopVexaClient", "Success"}));
    } catch (const std::exception& e) {
        Trace(Fields({"Exception", "StopVexaClient", std::string("Error: ") + e.what()}));
        Error("1600", "StopVexaClient", e.what());
    }
}

std::pair<uint64_t, uint32_t> TVexaClientEX::EventsThreadIdentity() const
{
    // The lock keeps the thread object from being destroyed between the test and the two reads. A
    // pair of zeros means that there is no thread.
    std::lock_guard guard(threadLock_);
    if (!thread_) return {0, 0};
    return {thread_->NativeHandle(), thread_->KernelThreadId()};
}

void TVexaClientEX::DisconnectRecovery()
{
    try {
        Trace(Fields({"DisconnectRecovery: Started "}));
        // The end is requested first, and only then is the object released under threadLock_,
        // which EventsThreadIdentity also takes. The queues are cleared after that, when the
        // thread object no longer exists.
        if (thread_) thread_->Terminate();
        {
            std::lock_guard guard(threadLock_);
            thread_.reset();
        }
        ClearTriggersAndTransactions();
        // Events not delivered by now are dropped with their objects.
        offline_.Clear();
        FreeAllData();
        Trace(Fields({"DisconnectRecovery: End "}));
    } catch (const std::exception& e) {
        Failed("1500", "DisconnectRecovery", "VexaClientDisconnect Recovery", e.what());
    }
}

void TVexaClientEX::FreeAllData()
{
    TVexaProfiles profiles;
    TVexaMeetings meetings;
    {
        // The swap keeps the exclusive lock short: readers find empty maps straight away, while
        // the records are destroyed later without holding anyone up. Records that a queued event
        // or a caller still refers to live on until that reference goes.
        std::unique_lock data(dataLock_);
        profiles.swap(profiles_);
        meetings.swap(meetings_);
    }
    // Freed outside the lock; profiles first.
    profiles.clear();
    meetings.clear();
}

void TVexaClientEX::AddSystemRuntimeEvent()
{
    try {
        // Decides by two facts, whether a server name is set and whether a client exists. Name
        // gone and client present stops; name present and no client starts; both present queues
        // rteVexaSystem so that the new settings are taken up; neither does nothing. A name of
        // blanks counts as none.
        const std::string name = Trimmed(settings_().ServerName);
        Trace(Fields({"AddSystemRuntimeEvent", "ServerName:" + name, std::string("CCState:") + ServiceStatusName(state_),
                      std::string("LCState:") + ServiceStatusName(lastState_)}));
        if (name.empty() && hasClient_) {
            Trace(Fields({"PostMessage(WM_CALENDARMESSAGE): StopVexaClient"}));
            PostCalendarMessage(1);
        } else if (!name.empty() && !hasClient_) {
            Trace(Fields({"PostMessage(WM_CALENDARMESSAGE): StartVexaClient"}));
            PostCalendarMessage(0);
        } else if (!name.empty()) {
            Trace(Fields({"EventType: System"}));
            std::lock_guard engine(engineLock_);
            AddRuntimeTimerEvent(rteVexaSystem, rteVexaNone, nullptr, common::Now());
        }
    } catch (...) {
        // A setting change must not fail the registry commit.
    }
}

std::shared_ptr<TVexaProfileInfoEx> TVexaClientEX::FindProfileByMailbox(const std::string& address)
{
    try {
        // Both sides go through MailboxKey, so addresses are compared in the same form. The search
        // walks the whole map under a shared lock and returns the first match, or null if there is
        // none or an exception occurred. The returned pointer keeps the profile alive even if it
        // is removed later.
        const std::string key = MailboxKey(address);
        std::shared_lock data(dataLock_);
        for (const auto& [ref, p] : profiles_)
            if (MailboxKey(p->EmailAddress) == key) return p;
    } catch (const std::exception& e) {
        Failed("1700", "FindProfileByMailbox", "FindProfileByMailbox", e.what());
    }
    return nullptr;
}

// ------------------------------------------------------- connect, disconnect

void TVexaClientEX::VexaClientConnect(const std::string& name, uint16_t port)
{
    try {
        std::lock_guard engine(engineLock_);
        // Makes late or repeated calls harmless. After one successful request the state is
        // VexaInitializeInProgress, so a second connect task posted earlier finds the wrong state
        // and returns.
        if (!client_ || state_ != VexaInitializing || client_->Connected()) return;
        const std::string host = Trimmed(name);
        // No retry is queued without a name. When a name is set later, AddSystemRuntimeEvent finds
        // the client present and queues rteVexaSystem, which in turn queues the reconnect.
        if (host.empty()) {
            Trace(Fields({"VexaClientConnect(Request.Error)", "No Server Name", name, std::to_string(port)}));
            return;
        }
        // A name is resolved to its first IPv4 address; the link always
        // connects by address.
        const bool dotted = IsDotted(host);
        const std::string address = dotted ? host : common::MachineNameToIPAddress(host);
        Trace(dotted ? Fields({"VexaClientConnect(Request)"})
                     : Fields({"VexaClientConnect(Request)", "MachineNameToIPAddress"}));
        Trace(Fields({"VexaConnect(IPCT_ADDRESS," + address + "," + std::to_string(port)}));
        // Zero only means that the request was accepted. Whether the connection is made is
        // reported later to ConnectionNotify, hence the in-progress state below.
        const int32_t rc = client_->Connect(common::TGenericIPClient::AddressTypeDotted, address, port);
        if (rc != 0) {
            Error("10", "Failure", "VexaConnect");
            Trace(Fields({"VexaClientConnect(Response)", "Result: VEXARC_FAILURE"}));
            AddReconnectTrigger();
        } else {
            SetState(VexaInitializeInProgress);
            Trace(Fields({"VexaClientConnect(Response)", "Result: VEXARC_SUCCESS"}));
        }
    } catch (const std::exception& e) {
        Failed("1200", "VexaClientConnect", "VexaClientConnect", e.what());
    }
}

void TVexaClientEX::VexaClientDisconnect()
{
    try {
        std::lock_guard engine(engineLock_);
        // Callers set VexaUnInitializing before they call or post this. If the state has moved on
        // by the time a posted task runs, for example because the connection dropped by itself,
        // nothing is done.
        if (!client_ || state_ != VexaUnInitializing) return;
        Trace(Fields({"VexaClientDisconnect(Request)", "VexaDisconnect()"}));
        if (client_->Disconnect() != 0) {
            Error("1310", "Failure", "VexaDiconnect");
            AddReconnectTrigger();
        }
    } catch (const std::exception& e) {
        Failed("1400", "VexaClientDisconnect", "VexaClientDisconnect", e.what());
    }
}

void TVexaClientEX::FailoverProcessing()
{
    try {
        Trace(Fields({"VexaClientFailoverProcessing: Started "}));
        {
            // Queues one unavailable event for each profile and then a single failover event:
            // three profiles give four events. The failover event goes last because its delivery
            // empties the maps, which should still be filled while the owner is told of the
            // profiles.
            std::shared_lock data(dataLock_);
            for (const auto& [ref, p] : profiles_) {
                Trace(Fields({"VexaCFailOverP", "ProfileRef:" + ref, "EMailAddress:" + p->EmailAddress}));
                AddOfflineEvent(rteVexaProfileChange, rteVexaProfileUnavailable, p);
            }
        }
        AddOfflineEvent(rteVexaFailover, rteVexaNone, nullptr);
        Trace(Fields({"VexaClientFailoverProcessing: End "}));
    } catch (const std::exception& e) {
        Failed("1450", "VexaClientFailoverProcessing", "VexaClientFailoverProcessing Recovery", e.what());
    }
}

// ------------------------------------------------------------------ triggers

void TVexaClientEX::ExecuteTrigger(TVexaTimerEventItem& trigger)
{
    // One copy of the settings serves the whole trigger, so all its limits come from the same
    // reading.
    const TVexaSettings s = settings_();
    switch (trigger.Type) {
    case rteVexaRegister: {
        int32_t invoke = 0;
        // Success only means that the request went out; RegisterNotify continues when the server
        // answers. A refusal is traced and leaves the state as it was.
        if (client_ && client_->Register(TVexaClient::DefaultClientName, 2, TVexaClient::DefaultApplicationName,
                                         invoke) == 0) {
            SetState(VexaRegistering);
            Trace(Fields({"Execute Trigger", "rteVexaRegister", "InvokeId: " + std::to_string(invoke),
                          "State: VexaRegistering"}));
        } else {
            Trace(Fields({"Execute Trigger.Error", "rteVexaRegister"}));
        }
        break;
    }
    case rteVexaKeepAlive: {
        // Counted when it is sent and again when it goes unanswered (its
        // time-out); a reply resets the count. Above the limit nothing goes.
        if (++keepAliveRetries_ > s.KeepAliveRetries) break;
        int32_t id = 0;
        if (client_ && client_->KeepAlive(id) == 0) {
            // Recorded under the identifier the engine gave, so that either the reply or the
            // time-out can be matched to this keep-alive. The next one is queued by whichever of
            // the two comes.
            AddVexaTransactionNode(id, trigger);
            Trace(Fields({"Execute Trigger", "rteVexaKeepAlive", "KeepAliveId: " + std::to_string(id)}));
        } else {
            Trace(Fields({"Execute Trigger.Error", "rteVexaKeepAlive"}));
        }
        break;
    }
    case rteVexaReConnect: {
        const bool connected = client_ && client_->Connected();
        Trace(Fields({"OfflineThread:Execute", "rteVexaReConnect",
                      connected ? "VexaClient.Connected:True" : "VexaClient.Connected:False", "Free Trigger",
                      std::string("Status: ") + ServiceStatusName(state_)}));
        // A connection that already stands, or a client that is gone, makes the trigger pointless.
        // It is dropped without counting as an attempt.
        if (connected || !client_) break;
        // A limit of 0 means no limit. With a limit of 5 the sixth trigger stops here and queues
        // no successor, so the attempts end until a settings change resets the count through
        // rteVexaSystem.
        const int32_t retries = ++connectionRetries_;
        if (s.ConnectionRetries != 0 && retries > s.ConnectionRetries) break;  // given up
        // Has to come before the task is posted, because VexaClientConnect only acts in
        // VexaInitializing. The task reads the settings again when it runs, so it uses the server
        // name and port valid at that time.
        SetState(VexaInitializing);
        RunOnAppThread([this] {
            const TVexaSettings now = settings_();
            VexaClientConnect(now.ServerName, now.ServerPort);
        });
        Trace(Fields({"Connection Retries: " + std::to_string(retries)}));
        break;
    }
    case rteVexaConfig: {
        int32_t code = 0;
        const char* step = "";
        // Picks the list to ask for. The order of the three requests is not decided here but in
        // ConfigNotify, which queues the next one when a list is complete. An unknown subtype
        // sends nothing.
        switch (trigger.SubType) {
        case rteVexaConfigProfile: code = VEXA_CFG_PROFILES, step = "ProfileDownloading"; break;
        case rteVexaConfigMeeting: code = VEXA_CFG_MEETINGS, step = "VexaMeetingDownloading"; break;
        case rteVexaConfigAttendees: code = VEXA_CFG_PROFILE_MEETINGS, step = "VexaProfileMeetings Downloading"; break;
        default: return;
        }
        int32_t invoke = 0;
        if (client_ && client_->ConfigRequest(code, 9999, "", invoke) == 0) {
            AddVexaTransactionNode(invoke, trigger);
            Trace(Fields({"Execute Trigger", "rteVexaConfig", TimerEventSubTypeName(trigger.SubType),
                          "InvokeId: " + std::to_string(invoke), step}));
        } else {
            Trace(Fields({"Execute Trigger.Error", "rteVexaConfig", TimerEventSubTypeName(trigger.SubType)}));
        }
        break;
    }
    case rteVexaSystem: {
        // Takes up changed settings. A running session is closed and, as stopping_ is not set, the
        // disconnect event queues a reconnect that reads the new values. In the other states
        // handled last, a reconnect is queued directly.
        const TVexaServiceStatus state = state_;
        if (state == VexaRunning) {
            // Puts the count above the limit so that a keep-alive still waiting is not sent during
            // the disconnect. With a limit of 3 the count becomes 4, the next trigger raises it to
            // 5, and 5 > 3 ends it.
            keepAliveRetries_ = s.KeepAliveRetries + 1;
            SetState(VexaUnInitializing);
            Trace(Fields({"Execute Trigger", "rteVexaSystem", "Status:Running", "IncKeepAliveRetries"}));
            Trace(Fields({"Execute Trigger", "rteVexaSystem", "Status:VexaUnInitializing", "Disconnecting"}));
            RunOnAppThread([this] { VexaClientDisconnect(); });
        } else if (state == VexaInitializeInProgress || state == VexaUnInitializing) {
            Trace(Fields({"Execute Trigger", "rteVexaSystem", std::string("Status:") + ServiceStatusName(state)}));
        } else {
            Trace(Fields({"Execute Trigger", "rteVexaSystem", "ResetKARetries", "ResetConnRetries", "Reconnecting"}));
            // Both counts start again, so a client that had given up after too many attempts gets
            // its full number of tries with the new settings.
            keepAliveRetries_ = 0;
            connectionRetries_ = 0;
            if (!triggers_.Exists(rteVexaReConnect)) AddReconnectTrigger();
        }
        break;
    }
    default: break;
    }
}

void TVexaClientEX::ExecuteTimeout(TVexaTransactionNode& node)
{
    if (node.Type != rteVexaKeepAlive) return;  // configuration requests are only traced
    std::lock_guard engine(engineLock_);
    // With a limit of 3: the first send makes the count 1, its time-out 2, the second send 3 and
    // its time-out 4, which is above 3 and disconnects. A reply at any point sets the count back
    // to 0.
    const int32_t retries = ++keepAliveRetries_;
    if (retries > settings_().KeepAliveRetries) {
        // VexaClientDisconnect acts only in this state, so it is set before the task is posted.
        // The disconnect itself runs on the application loop.
        SetState(VexaUnInitializing);
        RunOnAppThread([this] { VexaClientDisconnect(); });
        Trace(Fields({"TransactionTimeout", "rteVexaKeepAlive", "KeepAlive Failed", "Disconnecting"}));
    } else {
        AddRuntimeTimerEvent(rteVexaKeepAlive, rteVexaNone, nullptr,
                             common::IncMilliSeconds(common::Now(), KeepAliveIntervalMs()));
    }
}

// ------------------------------------------------------------------ delivery

void TVexaClientEX::DeliverOfflineEvent(TVexaTimerEventItem& event)
{
    Trace(Fields({"Execute Offline Trigger", TimerEventTypeName(event.Type)}));
    // Turns the subtype of the queued event into the owner's subtype. A subtype not listed returns
    // from the lambda, so no event is fired for it.
    auto change = [&](TVexaConfigType type) {
        TVexaConfigSubType sub = cfgSubNew;
        switch (event.SubType) {
        case rteVexaNew: sub = cfgSubNew; break;
        case rteVexaUpdate: sub = cfgSubUpdate; break;
        case rteVexaDelete: sub = cfgSubDelete; break;
        case rteVexaProfileUnavailable: sub = cfgProfileUnavailable; break;
        default: return;
        }
        // The data travels as a shared pointer to void. The receiver must cast it by the config
        // type: TVexaProfileInfoEx for a profile, TVexaMeetingInfoEx for a meeting,
        // TVexaProfileMeetingEx for a link.
        common::FireEvent(OnCalendarChangeEvent, type, sub, event.Data);
    };
    // Records from the first download go to OnCalendarConfigEvent, later changes to
    // OnCalendarChangeEvent. The failover event reaches no handler of its own; it empties the
    // maps.
    switch (event.Type) {
    case rteVexaConfig:
        if (event.SubType == rteVexaNewProfile) common::FireEvent(OnCalendarConfigEvent, cfgVexaProfile, cfgSubNew, event.Data);
        else if (event.SubType == rteVexaNewMeeting) common::FireEvent(OnCalendarConfigEvent, cfgVexaMeeting, cfgSubNew, event.Data);
        else if (event.SubType == rteVexaNewProfileMeeting)
            common::FireEvent(OnCalendarConfigEvent, cfgVexaProfileMeeting, cfgSubNew, event.Data);
        break;
    case rteVexaProfileChange: change(cfgVexaProfile); break;
    case rteVexaMeetingChange: change(cfgVexaMeeting); break;
    case rteVexaProfileMeetingChange: change(cfgVexaProfileMeeting); break;
    case rteVexaFailover:
        Trace(Fields({"rteVexaFailover", "Started"}));
        FreeAllData();
        Trace(Fields({"rteVexaFailover", "Completed"}));
        break;
    default: break;
    }
    // A deleted object goes with the event's last reference, after delivery.
}

// ----------------------------------------------------------- client events

void TVexaClientEX::NotifyEvent(int32_t code)
{
    try {
        // The engine hands over only a code; each handler fetches the details from client_. Most
        // handlers catch their own exceptions. The catch here covers those that do not, such as
        // ChangeNotify, so that a standard exception does not pass back into the engine.
        switch (code) {
        case vceConnection: ConnectionNotify(); break;
        case vceConfirmation: ConfirmationNotify(false); break;
        case vceFailure: ConfirmationNotify(true); break;
        case vceRegistered: RegisterNotify(); break;
        case vceKeepAliveReply: KeepAliveReplyNotify(); break;
        case vceConfigData: ConfigNotify(); break;
        case vceChange: ChangeNotify(); break;
        default: break;
        }
    } catch (const std::exception& e) {
        Failed("300", "NotifyEvent", "EventType: " + std::to_string(code), e.what());
    }
}

void TVexaClientEX::ConnectionNotify()
{
    try {
        std::lock_guard engine(engineLock_);
        const int32_t reason = client_ ? client_->ReasonCode() : 0;
        static const char* const names[] = {"VEXACS_CONNECTED", "VEXACS_CONNECTIONFAIL", "VEXACS_CONNECTIONLOST",
                                            "VEXACS_DISCONNECTED", "VEXACS_DISCONNECTIONFAIL"};
        // The reasons from 10 to 14 map to positions 0 to 4, so 12 gives names[2],
        // VEXACS_CONNECTIONLOST. The range test keeps other values, such as the 0 used when there
        // is no client, from indexing the table.
        Trace(Fields({"ConnNotifyEvent", "VEXA_EVENT_CONNECTION",
                      reason >= 10 && reason <= 14 ? names[reason - 10] : "???"}));
        switch (reason) {
        case VEXACS_CONNECTED:
            Status(VexaInitialized);
            connectionRetries_ = 0;
            keepAliveRetries_ = 0;
            // Old triggers must go before the new ones are added: a keep-alive still waiting would
            // make AddRuntimeTimerEvent refuse the new one.
            ClearTriggersAndTransactions();
            // A stop may be asked for while the connection is still being made. The session then
            // goes no further: no keep-alive and no registration are queued.
            if (stopping_) {
                SetState(VexaStopped);
            } else {
                // Equal due times: the keep-alive, added first, fires first.
                AddRuntimeTimerEvent(rteVexaKeepAlive, rteVexaNone, nullptr, common::Now());
                AddRuntimeTimerEvent(rteVexaRegister, rteVexaNone, nullptr, common::Now());
                SetState(VexaInitialized);
            }
            break;
        case VEXACS_CONNECTIONFAIL:
            if (stopping_) {
                SetState(VexaStopped);
            } else {
                // Clearing first lets the reconnect trigger below run a full interval from now
                // instead of being refused in favour of an older one.
                ClearTriggersAndTransactions();
                SetState(VexaInitializing);
                AddReconnectTrigger();
            }
            break;
        case VEXACS_CONNECTIONLOST:
            // lastState_ becomes VexaRunning only when the download is complete, so the owner
            // hears of unavailable profiles only after a full session. The test must come before
            // lastState_ is overwritten below; that overwriting also keeps a disconnect event that
            // follows from starting a second failover.
            if (lastState_ == VexaRunning) FailoverProcessing();
            Status(VexaConnectionLost);
            SetState(VexaConnectionLost);
            lastState_ = VexaConnectionLost;
            ClearTriggersAndTransactions();
            if (stopping_) SetState(VexaStopped);
            else AddReconnectTrigger();
            break;
        case VEXACS_DISCONNECTED:
            Status(VexaUnInitialized);
            SetState(VexaUnInitialized);
            // The same failover rule as for a lost connection. Afterwards lastState_ is
            // VexaStopped, so a repeated event does not queue the failover again.
            if (lastState_ == VexaRunning) {
                FailoverProcessing();
                Status(VexaStopped);
                SetState(VexaStopped);
                lastState_ = VexaStopped;
            }
            // Whatever the old session still had waiting is dropped before the choice between a
            // final stop and a new attempt.
            ClearTriggersAndTransactions();
            if (stopping_) SetState(VexaStopped);
            else AddReconnectTrigger();
            break;
        case VEXACS_DISCONNECTIONFAIL:
            if (stopping_) SetState(VexaStopped);
            break;
        default: break;
        }
    } catch (const std::exception& e) {
        Failed("600", "ConnNotifyEvent", "Connection Notify Event", e.what());
    }
}

void TVexaClientEX::ConfirmationNotify(bool failure)
{
    try {
        std::lock_guard engine(engineLock_);
        const int32_t invoke = client_->InvokeIdentifier();
        const std::string head = failure ? "FE" : "CE";
        // Finds the request that this answer belongs to. The node is used only to name the
        // download step in the trace; an answer without a node is traced by its identifier alone.
        TVexaTransactionNodePtr node = transactions_.Extract(invoke, rteVexaNoEvent);
        if (!node) {
            Trace(Fields({head, "InvokeId: " + std::to_string(invoke)}));
            return;
        }
        const char* sub = node->SubJob == rteVexaConfigProfile ? "State: VexaStarting, Sub: VexaProfilesDownloading "
                        : node->SubJob == rteVexaConfigMeeting ? "State: VexaStarting, Sub: VexaMeetingsDownloading "
                        : node->SubJob == rteVexaConfigAttendees
                            ? "State: VexaStarting, Sub: VexaProfileMeetingsDownloading "
                            : "";
        // Neither a confirmation nor a failure changes the state. The download moves on in
        // ConfigNotify, when the end of a list is reported.
        if (!failure) {
            Trace(Fields({head, "InvokeId: " + std::to_string(invoke), sub}));
            return;
        }
        const int32_t reason = client_->ReasonCode();
        Trace(Fields({head, "Reason: " + std::to_string(reason), "InvokeId: " + std::to_string(invoke), sub}));
        const char* name = reason == VEXAEC_UNKNOWN ? "VEXAEC_UNKNOWN" : reason == VEXAEC_INVALIDPARAM ? "VEXAEC_INVALIDPARAM"
                         : reason == VEXAEC_ALREADY ? "VEXAEC_ALREADY" : reason == VEXAEC_INVALIDTYPE ? "VEXAEC_INVALIDTYPE"
                         : reason == VEXAEC_INVALIDREFERENCE ? "VEXAEC_INVALIDREFERENCE" : "???";
        Trace(Fields({"ProcessFailure", std::string("ReasonCode: ") + name}));
    } catch (const std::exception& e) {
        Failed("500", failure ? "FE" : "CE", failure ? "Failure Notify Event" : "Confirmation Notify Event", e.what());
    }
}

void TVexaClientEX::RegisterNotify()
{
    try {
        std::lock_guard engine(engineLock_);
        SetState(VexaRegistered);
        Trace(Fields({"RegisterNotifyEvent", "VEXA_EVENT_LOGON", "State: VexaRegistered"}));
        Status(VexaRegistered);
        SetState(VexaStarting);
        // Must be reset before the first request. ConfigNotify uses it to tell which list has just
        // ended, and after a reconnect it would still hold the final value of the last session,
        // for which no next step exists.
        subState_ = TVexaServiceSubStatus::None;
        AddRuntimeTimerEvent(rteVexaConfig, rteVexaConfigProfile, nullptr, common::Now());
    } catch (const std::exception& e) {
        Failed("800", "RegisterNotifyEvent", "Register Notify Event", e.what());
    }
}

void TVexaClientEX::KeepAliveReplyNotify()
{
    std::lock_guard engine(engineLock_);
    // The next keep-alive is counted from the reply, not from the send, so a slow server is not
    // sent a second one while the first is still open.
    keepAliveRetries_ = 0;
    transactions_.Extract(client_->InvokeIdentifier(), rteVexaKeepAlive);
    AddRuntimeTimerEvent(rteVexaKeepAlive, rteVexaNone, nullptr,
                         common::IncMilliSeconds(common::Now(), KeepAliveIntervalMs()));
}

void TVexaClientEX::ConfigNotify()
{
    // Read outside the try block so that the catch can still name the event type.
    const int32_t type = client_->EventType();
    try {
        switch (type) {
        case VEXACTE_CONFIGURATION_START:
            Trace(Fields({"CfgEvent", "VEXACTE_CONFIGURATION_START", "InvokeId: " + std::to_string(client_->InvokeIdentifier())}));
            break;
        case VEXACTE_CONFIGURATION_END: {
            Trace(Fields({"CfgEvent", "VEXACTE_CONFIGURATION_END"}));
            std::lock_guard engine(engineLock_);
            // An end reported in any other state, such as after a disconnect has begun, must not
            // move the download on.
            if (state_ != VexaStarting) break;
            // The end event does not say which list it closes, so subState_ remembers the last one
            // completed. None leads to the meetings, then to the links, then to VexaRunning. The
            // links have to come last, because LinkData rejects a link whose profile or meeting is
            // not known yet.
            switch (subState_.load()) {
            case TVexaServiceSubStatus::None:
                subState_ = TVexaServiceSubStatus::VexaProfilesDownloaded;
                AddRuntimeTimerEvent(rteVexaConfig, rteVexaConfigMeeting, nullptr, common::Now());
                break;
            case TVexaServiceSubStatus::VexaProfilesDownloaded:
                subState_ = TVexaServiceSubStatus::VexaMeetingsDownloaded;
                AddRuntimeTimerEvent(rteVexaConfig, rteVexaConfigAttendees, nullptr, common::Now());
                break;
            case TVexaServiceSubStatus::VexaMeetingsDownloaded:
                subState_ = TVexaServiceSubStatus::VexaProfileMeetingsDownloaded;
                SetState(VexaRunning);
                // From here on, a lost or closed connection makes ConnectionNotify run the
                // failover.
                lastState_ = VexaRunning;
                Trace(Fields({"CfgEvent", "Downloading Completed", "State: VexaRunning"}));
                Status(VexaRunning);
                break;
            default: break;
            }
            break;
        }
        case vetProfile: ProfileData(false); break;
        case vetMeeting: MeetingData(false); break;
        case vetProfileMeeting: LinkData(false); break;
        default: break;
        }
    } catch (const std::exception& e) {
        Failed("400", "CfgEvent", "EventType: " + std::to_string(type), e.what());
    }
}

void TVexaClientEX::ProfileData(bool change)
{
    try {
        const TVexaProfileInfo& in = client_->Profile();
        std::unique_lock data(dataLock_);
        auto it = profiles_.find(in.ProfileRef);
        const bool isNew = it == profiles_.end();
        // A known profile keeps its object, so that everyone who holds a pointer to it, links and
        // queued events included, sees the new values.
        std::shared_ptr<TVexaProfileInfoEx> p = isNew ? std::make_shared<TVexaProfileInfoEx>() : it->second;
        // Assigning through the base type copies only the fields sent by the server. The Links map
        // belongs to the extended type and stays untouched.
        static_cast<TVexaProfileInfo&>(*p) = in;
        Trace(Fields({change ? "ChangeEvent.NewProfile" : "ProfileEvent", std::string("NewInd:") + (isNew ? "Yes" : "No")},
                     RecordFields(*p)));
        // A profile that was already known is refreshed without an event, even when it came in as
        // a new one. The owner is told only about records added to the map.
        if (!isNew) return;
        profiles_.emplace(p->ProfileRef, p);
        if (change) AddOfflineEvent(rteVexaProfileChange, rteVexaNew, p);
        else AddOfflineEvent(rteVexaConfig, rteVexaNewProfile, p);
    } catch (const std::exception& e) {
        Failed("900", "ProfileEvent", "Profile Notify Event", e.what());
    }
}

void TVexaClientEX::MeetingData(bool change)
{
    try {
        const TVexaMeetingInfo& in = client_->Meeting();
        std::unique_lock data(dataLock_);
        auto it = meetings_.find(in.MeetingRef);
        const bool isNew = it == meetings_.end();
        std::shared_ptr<TVexaMeetingInfoEx> m = isNew ? std::make_shared<TVexaMeetingInfoEx>() : it->second;
        // As with profiles, only the base part is replaced, so the meeting keeps its Profiles map
        // and with it the way back to the linked profiles.
        static_cast<TVexaMeetingInfo&>(*m) = in;
        Trace(Fields({change ? "ChangeEvent.NewMeeting" : "MeetingEvent", std::string("NewInd:") + (isNew ? "Yes" : "No")},
                     RecordFields(*m)));
        if (!isNew) return;
        meetings_.emplace(m->MeetingRef, m);
        // The event type decides which handler the owner gets it through: a change goes to
        // OnCalendarChangeEvent, a downloaded record to OnCalendarConfigEvent.
        if (change) AddOfflineEvent(rteVexaMeetingChange, rteVexaNew, m);
        else AddOfflineEvent(rteVexaConfig, rteVexaNewMeeting, m);
    } catch (const std::exception& e) {
        Failed("1000", "MeetingEvent", "Meeting Notify Event", e.what());
    }
}

void TVexaClientEX::LinkData(bool change)
{
    try {
        const TVexaProfileMeeting& in = client_->Link();
        const char* head = change ? "ChangeEvent.NewProfileMeeting" : "MeetingAttendeeEvent";
        std::unique_lock data(dataLock_);
        // Both ends must be in the maps already. A link that names an unknown profile or meeting
        // is traced and dropped; it is not kept for later.
        const auto p = profiles_.find(in.ProfileRef);
        if (p == profiles_.end()) return Trace(Fields({head, "Error(No Profile)", "Profile:" + in.ProfileRef}));
        const auto m = meetings_.find(in.MeetingRef);
        if (m == meetings_.end()) return Trace(Fields({head, "Error(No Meeting)", "Meeting:" + in.MeetingRef}));
        auto it = p->second->Links.find(in.MeetingRef);
        const bool isNew = it == p->second->Links.end();
        // A repeated link is handled by its source. As a change it is an error and nothing is
        // altered; during the download it refreshes the existing link without an event.
        if (change && !isNew)
            return Trace(Fields({head, "Error(Already Profile Meeting Link)", "Profile:" + in.ProfileRef,
                                 "Meeting:" + in.MeetingRef}));
        std::shared_ptr<TVexaProfileMeetingEx> l = isNew ? std::make_shared<TVexaProfileMeetingEx>() : it->second;
        static_cast<TVexaProfileMeeting&>(*l) = in;
        Trace(Fields({head, std::string("NewInd:") + (isNew ? "Yes" : "No")}, RecordFields(*l)));
        if (!isNew) return;
        // The four steps belong together. The profile owns the link under the meeting's reference,
        // the meeting gets a weak reference to the profile, and the link points back to both. The
        // weak references keep the records from holding each other alive, and the deletes in
        // ChangeNotify depend on them to find the other side.
        p->second->Links.emplace(l->MeetingRef, l);
        m->second->Profiles[l->ProfileRef] = p->second;
        l->Profile = p->second;
        l->Meeting = m->second;
        // Queued only after all the references are set, so the receiver can go from the link to
        // its profile and meeting.
        if (change) AddOfflineEvent(rteVexaProfileMeetingChange, rteVexaNew, l);
        else AddOfflineEvent(rteVexaConfig, rteVexaNewProfileMeeting, l);
    } catch (const std::exception& e) {
        Failed("1100", "MeetingAttendeeEvent", "Register Notify Event", e.what());
    }
}

void TVexaClientEX::ChangeNotify()
{
    const int32_t type = client_->EventType();
    // The new records are handled before dataLock_ is taken below, because these three methods
    // lock it themselves and a second exclusive lock on the same thread would block for good.
    switch (type) {
    case vetProfileNew: return ProfileData(true);
    case vetMeetingNew: return MeetingData(true);
    case vetLinkNew: return LinkData(true);
    default: break;
    }
    std::unique_lock data(dataLock_);
    switch (type) {
    case vetProfileUpdate:
    case vetProfileDelete: {
        const TVexaProfileInfo& in = client_->Profile();
        const auto it = profiles_.find(in.ProfileRef);
        const char* head = type == vetProfileUpdate ? "ChangeEvent.UpdateProfile" : "ChangeEvent.DeleteProfile";
        if (it == profiles_.end()) return Trace(Fields({head, "Error(No Profile)", "Profile:" + in.ProfileRef}));
        // A copy of the pointer, not a reference into the map: the erase below invalidates the
        // iterator and could otherwise destroy the profile while it is still needed for the event.
        std::shared_ptr<TVexaProfileInfoEx> p = it->second;
        Trace(Fields({head}, RecordFields(in)));
        if (type == vetProfileUpdate) {
            static_cast<TVexaProfileInfo&>(*p) = in;
            AddOfflineEvent(rteVexaProfileChange, rteVexaUpdate, p);
        } else {
            profiles_.erase(it);
            // Takes the profile out of each meeting it was linked to. Its own Links stay filled,
            // so the receiver of the delete event can still see which meetings were concerned. No
            // separate delete events are queued for the links.
            for (const auto& [meetingRef, link] : p->Links)
                if (const auto meeting = link->Meeting.lock()) meeting->Profiles.erase(p->ProfileRef);
            AddOfflineEvent(rteVexaProfileChange, rteVexaDelete, p);
        }
        return;
    }
    case vetMeetingUpdate:
    case vetMeetingDelete: {
        const TVexaMeetingInfo& in = client_->Meeting();
        const auto it = meetings_.find(in.MeetingRef);
        const char* head = type == vetMeetingUpdate ? "ChangeEvent.UpdateMeeting" : "ChangeEvent.DeleteMeeting";
        if (it == meetings_.end()) return Trace(Fields({head, "Error(No Meeting)", "Meeting:" + in.MeetingRef}));
        std::shared_ptr<TVexaMeetingInfoEx> m = it->second;
        Trace(Fields({head}, RecordFields(in)));
        if (type == vetMeetingUpdate) {
            static_cast<TVexaMeetingInfo&>(*m) = in;
            AddOfflineEvent(rteVexaMeetingChange, rteVexaUpdate, m);
        } else {
            meetings_.erase(it);
            // The reverse of the profile case: each profile still alive drops its link to this
            // meeting. That releases the link itself unless something else, such as a queued
            // event, still holds it.
            for (const auto& [profileRef, weak] : m->Profiles)
                if (const auto profile = weak.lock()) profile->Links.erase(m->MeetingRef);
            // The receiver of the delete event therefore gets the meeting's own fields but no list
            // of its profiles.
            m->Profiles.clear();
            AddOfflineEvent(rteVexaMeetingChange, rteVexaDelete, m);
        }
        return;
    }
    case vetLinkUpdate:
    case vetLinkDelete: {
        const TVexaProfileMeeting& in = client_->Link();
        const char* head = type == vetLinkUpdate ? "ChangeEvent.UpdateProfileMeeting" : "ChangeEvent.DeleteProfileMeeting";
        const auto p = profiles_.find(in.ProfileRef);
        if (p == profiles_.end()) return Trace(Fields({head, "Error(No Profile)", "Profile:" + in.ProfileRef}));
        const auto m = meetings_.find(in.MeetingRef);
        if (m == meetings_.end()) return Trace(Fields({head, "Error(No Meeting)", "Meeting:" + in.MeetingRef}));
        // A profile has at most one link per meeting, so the meeting's reference is enough to find
        // it within the profile.
        const auto l = p->second->Links.find(in.MeetingRef);
        if (l == p->second->Links.end())
            return Trace(Fields({head, "Error(No Profile Meeting Link)", "Profile:" + in.ProfileRef,
                                 "Meeting:" + in.MeetingRef}));
        std::shared_ptr<TVexaProfileMeetingEx> link = l->second;
        Trace(Fields({head}, RecordFields(in)));
        if (type == vetLinkUpdate) {
            // Only the descriptive fields are copied. The two references stay as they are, because
            // they are the keys under which the link is filed in the maps.
            link->RequiredInd = in.RequiredInd;
            link->ForwardType = in.ForwardType;
            link->ForwardInfo = in.ForwardInfo;
            link->ExtraFlag = in.ExtraFlag;
            AddOfflineEvent(rteVexaProfileMeetingChange, rteVexaUpdate, link);
        } else {
            // Undoes what LinkData set up, from both sides. The local pointer keeps the link alive
            // past the erase, and the event takes it over from there.
            p->second->Links.erase(l);
            m->second->Profiles.erase(in.ProfileRef);
            // The delivered link is detached from both records, so the receiver has to identify
            // them by the ProfileRef and MeetingRef texts, which are kept.
            link->Profile.reset();
            link->Meeting.reset();
            AddOfflineEvent(rteVexaProfileMeetingChange, rteVexaDelete, link);
        }
        return;
    }
    default: break;
    }
}

}  // namespace server::calendar
