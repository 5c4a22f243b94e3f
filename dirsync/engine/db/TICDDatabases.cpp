/*
 * Keeps one connection each to the static and the dynamic configuration database and runs timed
 * events against them on a single offline thread. AddTimerEvent puts an event into a list sorted
 * by due time and wakes the thread; ExecuteREvent takes one due event per pass and connects,
 * disconnects, runs a queued write or repairs cut writes. Passes without a due event let
 * PendingWrites retry a failed copy. A lost connection queues its own reconnect, which queues
 * itself again until it succeeds. Connect has to run once per database first, because it creates
 * the connection the events look up.
 */
#include "dirsync/engine/db/TICDDatabases.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <initializer_list>

namespace dirsync {

namespace {

constexpr const char* kStaticName = "Static Configuration";
constexpr const char* kDynamicName = "Dynamic Configuration";
// The wait between failed attempts only. The first reconnect after a lost connection is due at
// once.
constexpr int64_t kReconnectDelayMs = 10000;

// The quotes make even an empty field non-empty text, so testing the line is enough to place the
// commas: the fields a, nothing and b give "a","","b".
std::string Fields(std::initializer_list<std::string> fields)
{
    std::string line;
    for (const auto& f : fields) {
        if (!line.empty()) line += ',';
        line += '"' + f + '"';
    }
    return line;
}

std::string TimeText(common::TDateTime dt) { return common::FormatDateTime("dd/mm/yyyy hh:nn:ss", dt); }

// Rethrows the stored exception because its type, and with it the text, can only be reached in a
// handler. The text is returned as a string of its own and outlives the exception.
std::string MessageOf(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

// A subtype that names no database becomes icddtUnknown, for which ConnectionOf returns null, so
// the event handlers stop early on it.
uint8_t DBTypeOf(TDTimerEventSubType sub) { return sub == tesStaticDB ? icddtStatic : sub == tesDynamicDB ? icddtDynamic : icddtUnknown; }
// The reverse of DBTypeOf, used when an event is built from a database type.
TDTimerEventSubType SubTypeOf(uint8_t dbType) { return dbType == icddtStatic ? tesStaticDB : dbType == icddtDynamic ? tesDynamicDB : tesNoEvent; }

}  // namespace

const char* ICDDatabaseTypeName(uint8_t type)
{
    switch (type) {
    case icddtStatic: return "icddtStatic";
    case icddtDynamic: return "icddtDynamic";
    default: return "icddtUnknown";
    }
}

const char* TimerEventTypeName(TDTimerEventType type)
{
    switch (type) {
    case tetDisconnect: return "tetDisconnect";
    case tetReConnect: return "tetReConnect";
    case tetSynchRecord: return "tetSynchRecord";
    case tetRepairWrites: return "tetRepairWrites";
    default: return "tetNoEvent";
    }
}

const char* TimerEventSubTypeName(TDTimerEventSubType type)
{
    switch (type) {
    case tesDynamicDB: return "tesDynamicDB";
    case tesStaticDB: return "tesStaticDB";
    default: return "tesNoEvent";
    }
}

// --- TDTimerEventList ---------------------------------------------------------

void TDTimerEventList::AddEvent(std::unique_ptr<TDTimerEventItem> item)
{
    // A null item is dropped, so PopDueEvent can read Due from each entry without a check.
    if (!item) return;
    std::scoped_lock lock(mutex_);
    // After every event due at the same time or earlier: equal due times keep
    // their arrival order.
    const auto at = std::upper_bound(items_.begin(), items_.end(), item->Due,
                                     [](common::TDateTime due, const auto& e) { return due < e->Due; });
    items_.insert(at, std::move(item));
}

// Looks at the front only, which the sorted insert makes the earliest event. An event due exactly
// at now counts as due. The caller owns the returned item; null means the list is empty or its
// first event lies in the future.
std::unique_ptr<TDTimerEventItem> TDTimerEventList::PopDueEvent(common::TDateTime now)
{
    std::scoped_lock lock(mutex_);
    if (items_.empty() || items_.front()->Due > now) return nullptr;
    auto item = std::move(items_.front());
    items_.erase(items_.begin());
    return item;
}

// Counts events that are not due yet as well, so a count above zero does not mean that PopDueEvent
// will return one.
int TDTimerEventList::Count() const
{
    std::scoped_lock lock(mutex_);
    return static_cast<int>(items_.size());
}

// Frees the waiting events without running them.
void TDTimerEventList::Clear()
{
    std::scoped_lock lock(mutex_);
    items_.clear();
}

// --- TICDDatabases -----------------------------------------------------------

TICDDatabases::TICDDatabases(common::IClock& clock, bool startOfflineThread) : clock_(clock)
{
    sql_.OnLog = [this](const std::string& text) { SQLLog(text); };
    // Only the database entries are made here. Their connections appear on the first Connect, and
    // until then ConnectionOf returns null.
    static_ = sql_.Databases.AddDatabase(kStaticName);
    dynamic_ = sql_.Databases.AddDatabase(kDynamicName);
    // Started last, once the entries exist. Without the thread, queued events wait until something
    // else calls ExecuteREvent.
    if (startOfflineThread) offline_ = std::thread([this] {
        const common::TThreadIdentityCell::TScope identity(offlineIdentity_);
        RunOfflineThread();
    });
}

// The thread works on this object's members, so it has to be joined before they are destroyed.
TICDDatabases::~TICDDatabases() { StopOfflineThread(); }

// Lets the event in progress finish and leaves the others unrun. A second call finds nothing to
// join and returns.
void TICDDatabases::StopOfflineThread()
{
    {
        // The flag changes under the mutex the thread waits with, so the wake-up cannot fall
        // between its check of the flag and its sleep.
        std::scoped_lock lock(wakeMutex_);
        terminated_ = true;
    }
    wake_.notify_all();
    if (offline_.joinable()) offline_.join();
}

void TICDDatabases::RunOfflineThread()
{
    try {
        for (;;) {
            bool ran = false;
            // An exception from one pass is reported and the loop goes on; ran stays false, so the
            // thread sleeps before the next pass.
            try {
                ran = ExecuteREvent();
            } catch (...) {
                RaiseError("QuarnSource.OfflineThread", "Execute(10)", MessageOf(std::current_exception()),
                           "DC:" + std::to_string(threadStep_.load()));
            }
            // After an event the next pass comes at once (a queue of writes
            // drains without a pause per record); otherwise the thread sleeps
            // until an event is queued, or 10 ms for events due later.
            std::unique_lock lock(wakeMutex_);
            if (terminated_) break;
            if (ran) continue;
            // The wait ends early for a stop or a newly queued event. A plain timeout goes on to
            // the next pass, which finds events whose due time has come and events put straight
            // into events_ without a wake-up.
            if (wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return terminated_ || queued_; }) &&
                terminated_)
                break;
            // Cleared under wakeMutex_ before the list is looked at again, so an event added from
            // here on sets the flag anew and cuts the next sleep short.
            queued_ = false;
        }
    } catch (...) {
        RaiseError("QuarnSource.OfflineThread", "Execute(20)", MessageOf(std::current_exception()),
                   "DC:" + std::to_string(threadStep_.load()));
    }
}

