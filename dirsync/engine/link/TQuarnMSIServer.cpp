/*
 * Drives the link from a loop of timed events. Work waits in timers_, sorted by due time; a pass
 * runs at most one due event, ends at most one overdue transaction and then lets socket events in.
 * A request awaiting its answer sits in transactions_ until ExtractTransaction or
 * TransactionTimeOut removes it under the lock, so only one of them gets it. Callbacks raised on a
 * thread during its step are kept in afterStep_ until RaiseQueued runs them. Link clients are
 * created by InitCTConn and owned by clients_; the raw pointers in events and transactions do not
 * keep them alive.
 */
#include "dirsync/engine/link/TQuarnMSIServer.h"

#include "dirsync/engine/link/LinkHelpers.h"
#include "common/platform/TMessageLoop.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace dirsync {

using namespace linkhelpers;

// The table is indexed by the enum value, so a new event type needs its name at the same position
// and the bound moved to the new last value. A value past the bound gives "?" instead of a read
// beyond the table.
const char* TimerEventName(TMTimerEventType type)
{
    static const char* const names[] = {"mteNoEvent", "mteConnect", "mteReConnect", "mteDisconnect",
                                        "mteSwapConnection", "mteKeepAlive", "mteRegister", "mteUnRegister",
                                        "mteInitializeMSIServer", "mteUninitializeMSIServer", "mteFetchConfig",
                                        "mteCTLinkStatusEvent", "mteSynchRecord", "mtePropertyChange"};
    return type <= mtePropertyChange ? names[type] : "?";
}

const char* ConnectionStateName(TCTConnectionState state)
{
    static const char* const names[] = {"ccsUnknown", "ccsConnecting", "ccsConnected", "ccsDisconnecting",
                                        "ccsDisconnected"};
    return state <= ccsDisconnected ? names[state] : "?";
}

const char* RegisterStateName(TCTRegisterState state)
{
    static const char* const names[] = {"crsUnknown", "crsRegistering", "crsRegistered", "crsUnregistering",
                                        "crsUnregistered"};
    return state <= crsUnregistered ? names[state] : "?";
}

// ---- link

TQuarnMSIServer::TQuarnMSIServer(std::function<TLinkSettings()> settings, common::IClock& clock, bool startThread)
    : settings_(std::move(settings)), clock_(clock)
{
    // Checked before the thread starts, because settings_ is called later without a further test.
    if (!settings_) throw std::invalid_argument("TQuarnMSIServer needs its settings");
    // Started in the body, when the members already exist, since Execute uses them at once. With
    // startThread false nothing runs by itself: the caller has to call RunPass, from the thread
    // whose loop serves the link clients.
    if (startThread) thread_ = std::thread([this] {
        const common::TThreadIdentityCell::TScope identity(threadIdentity_);
        Execute();
    });
}

TQuarnMSIServer::~TQuarnMSIServer()
{
    // An exception leaving a destructor would end the program, so it is reported instead.
    try {
        terminated_ = true;
        // The worker looks at terminated_ only between passes, so this waits for the running pass
        // to finish. The join has to come before the list is cleared, as a pass still uses the
        // link clients.
        if (thread_.joinable()) thread_.join();
        // Without a thread the link clients belong to the caller's loop.
        std::scoped_lock lock(clientsMutex_);
        clients_.clear();
    } catch (...) {
        Error("MSIServer", "Destroy", MessageOf(std::current_exception()), "DC:" + std::to_string(stepMarker_.load()));
    }
}

// Asks the settings function on each call, so a changed trace level can take effect without
// restarting the link.
TLinkTraceLevel TQuarnMSIServer::Level() const { return settings_().Trace; }

void TQuarnMSIServer::Trace(const std::string& line)
{
    if (OnLinkTrace) OnLinkTrace(line);
}

// Swallows whatever the handler throws, because it is called from catch blocks, from the
// destructor and from the noexcept RaiseQueued, where a second exception would do the most harm.
void TQuarnMSIServer::Error(const std::string& routine, const std::string& detail, const std::string& message,
                            const std::string& information) const
{
    try {
        if (OnLinkError) OnLinkError(routine, detail, message, information);
    } catch (...) {
    }
}

