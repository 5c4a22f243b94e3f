/*
 * Runs all sources on one event thread: other threads and the sources themselves queue work, and
 * Execute takes it off. A pass runs at most one due event through Dispatch, lets the sources
 * handle pending notifications, and turns at most one expired transaction into a time-out
 * response. A write request leaves through OnSynchRequest while its transaction waits; the answer
 * or the time-out, whichever takes the transaction first, returns as an mteSynchResponse event.
 * Other threads take threadLock_ to work between passes. Stopping queues logouts and waits, within
 * a limit, for the connected count to reach zero.
 */
#include "dirsync/engine/server/TExternalServer.h"

#include "common/model/FormatHelpers.h"
#include "common/platform/TMessageLoop.h"
#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/engine/server/OnlineAmendment.h"
#include "dirsync/engine/server/SourceSteps.h"

namespace dirsync {

namespace {

// These switches share one word with the trace level, which sits in the lower 16 bits. A value of
// 0x200001, for example, is the activity switch with level 1.
constexpr uint32_t kActivityBit = 1u << 21;     // the server's own steps
constexpr uint32_t kTriggersBit = 1u << 18;     // timer events other than the session ones
constexpr uint32_t kConnRetriesBit = 1u << 20;  // the session events

bool SessionType(TTimerEventType type) { return type == mteInitialize || type == mteLogin || type == mteLogout; }

// Wraps each field in quotes and joins them with commas, so the fields A and B become "A","B".
// Callers append further parts themselves and must add the comma.
std::string Quoted(std::initializer_list<std::string> fields)
{
    std::string line;
    for (const auto& f : fields) {
        if (!line.empty()) line += ',';
        line += '"' + f + '"';
    }
    return line;
}

std::string Pad9(const std::string& text) { return common::PadRight(text, 9, ' '); }

}  // namespace

TExternalServer::TExternalServer(TSourceConfiguration* config, IExternalServerContext& context, common::IClock& clock,
                                 TAdminSourceFactory adminFactory, TSourceKindFactory kindFactory, bool startThread)
    : config_(config),
      context_(context),
      clock_(clock),
      adminFactory_(std::move(adminFactory)),
      kindFactory_(std::move(kindFactory)),
      sources_(*this)
{
    // Started in the constructor body, when every member has been constructed, because Execute
    // uses the queues, the locks and the source list at once.
    if (startThread) thread_ = std::thread([this] {
        const common::TThreadIdentityCell::TScope identity(threadIdentity_);
        Execute();
    });
}

TExternalServer::~TExternalServer()
{
    // The flag has to be set before the join, since it is what ends the loop in Execute. After the
    // join no handler is running, so the queues and sources can be taken down without threadLock_.
    terminated_ = true;
    if (thread_.joinable()) thread_.join();
    // Events and transactions name their sources: they go first.
    timers_.Clear();
    transactions_.Clear();
    std::scoped_lock guard(lock_);
    // An exception leaving a destructor would end the program, so a failing release of the
    // statistics is swallowed and the sources are still freed below.
    try {
        for (auto& entry : sources_) context_.ReleaseSourceStats(entry.Key, entry.Object());
    } catch (...) {
    }
    sources_.ClearObjects();
}

// ---- tracing and errors

bool TExternalServer::ServerTraced() const
{
    // Needs both the activity switch and a level of at least 1. The switch alone, 0x200000, traces
    // nothing.
    const uint32_t level = context_.ExternalSourceLevel();
    return (level & kActivityBit) != 0 && (level & 0xFFFFu) >= 1;
}

// Events are traced from level 5 upwards, and then by switch: 0x40005 shows mteStartSynch but not
// mteLogin, while 0x100005 shows mteLogin but not mteStartSynch. With serverSteps true the
// activity switch shows both; ExecuteREvent passes false to leave that switch out.
bool TExternalServer::EventTraced(TTimerEventType type, bool serverSteps) const
{
    const uint32_t level = context_.ExternalSourceLevel();
    if ((level & 0xFFFFu) <= 4) return false;
    if ((level & kTriggersBit) != 0 && !SessionType(type)) return true;
    if (serverSteps && (level & kActivityBit) != 0) return true;
    return (level & kConnRetriesBit) != 0 && SessionType(type);
}

// Must not throw, because it is called while building trace lines and inside catch blocks. A null
// source and a source that fails to describe itself each give a quoted placeholder, which keeps
// the fields of the line in step.
std::string TExternalServer::SourceText(TExternalSource* source)
{
    if (source == nullptr) return "\"EventParent=nil\"";
    try {
        return '"' + source->ReturnSourceLog() + '"';
    } catch (...) {
        return "\"\"";
    }
}

void TExternalServer::TraceLine(const std::string& line)
{
    if (OnTrace) OnTrace(line);
}

void TExternalServer::Trace(std::initializer_list<std::string> fields)
{
    if (ServerTraced()) TraceLine(Quoted(fields));
}

void TExternalServer::ReportError(const std::string& code, const std::string& subCode, const std::string& description,
                                  const std::string& information)
{
    if (OnError) OnError(code, subCode, description, information);
}

bool TExternalServer::ServerStopping() const
{
    const auto s = status_.load();
    return s == exsShuttingdown || s == exsStopped;
}

bool TExternalServer::Serving() const
{
    const auto s = status_.load();
    return s == exsInitializing || s == exsRunning;
}

// ---- start and stop

void TExternalServer::InitExternalServer()
{
    const auto s = status_.load();
    // A second start is ignored while the server is initialising or running, so sources are not
    // set up twice.
    if (s == exsInitializing || s == exsRunning) return;
    try {
        status_ = exsInitializing;
        std::vector<TSourceHeader*> headers;
        if (config_ != nullptr) {
            // The headers are only collected during the walk and the sources are created
            // afterwards, so the list is not held while factories and source start-up code run.
            THeldList walk(config_->SourceHeaders);
            for (auto& entry : config_->SourceHeaders) headers.push_back(entry.Object());
        }
        for (TSourceHeader* header : headers) CreateSourceObject(header);
        dc_ = 70;
        {
            if (!adminFactory_) throw std::runtime_error("No administration source");
            std::scoped_lock pass(threadLock_);
            std::unique_ptr<TExternalSource> admin = adminFactory_(*this);
            dc_ = 80;
            // Kept because `admin` is empty once it has been moved into the list, while the next
            // two calls still need the source.
            TExternalSource* raw = admin.get();
            // A start after a stop replaces the administration source that
            // logged out then.
            if (TExternalSource* old = sources_.FindObject(kAdminSourceKey)) RemoveSource(old, kAdminSourceKey);
            sources_.AddOrReplaceObject(kAdminSourceKey, std::move(admin));
            // The statistics come before the binding, because BindSourceEvents ends by
            // initialising the source, which may raise events at once.
            CreateRTSourceObject(raw, kAdminSourceKey);
            BindSourceEvents(raw);
        }
        dc_ = 90;
        status_ = exsRunning;
    } catch (const std::exception& e) {
        ReportError("ExtSrv", "InitExternalServer", e.what(),
                    "ExtSrvStat:" + std::to_string(status_.load()) + ",DC:" + std::to_string(dc_));
    }
}

// One call runs at most one due event and one expired transaction, so callers repeat it until the
// state they wait for is reached. With the event thread running it does nothing.
void TExternalServer::Pump()
{
    // Without the event thread (tests), the caller runs its passes.
    if (!thread_.joinable()) {
        ExecuteREvent();
        TransactionTimeOut();
    }
}

// Must be called from a thread other than the event thread: the wait below depends on logouts that
// only the event thread executes, and Pump does not stand in for it while it exists.
void TExternalServer::ShutDownExternalServer()
{
    const auto s = status_.load();
    if (s == exsShuttingdown || s == exsStopped) return;
    int step = 0;
    try {
        // Set first, so that from here on answers, configuration changes, link events and new
        // transactions are turned away. GenerateTimerEvent has no such check, which is what lets
        // the logouts below through.
        status_ = exsShuttingdown;
        Trace({"ShutDownExternalServer", "Started", "ServerStatus:3"});
        step = 10;
        {
            // The sources' states move on the event thread: read them
            // between its passes.
            std::scoped_lock pass(threadLock_);
            THeldList walk(sources_);
            for (auto& entry : sources_) {
                TExternalSource* source = entry.Object();
                if (source->SS < ssInitializing || source->SS > ssConnected) continue;
                // Whatever the source still had queued is dropped, so that the logout is the next
                // step it runs and no pending login follows it.
                timers_.RemoveSourceEvents(source);
                auto e = std::make_unique<TTimerEventItem>(mteLogout, clock_.Now());
                GenerateTimerEvent(source, mteLogout, e->REventTDS, std::move(e));
            }
        }
        step = 20;
        const uint64_t started = clock_.TickCountMs();
        // The count falls when SourceSessionStatusEvt sees a source reach ssDisconnected. If that
        // does not happen within ShutdownWaitMs, the error is reported and the shutdown carries
        // on.
        while (connected_.load() > 0) {
            if (clock_.TickCountMs() - started >= ShutdownWaitMs) {
                ReportError("ExtSrv", "ShutDownExternalServer",
                            "Sources still connected after " + std::to_string(ShutdownWaitMs) + " ms: " +
                                std::to_string(connected_.load()),
                            "ExtSrvStatus:3,DC:20");
                break;
            }
            Pump();
            clock_.SleepMs(1);
        }
        step = 30;
        // Another second of passes lets steps queued by the logouts run before the status becomes
        // exsStopped. The loop is bounded only by the tick count, so a substitute clock must move
        // forward or it never ends.
        const uint64_t last = clock_.TickCountMs();
        while (clock_.TickCountMs() - last < 1000) {
            Pump();
            clock_.SleepMs(1);
        }
        status_ = exsStopped;
        Trace({"ShutDownExternalServer", "Finished", "ServerStatus:4"});
    } catch (const std::exception& e) {
        ReportError("ExtSrv", "ShutDownExternalServer", e.what(),
                    "ExtSrvStatus:" + std::to_string(status_.load()) + ",DC:" + std::to_string(step));
    }
}

// ---- sources

TExternalSource* TExternalServer::CreateSourceObject(TSourceHeader* header)
{
    // A null result stands for a missing header, an unknown type, a missing or unaccepted
    // PLATFORM, a kind the factory cannot make, or an exception. Only some of these leave a trace
    // line.
    if (header == nullptr) return nullptr;
    try {
        const std::string type = header->Source_Type.str();
        const std::string ref = header->Source_Unique_Ref.str();
        if (type != "DVN" && type != "DVNH" && type != "LDAP") {
            Trace({"CreateSourceObject.Failed(Invalid Source Type)", "SUR:" + ref, "ST:" + type,
                   "SN:" + header->Source_Description.str()});
            return nullptr;
        }
        // A reference that is already listed returns the existing source as it stands, without
        // binding or initialising it a second time.
        if (TExternalSource* running = sources_.FindObject(ref)) return running;
        // Between the event thread's passes: a source in the list is bound.
        std::scoped_lock pass(threadLock_);
        // DVN needs no platform and becomes skZelk. The other two types must have a PLATFORM of
        // IP, DCD or AD: LDAP with AD gives skLDAP, and DVNH with DCD gives skDVNH.
        uint8_t kind = skZelk;
        if (type != "DVN") {
            const TSourceProperty* platform = header->Properties.FindSourcePropertyByName("PLATFORM");
            if (platform == nullptr) return nullptr;
            const std::string value = platform->Property_Data.str();
            if (value != "IP" && value != "DCD" && value != "AD") return nullptr;
            kind = type == "LDAP" ? skLDAP : skDVNH;
        }
        std::unique_ptr<TExternalSource> made = kindFactory_ ? kindFactory_(*this, kind, *header) : nullptr;
        if (!made) {
            Trace({"CreateSourceObject.Failed(Kind Not Available)", "SUR:" + ref, "ST:" + type});
            return nullptr;
        }
        TExternalSource* source = made.get();
        // The list owns the source from here on; the raw pointer stays valid until RemoveSource
        // deletes the entry.
        sources_.AddOrReplaceObject(ref, std::move(made));
        Trace({"CreateSourceObject", "SUR:" + ref, "ST:" + type, "SN:" + header->Source_Description.str()});
        CreateRTSourceObject(source, ref);
        BindSourceEvents(source);
        return source;
    } catch (const std::exception& e) {
        ReportError("ExtSrv", "CreateSourceObject", e.what(), "DC:" + std::to_string(dc_));
        return nullptr;
    }
}

bool TExternalServer::CreateRTSourceObject(TExternalSource* source, const std::string& key)
{
    if (source == nullptr) return false;
    try {
        const std::atomic<int32_t>* runs = context_.CreateSourceStats(key, source);
        // No statistics is not a failure: the source works without a run counter and RunsStarted
        // is left alone. When there is one, the source keeps only a pointer to it, so the counter
        // must last until the statistics are released.
        if (runs == nullptr) return true;
        source->RunsStarted = runs;
        if (key == kAdminSourceKey) {
            Trace({"CreateRTSourceObject", "SUR:ADMSOURCE"});
        } else if (TSourceHeader* h = source->FExtSourceHeader) {
            Trace({"CreateRTSourceObject", "SUR:" + key, "ST:" + h->Source_Type.str(),
                   "SN:" + h->Source_Description.str()});
        }
        return true;
    } catch (const std::exception& e) {
        ReportError("ExtSrv", "CreateRTSourceObject", e.what(), "DC:" + std::to_string(dc_));
        return false;
    }
}

// Connects the source to the server by callbacks that capture `this`, so the server must outlive
// its sources. The destructor ensures this by clearing the list itself.
void TExternalServer::BindSourceEvents(TExternalSource* source)
{
    if (source == nullptr) return;
    source->OnSourceTrace = [this](TExternalSource*, const std::string& text) { TraceLine(text); };
    source->OnSourceException = [this](TExternalSource*, const std::string& routine, const std::string& context,
                                       const std::string& message, const std::string& description) {
        ReportError(routine, context, message, description);
    };
    // The source hands over the number before the time, while the handler takes the time first,
    // hence the swapped arguments.
    source->OnSynchRecord = [this](TExternalSource* s, TSynchRecord* record, int32_t id, common::TDateTime when) {
        SSynchRecordEvtHand(s, record, when, id);
    };
    source->OnSynchStateChange = [this](TExternalSource* s, TExtSourceState) {
        if (OnSynchState) OnSynchState(s);
    };
    source->OnTimerEvent = [this](TExternalSource* s, std::unique_ptr<TTimerEventItem> item) {
        if (!item) return;
        const TTimerEventType type = item->REventType;
        const common::TDateTime due = item->REventTDS;
        GenerateTimerEvent(s, type, due, std::move(item));
    };
    source->OnTransaction = [this](TExternalSource* s, std::unique_ptr<TTransactionNode> node) {
        if (!node) return;
        // Number and type are read before the node is moved. QueueTransaction takes the node by
        // value, so reading them from it inside the call could find it already empty.
        const int32_t number = node->TranNo;
        const TTimerEventType type = node->TranType;
        QueueTransaction(s, number, std::move(node), type);
    };
    source->OnSessionStatus = [this](TExternalSource* s) { SourceSessionStatusEvt(s); };
    source->OnSourceWarning = [this](TExternalSource* s, const std::string& level, const std::string& text) {
        // The source gives its fields in the logs' form; its description follows.
        if (OnWarning) OnWarning(level, text + ',' + SourceText(s));
    };
    // Comes last because the source may report states or queue events while it initialises, and
    // those need the handlers above.
    source->InitializeSource();
}

// Takes the item by rvalue reference, so the caller's pointer keeps its event until Add. That is
// why callers may pass e->REventTDS and std::move(e) in one call. `due` is used only when no item
// is given; an existing item keeps its own time.
void TExternalServer::GenerateTimerEvent(TExternalSource* source, TTimerEventType type, common::TDateTime due,
                                         std::unique_ptr<TTimerEventItem>&& item)
{
    try {
        if (!item) {
            item = std::make_unique<TTimerEventItem>(type, clock_.Now());
            item->REventTDS = due;
        }
        item->Source = source;
        // Traced before the item is added: once it is in the queue, the event thread may take it,
        // run it and free it, so it must not be read afterwards.
        if (EventTraced(item->REventType)) {
            std::string line = Quoted({"GenerateTimerEvent", Name(item->REventType), Name(item->REventSubType),
                                       "REventTDS:" + TraceDateTime(item->REventTDS),
                                       "REventCTDS:" + TraceDateTime(item->REventCTDS)});
            if (source != nullptr) {
                if ((context_.ExternalSourceLevel() & kConnRetriesBit) != 0)
                    line += ",\"ConRetCnt:" + std::to_string(source->ConnRetCnt) + '"';
                line += ',' + SourceText(source);
            }
            TraceLine(line);
        }
        timers_.Add(std::move(item));
        // Ends the event thread's wait early by posting an empty message, after Add so that the
        // woken pass finds the event. loopMutex_ keeps the loop from being destroyed between the
        // test and the post. On the event thread itself no wake-up is needed.
        std::scoped_lock wake(loopMutex_);
        if (loop_ != nullptr && !loop_->IsOwnerThread()) loop_->Post([] {});
    } catch (const std::exception& e) {
        ReportError("ExtSrv", "AddTimerEvent", e.what(),
                    "EventType:" + std::to_string(type) + ",DC:" + std::to_string(dc_));
    }
}

void TExternalServer::QueueTransaction(TExternalSource* source, int32_t tranNo, std::unique_ptr<TTransactionNode> node,
                                       TTimerEventType type)
{
    // During a stop no new transaction is accepted, since nobody would wait for its answer.
    if (ServerStopping()) return;  // the node and its record are freed here
    try {
        if (!node) {
            // A node made here gets 30 seconds before TransactionTimeOut treats it as unanswered.
            // A node supplied by the source keeps the limit it came with.
            node = std::make_unique<TTransactionNode>(tranNo, type, clock_.Now());
            node->TranTDS = common::IncMilliSeconds(clock_.Now(), 30000);
        }
        node->Source = source;
        if (EventTraced(node->TranType)) {
            std::string line = Quoted({"QueueTransaction", "TranNo:" + std::to_string(node->TranNo),
                                       Name(node->TranType), Name(node->TranSubType),
                                       "TranTDS:" + TraceDateTime(node->TranTDS),
                                       "TranCTDS:" + TraceDateTime(node->TranCTDS)});
            if (source != nullptr) {
                if ((context_.ExternalSourceLevel() & kConnRetriesBit) != 0)
                    line += ",\"ConRetCnt:" + std::to_string(source->ConnRetCnt) + '"';
                line += ',' + SourceText(source);
            }
            TraceLine(line);
        }
        // Unlike a timer event this wakes nobody, because the expiry is checked in every pass of
        // the thread anyway.
        transactions_.Add(std::move(node));
    } catch (const std::exception& e) {
        ReportError("ExtSrv", "AddTransaction", e.what(),
                    "InvokeID:" + std::to_string(tranNo) + ",EventType:" + std::to_string(type) +
                        ",DC:" + std::to_string(dc_));
    }
}

// ---- entry points (any thread)

void TExternalServer::ProcessSynchRecordResp(std::unique_ptr<TSynchRecordResponse> response)
{
    if (!response || ServerStopping()) return;
    try {
        // Extraction decides the race between an answer and a time-out. Whoever takes the node out
        // handles the record, and the other finds nothing. The node, and with it the record, now
        // belongs to the response.
        response->TranNode = transactions_.ExtractTransaction(response->Source, response->IID, response->SynchRecord);
        // The answer of a write whose source was removed meanwhile: the
        // transaction waited only for it, and goes now.
        if (response->TranNode && response->TranNode->Orphaned) {
            if (ServerTraced())
                TraceLine(Quoted({"PSynchResponse", "CTNo:" + std::to_string(response->IID),
                                  "Reason:" + std::to_string(response->Reason), "Source Removed"}));
            return;
        }
        TSynchRecord* record = response->TranNode ? response->TranNode->SynchRecord.get() : nullptr;
        if (ServerTraced()) {
            // The source is read only when its transaction is still listed:
            // only then is it known to exist.
            TraceLine(Quoted({"PSynchResponse", "SynchMode:" + (record ? Name(record->SynchMode) : std::string()),
                              "CTNo:" + std::to_string(response->IID), "Reason:" + std::to_string(response->Reason),
                              "SLinkType:" + Name(response->SLinkType), "OnlineResInd:" + YesNo(response->OnlineResInd)}) +
                      ',' + (response->TranNode ? SourceText(response->Source) : std::string("\"Dropped\"")));
        }
        if (!response->TranNode) return;  // timed out or its source is gone: dropped
        // The pointer is taken from the node just extracted, so it stays valid for as long as the
        // response that owns the node.
        response->SynchRecord = record;
        auto e = std::make_unique<TTimerEventItem>(mteSynchResponse, clock_.Now());
        // Read before the response is moved into the event, because it cannot be reached through
        // `response` afterwards.
        TExternalSource* source = response->Source;
        e->Response = std::move(response);
        GenerateTimerEvent(source, mteSynchResponse, e->REventTDS, std::move(e));
    } catch (const std::exception& e) {
        ReportError("ExtSrv", "ProcessSynchRecordResp", e.what(), "DC:" + std::to_string(dc_));
    }
}

// Only hands the change over. It is applied later on the event thread, so the amendment does not
// run in the middle of a source's step. The event has no source, as the affected one is looked up
// by its key then.
void TExternalServer::PConfigChangeEvent(std::unique_ptr<TConfigChangeEvent> change)
{
    if (!change || ServerStopping()) return;
    try {
        Trace({"PConfigChangeEvent", "CfgEvent:" + std::to_string(change->CfgEvent),
               "CfgRequest:" + std::to_string(change->CfgRequest), "PUR:" + change->PUR, "SUR:" + change->SUR,
               "TUR:" + change->TUR, "ChangeType:" + std::to_string(change->ChangeType)});
        auto e = std::make_unique<TTimerEventItem>(mteConfigChange, clock_.Now());
        e->ConfigChange = std::move(change);
        GenerateTimerEvent(nullptr, mteConfigChange, e->REventTDS, std::move(e));
    } catch (const std::exception& e) {
        ReportError("ExtSrv", "PConfigChangeEvent", e.what(), "DC:" + std::to_string(dc_));
    }
}

// Queued without a source because one link change may concern several of them; SessionLinkEventDP
// picks the sources when the event runs.
void TExternalServer::ProcessSessionLinkEvent(std::unique_ptr<TSessionLinkEvent> link)
{
    if (!link || ServerStopping()) return;
    try {
        Trace({"ProcessSessionLinkEvent", "SessionLinkType:" + Name(link->SessionLinkType),
               "Status:" + YesNo(link->Status)});
        auto e = std::make_unique<TTimerEventItem>(mteSessionLinkEvent, clock_.Now());
        e->LinkEvent = std::move(link);
        GenerateTimerEvent(nullptr, mteSessionLinkEvent, e->REventTDS, std::move(e));
    } catch (const std::exception& e) {
        ReportError("ExtSrv", "ProcessSessionLinkEvent", e.what(), "DC:" + std::to_string(dc_));
    }
}

// ---- source events (event thread)

void TExternalServer::SSynchRecordEvtHand(TExternalSource* source, TSynchRecord* record, common::TDateTime when,
                                          int32_t tranNo)
{
    if (ServerStopping()) return;
    try {
        auto request = std::make_unique<TSynchRecordRequest>();
        request->Source = source;
        request->SynchRecord = record;
        request->CTNo = tranNo;
        if (ServerTraced())
            TraceLine(Quoted({"SSynchRecordEvtHand", "SynchMode:" + (record ? Name(record->SynchMode) : std::string()),
                              "CTNo:" + std::to_string(tranNo), "DT:" + TraceDateTime(when)}) +
                      ',' + SourceText(source));
        auto e = std::make_unique<TTimerEventItem>(mteSynchRequest, clock_.Now());
        e->Request = std::move(request);
        GenerateTimerEvent(source, mteSynchRequest, e->REventTDS, std::move(e));
    } catch (const std::exception& e) {
        ReportError("ExtSrv", Quoted({"SSynchRecordEvtHand", "TranNo:" + std::to_string(tranNo)}), e.what(),
                    "DC:" + std::to_string(dc_));
    }
}

void TExternalServer::SourceSessionStatusEvt(TExternalSource* source)
{
    if (source == nullptr) return;
    // Shows the count as it was before this status is applied: the first source to connect is
    // traced with 0.
    if (ServerTraced())
        TraceLine(Quoted({"SourceSessionStatusEvt", "ConSourcesCount:" + std::to_string(connected_.load())}) + ',' +
                  SourceText(source));
    // A source counts once up and once down: a logout that followed no
    // successful login leaves the count alone.
    if (source->SS == ssConnected) {
        // The set decides and the counter follows it, so two reports of ssConnected still count as
        // one. The counter is separate and atomic because the shutdown polls it from another
        // thread.
        if (connectedSet_.insert(source).second) ++connected_;
    } else if (source->SS == ssDisconnected) {
        if (connectedSet_.erase(source) != 0) --connected_;
    }
}

// ---- the event thread

void TExternalServer::Execute()
{
    running_ = true;
    try {
        common::TMessageLoop loop;
        // Makes the loop reachable for GenerateTimerEvent and withdraws it again. It is declared
        // after `loop`, so it is destroyed first, and no other thread can find a pointer to a loop
        // that is gone.
        struct TPublished {
            TExternalServer& Server;
            TPublished(TExternalServer& server, common::TMessageLoop& loop) : Server(server)
            {
                std::scoped_lock lock(Server.loopMutex_);
                Server.loop_ = &loop;
            }
            ~TPublished()
            {
                std::scoped_lock lock(Server.loopMutex_);
                Server.loop_ = nullptr;
            }
        } published(*this, loop);
        while (!terminated_.load()) {
            bool ran = false;
            // An exception is reported and ends only this pass, so one failing step does not stop
            // the server's thread.
            try {
                ran = ExecuteREvent();
                ProcessPendingNotifications();
                TransactionTimeOut();
            } catch (const std::exception& e) {
                ReportError("ExtServer.OfflineThread", "Execute(10)", e.what(), "DC:" + std::to_string(threadDC_));
            }
            try {
                // Pumps the thread's messages. After an event the next pass
                // comes at once (the steps of a run follow each other without
                // a pause per step); otherwise it waits up to the pass's 10 ms,
                // less when another thread queues an event.
                loop.ProcessPending(ran ? 0 : 10);
            } catch (...) {
            }
        }
    } catch (const std::exception& e) {
        ReportError("ExtServer.OfflineThread", "Execute(20)", e.what(), "DC:" + std::to_string(threadDC_));
    }
    running_ = false;
}

// Runs at most one due event and returns true when one was taken off the queue, even if its
// handler failed. Execute uses the result to go on without a pause. threadLock_ is held
// throughout, which is what lets other threads work between passes.
bool TExternalServer::ExecuteREvent()
{
    std::scoped_lock guard(threadLock_);
    try {
        if (timers_.Count() == 0) return false;
        threadDC_ = 10;
        // The event leaves the queue before it runs, so a handler may purge its source's events,
        // or remove the source, without freeing the event it is working on.
        std::unique_ptr<TTimerEventItem> event = timers_.PopDue(clock_.Now());
        threadDC_ = 20;
        if (!event) return false;
        TExternalSource* source = event->Source;
        // Executed events follow their own switches only, not the server's
        // activity.
        if (EventTraced(event->REventType, false)) {
            std::string line = Quoted({"ExecuteREvent", Name(event->REventType), Name(event->REventSubType),
                                       "REventTDS:" + TraceDateTime(event->REventTDS),
                                       "REventCTDS:" + TraceDateTime(event->REventCTDS)});
            // What the event carries as its first data: its step data, or
            // the request, response, change or link event it holds.
            const bool data1 = event->EventData1 != nullptr || event->Request || event->Response ||
                               event->ConfigChange || event->LinkEvent;
            if (!data1) line += ",\"EventData1:nil\"";
            if (source != nullptr) {
                if ((context_.ExternalSourceLevel() & kConnRetriesBit) != 0)
                    line += ",\"ConRetCnt:" + std::to_string(source->ConnRetCnt) + '"';
                line += ',' + SourceText(source);
            }
            TraceLine(line);
        }
        // Keeps a failing handler apart from failures of the queue itself. The report can then
        // name the event, and the event still counts as executed and is not tried again.
        try {
            Dispatch(*event);
        } catch (const std::exception& e) {
            const std::string types = "\"REventType:" + Name(event->REventType) + "\",\"REventSubType:" +
                                      Name(event->REventSubType) + '"';
            const std::string src = source != nullptr ? SourceText(source) : std::string();
            ReportError("ExtServer.Execute REvents", "50", e.what(), types + src);
            TraceLine(Quoted({"ExtServer.Execute Trigger REvents", "Exception", "Error"}) + ',' + types + ",\"" +
                      e.what() + '"' + src);
        }
        // `event` is freed here, once, whatever its handler did.
        return true;
    } catch (const std::exception& e) {
        ReportError("ExtServer.Execute REvents", "Triggers", e.what(), "DC:" + std::to_string(threadDC_));
    }
    return false;
}

// Chooses in three stages: types that work without a source, types handled by the source's session
// and run methods, and finally the subtype for the steps of a run. A type with a case of its own
// never reaches the subtype.
void TExternalServer::Dispatch(TTimerEventItem& event)
{
    TExternalSource* source = event.Source;
    switch (event.REventType) {
        case mteConfigChange: ConfigChangeEventDP(event); return;
        case mteSessionLinkEvent: SessionLinkEventDP(event); return;
        case mteDestroySource: DestroySource(event); return;
        case mteSynchRequest:
            // The request moves on to the handler. Without a handler it stays in the event and is
            // freed with it.
            if (event.Request && OnSynchRequest) OnSynchRequest(std::move(event.Request));
            return;
        default: break;
    }
    // Everything below calls into the source, so an event without one is dropped here. Types that
    // are queued with a null source must be handled above this line.
    if (source == nullptr) return;
    switch (event.REventType) {
        case mteInitialize: source->Initialize(event); return;
        case mteLogin: source->Login(event); return;
        case mteLogout: source->Logout(event); return;
        case mteInitSource: source->InitSource(); return;
        case mteStartSynch: source->StartSynchProcess(); return;
        case mteEndSynch: source->EndSynchProcess(event); return;
        case mteSynchResponse:
            if (event.Response) {
                // The source named in the response takes precedence; the event's own source is
                // used only when the response names none.
                TExternalSource* target = event.Response->Source != nullptr ? event.Response->Source : source;
                target->ProcessSynchResponse(std::move(event.Response));
            }
            return;
        default: break;
    }
    // Null for kinds that do not offer the device association, so each use below has to test it.
    auto* steps = dynamic_cast<IDeviceAssociationSteps*>(source);
    switch (event.REventSubType) {
        case tesDetectDeleted: source->DetectDeletedRecords(event); return;
        case tesDeleteRecord: source->DeleteRecord(event); return;
        case tesProcessNotification: source->ProcessNotification(event); return;
        case tesSynchRecordRetries: source->ProcessSynchFailureRetry(event); return;
        case tesProcessSynchOverridedAction: source->ProcSynchRecOdAction(event); return;
        case tesDestroySynchRecord:
            if (auto* closing = dynamic_cast<IRecordClosing*>(source))
                closing->CloseSynchRecord(event);
            else
                source->DestroySynchRecord(event);
            return;
        case tesExtensionAssociationtoUserProfile:
            // Kinds without the device association close the record.
            if (steps != nullptr)
                steps->ExtAssToDVNProfileDP(event);
            else
                source->DestroySynchRecord(event);
            return;
        case tesFetchDVNProfileDevices:
        case tesMoveSystemDevices:
        case tesDVNUserProfileTidyup:
        case tesValidatePartition:
            // Here a kind without the device association only leaves a trace line, unlike the case
            // above, which closes the record.
            if (steps == nullptr) {
                Trace({"ExecuteREvent", "NoDeviceAssociation", Name(event.REventSubType)});
                return;
            }
            if (event.REventSubType == tesFetchDVNProfileDevices) steps->FetchDVNProfileDevices(event);
            if (event.REventSubType == tesMoveSystemDevices) steps->MoveSystemDevices(event);
            if (event.REventSubType == tesDVNUserProfileTidyup) steps->DVNUPTidyupZod(event);
            if (event.REventSubType == tesValidatePartition) steps->DVNPartitionValidationDP(event);
            return;
        // Every other subtype is an ordinary step of the run, so a new special subtype needs its
        // own case or it ends up here.
        default: source->ProcessSynchMode(event); return;
    }
}

void TExternalServer::ProcessPendingNotifications()
{
    try {
        // Goes by index and reads the count anew each time, so the loop follows a list that
        // changes between sources. The test of terminated_ keeps the destructor from waiting for
        // the whole list.
        for (int i = 0; i < sources_.Count() && !terminated_.load(); ++i) {
            TExternalSource* source = sources_.GetObjectAt(i);
            if (source == nullptr) continue;
            try {
                // Taken for each source and not for the whole loop, so a thread waiting to create
                // a source or to shut down can get in between. An exception costs only that source
                // its turn.
                std::scoped_lock guard(threadLock_);
                source->ProcessPendingNotificaitons();
            } catch (const std::exception& e) {
                ReportError("ExternalServer_Thread.ExtSource.Exception", "ProcessPendingNotifications", e.what(),
                            "DC:" + std::to_string(threadDC_));
            }
        }
    } catch (const std::exception& e) {
        ReportError("ExternalServer_Thread.Exception", "ProcessPendingNotifications", e.what(),
                    "DC:" + std::to_string(threadDC_));
    }
}

void TExternalServer::TransactionTimeOut()
{
    std::scoped_lock guard(threadLock_);
    try {
        if (transactions_.Count() == 0) return;
        threadDC_ = 10;
        // Takes one expired transaction per pass, and takes it out of the list, so an answer
        // arriving afterwards finds no node and is dropped.
        std::unique_ptr<TTransactionNode> node = transactions_.PopExpired(clock_.Now());
        threadDC_ = 20;
        if (!node) return;
        // Copied because the node is moved away below, while the catch block still needs these
        // values for its report.
        const int32_t number = node->TranNo;
        const TTimerEventType type = node->TranType;
        const TTimerEventSubType subType = node->TranSubType;
        TExternalSource* source = node->Source;
        if (EventTraced(type) && ServerTraced()) {
            std::string last = "TranCTDS:" + TraceDateTime(node->TranCTDS);
            if (node->TranData1 == nullptr) last += "TranData1:nil";
            if (node->TranData2 == nullptr) last += "TranData2:nil";
            TraceLine(Quoted({"TransactionTimeOut", Name(type), Name(subType), "TranNo:" + std::to_string(number),
                              "TranTDS:" + TraceDateTime(node->TranTDS), last}) +
                      ',' + SourceText(source));
        }
        try {
            PostOfflineTranTimeoutResponse(std::move(node));
        } catch (const std::exception& e) {
            const std::string fields = Quoted({"TranNo:" + std::to_string(number), "TranType:" + Name(type),
                                               "TranSubType:" + Name(subType)});
            ReportError("ExtServer.TransactionTimeOut Events", "50", e.what(), fields + ',' + SourceText(source));
            TraceLine(Quoted({"ExtServer.TransactionTimeOut Trigger Events", "Exception", "Error"}) + ',' + fields +
                      ",\"" + e.what() + '"' + SourceText(source));
            TraceLine(Quoted({std::string(52, '.')}));
        }
    } catch (const std::exception& e) {
        ReportError("ExtServer.TransactionTimeOut", "Transaction Timeout Trigger", e.what(),
                    "DC:" + std::to_string(threadDC_));
    }
}

// Stands in for the answer that did not come: it builds a response with reason 5 and queues it
// like a real one, so the source handles both in the same way. It does not use
// ProcessSynchRecordResp, which would look for the transaction that has just been taken out.
void TExternalServer::PostOfflineTranTimeoutResponse(std::unique_ptr<TTransactionNode> node)
{
    if (!node) {
        Trace({"PostOfflineTranTimeoutResponse", "TranNode:nil"});
        return;
    }
    if (ServerTraced()) {
        std::string last = "TNCTDS:" + TraceDateTime(node->TranCTDS);
        if (node->TranData1 == nullptr) last += "TranData1:nil";
        if (node->TranData2 == nullptr) last += "TranData2:nil";
        TraceLine(Quoted({"PostOfflineTranTimeoutResponse", "TNT:" + std::to_string(node->TranType),
                          "TNNo:" + std::to_string(node->TranNo), "TNTDS:" + TraceDateTime(node->TranTDS), last}) +
                  ',' + SourceText(node->Source));
    }
    auto response = std::make_unique<TSynchRecordResponse>();
    response->Source = node->Source;
    response->SynchRecord = node->SynchRecord.get();
    response->Reason = 5;
    response->OnlineResInd = true;
    response->IID = node->TranNo;
    response->ResponseTime = clock_.Now();
    // Moved last, after its fields have been read. The response then owns the node, which keeps
    // the record behind SynchRecord alive until the source has handled it.
    response->TranNode = std::move(node);
    TExternalSource* source = response->Source;
    auto e = std::make_unique<TTimerEventItem>(mteSynchResponse, clock_.Now());
    e->Response = std::move(response);
    GenerateTimerEvent(source, mteSynchResponse, e->REventTDS, std::move(e));
}

// ---- configuration changes, link changes, removal

void TExternalServer::ConfigChangeEventDP(TTimerEventItem& event)
{
    if (ServerStopping() || !event.ConfigChange || config_ == nullptr) return;
    try {
        const TConfigChangeEvent& c = *event.ConfigChange;
        // Handled before the source lookup because here PUR names a directory group and not a
        // source.
        if (c.CfgRequest == 16) {
            DirectoryGroupDeleted(c);
            return;
        }
        if (c.CfgRequest == 76) {
            // Collected first, since the steps below may create sources and walk the same list
            // again. The pointers stay valid throughout the loop because a deletion is only queued
            // here and runs as a later event.
            std::vector<TSourceHeader*> headers;
            {
                THeldList walk(config_->SourceHeaders);
                for (auto& entry : config_->SourceHeaders) headers.push_back(entry.Object());
            }
            for (TSourceHeader* h : headers) {
                // A source the server's whole transfer did not bring but the
                // configuration database still holds was added after the
                // server loaded its configuration: the server does not know
                // it yet, which is no deletion. It stays as loaded, and a run
                // under way goes on.
                if (h->Marked && KeptUnknownSource(*h)) continue;
                auto* running = static_cast<TExternalSource*>(h->Source);
                // Without a running source an unmarked header gets one and a marked header is
                // queued for removal. With a running source the amendment decides, whether or not
                // the header is marked.
                if (running == nullptr && !h->Marked)
                    CreateSourceObject(h);
                else if (running != nullptr)
                    AmendSource(*running, [&](IOnlineAmendment& a) { a.OnlineAmendSourceAll(*h, c.ChangeType); });
                else
                    QueueDestroy(h);
            }
            return;
        }
        TSourceHeader* header = config_->SourceHeaders.FindObject(c.PUR);
        if (header == nullptr) return;
        auto* running = static_cast<TExternalSource*>(header->Source);
        switch (c.CfgRequest) {
            case 40:
                if (running == nullptr && !header->Marked)
                    CreateSourceObject(header);
                else if (running == nullptr)
                    QueueDestroy(header);
                else
                    AmendSource(*running, [&](IOnlineAmendment& a) { a.OnlineAmendSourceHeader(*header, c.ChangeType); });
                return;
            case 41: {
                TSourceMapping* mapping = header->Mappings.FindObject(c.SUR);
                if (mapping == nullptr || running == nullptr) return;
                AmendSource(*running, [&](IOnlineAmendment& a) { a.OnlineAmendSourceMapping(*mapping, c.ChangeType); });
                return;
            }
            case 72: {
                // Property keys pad only the first part: PUR 12 and SUR 45 give 12, seven spaces
                // and 45, eleven characters in all.
                TSourceProperty* property = header->Properties.FindObject(Pad9(c.PUR) + c.SUR);
                if (property == nullptr || running == nullptr) return;
                AmendSource(*running,
                            [&](IOnlineAmendment& a) { a.OnlineAmendSourceProperty(*property, c.ChangeType); });
                return;
            }
            default: break;
        }
        // Only 73, 74 and 75 are left, and all three need the rule header that SUR names: 73
        // changes the header itself, 74 one of its groups and 75 one of its items.
        if (c.CfgRequest < 73 || c.CfgRequest > 75) return;
        TSourceRuleHeader* rule = header->RuleHeaders.FindObject(c.SUR);
        if (rule == nullptr) return;
        if (c.CfgRequest == 73) {
            if (running != nullptr)
                AmendSource(*running, [&](IOnlineAmendment& a) { a.OnlineAmendSourceRuleHeader(*rule, c.ChangeType); });
        } else if (c.CfgRequest == 74) {
            TSourceRuleGroup* group = rule->RuleGroups.FindObject(Pad9(c.PUR) + Pad9(c.SUR) + Pad9(c.TUR));
            if (group != nullptr && running != nullptr)
                AmendSource(*running, [&](IOnlineAmendment& a) { a.OnlineAmendSourceRuleGroup(*group, c.ChangeType); });
        } else {
            // The last part is not padded, matching the key that OnlineAmendSourceRuleItem builds
            // for the deletion. TUR must therefore be the plain number: 3 is found, 03 is not.
            TSourceRuleItem* item = rule->RuleItems.FindObject(Pad9(c.PUR) + Pad9(c.SUR) + c.TUR);
            if (item != nullptr && running != nullptr)
                AmendSource(*running, [&](IOnlineAmendment& a) { a.OnlineAmendSourceRuleItem(*item, c.ChangeType); });
        }
    } catch (const std::exception& e) {
        ReportError("ExtSrv", "ConfigChangeEventDP", e.what(), "DC:" + std::to_string(dc_));
    }
}

// A kind that implements IOnlineAmendment handles its changes alone, and the standard amendment is
// not run in addition. The standard one may live on the stack because it only refers to the
// source, and the events it posts belong to the queue.
void TExternalServer::AmendSource(TExternalSource& source, const std::function<void(IOnlineAmendment&)>& amend)
{
    if (auto* a = dynamic_cast<IOnlineAmendment*>(&source)) {
        amend(*a);
        return;
    }
    TOnlineAmendment standard(source);
    amend(standard);
}

// Removes every link to the group from the rules of the running sources, tells each source that
// lost one, and only then drops the group itself. A source without such a link is not told, so its
// run continues.
void TExternalServer::DirectoryGroupDeleted(const TConfigChangeEvent& c)
{
    if (c.ChangeType != utDelete) return;
    TDirectoryGroupDetails* group = config_->DirectoryGroups.FindGroup(c.PUR);
    if (group == nullptr) return;
    // Copied so that the comparison below does not depend on the group's own storage while links
    // are being deleted.
    const std::string key = group->Directory_Group_Unique_Ref.str();
    std::vector<TExternalSource*> sources;
    {
        THeldList walk(sources_);
        // The administration source and sources without a header are left out, as the loop below
        // reads the header's rules without testing it.
        for (auto& entry : sources_)
            if (entry.Key != kAdminSourceKey && entry.Object()->FExtSourceHeader != nullptr)
                sources.push_back(entry.Object());
    }
    for (TExternalSource* source : sources) {
        bool removed = false;
        TSourceHeader* header = source->FExtSourceHeader;
        for (int r = 0; r < header->RuleHeaders.Count(); ++r) {
            TSourceRuleHeader* rule = header->RuleHeaders.GetObjectAt(r);
            for (int g = 0; g < rule->RuleGroups.Count();) {
                if (rule->RuleGroups.GetObjectAt(g)->Directory_Group_Unique_Ref.str() == key) {
                    rule->RuleGroups.DeleteObject(rule->RuleGroups.KeyAt(g));
                    removed = true;
                } else {
                    ++g;  // after a removal the same index is examined again
                }
            }
        }
        if (removed)
            AmendSource(*source, [&](IOnlineAmendment& a) { a.OnlineAmendDirectoryGroupDetails(*group, utDelete); });
    }
    // Looked up again after the amendments, in case the group is no longer listed. It has to stay
    // until this point because the amendments received it by reference.
    if (TDirectoryGroupDetails* still = config_->DirectoryGroups.FindGroup(c.PUR))
        config_->DirectoryGroups.RemoveGroup(*still);
}

bool TExternalServer::KeptUnknownSource(TSourceHeader& header)
{
    TICDDatabases* db = Databases();
    const std::string ref = header.Source_Unique_Ref.str();
    // A result of 0 means the database does not hold the source and 1 means that it does. The -1
    // for a missing database counts as unknown, so with no connection the source is kept and the
    // warning names the reason.
    const int32_t stored = db != nullptr ? db->SourceHeaderStored(ref) : -1;
    // Only a database that says the source is gone lets it go: one that
    // cannot tell keeps it until the next transfer.
    if (stored == 0) return false;
    {
        THeldList walk(config_->SourceHeaders);
        header.KeepAll();
    }
    const std::string why = stored == 1 ? "Stored In The Configuration Database" : "Configuration Database Unavailable";
    Trace({"ConfigChangeEventDP", "Source Unknown To The Server Kept", "SUR:" + ref, why});
    if (OnWarning)
        OnWarning("MEDIUM", Quoted({"ConfigChangeEventDP", "Source Unknown To The Server Kept", "SUR:" + ref, why}) +
                                ',' + SourceText(static_cast<TExternalSource*>(header.Source)));
    return true;
}

// Defers the removal to an event of its own, because the caller may still be going through
// headers. The event carries the bare header pointer and does not own it, so the header must exist
// until DestroySource runs.
void TExternalServer::QueueDestroy(TSourceHeader* header)
{
    auto e = std::make_unique<TTimerEventItem>(mteDestroySource, clock_.Now());
    e->EventData1 = header;
    GenerateTimerEvent(nullptr, mteDestroySource, e->REventTDS, std::move(e));
}

void TExternalServer::SessionLinkEventDP(TTimerEventItem& event)
{
    if (ServerStopping() || !event.LinkEvent) return;
    try {
        const TSessionLinkEvent& link = *event.LinkEvent;
        Trace({"ProcessSessionLinkEvent", "SessionLinkType:" + Name(link.SessionLinkType),
               "Status:" + YesNo(link.Status)});
        // The sources are chosen during the walk and called after it, so their handlers run
        // without the list being held. The administration source is always told; others must be
        // active and not marked for deletion.
        std::vector<TExternalSource*> targets;
        {
            THeldList walk(sources_);
            for (auto& entry : sources_) {
                TExternalSource* s = entry.Object();
                TSourceHeader* h = s->FExtSourceHeader;
                if (entry.Key == kAdminSourceKey || (h != nullptr && h->Source_Active == "Y" && !h->Marked))
                    targets.push_back(s);
            }
        }
        for (TExternalSource* s : targets) s->ProcessSessionLinkEvent(link);
    } catch (const std::exception& e) {
        ReportError("ExtSrv", "SessionLinkEventDP", e.what(), "DC:" + std::to_string(dc_));
    }
}

// Removes every reference to the source before freeing it, and must run on the event thread or
// under threadLock_. The trace reads the source, so it stands before the deletion; afterwards the
// caller's pointer is dead.
void TExternalServer::RemoveSource(TExternalSource* source, const std::string& key)
{
    timers_.RemoveSourceEvents(source);
    if (ServerTraced()) TraceLine(Quoted({"DestroySource", "Events", "Purged"}) + ',' + SourceText(source));
    // Its unanswered transactions go with it (their records freed): a late
    // answer or a time-out then finds nothing to reach. A record being
    // written stays until its write answers.
    transactions_.RemoveSourceTransactions(source);
    // A removed source will not report ssDisconnected any more. Left in the count, it would make
    // the shutdown wait for its full limit.
    if (connectedSet_.erase(source) != 0) --connected_;
    std::scoped_lock guard(lock_);
    // The statistics are released while the source still exists, since the call receives its
    // pointer.
    context_.ReleaseSourceStats(key, source);
    sources_.DeleteObject(key);
}

void TExternalServer::DestroySource(TTimerEventItem& event)
{
    try {
        TExternalSource* source = event.Source;
        TSourceHeader* header = source != nullptr ? source->FExtSourceHeader : nullptr;
        if (source == nullptr) {
            Trace({"DestroySource", "RTSource=nil"});
            // Events from QueueDestroy have no source and carry the header as their data; the
            // source, if one is running, is then found by the header's reference.
            header = static_cast<TSourceHeader*>(event.EventData1);
        }
        if (header == nullptr) {
            Trace({"DestroySource", "Error", "SourceHeader=nil"});
            return;
        }
        // Copied because it is still needed for the last trace, after the header has been deleted.
        const std::string ref = header->Source_Unique_Ref.str();
        if (source == nullptr) source = sources_.FindObject(ref);
        if (source != nullptr) {
            // The source goes before its header because it keeps a pointer to it in
            // FExtSourceHeader.
            RemoveSource(source, ref);
            Trace({"DestroySource", "RTSource", "Removed", "SUR:" + ref, "SD:" + header->Source_Description.str(),
                   "ST:" + header->Source_Type.str(), "SA:" + header->Source_Active.str()});
        }
        config_->SourceHeaders.DeleteObject(ref);
        Trace({"DestroySource", "SourceHeader", "Removed", "SUR:" + ref});
        // The administration source schedules a run after a removal, but only from essNormal. In
        // any other state it is left alone, so a run under way is not disturbed.
        TExternalSource* admin = sources_.FindObject(kAdminSourceKey);
        if (admin == nullptr)
            Trace({"DestroySource", "AdminSource = nil", "ADMSOURCE"});
        else if (admin->ESSt == essNormal)
            admin->ScheduleSynch();
    } catch (const std::exception& e) {
        ReportError("ExtSrv", "DestroySource", e.what(), "DC:" + std::to_string(dc_));
    }
}

}  // namespace dirsync