// Lets no exception out, so callers can log from inside their own error handling.
void TICDDatabases::Log(const std::string& text)
{
    if (!OnLog) return;
    try {
        OnLog("DG->" + text);
    } catch (...) {
        // A handler that throws gets the same line once more; a second failure drops it.
        try {
            OnLog("DG->" + text);
        } catch (...) {
        }
    }
}

void TICDDatabases::SQLLog(const std::string& text)
{
    // Both conditions are needed: a level above 2 and bit 21.
    if (LevelAbove(2) && Bit(21)) Log(text);
}

// Exceptions from the handler are swallowed, so a report made inside a catch block cannot replace
// the error being handled or end the offline thread.
void TICDDatabases::RaiseError(const std::string& errorCode, const std::string& subCode,
                               const std::string& description, const std::string& information)
{
    if (!OnError) return;
    try {
        OnError(errorCode, subCode, description, information);
    } catch (...) {
    }
}

// A handler that throws does not disturb the connect or disconnect that reports here.
void TICDDatabases::ReportStatus(uint8_t dbType, bool connected)
{
    if (!OnDatabaseStatus) return;
    try {
        OnDatabaseStatus(dbType, connected);
    } catch (...) {
    }
}

// Null for an unknown type and for a database whose Connect has not created a connection yet, so
// callers check the result. The connection is returned unlocked.
common::TSQLDatabaseConnectionItem* TICDDatabases::ConnectionOf(uint8_t dbType) const
{
    if (dbType == icddtStatic) return staticConnection_.load();
    if (dbType == icddtDynamic) return dynamicConnection_.load();
    return nullptr;
}