std::string TQuarnMSIServer::ClientLog(const TQuarnMSIClientEx* c) const
{
    try {
        if (c == nullptr) return "\"Sender:nil\"";
        // SCN and SCP are taken from these values, SN and SP from the client's Props, so a line
        // shows it when the two differ.
        const TLinkConnectionValues v = c->ConnectionValues();
        return Line({std::string("ConnState:") + ConnectionStateName(c->ConnState.load()),
                     std::string("RegisterState:") + RegisterStateName(c->RegisterState.load()),
                     "DC:" + std::to_string(stepMarker_.load()), "IPC:" + YesNo(c->KeepAliveOn),
                     "LS:" + YesNo(c->Props().LoggedIn), "CS:" + YesNo(c->Props().Connected), "SCN:" + v.ServerName,
                     "SCP:" + std::to_string(v.ServerPort), "SCT:" + std::to_string(c->ConnectionType),
                     "SN:" + c->Props().ServerName, "SP:" + std::to_string(c->Props().ServerPort)});
    } catch (...) {
        // Callers use this text while reporting another failure, so a failure here yields an empty
        // string rather than an exception.
        Error("ReturnClientLog", "", MessageOf(std::current_exception()), "");
        return {};
    }
}

// match runs with clientsMutex_ held, so it must not call back into methods that take that lock.
// The pointer returned is valid only as long as the client stays in clients_.
TQuarnMSIClientEx* TQuarnMSIServer::Find(const std::function<bool(TQuarnMSIClientEx*)>& match) const
{
    std::scoped_lock lock(clientsMutex_);
    for (const auto& c : clients_)
        if (match(c.get())) return c.get();
    return nullptr;
}

bool TQuarnMSIServer::Get_IsRegisteredClient() const
{
    try {
        return Find([](TQuarnMSIClientEx* c) {
                   // Both states must hold: a client still marked registered after its connection
                   // has gone does not count.
                   return c->ConnState.load() == ccsConnected && c->RegisterState.load() == crsRegistered;
               }) != nullptr;
    } catch (...) {
        return false;
    }
}

// A snapshot lets callers work on the clients without holding clientsMutex_, as ShutDownMSIServer
// does while it disconnects them. Ownership stays with clients_.
std::vector<TQuarnMSIClientEx*> TQuarnMSIServer::Clients() const
{
    std::scoped_lock lock(clientsMutex_);
    std::vector<TQuarnMSIClientEx*> out;
    for (const auto& c : clients_) out.push_back(c.get());
    return out;
}

size_t TQuarnMSIServer::PendingTimerEvents() const
{
    std::scoped_lock lock(timersMutex_);
    return timers_.size();
}