// The test and the creation form one step under createMutex_, so two threads connecting for the
// first time share one connection instead of adding two.
common::TSQLDatabaseConnectionItem* TICDDatabases::EnsureConnection(
    common::TSQLDatabaseItem& entry, std::atomic<common::TSQLDatabaseConnectionItem*>& slot)
{
    std::scoped_lock lock(createMutex_);
    if (slot.load() == nullptr) slot = entry.Connections.AddConnection();
    return slot.load();
}

// Returns -1 for a disabled database or a failure without a code, -11 when no connection could be
// created, and otherwise what the connection's own Connect returned, or 0 if it was already open.
// A type other than icddtStatic is taken as the dynamic database.
int32_t TICDDatabases::Connect(uint8_t dbType)
{
    common::TSQLDatabaseItem& entry = dbType == icddtStatic ? *static_ : *dynamic_;
    auto& slot = dbType == icddtStatic ? staticConnection_ : dynamicConnection_;
    // A progress mark that error reports print after "DC:". It is shared by the calls on this
    // object, so it is a hint and not a state to decide on.
    step_ = 10;
    // Leaves before the status is reported, so a disabled database raises no status event.
    if (entry.Disabled) return -1;
    common::TSQLDatabaseConnectionItem* c = EnsureConnection(entry, slot);
    if (c == nullptr) return -11;
    step_ = 20;
    int32_t result = 0;
    bool connected = false;
    {
        // Both under the connection's lock: a reconnect of the offline thread
        // may run at the same time.
        std::scoped_lock lock(*c);
        if (!c->IsConnected()) result = c->Connect();
        connected = c->IsConnected();
    }
    // A failure that carries no code of its own is still a failure.
    if (!connected && result == 0) result = -1;
    // A direct write cut between its two commits is completed by the
    // offline thread, which writes, before the writes queued after this.
    if (connected) {
        common::TSQLDatabaseConnectionItem* other = ConnectionOf(dbType == icddtStatic ? icddtDynamic : icddtStatic);
        // The copy needs both databases. The first one to connect finds the other missing or
        // closed and queues nothing; the second one queues the repair.
        if (other != nullptr && other->IsConnected() && PendingWrites.Marked())
            AddTimerEvent(tetRepairWrites, nullptr, clock_.Now());
    }
    step_ = 30;
    // Called after the connection's lock is released, so the status handler does not run under it.
    ReportStatus(dbType, connected);
    return result;
}

int32_t TICDDatabases::ConnectStaticDatabase() { return Connect(icddtStatic); }
int32_t TICDDatabases::ConnectDynamicDatabase() { return Connect(icddtDynamic); }

// Unbinds the status events first, so the disconnects that follow are not reported through
// OnDatabaseStatus.
void TICDDatabases::DisconnectAll()
{
    {
        // No event runs while the events are unbound.
        std::scoped_lock run(runMutex_);
        OnDatabaseTableError = nullptr;
        OnDatabaseStatus = nullptr;
    }
    for (common::TSQLDatabaseConnectionItem* c : {staticConnection_.load(), dynamicConnection_.load()}) {
        // A database that was never connected has no connection object.
        if (c == nullptr) continue;
        std::scoped_lock lock(*c);
        if (c->IsConnected()) c->Disconnect();
    }
}

// Takes the connection's lock, so the call waits while another thread is using the connection. A
// missing connection and an error while asking both count as not connected.
bool TICDDatabases::LinkStatus(const std::atomic<common::TSQLDatabaseConnectionItem*>& slot, const char* routine)
{
    try {
        common::TSQLDatabaseConnectionItem* c = slot.load();
        if (c == nullptr) return false;
        std::scoped_lock lock(*c);
        return c->IsConnected();
    } catch (...) {
        RaiseError(routine, MessageOf(std::current_exception()), "DC:" + std::to_string(step_.load()), "");
        return false;
    }
}

bool TICDDatabases::Get_StaticDBLinkStatus() { return LinkStatus(staticConnection_, "Get_StaticDBLinkStatus"); }

bool TICDDatabases::Get_DynamicDBLinkStatus() { return LinkStatus(dynamicConnection_, "Get_DynamicDBLinkStatus"); }

// The two links are asked one after the other, each under its own lock, so the answer is not a
// picture of one single moment. The dynamic one is not asked when the static one is down.
bool TICDDatabases::Get_BothDBsLinkStatus() { return Get_StaticDBLinkStatus() && Get_DynamicDBLinkStatus(); }

// A result of 0 means the disconnect is queued, not that it has happened. -10 means the database
// was not connected, -1 that it has no connection or that an error was reported.
int32_t TICDDatabases::OfflineDisconnectDatabase(uint8_t dbType)
{
    try {
        if (LevelAbove(4) && Bit(17)) Log(Fields({"OfflineDisconnectDatabase", "DBType:" + std::to_string(dbType)}));
        common::TSQLDatabaseConnectionItem* c = ConnectionOf(dbType);
        if (c == nullptr) return -1;
        {
            std::scoped_lock lock(*c);
            if (!c->IsConnected()) return -10;
        }
        auto item = std::make_unique<TDTimerEventItem>();
        item->EventType = tetDisconnect;
        item->SubType = SubTypeOf(dbType);
        item->Due = item->Created = clock_.Now();
        // The empty time is ignored, because an item that is passed in keeps its own Due.
        AddTimerEvent(tetDisconnect, std::move(item), common::TDateTime());
        return 0;
    } catch (...) {
        RaiseError("OfflineDisconnectDatabase", "DBType:" + std::to_string(dbType), MessageOf(std::current_exception()),
                   "DC:" + std::to_string(step_.load()));
        return -1;
    }
}