// The three locks are taken one after another and not together, so the parts of a report can stem
// from slightly different moments.
TLinkReport TQuarnMSIServer::Report() const
{
    TLinkReport r;
    r.Registered = Get_IsRegisteredClient();
    const uint64_t now = Now();
    const common::TDateTime wall = common::Now();
    const auto at = [&](uint64_t tick) {
        // Turns a tick into wall time by its distance from now. With now at 10000, tick 12500
        // gives wall plus 2500 ms and tick 9000 gives wall minus 1000 ms; the casts to signed keep
        // the second case from wrapping.
        return common::IncMilliSeconds(wall, static_cast<int64_t>(tick) - static_cast<int64_t>(now));
    };
    const auto pending = [&](const TQuarnMSIClientEx* c, TMTimerEventType type, int32_t number, uint64_t due,
                             uint64_t created) {
        TLinkReport::TPending p;
        // Events for the link as a whole, such as start and stop, carry no client; their server
        // fields keep the defaults.
        if (c != nullptr) {
            const TLinkConnectionValues v = c->ConnectionValues();
            p.ServerName = v.ServerName;
            p.ServerPort = v.ServerPort;
            p.ConnectionType = c->ConnectionType;
        }
        p.Number = number;
        p.EventType = type;
        p.Due = at(due);
        p.Created = at(created);
        return p;
    };
    {
        std::scoped_lock lock(clientsMutex_);
        for (const auto& c : clients_) {
            // Only the first primary client is described. If there is none, PrimaryFound and the
            // fields below it keep their defaults.
            if (c->ConnectionType != cpPrimary) continue;
            const TLinkConnectionValues v = c->ConnectionValues();
            r.PrimaryFound = true;
            r.ServerName = v.ServerName;
            r.ServerPort = v.ServerPort;
            r.ConnState = c->ConnState.load();
            r.RegisterState = c->RegisterState.load();
            r.KeepAliveOn = c->KeepAliveOn.load();
            r.ConnectionRetries = c->ConnectionRetries.load();
            r.KeepAliveMisses = c->KeepAliveMisses.load();
            break;
        }
    }
    {
        std::scoped_lock lock(transactionsMutex_);
        for (const TTransaction& t : transactions_)
            r.Transactions.push_back(pending(t.Client, t.Type, t.InvokeId, t.Expiry, t.CreateTime));
    }
    {
        std::scoped_lock lock(timersMutex_);
        // A timer event has no invoke id, hence the number 0.
        for (const TTimerEvent& e : timers_) r.Triggers.push_back(pending(e.Client, e.EventType, 0, e.DueTime, e.CreateTime));
    }
    return r;
}

size_t TQuarnMSIServer::PendingRecordChanges() const
{
    std::scoped_lock lock(recordChangesMutex_);
    return recordChanges_.size();
}

size_t TQuarnMSIServer::PendingTransactions() const
{
    std::scoped_lock lock(transactionsMutex_);
    return transactions_.size();
}

// ---- events raised after a step

void TQuarnMSIServer::RaiseAfterStep(const char* routine, bool synchResponse, std::function<void()> call)
{
    const std::thread::id self = std::this_thread::get_id();
    // Only the thread that is inside a step defers its calls; the entry carries the thread id so
    // that RaiseQueued can pick out its own.
    if (stepThread_.load() == self) {
        std::scoped_lock lock(raiseMutex_);
        afterStep_.push_back({self, synchResponse, routine, std::move(call)});
        return;
    }
    // Outside a step (another thread's request): no lock of the link is held.
    try {
        call();
    } catch (...) {
        Error(routine, "", MessageOf(std::current_exception()), "DC:" + std::to_string(stepMarker_.load()));
    }
}

// Runs the calling thread's entries in the order they were queued, including those a handler adds
// meanwhile. Entries of other threads stay in the list.
void TQuarnMSIServer::RaiseQueued() noexcept
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(raiseMutex_);
    for (;;) {
        // Searched from the start each time: the lock was released during the last call, so the
        // list may have changed and old iterators may be invalid.
        const auto next = std::find_if(afterStep_.begin(), afterStep_.end(),
                                       [&](const TAfterStep& a) { return a.Thread == self; });
        if (next == afterStep_.end()) return;
        TAfterStep raised = std::move(*next);
        afterStep_.erase(next);
        if (raised.SynchResponse) raisingSynch_ = self;
        // The handler runs unlocked so that it can itself raise events, which would need
        // raiseMutex_.
        lock.unlock();
        try {
            raised.Call();
        } catch (...) {
            // A failing handler is reported and the remaining entries still get their turn.
            Error(raised.Routine, "", MessageOf(std::current_exception()), "DC:" + std::to_string(stepMarker_.load()));
        }
        lock.lock();
        if (raised.SynchResponse) {
            // Cleared with the lock held again and before the notify, so a thread waiting on
            // raised_ under this lock cannot miss the change. This also happens when the handler
            // threw.
            raisingSynch_ = std::thread::id();
            raised_.notify_all();
        }
    }
}

// ---- timer events