// The caller holds the connection's lock and passes the group of the failed statement. Only
// dbegConnlost closes the connection and queues a reconnect; for other groups the call at most
// writes trace lines.
void TICDDatabases::DBConnectionLostDP(uint8_t dbType, common::TDBErrorGroup group)
{
    const bool trace = LevelAbove(3) && Bit(19);
    common::TSQLDatabaseConnectionItem* c = ConnectionOf(dbType);
    try {
        if (c == nullptr) {
            if (trace)
                Log(Fields({"DBConnectionLostDP.Failed", "Invalid DB Connection Type",
                            std::string("DBConnType:") + ICDDatabaseTypeName(dbType)}));
            return;
        }
        if (!c->IsConnected() && trace)
            Log(Fields({"DBConnectionLostDP.Failed", "Already Disconnected",
                        std::string("DBConnType:") + ICDDatabaseTypeName(dbType)}));
        if (group != common::dbegConnlost) return;
        // The caller holds the connection's lock.
        c->Disconnect();
        const std::string type = "DBType:" + std::to_string(dbType);
        if (c->IsConnected()) {
            if (trace) Log(Fields({"DBConnectionLostDP", type, "Disconnect.Failed"}));
            return;
        }
        // Unlike in Connect, the status handler runs here while the caller still holds the
        // connection's lock.
        ReportStatus(dbType, false);
        const common::TDateTime now = clock_.Now();
        if (trace)
            Log(Fields({"DBConnectionLostDP", type, "Disconnect.Succeeded", "Generatetrigger(tetReConnect)",
                        "DT:" + TimeText(now)}));
        auto item = std::make_unique<TDTimerEventItem>();
        item->EventType = tetReConnect;
        item->SubType = SubTypeOf(dbType);
        item->Due = item->Created = now;
        // Goes straight into the list without a wake-up. The offline thread finds it on its next
        // pass, after a sleep of about 10 ms at most.
        events_.AddEvent(std::move(item));
    } catch (...) {
        if (c == nullptr) return;
        try {
            // Rethrown to get the exception back with its type for HandleSQLException. Anything
            // not derived from std::exception is dropped.
            std::rethrow_exception(std::current_exception());
        } catch (const std::exception& e) {
            common::TDBErrorGroup ignored = common::dbegNoError;
            c->HandleSQLException(e, "DBConnectionLostDP", ignored);
        } catch (...) {
        }
    }
}

// Below level 5 nothing is traced. Above that, bit 19 covers reconnects and bit 18 the other
// events, while bit 20 adds the queuing of events of either kind: with bit 20 alone an event is
// traced when it is added but not when it runs.
bool TICDDatabases::EventGate(TDTimerEventType type, bool generating) const
{
    if (!LevelAbove(4)) return false;
    if (type == tetReConnect) return Bit(19) || (generating && Bit(20));
    return Bit(18) || (generating && Bit(20));
}

std::string TICDDatabases::EventTrace(const char* name, const TDTimerEventItem& item, bool generating) const
{
    std::string line = Fields({name, TimerEventTypeName(item.EventType), TimerEventSubTypeName(item.SubType),
                               "REventTDS:" + TimeText(item.Due), "REventCTDS:" + TimeText(item.Created)});
    // A write event names its source in a field of its own; a missing
    // source or missing data is said right after the creation time.
    const auto direct = [&](const char* text) { line.insert(line.size() - 1, text); };
    if (item.EventType == tetSynchRecord) {
        const std::string source = item.Data ? item.Data->TraceName() : std::string();
        if (!item.Data) {
            // Said only when the event is queued; on execution, missing data leaves no mark in the
            // line.
            if (generating) direct("aEventData=nil");
        } else if (source.empty()) {
            // Goes in before the closing quote, so a last field ending in 10:00:00" becomes
            // 10:00:00ExternalSource=nil" and no field is added.
            direct("ExternalSource=nil");
        } else {
            line += ",\"" + source + '"';
        }
    }
    if (Bit(19)) line += ",\"ConRetCnt:" + std::to_string(ConnectionRetries()) + '"';
    return line;
}

// With an item, its own type and due time count, and eventType serves only the error report.
// Without one, a bare event is built from the two arguments. The list takes ownership.
void TICDDatabases::AddTimerEvent(TDTimerEventType eventType, std::unique_ptr<TDTimerEventItem> item,
                                  common::TDateTime due)
{
    try {
        if (!item) {
            item = std::make_unique<TDTimerEventItem>();
            item->EventType = eventType;
            item->Due = due;
            item->Created = clock_.Now();
        }
        // Traced before the item is moved into the list, since the pointer is empty afterwards and
        // the offline thread may already have run and freed the event.
        if (OnLog && EventGate(item->EventType, true)) Log(EventTrace("GenerateTimerEvent", *item, true));
        events_.AddEvent(std::move(item));
        {
            // Set after the event is in the list. The other way round, the thread could wake, find
            // nothing and clear the flag before the event arrives.
            std::scoped_lock lock(wakeMutex_);
            queued_ = true;
        }
        wake_.notify_all();
    } catch (...) {
        RaiseError("QuarnSource.AddTimerEvent", std::string("REventType:") + TimerEventTypeName(eventType),
                   MessageOf(std::current_exception()), "DC:" + std::to_string(step_.load()));
    }
}

// Runs a reconnect event. A failed attempt queues the next one for the same database, so the chain
// ends only on success or on an exception.
void TICDDatabases::ConnectDatabase(const TDTimerEventItem& item)
{
    const uint8_t dbType = DBTypeOf(item.SubType);
    const bool trace = LevelAbove(3) && Bit(19);
    const std::string subName = TimerEventSubTypeName(item.SubType);
    try {
        common::TSQLDatabaseConnectionItem* c = ConnectionOf(dbType);
        if (c == nullptr) {
            if (trace) Log(Fields({"ConnectDatabase.Failed", "Invalid DB Connection Type", "DBConnType:" + subName}));
            return;
        }
        int32_t code = 0;
        bool connected = false;
        {
            std::scoped_lock lock(*c);
            if (c->IsConnected() && trace)
                Log(Fields({"ConnectDatabase.Failed", "Already Connected", "DBConnType:" + subName}));
            if (trace) Log(Fields({"ConnectDatabase", "DBType:" + subName}));
            code = c->Connect();
            connected = c->IsConnected();
        }
        if (!connected) {
            // A failure at 10:00:00 gives an event due at 10:00:10. The thread does not sleep
            // through that time, so other events and idle repairs still run.
            const common::TDateTime due = common::IncMilliSeconds(clock_.Now(), kReconnectDelayMs);
            if (trace)
                Log(Fields({"ConnectDatabase", "Connection Attempt Failed", "ErrorCode:" + std::to_string(code),
                            "Generatetrigger(tetReConnect)", "DT:" + TimeText(due)}));
            auto next = std::make_unique<TDTimerEventItem>();
            next->EventType = tetReConnect;
            next->SubType = item.SubType;
            next->Due = due;
            next->Created = clock_.Now();
            events_.AddEvent(std::move(next));
            return;
        }
        // The connection's lock is released by now. Repair takes the marker's lock first and the
        // connection locks inside it, so calling it with a connection locked would reverse that
        // order.
        ReportStatus(dbType, true);
        // On the offline thread: what a lost database left marked is copied now.
        PendingWrites.Repair();
    } catch (...) {
        RaiseError("ConnectDatabase", "DBType:" + std::to_string(dbType), MessageOf(std::current_exception()),
                   "DC:" + std::to_string(step_.load()));
    }
}

// Runs a requested disconnect. Unlike DBConnectionLostDP it queues no reconnect, so the database
// stays closed until something connects it again.
void TICDDatabases::DisconnectDatabase(const TDTimerEventItem& item)
{
    const uint8_t dbType = DBTypeOf(item.SubType);
    const bool trace = LevelAbove(3) && Bit(19);
    const std::string subName = TimerEventSubTypeName(item.SubType);
    try {
        common::TSQLDatabaseConnectionItem* c = ConnectionOf(dbType);
        if (c == nullptr) {
            if (trace) Log(Fields({"DisconnectDatabase.Failed", "Invalid DB Connection Type", "DBConnType:" + subName}));
            return;
        }
        bool connected = false;
        {
            std::scoped_lock lock(*c);
            if (!c->IsConnected() && trace)
                Log(Fields({"DisconnectDatabase.Failed", "Already Disconnected", "DBConnType:" + subName}));
            if (trace) Log(Fields({"DisconnectDatabase", "DBType:" + subName}));
            c->Disconnect();
            connected = c->IsConnected();
        }
        // A link that is still open is not reported as down; the status event follows only a
        // disconnect that worked.
        if (connected) {
            if (trace) Log(Fields({"DisconnectDatabase", "Disconnect Attempt Failed", "ErrorCode:-12"}));
            return;
        }
        ReportStatus(dbType, false);
    } catch (...) {
        RaiseError("DisconnectDatabase", "DBType:" + std::to_string(dbType), MessageOf(std::current_exception()),
                   "DC:" + std::to_string(step_.load()));
    }
}