std::string TQuarnMSIServer::EventFields(TMTimerEventType type, const char* dueKey, uint64_t due, const char* createKey,
                                         uint64_t created, const TTimerEvent& event, TQuarnMSIClientEx* client,
                                         const TLinkTraceLevel& l) const
{
    std::string line = Line({TimerEventName(type), std::string(dueKey) + TimeText(due),
                             std::string(createKey) + TimeText(created)});
    if (type == mteSynchRecord) {
        const TSynchRecordRequest* r = event.Synch;
        // The request, its source and the source's header may each be null; the line then shows
        // "ExtSource:nil".
        const TSourceHeader* header = r != nullptr && r->Source != nullptr ? r->Source->FExtSourceHeader : nullptr;
        line += ',' + Line({header != nullptr ? header->Source_Description.str() : std::string("ExtSource:nil")});
    }
    if (client != nullptr && l.KeepAliveRetriesInd) line += ',' + Line({"KRetCnt:" + std::to_string(client->KeepAliveMisses)});
    if (client != nullptr && l.ConnectionRetriesInd)
        line += ',' + Line({"ConRetCnt:" + std::to_string(client->ConnectionRetries)});
    return line + ',' + ClientLog(client);
}

void TQuarnMSIServer::GenerateTimerEvent(TTimerEvent event)
{
    try {
        // An event that already has a creation time keeps it; only 0 is replaced.
        if (event.CreateTime == 0) event.CreateTime = Now();
        const TLinkTraceLevel l = Level();
        // Needs level 5 and either the general activity flag or the flag for this kind of event. A
        // keep-alive with only TriggersInd set, for example, is not traced.
        const bool traced = l.Level >= 5 && (l.MSIServerActivityInd ||
                                             (event.EventType == mteKeepAlive ? l.KeepAliveRetriesInd
                                              : event.EventType == mteReConnect ? l.ConnectionRetriesInd
                                                                                : l.TriggersInd));
        if (traced)
            Trace(Line({"GenerateTimerEvent"}) + ',' +
                  EventFields(event.EventType, "REventTDS:", event.DueTime, "REventCTDS:", event.CreateTime, event,
                              event.Client, l));
        // Taken only after tracing, so the trace handler does not run under the lock.
        std::scoped_lock lock(timersMutex_);
        // After every entry due at the same time: arrival order is kept.
        const auto at = std::upper_bound(timers_.begin(), timers_.end(), event.DueTime,
                                         [](uint64_t due, const TTimerEvent& e) { return due < e.DueTime; });
        // With 100, 200, 200 and 300 waiting, a new 200 goes in just before 300. ExecuteREvent
        // relies on this order, as it looks at the front entry alone.
        timers_.insert(at, std::move(event));
    } catch (...) {
        // The caller gets no sign of a failure here; the error line is the only trace that the
        // event was not queued.
        Error("AddTmEvt", "EventType:" + std::to_string(event.EventType), MessageOf(std::current_exception()),
              ClientLog(event.Client));
    }
}

// due is an absolute tick, as Now and After return it, not a delay.
void TQuarnMSIServer::Queue(TQuarnMSIClientEx* client, TMTimerEventType type, uint64_t due)
{
    TTimerEvent e;
    e.Client = client;
    e.EventType = type;
    e.DueTime = due;
    GenerateTimerEvent(std::move(e));
}

void TQuarnMSIServer::RemoveClientEvents(TQuarnMSIClientEx* client)
{
    std::vector<TSynchRecordRequest*> dropped;
    {
        std::scoped_lock lock(timersMutex_);
        const auto from = std::remove_if(timers_.begin(), timers_.end(), [&](const TTimerEvent& e) { return e.Client == client; });
        for (auto it = from; it != timers_.end(); ++it)
            if (it->Synch != nullptr) dropped.push_back(it->Synch);
        timers_.erase(from, timers_.end());
    }
    // A synch record whose next statement was waiting ends here rather than
    // never: the link client it waited for is gone.
    for (TSynchRecordRequest* r : dropped) PSynchResOnline(client, r, 2);
}