// Runs at most one event. It returns true when one was taken, even if it raised, so that the
// thread looks for the next without sleeping; false means an idle pass or an error outside the
// event's own operation.
bool TICDDatabases::ExecuteREvent()
{
    // Held for the whole pass, so DisconnectAll waits for a running event before it unbinds the
    // handlers.
    std::scoped_lock run(runMutex_);
    try {
        const common::TDateTime now = clock_.Now();
        if (events_.Count() == 0) {
            // An idle pass: a copy the logging database refused is tried again.
            PendingWrites.RepairWhenDue();
            return false;
        }
        threadStep_ = 10;
        std::unique_ptr<TDTimerEventItem> item = events_.PopDueEvent(now);
        threadStep_ = 20;
        if (!item) {
            // Events that wait for a later time, such as a reconnect in 10 seconds, do not keep a
            // due repair from running.
            PendingWrites.RepairWhenDue();
            return false;
        }
        if (OnLog && EventGate(item->EventType, false)) Log(EventTrace("ExecuteREvent", *item, false));
        // An exception from the operation is reported and logged here, and the event is not queued
        // again.
        try {
            switch (item->EventType) {
            case tetDisconnect: DisconnectDatabase(*item); break;
            case tetReConnect: ConnectDatabase(*item); break;
            case tetSynchRecord:
                // A write event without data does nothing and still counts as run.
                if (item->Data) item->Data->Run(*this);
                break;
            case tetRepairWrites: PendingWrites.Repair(); break;
            case tetNoEvent: break;
            }
        } catch (...) {
            const std::string message = MessageOf(std::current_exception());
            const std::string type = TimerEventTypeName(item->EventType);
            const std::string sub = TimerEventSubTypeName(item->SubType);
            RaiseError("QuarnSource.Execute REvents", "50", message,
                       "REventType:" + type + ",REventSubType:" + sub + ",DC:" + std::to_string(threadStep_.load()));
            const std::string dots = "\"" + std::string(52, '.') + "\"";
            Log(dots);
            Log(Fields({"QuarnSource.Execute Trigger Events", "Exception", "Error", message}));
            Log(Fields({"QuarnSource.Execute Trigger Events", "Exception", "REventType:" + type, "REventSubType:" + sub}));
            Log(dots);
        }
        // The item is freed here, once, whether or not its operation raised.
        return true;
    } catch (...) {
        RaiseError("QuarnSource.Execute REvents", "Triggers", MessageOf(std::current_exception()),
                   std::to_string(threadStep_.load()));
    }
    return false;
}

// The group alone decides and the second argument is unused. Groups other than the two named,
// dbegNoError among them, give 1, so the result has meaning only after a failure.
int32_t TICDDatabases::ErrorGroupToResult(common::TDBErrorGroup group, int32_t)
{
    switch (group) {
    case common::dbegNotify: return 10;
    case common::dbegConnlost: return 2;
    default: return 1;
    }
}

// Only a lost connection gives a link type: stage 1 gives 2 and stage 2 gives 3. Another stage or
// another group gives 0.
int32_t TICDDatabases::ErrorGroupToLinkType(common::TDBErrorGroup group, int stage)
{
    if (group != common::dbegConnlost) return 0;
    return stage == 1 ? 2 : stage == 2 ? 3 : 0;
}

}  // namespace dirsync