// Request 0 starts the link and 1 stops it; other values are ignored. The work is only queued, so
// the link has not yet changed state when this returns.
void TQuarnMSIServer::ProcessMSIServerRequest(int32_t request)
{
    if (request == 0) Queue(nullptr, mteInitializeMSIServer, Now());
    else if (request == 1) Queue(nullptr, mteUninitializeMSIServer, Now());
}

// ---- transactions

void TQuarnMSIServer::QueueTransaction(TQuarnMSIClientEx* client, int32_t invokeId, const TTimerEvent& event,
                                       TMTimerEventType type, bool wholeRecord)
{
    try {
        TTransaction t;
        t.Client = client;
        t.InvokeId = invokeId;
        t.Type = type;
        t.WholeRecord = wholeRecord;
        // The delay is read for each request. A shorter setting can make a later request expire
        // first, which is why the list is sorted on insertion rather than appended to.
        t.Expiry = After(settings_().ResponseTimeoutDelay);
        t.CreateTime = Now();
        // The event is copied along so that a timeout can still reach the synch request it belongs
        // to.
        t.Event = event;
        const TLinkTraceLevel l = Level();
        if (l.Level >= 5 && (l.MSIServerActivityInd || (type == mteKeepAlive ? l.KeepAliveRetriesInd
                                                        : type == mteReConnect ? l.ConnectionRetriesInd
                                                                               : l.TriggersInd)))
            Trace(Line({"QueueTransaction", "TNo:" + std::to_string(invokeId)}) + ',' +
                  EventFields(type, "TTDS:", t.Expiry, "TCTDS:", t.CreateTime, event, client, l));
        std::scoped_lock lock(transactionsMutex_);
        const auto at = std::upper_bound(transactions_.begin(), transactions_.end(), t.Expiry,
                                         [](uint64_t e, const TTransaction& x) { return e < x.Expiry; });
        transactions_.insert(at, std::move(t));
    } catch (...) {
        Error("AddTran", "IID:" + std::to_string(invokeId) + ", ReqType:" + std::to_string(type),
              MessageOf(std::current_exception()), ClientLog(client));
    }
}

// Hands the waiting request to the caller and removes it. On false, out is left as it was, for
// instance when the timeout got there first.
bool TQuarnMSIServer::ExtractTransaction(TQuarnMSIClientEx* client, int32_t invokeId, TTransaction& out)
{
    std::scoped_lock lock(transactionsMutex_);
    const auto it = std::find_if(transactions_.begin(), transactions_.end(), [&](const TTransaction& t) {
        // Keep-alives are left out because they have their own numbering: keep-alive 7 and invoke
        // id 7 can wait at the same time for the same client. The client is compared too, so an
        // equal id on another client does not match.
        return t.Client == client && t.InvokeId == invokeId && t.Type != mteKeepAlive;
    });
    if (it == transactions_.end()) return false;
    out = std::move(*it);
    transactions_.erase(it);
    return true;
}

void TQuarnMSIServer::TransactionTimeOut()
{
    const TStep step(*this);
    TTransaction t;
    {
        std::scoped_lock lock(transactionsMutex_);
        // The front entry expires first, so if it still has time, so do the rest. Only one is
        // taken per call; further overdue ones follow in the next passes.
        if (transactions_.empty() || transactions_.front().Expiry > Now()) return;
        t = std::move(transactions_.front());
        transactions_.erase(transactions_.begin());
    }
    const TLinkTraceLevel l = Level();
    if (l.Level >= 5 && (t.Type == mteKeepAlive ? l.KeepAliveRetriesInd
                         : t.Type == mteReConnect ? l.ConnectionRetriesInd
                                                  : l.TriggersInd))
        Trace(Line({"TransactionTimeOut", "TNNo:" + std::to_string(t.InvokeId)}) + ',' +
              EventFields(t.Type, "TNTDS:", t.Expiry, "TNCTDS:", t.CreateTime, t.Event, t.Client, l));
    if (t.Type == mteSynchRecord) {
        // The record ends with 5 if some client is still registered, meaning only the answer is
        // overdue, and with 2 if none is.
        PSynchResOnline(t.Client, t.Event.Synch, Get_IsRegisteredClient() ? 5 : 2);
        return;
    }
    // For the remaining types the timeout does no more than remove the transaction.
    if (t.Type != mteKeepAlive || t.Client == nullptr) return;
    // A missed keep-alive: again at once while misses remain, else the link
    // client is disconnected.
    TQuarnMSIClientEx* c = t.Client;
    ++c->KeepAliveMisses;
    // With KeepAliveRetries at 2 and the count starting from 0, the first and second miss queue
    // another keep-alive and the third queues the disconnect. With 0 the first miss already
    // disconnects.
    if (c->Props().Connected && c->KeepAliveMisses <= c->ConnectionValues().KeepAliveRetries)
        Queue(c, mteKeepAlive, Now());
    else
        Queue(c, mteDisconnect, Now());
}

// ---- worker thread

void TQuarnMSIServer::Execute()
{
    try {
        // Created on this thread because RunPass looks it up as the current loop. It lives outside
        // the while so that it also outlasts the clearing of clients_ below.
        common::TMessageLoop loop;
        while (!terminated_.load()) {
            // A failed pass is reported and the next one still runs; the outer try is for failures
            // outside the passes.
            try {
                RunPass(10);
            } catch (...) {
                Error("MSIServer.OfflineThread", "Execute(10)", MessageOf(std::current_exception()),
                      "DC:" + std::to_string(stepMarker_.load()));
            }
        }
        // The link clients' sockets belong to this thread's loop.
        std::scoped_lock lock(clientsMutex_);
        clients_.clear();
    } catch (...) {
        Error("MSIServer.OfflineThread", "Execute(20)", MessageOf(std::current_exception()),
              "DC:" + std::to_string(stepMarker_.load()));
    }
}

// Each pass first handles due work and then gives sockets up to waitMs. A burst of five due events
// thus takes five passes, with socket events let in between them.
void TQuarnMSIServer::RunPass(int waitMs)
{
    ExecuteREvent();
    TransactionTimeOut();
    RecordChangeTimeOut();
    // The link clients' socket events arrive here; an exception from a
    // handler is the handler's own and must not end the thread.
    try {
        // With no current loop, or one of another kind, the pass neither waits nor pumps; the
        // caller's own loop then has to deliver the socket events.
        auto* loop = dynamic_cast<common::TMessageLoop*>(common::IMessageLoop::Current());
        if (loop != nullptr) loop->ProcessPending(waitMs);
    } catch (...) {
    }
}

void TQuarnMSIServer::ExecuteREvent()
{
    const TStep step(*this);
    TTimerEvent e;
    {
        std::scoped_lock lock(timersMutex_);
        if (timers_.empty() || timers_.front().DueTime > Now()) return;
        // Removed before it is run and with the lock released afterwards, because the handlers
        // queue new events and would need timersMutex_ themselves.
        e = std::move(timers_.front());
        timers_.erase(timers_.begin());
    }
    const TLinkTraceLevel l = Level();
    if (l.Level >= 5 && (e.EventType == mteKeepAlive ? l.KeepAliveRetriesInd
                         : e.EventType == mteReConnect ? l.ConnectionRetriesInd
                                                       : l.TriggersInd))
        Trace(Line({"ExecuteREvent"}) + ',' +
              EventFields(e.EventType, "REventTDS:", e.DueTime, "REventCTDS:", e.CreateTime, e, e.Client, l));
    switch (e.EventType) {
    case mteConnect:
    // A reconnect takes the same path as a connect; the separate type matters for tracing.
    case mteReConnect: CTConnReq(e.Client); break;
    case mteDisconnect: CTDconnReq(e.Client); break;
    case mteSwapConnection: CTSwapConn(e.Client, e); break;
    case mteKeepAlive: CTKAReq(e.Client, e); break;
    case mteRegister:
    case mteUnRegister: CTRUReq(e.Client, e); break;
    case mteInitializeMSIServer: InitMSIServer(); break;
    case mteUninitializeMSIServer: ShutDownMSIServer(); break;
    case mteFetchConfig: CTCfgReq(e.Client, e); break;
    case mteCTLinkStatusEvent: PostCTLinkStatusEvent(); break;
    case mtePropertyChange: CTPropChngReq(e.Client, e); break;
    case mteSynchRecord: SynchRecReq(e.Client, e); break;
    case mteNoEvent: break;
    }
}

// ---- start and stop

void TQuarnMSIServer::InitMSIServer()
{
    try {
        const uint8_t s = status_.load();
        // Status 1 is set before InitCTConn and 2 after it succeeded. A start request that finds
        // either value is ignored, so it does not add another link client.
        if (s != 0 && s != 3 && s != 4) return;
        status_ = 1;
        if (!InitCTConn(settings_().Connection)) return;
        status_ = 2;
    } catch (...) {
        Error("InitMSIServer", "MSISrvStat:" + std::to_string(status_.load()), MessageOf(std::current_exception()), "");
    }
}

bool TQuarnMSIServer::InitCTConn(const TLinkConnectionValues& values)
{
    // Outside the try: the failure's line describes the link client.
    std::unique_ptr<TQuarnMSIClientEx> client;
    // client gives up ownership when it is moved into the list, so c is what the callbacks, the
    // queued event and the error line use.
    TQuarnMSIClientEx* c = nullptr;
    try {
        client = std::make_unique<TQuarnMSIClientEx>();
        c = client.get();
        // A link client without its values is not added.
        if (!MapCTConfig(c, values)) return false;
        const TLinkSettings s = settings_();
        c->ServiceClientName = s.ServiceClientName;
        c->ServiceClientPassword = s.ServiceClientPassword;
        // The callbacks refer to this object, so it must outlive the client. The level is read at
        // each call, and any level but 0 will do here, unlike the event lines, which need 5.
        c->OnICDDebugEvent = [this](const std::string& text) {
            const TLinkTraceLevel l = Level();
            if (l.MSIDebugInd && l.Level != 0) Trace(text);
        };
        c->OnICDErrorEvent = [this](const std::string& text) {
            const TLinkTraceLevel l = Level();
            if (l.MSIErrorInd && l.Level != 0) Trace(text);
        };
        // Set before the client is listed and its connect is queued, so no client event can come
        // before its handler.
        c->OnICDClientEvent = [this, c](int32_t event) { MSIClientEventEx(c, event); };
        {
            std::scoped_lock lock(clientsMutex_);
            // Read before the insertion and under the same lock: the first client becomes primary,
            // which is the one Report describes, and later ones secondary.
            c->ConnectionType = clients_.empty() ? cpPrimary : cpSecondary;
            clients_.push_back(std::move(client));
        }
        // An empty server name leaves the link client idle.
        if (!values.ServerName.empty()) Queue(c, mteConnect, After(values.AutomaticServerStartDelay));
        // A client left idle also counts as success, so InitMSIServer moves on to status 2.
        return true;
    } catch (...) {
        Error("InitCTConn", "", MessageOf(std::current_exception()), ClientLog(c));
        return false;
    }
}

void TQuarnMSIServer::ShutDownMSIServer()
{
    const uint8_t s = status_.load();
    // Already stopping or stopped, so a repeated request does not disconnect twice.
    if (s == 3 || s == 4) return;
    status_ = 3;
    for (TQuarnMSIClientEx* c : Clients()) {
        // A link client whose disconnection fails must not keep the link
        // from reporting stopped: the manager waits for it.
        try {
            const TCTConnectionState st = c->ConnState.load();
            if (st != ccsConnecting && st != ccsConnected) continue;
            // Done first, so that a connect or keep-alive still waiting for this client does not
            // run after the disconnect.
            RemoveClientEvents(c);
            // Called directly rather than queued, so each disconnect has been requested before the
            // status becomes 4.
            CTDconnReq(c);
        } catch (...) {
            Error("ShutDownMSIServer", "MSISrvStatus:" + std::to_string(status_.load()),
                  MessageOf(std::current_exception()), "DC:" + std::to_string(stepMarker_.load()));
        }
    }
    status_ = 4;
}


}  // namespace dirsync
