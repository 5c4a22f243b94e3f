#include "dirsync/engine/link/TQuarnMSIServer.h"

#include "common/TGenericIPClient.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/CommunityRequests.h"
#include "common/protocol/ContactWriteRequests.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/model/FormatHelpers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace dirsync {

namespace {

std::string YesNo(bool value) { return value ? "YES" : "NO"; }

// A trace line: every field in double quotes, separated by commas.
std::string Line(std::initializer_list<std::string> fields)
{
    std::string out;
    for (const std::string& f : fields) {
        if (!out.empty()) out += ',';
        out += '"' + f + '"';
    }
    return out;
}

bool IsDottedAddress(const std::string& name)
{
    in_addr a{};
    return ::inet_pton(AF_INET, name.c_str(), &a) == 1;
}

std::string MessageOf(std::exception_ptr e)
{
    try {
        std::rethrow_exception(std::move(e));
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

// The first text field of a configuration record: the element's unique
// reference.
std::string FirstText(const common::TICDEventObject& object)
{
    if (const auto* r = std::get_if<const common::TDataRecord*>(&object)) {
        for (const auto& v : (*r)->Fields)
            if (const auto* s = std::get_if<std::string>(&v)) return *s;
    } else if (const auto* f = std::get_if<const common::TFixedRecord*>(&object)) {
        if (!(*f)->Fields.empty()) return (*f)->Fields.front();
    }
    return {};
}

// The fields of a configuration record as texts, numbers in decimal.
std::vector<std::string> RecordTexts(const common::TICDEventObject& object)
{
    std::vector<std::string> out;
    const auto add = [&](const auto& v) {
        if (const auto* s = std::get_if<std::string>(&v)) out.push_back(*s);
        else if (const auto* n = std::get_if<int64_t>(&v)) out.push_back(std::to_string(*n));
    };
    if (const auto* r = std::get_if<const common::TItemRecord*>(&object)) {
        for (const auto& v : (*r)->Fields) add(v);
    } else if (const auto* f = std::get_if<const common::TFixedRecord*>(&object)) {
        out = (*f)->Fields;
    } else if (const auto* d = std::get_if<const common::TDataRecord*>(&object)) {
        for (const auto& v : (*d)->Fields) add(v);
    }
    return out;
}

// Holds a cache list's lock for a scope.
class THeldList {
public:
    explicit THeldList(const common::TListLock& list) : list_(list) { list_.Lock(); }
    ~THeldList() { list_.Unlock(); }
    THeldList(const THeldList&) = delete;
    THeldList& operator=(const THeldList&) = delete;

private:
    const common::TListLock& list_;
};

std::string Trimmed(std::string_view text) { return std::string(common::TrimBlanks(text)); }
std::string UpperTrimmed(std::string_view text) { return common::UpperCaseAscii(common::TrimBlanks(text)); }
std::string Pad9(std::string_view text) { return common::PadRight(text, 9, ' '); }
int32_t Number(const std::string& text)
{
    try {
        return static_cast<int32_t>(std::stol(text));
    } catch (...) {
        return 0;
    }
}

// The reference's digits taken as a number plus one, written back in the
// same width; the other characters stay in their order before it. Unchanged
// without digits or when the digits are too long for a 32-bit number.
std::string NextReference(const std::string& text)
{
    std::string letters, digits;
    for (char c : text) (c >= '0' && c <= '9' ? digits : letters) += c;
    if (digits.empty() || digits.size() > 10) return text;
    const unsigned long long value = std::stoull(digits);
    if (value >= 0x7FFFFFFFull) return text;
    std::string next = std::to_string(value + 1);
    if (next.size() < digits.size()) next = digits.substr(0, digits.size() - next.size()) + next;
    return letters + next;
}

}  // namespace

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

// ---- link client

TQuarnMSIClientEx::TQuarnMSIClientEx() = default;

int32_t TQuarnMSIClientEx::ICDKeepAlive(int32_t& keepAliveId)
{
    try {
        if (!Props().Connected) return 2;
        const int32_t id = ++keepAliveCounter_;
        std::string record;
        common::AppendKeepAlive(record, common::rscRequest, id);
        if (!SendRecord(record)) return 1;
        keepAliveId = id;
        return 0;
    } catch (const std::exception& e) {
        Error(std::string("\"ICDKeepAlive:\",\"E:") + e.what() + '"');
        return 1;
    }
}

int32_t TQuarnMSIClientEx::ICDRegisterClientService(int32_t& invokeId, bool registerIt)
{
    // The session's own logon and logoff send the registration with the
    // account the link set, and enable events once the server accepted it.
    return registerIt ? ICDLogon(invokeId) : ICDLogoff(invokeId);
}

int32_t TQuarnMSIClientEx::SendContactWrite(const char* name, int32_t& invokeId,
                                            const std::function<std::string(uint32_t)>& build)
{
    invokeId = 0;
    try {
        if (!Props().Connected || !Props().LoggedIn) return 1;
        const int32_t id = GetNextInvokeID();
        if (!SendRecord(build(static_cast<uint32_t>(id)))) return 1;
        invokeId = id;
        return 0;
    } catch (const std::exception& e) {
        Error(std::string("\"") + name + ":\",\"E:" + e.what() + '"');
        return 1;
    }
}

int32_t TQuarnMSIClientEx::ICDAmendContactDetails(int32_t& invokeId, const std::string& contact, int32_t contactType,
                                                  const std::string& user, const std::string& source,
                                                  const std::string& sourceId, const std::string& category,
                                                  const std::string& rule)
{
    return SendContactWrite("ICDAmendContactDetails", invokeId, [&](uint32_t id) {
        std::string record;
        common::AppendContactDetailsRequest(
            record, {{common::cwrAmendContactDetails, 0, id}, contact, contactType, user, source, sourceId, category, rule});
        return record;
    });
}

int32_t TQuarnMSIClientEx::ICDAmendContactNumber(int32_t& invokeId, const std::string& number,
                                                 const std::string& contact, int32_t deviceType,
                                                 const std::string& deviceNumber, const std::string& dataSourceType)
{
    return SendContactWrite("ICDAmendContactNumber", invokeId, [&](uint32_t id) {
        std::string record;
        common::AppendContactNumberRequest(
            record, {{common::cwrAmendContactNumber, 0, id}, number, contact, deviceType, deviceNumber, dataSourceType});
        return record;
    });
}

int32_t TQuarnMSIClientEx::ICDAmendContactInfo(int32_t& invokeId, const std::string& info, const std::string& contact,
                                               const std::string& absentMessage, const std::string& information)
{
    return SendContactWrite("ICDAmendContactInfo", invokeId, [&](uint32_t id) {
        std::string record;
        common::AppendContactInfoRequest(record,
                                         {{common::cwrAmendContactInfo, 0, id}, info, contact, absentMessage, information});
        return record;
    });
}

int32_t TQuarnMSIClientEx::ICDAmendContactItem(int32_t& invokeId, const std::string& item, const std::string& contact,
                                               const std::string& property, const std::string& data, int32_t sequence)
{
    return SendContactWrite("ICDAmendContactItem", invokeId, [&](uint32_t id) {
        std::string record;
        common::AppendContactItemRequest(record,
                                         {{common::cwrAmendContactItem, 0, id}, item, contact, property, data, sequence});
        return record;
    });
}

int32_t TQuarnMSIClientEx::ICDAmendDirectoryGroupNumber(int32_t& invokeId, const std::string& groupNumber,
                                                        const std::string& group, const std::string& contact, char blf)
{
    return SendContactWrite("ICDAmendDirectoryGroupNumber", invokeId, [&](uint32_t id) {
        std::string record;
        common::AppendDirGroupNumberRequest(record, {{common::cwrAmendDirGroupNumber, 0, id}, groupNumber, group, blf, contact});
        return record;
    });
}

namespace {

std::string ReferenceRecord(uint16_t type, uint32_t id, const std::string& reference)
{
    std::string record;
    common::AppendContactReferenceRequest(record, {{type, 0, id}, reference});
    return record;
}

}  // namespace

int32_t TQuarnMSIClientEx::ICDDeleteContactDetails(int32_t& invokeId, const std::string& reference)
{
    return SendContactWrite("ICDDeleteContactDetails", invokeId,
                            [&](uint32_t id) { return ReferenceRecord(common::cwrDeleteContactDetails, id, reference); });
}

int32_t TQuarnMSIClientEx::ICDDeleteContactNumber(int32_t& invokeId, const std::string& reference)
{
    return SendContactWrite("ICDDeleteContactNumber", invokeId,
                            [&](uint32_t id) { return ReferenceRecord(common::cwrDeleteContactNumber, id, reference); });
}

int32_t TQuarnMSIClientEx::ICDDeleteContactInfo(int32_t& invokeId, const std::string& reference)
{
    return SendContactWrite("ICDDeleteContactInfo", invokeId,
                            [&](uint32_t id) { return ReferenceRecord(common::cwrDeleteContactInfo, id, reference); });
}

int32_t TQuarnMSIClientEx::ICDDeleteContactItem(int32_t& invokeId, const std::string& reference)
{
    return SendContactWrite("ICDDeleteContactItem", invokeId,
                            [&](uint32_t id) { return ReferenceRecord(common::cwrDeleteContactItem, id, reference); });
}

int32_t TQuarnMSIClientEx::ICDDeleteDirectoryGroupNumber(int32_t& invokeId, const std::string& reference)
{
    return SendContactWrite("ICDDeleteDirectoryGroupNumber", invokeId,
                            [&](uint32_t id) { return ReferenceRecord(common::cwrDeleteDirGroupNumber, id, reference); });
}

TLinkConnectionValues TQuarnMSIClientEx::ConnectionValues() const
{
    std::scoped_lock lock(lock_);
    return values_;
}

void TQuarnMSIClientEx::SetConnectionValues(const TLinkConnectionValues& values)
{
    std::scoped_lock lock(lock_);
    values_ = values;
}

// ---- link

TQuarnMSIServer::TQuarnMSIServer(std::function<TLinkSettings()> settings, common::IClock& clock, bool startThread)
    : settings_(std::move(settings)), clock_(clock)
{
    if (!settings_) throw std::invalid_argument("TQuarnMSIServer needs its settings");
    if (startThread) thread_ = std::thread([this] {
        const common::TThreadIdentityCell::TScope identity(threadIdentity_);
        Execute();
    });
}

TQuarnMSIServer::~TQuarnMSIServer()
{
    try {
        terminated_ = true;
        if (thread_.joinable()) thread_.join();
        // Without a thread the link clients belong to the caller's loop.
        std::scoped_lock lock(clientsMutex_);
        clients_.clear();
    } catch (...) {
        Error("MSIServer", "Destroy", MessageOf(std::current_exception()), "DC:" + std::to_string(stepMarker_.load()));
    }
}

TLinkTraceLevel TQuarnMSIServer::Level() const { return settings_().Trace; }

void TQuarnMSIServer::Trace(const std::string& line)
{
    if (OnLinkTrace) OnLinkTrace(line);
}

void TQuarnMSIServer::Error(const std::string& routine, const std::string& detail, const std::string& message,
                            const std::string& information)
{
    try {
        if (OnLinkError) OnLinkError(routine, detail, message, information);
    } catch (...) {
    }
}

std::string TQuarnMSIServer::ClientLog(const TQuarnMSIClientEx* c) const
{
    if (c == nullptr) return "\"Sender:nil\"";
    const TLinkConnectionValues v = c->ConnectionValues();
    return Line({std::string("ConnState:") + ConnectionStateName(c->ConnState.load()),
                 std::string("RegisterState:") + RegisterStateName(c->RegisterState.load()),
                 "DC:" + std::to_string(stepMarker_.load()), "IPC:" + YesNo(c->KeepAliveOn),
                 "LS:" + YesNo(c->Props().LoggedIn), "CS:" + YesNo(c->Props().Connected), "SCN:" + v.ServerName,
                 "SCP:" + std::to_string(v.ServerPort), "SCT:" + std::to_string(c->ConnectionType),
                 "SN:" + c->Props().ServerName, "SP:" + std::to_string(c->Props().ServerPort)});
}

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
                   return c->ConnState.load() == ccsConnected && c->RegisterState.load() == crsRegistered;
               }) != nullptr;
    } catch (...) {
        return false;
    }
}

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

TLinkReport TQuarnMSIServer::Report() const
{
    TLinkReport r;
    r.Registered = Get_IsRegisteredClient();
    const uint64_t now = Now();
    const common::TDateTime wall = common::Now();
    const auto at = [&](uint64_t tick) {
        return common::IncMilliSeconds(wall, static_cast<int64_t>(tick) - static_cast<int64_t>(now));
    };
    const auto pending = [&](const TQuarnMSIClientEx* c, TMTimerEventType type, int32_t number, uint64_t due,
                             uint64_t created) {
        TLinkReport::TPending p;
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

// ---- timer events

void TQuarnMSIServer::GenerateTimerEvent(TTimerEvent event)
{
    try {
        if (event.CreateTime == 0) event.CreateTime = Now();
        const TLinkTraceLevel l = Level();
        const bool traced = l.Level >= 5 && (l.MSIServerActivityInd ||
                                             (event.EventType == mteKeepAlive ? l.KeepAliveRetriesInd
                                              : event.EventType == mteReConnect ? l.ConnectionRetriesInd
                                                                                : l.TriggersInd));
        if (traced)
            Trace(Line({"GenerateTimerEvent", TimerEventName(event.EventType),
                        "REventTDS:" + std::to_string(event.DueTime)}) +
                  ',' + ClientLog(event.Client));
        std::scoped_lock lock(timersMutex_);
        // After every entry due at the same time: arrival order is kept.
        const auto at = std::upper_bound(timers_.begin(), timers_.end(), event.DueTime,
                                         [](uint64_t due, const TTimerEvent& e) { return due < e.DueTime; });
        timers_.insert(at, std::move(event));
    } catch (...) {
        Error("AddTmEvt", "EventType:" + std::to_string(event.EventType), MessageOf(std::current_exception()),
              ClientLog(event.Client));
    }
}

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

void TQuarnMSIServer::ProcessMSIServerRequest(int32_t request)
{
    if (request == 0) Queue(nullptr, mteInitializeMSIServer, Now());
    else if (request == 1) Queue(nullptr, mteUninitializeMSIServer, Now());
}

// ---- transactions

void TQuarnMSIServer::QueueTransaction(TQuarnMSIClientEx* client, int32_t invokeId, const TTimerEvent& event,
                                       TMTimerEventType type)
{
    try {
        TTransaction t;
        t.Client = client;
        t.InvokeId = invokeId;
        t.Type = type;
        t.Expiry = After(settings_().ResponseTimeoutDelay);
        t.CreateTime = Now();
        t.Event = event;
        std::scoped_lock lock(transactionsMutex_);
        const auto at = std::upper_bound(transactions_.begin(), transactions_.end(), t.Expiry,
                                         [](uint64_t e, const TTransaction& x) { return e < x.Expiry; });
        transactions_.insert(at, std::move(t));
    } catch (...) {
        Error("AddTran", "IID:" + std::to_string(invokeId) + ", ReqType:" + std::to_string(type),
              MessageOf(std::current_exception()), ClientLog(client));
    }
}

bool TQuarnMSIServer::ExtractTransaction(TQuarnMSIClientEx* client, int32_t invokeId, TTransaction& out)
{
    std::scoped_lock lock(transactionsMutex_);
    const auto it = std::find_if(transactions_.begin(), transactions_.end(), [&](const TTransaction& t) {
        return t.Client == client && t.InvokeId == invokeId && t.Type != mteKeepAlive;
    });
    if (it == transactions_.end()) return false;
    out = std::move(*it);
    transactions_.erase(it);
    return true;
}

void TQuarnMSIServer::TransactionTimeOut()
{
    std::scoped_lock guard(threadLock_);
    TTransaction t;
    {
        std::scoped_lock lock(transactionsMutex_);
        if (transactions_.empty() || transactions_.front().Expiry > Now()) return;
        t = std::move(transactions_.front());
        transactions_.erase(transactions_.begin());
    }
    const TLinkTraceLevel l = Level();
    if (l.Level >= 5 && (t.Type == mteKeepAlive ? l.KeepAliveRetriesInd : l.TriggersInd))
        Trace(Line({"TransactionTimeOut", TimerEventName(t.Type), "TNNo:" + std::to_string(t.InvokeId)}) + ',' +
              ClientLog(t.Client));
    if (t.Type == mteSynchRecord) {
        PSynchResOnline(t.Client, t.Event.Synch, Get_IsRegisteredClient() ? 5 : 2);
        return;
    }
    if (t.Type != mteKeepAlive || t.Client == nullptr) return;
    // A missed keep-alive: again at once while misses remain, else the link
    // client is disconnected.
    TQuarnMSIClientEx* c = t.Client;
    ++c->KeepAliveMisses;
    if (c->Props().Connected && c->KeepAliveMisses <= c->ConnectionValues().KeepAliveRetries)
        Queue(c, mteKeepAlive, Now());
    else
        Queue(c, mteDisconnect, Now());
}

// ---- worker thread

void TQuarnMSIServer::Execute()
{
    try {
        common::TMessageLoop loop;
        while (!terminated_.load()) {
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

void TQuarnMSIServer::RunPass(int waitMs)
{
    ExecuteREvent();
    TransactionTimeOut();
    RecordChangeTimeOut();
    // The link clients' socket events arrive here; an exception from a
    // handler is the handler's own and must not end the thread.
    try {
        auto* loop = dynamic_cast<common::TMessageLoop*>(common::IMessageLoop::Current());
        if (loop != nullptr) loop->ProcessPending(waitMs);
    } catch (...) {
    }
}

void TQuarnMSIServer::ExecuteREvent()
{
    std::scoped_lock guard(threadLock_);
    TTimerEvent e;
    {
        std::scoped_lock lock(timersMutex_);
        if (timers_.empty() || timers_.front().DueTime > Now()) return;
        e = std::move(timers_.front());
        timers_.erase(timers_.begin());
    }
    const TLinkTraceLevel l = Level();
    if (l.Level >= 5 && (e.EventType == mteKeepAlive ? l.KeepAliveRetriesInd
                         : e.EventType == mteReConnect ? l.ConnectionRetriesInd
                                                       : l.TriggersInd))
        Trace(Line({"ExecuteREvent", TimerEventName(e.EventType), "REventTDS:" + std::to_string(e.DueTime)}) + ',' +
              ClientLog(e.Client));
    switch (e.EventType) {
    case mteConnect:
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
    try {
        auto client = std::make_unique<TQuarnMSIClientEx>();
        TQuarnMSIClientEx* c = client.get();
        c->SetConnectionValues(values);
        const TLinkSettings s = settings_();
        c->ServiceClientName = s.ServiceClientName;
        c->ServiceClientPassword = s.ServiceClientPassword;
        c->OnICDDebugEvent = [this](const std::string& text) {
            const TLinkTraceLevel l = Level();
            if (l.MSIDebugInd && l.Level != 0) Trace(text);
        };
        c->OnICDErrorEvent = [this](const std::string& text) {
            const TLinkTraceLevel l = Level();
            if (l.MSIErrorInd && l.Level != 0) Trace(text);
        };
        c->OnICDClientEvent = [this, c](int32_t event) { MSIClientEventEx(c, event); };
        {
            std::scoped_lock lock(clientsMutex_);
            c->ConnectionType = clients_.empty() ? cpPrimary : cpSecondary;
            clients_.push_back(std::move(client));
        }
        // An empty server name leaves the link client idle.
        if (!values.ServerName.empty()) Queue(c, mteConnect, After(values.AutomaticServerStartDelay));
        return true;
    } catch (...) {
        Error("InitCTConn", "", MessageOf(std::current_exception()), "");
        return false;
    }
}

void TQuarnMSIServer::ShutDownMSIServer()
{
    const uint8_t s = status_.load();
    if (s == 3 || s == 4) return;
    status_ = 3;
    for (TQuarnMSIClientEx* c : Clients()) {
        // A link client whose disconnection fails must not keep the link
        // from reporting stopped: the manager waits for it.
        try {
            const TCTConnectionState st = c->ConnState.load();
            if (st != ccsConnecting && st != ccsConnected) continue;
            RemoveClientEvents(c);
            CTDconnReq(c);
        } catch (...) {
            Error("ShutDownMSIServer", "MSISrvStatus:" + std::to_string(status_.load()),
                  MessageOf(std::current_exception()), "DC:" + std::to_string(stepMarker_.load()));
        }
    }
    status_ = 4;
}

// ---- connecting

void TQuarnMSIServer::CTConnReq(TQuarnMSIClientEx* c)
{
    if (c == nullptr) return;
    int32_t result = -1;
    try {
        const TCTConnectionState st = c->ConnState.load();
        if (st != ccsUnknown && st != ccsDisconnected) return;
        c->ConnState = ccsConnecting;
        const TLinkConnectionValues v = c->ConnectionValues();
        const TLinkTraceLevel l = Level();
        const bool traced = (l.MSIServerActivityInd && l.Level >= 1) || (l.ConnectionRetriesInd && l.Level >= 4);
        if (traced) Trace(Line({"CTConnReq", "ConRetCnt:" + std::to_string(c->ConnectionRetries)}) + ',' + ClientLog(c));
        if (c->Props().Connected)
            result = 1;
        else
            result = c->ICDConnect(IsDottedAddress(v.ServerName) ? common::TGenericIPClient::AddressTypeDotted : 1,
                                   v.ServerName, v.ServerPort);
        if (traced) Trace(Line({"CTConnReq", "RVal:" + std::to_string(result)}) + ',' + ClientLog(c));
        if (result == 1 || result == 2) FailOverProcess(c, false);
    } catch (...) {
        Error("CTConnReq", "RVal:" + std::to_string(result), MessageOf(std::current_exception()), ClientLog(c));
    }
}

void TQuarnMSIServer::CTDconnReq(TQuarnMSIClientEx* c)
{
    if (c == nullptr) return;
    int32_t result = -1;
    try {
        const TCTConnectionState st = c->ConnState.load();
        if (st != ccsConnecting && st != ccsConnected) return;
        c->ConnState = ccsDisconnecting;
        result = c->ICDDisconnect();
        const TLinkTraceLevel l = Level();
        if ((l.MSIServerActivityInd && l.Level >= 1) || (l.ConnectionRetriesInd && l.Level >= 4))
            Trace(Line({"CTDconnReq", "RVal:" + std::to_string(result)}) + ',' + ClientLog(c));
        if (result == 1 || result == 2) FailOverProcess(c, false);
    } catch (...) {
        Error("CTDconnReq", "RVal:" + std::to_string(result), MessageOf(std::current_exception()), ClientLog(c));
    }
}

void TQuarnMSIServer::MSIClientEventEx(TQuarnMSIClientEx* c, int32_t event)
{
    std::scoped_lock guard(threadLock_);
    try {
        switch (event) {
        case common::iceLinkState: ProcConEvt(c); break;
        case common::iceConfirmation: ProcConfirmEvt(c); break;
        case common::iceFailure: ProcFailureEvt(c); break;
        case common::iceLogonLogoff: ProcRegEvent(c); break;
        case common::iceConfiguration: {
            const int32_t type = c->Props().EventType;
            if (type == 12) ProcessHuntDeviceDetailsEvent(c);
            else if (type == 40 || type == 41 || (type >= 72 && type <= 75)) ProcExtSourceCfEvent(c, type);
            else if (type == 100 || type == 101) ProcessCfgStartEndEvent(c, type == 100);
            break;
        }
        case common::iceKeepAliveReply: ProcKAEvt(c); break;
        case common::iceRecordChange: ProcRecChangEvt(c); break;
        default: break;
        }
    } catch (...) {
        Error("MSIClientEventEx", "Event:" + std::to_string(event), MessageOf(std::current_exception()), ClientLog(c));
    }
}

void TQuarnMSIServer::ProcConEvt(TQuarnMSIClientEx* c)
{
    const int32_t reason = c->Props().ReasonCode;
    const TLinkTraceLevel l = Level();
    if ((l.MSIServerActivityInd && l.Level >= 1) || (l.ConnectionRetriesInd && l.Level >= 4))
        Trace(Line({"ProcConEvt", "RC:" + std::to_string(reason)}) + ',' + ClientLog(c));
    if (reason == 0) FailOverProcess(c, true);
    else if (reason >= 1 && reason <= 3) FailOverProcess(c, false);
}

void TQuarnMSIServer::FailOverProcess(TQuarnMSIClientEx* c, bool connected)
{
    try {
        const TLinkTraceLevel l = Level();
        if (l.ConnectionRetriesInd && l.Level >= 4)
            Trace(Line({"FailOverProcess", "Ind:" + YesNo(connected)}) + ',' + ClientLog(c));
        if (connected) {
            ResetProperties(c);
            c->ConnState = ccsConnected;
            ++connectedCount_;
            TQuarnMSIClientEx* other = Find([c](TQuarnMSIClientEx* x) {
                return x != c && x->ConnState.load() == ccsConnected && x->RegisterState.load() == crsRegistered;
            });
            if (c->ConnectionType == cpPrimary && other != nullptr) {
                TTimerEvent e;
                e.Client = c;
                e.EventType = mteSwapConnection;
                e.DueTime = Now();
                e.Other = other;
                GenerateTimerEvent(std::move(e));
                return;
            }
            if (keepAliveCount_ < 2) SwExCltKAState(c, true);
            if (other == nullptr) SwExCltRegState(c, true, Now());
        } else {
            RemoveClientEvents(c);
            c->KeepAliveMisses = 0;
            if (c->KeepAliveOn) SwExCltKAState(c, false);
            const TCTConnectionState was = c->ConnState.load();
            if (was == ccsConnected || was == ccsDisconnecting) --connectedCount_;
            c->ConnState = ccsDisconnected;
            const uint8_t s = status_.load();
            if (s == 3 || s == 4) {
                c->RegisterState = crsUnregistered;
                return;
            }
            const auto candidate = [c](TQuarnMSIClientEx* x) {
                const TCTRegisterState r = x->RegisterState.load();
                return x != c && x->ConnState.load() == ccsConnected && x->KeepAliveOn &&
                       (r == crsUnknown || r == crsUnregistered);
            };
            if (c->RegisterState.load() == crsRegistered) {
                c->RegisterState = crsUnregistered;
                if (TQuarnMSIClientEx* x = Find(candidate)) SwExCltRegState(x, true, After(500));
            } else {
                c->RegisterState = crsUnregistered;
                const bool registering = Find([](TQuarnMSIClientEx* x) {
                                             const TCTRegisterState r = x->RegisterState.load();
                                             return x->ConnState.load() == ccsConnected &&
                                                    (r == crsRegistering || r == crsRegistered);
                                         }) != nullptr;
                if (!registering)
                    if (TQuarnMSIClientEx* x = Find(candidate)) SwExCltRegState(x, true, Now());
            }
            if (keepAliveCount_ < 2)
                if (TQuarnMSIClientEx* x = Find([](TQuarnMSIClientEx* y) {
                        const TCTRegisterState r = y->RegisterState.load();
                        return y->ConnState.load() == ccsConnected && (r == crsUnknown || r == crsUnregistered) &&
                               !y->KeepAliveOn;
                    }))
                    SwExCltKAState(x, true);
            ++c->ConnectionRetries;
            const TLinkConnectionValues v = c->ConnectionValues();
            // A setting of 0 retries without end.
            if (v.ConnectionRetries == 0 || v.ConnectionRetries >= c->ConnectionRetries)
                Queue(c, mteReConnect, After(v.ConnectionInterval));
        }
        if (!Get_IsRegisteredClient() && ctLinkStatus_.load() == 1) LinkDown();
    } catch (...) {
        Error("FailOverProces", std::string("Ind:") + (connected ? "True" : "False"), MessageOf(std::current_exception()),
              ClientLog(c));
    }
}

void TQuarnMSIServer::LinkDown()
{
    ctLinkStatus_ = 2;
    NoSessionSynchEventsDP();
    if (OnCTLinkStatus) OnCTLinkStatus(2);
}

void TQuarnMSIServer::NoSessionSynchEventsDP()
{
    const uint8_t s = status_.load();
    if (s == 3 || s == 4 || ctLinkStatus_.load() != 2) return;
    const TLinkTraceLevel l = Level();
    if (l.MSIServerActivityInd && l.Level >= 1) Trace(Line({"NoSessionSynchEventsDP", "PendingTransactions"}));
    // Fetches and statements in flight end with the link: nothing would
    // answer them.
    std::vector<TTransaction> ended;
    {
        std::scoped_lock lock(transactionsMutex_);
        for (auto it = transactions_.begin(); it != transactions_.end();) {
            if (it->Type == mteSynchRecord || it->Type == mteFetchConfig) {
                ended.push_back(std::move(*it));
                it = transactions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const TTransaction& t : ended)
        if (t.Type == mteSynchRecord) PSynchResOnline(t.Client, t.Event.Synch, 2);
    if (l.MSIServerActivityInd && l.Level >= 1) Trace(Line({"NoSessionSynchEventsDP", "PendingRecChangeEvents"}));
    std::vector<TRecordChangeNode> nodes;
    {
        std::scoped_lock lock(recordChangesMutex_);
        nodes.swap(recordChanges_);
    }
    for (const TRecordChangeNode& n : nodes) PSynchResOnline(n.Client, n.Synch, 2);
}

// ---- keep-alive

void TQuarnMSIServer::SwExCltKAState(TQuarnMSIClientEx* c, bool on)
{
    try {
        const TLinkTraceLevel l = Level();
        if (l.ConnectionRetriesInd && l.Level >= 4)
            Trace(Line({"SwExCltKAState", "Ind:" + YesNo(on)}) + ',' + ClientLog(c));
        if (on && !c->KeepAliveOn) {
            ++keepAliveCount_;
            c->KeepAliveOn = true;
            Queue(c, mteKeepAlive, Now());
        } else if (!on && c->KeepAliveOn) {
            --keepAliveCount_;
            c->KeepAliveOn = false;
        }
    } catch (...) {
        Error("SwExCltKAState", std::string("Ind:") + (on ? "True" : "False"), MessageOf(std::current_exception()),
              ClientLog(c));
    }
}

void TQuarnMSIServer::CTKAReq(TQuarnMSIClientEx* c, const TTimerEvent& event)
{
    if (c == nullptr) return;
    int32_t id = 0;
    int32_t result = -1;
    try {
        if (c->ConnState.load() != ccsConnected || !c->KeepAliveOn) return;
        const TLinkTraceLevel l = Level();
        const bool traced = l.KeepAliveRetriesInd && l.Level >= 4;
        if (traced)
            Trace(Line({"CTKAReq", "KARetCnt:" + std::to_string(c->KeepAliveMisses), "IPC:" + YesNo(c->KeepAliveOn)}) +
                  ',' + ClientLog(c));
        result = c->ICDKeepAlive(id);
        if (traced)
            Trace(Line({"CTKAReq", "IID:" + std::to_string(id), "RVal:" + std::to_string(result),
                        "KAR:" + std::to_string(c->ConnectionValues().KeepAliveRetries)}) +
                  ',' + ClientLog(c));
        // A failed send rests the keep-alive until the next connection.
        if (result == 0) QueueTransaction(c, id, event, mteKeepAlive);
    } catch (...) {
        Error("CTKAReq", "IID:" + std::to_string(id) + ", RVal:" + std::to_string(result),
              MessageOf(std::current_exception()), ClientLog(c));
    }
}

void TQuarnMSIServer::ProcKAEvt(TQuarnMSIClientEx* c)
{
    const int32_t id = c->Props().InvokeIdentifier;
    bool found = false;
    {
        std::scoped_lock lock(transactionsMutex_);
        const auto it = std::find_if(transactions_.begin(), transactions_.end(), [&](const TTransaction& t) {
            return t.Client == c && t.InvokeId == id && t.Type == mteKeepAlive;
        });
        if (it != transactions_.end()) {
            transactions_.erase(it);
            found = true;
        }
    }
    const TLinkTraceLevel l = Level();
    if (l.KeepAliveRetriesInd && l.Level >= 4)
        Trace(Line({"ProcKAEvt", "KAID:" + std::to_string(id), "KARetCnt:" + std::to_string(c->KeepAliveMisses)}) + ',' +
              ClientLog(c));
    // A reply after its transaction expired schedules nothing: the expiry
    // already went on with the cycle, and a second cycle would run beside it.
    if (found && c->ConnState.load() == ccsConnected && c->KeepAliveOn)
        Queue(c, mteKeepAlive, After(c->ConnectionValues().KeepAliveInterval));
}

// ---- registration

void TQuarnMSIServer::SwExCltRegState(TQuarnMSIClientEx* c, bool registerIt, uint64_t due)
{
    const TLinkTraceLevel l = Level();
    if (l.ConnectionRetriesInd && l.Level >= 4)
        Trace(Line({"SwExCltRegState", "Ind:" + YesNo(registerIt), "ActionTime:" + std::to_string(due)}) + ',' +
              ClientLog(c));
    Queue(c, registerIt ? mteRegister : mteUnRegister, due);
}

void TQuarnMSIServer::CTRUReq(TQuarnMSIClientEx* c, const TTimerEvent& event)
{
    if (c == nullptr) return;
    int32_t id = 0;
    int32_t result = -1;
    try {
        if (c->ConnState.load() != ccsConnected) return;
        const TCTRegisterState r = c->RegisterState.load();
        const TLinkTraceLevel l = Level();
        if (event.EventType == mteRegister && (r == crsUnknown || r == crsUnregistering || r == crsUnregistered)) {
            c->RegisterState = crsRegistering;
            // The account as the settings hold it now; never traced.
            const TLinkSettings s = settings_();
            c->ServiceClientName = s.ServiceClientName;
            c->ServiceClientPassword = s.ServiceClientPassword;
            result = c->ICDRegisterClientService(id, true);
        } else if (event.EventType == mteUnRegister && (r == crsRegistering || r == crsRegistered)) {
            result = c->ICDRegisterClientService(id, false);
        } else {
            return;
        }
        if (l.MSIServerActivityInd && l.Level >= 1)
            Trace(Line({"CTRUReq", TimerEventName(event.EventType), "IID:" + std::to_string(id),
                        "RVal:" + std::to_string(result)}) +
                  ',' + ClientLog(c));
        if (result == 0) QueueTransaction(c, id, event, event.EventType);
    } catch (...) {
        Error("CTRUReq", "IID:" + std::to_string(id) + ", RVal:" + std::to_string(result),
              MessageOf(std::current_exception()), ClientLog(c));
    }
}

void TQuarnMSIServer::ProcRegEvent(TQuarnMSIClientEx* c)
{
    const TLinkTraceLevel l = Level();
    if (l.MSIServerActivityInd && l.Level >= 4)
        Trace(Line({"ProcRegEvent", "LS:" + YesNo(c->Props().LoggedIn)}) + ',' + ClientLog(c));
    if (c->Props().LoggedIn) {
        TQuarnMSIClientEx* other = Find([c](TQuarnMSIClientEx* x) {
            return x != c && x->ConnState.load() == ccsConnected && x->RegisterState.load() == crsRegistered;
        });
        c->RegisterState = crsRegistered;
        if (other != nullptr && c->ConnectionType == cpPrimary) {
            TTimerEvent e;
            e.Client = c;
            e.EventType = mteSwapConnection;
            e.DueTime = Now();
            e.Other = other;
            GenerateTimerEvent(std::move(e));
            return;
        }
        if (other != nullptr) {
            Queue(c, mteUnRegister, Now());
            return;
        }
    } else {
        c->RegisterState = crsUnregistered;
        if (keepAliveCount_ > 2) {
            RemoveClientEvents(c);
            SwExCltKAState(c, false);
        } else if (keepAliveCount_ < 2) {
            SwExCltKAState(c, true);
        }
    }
    const uint8_t link = ctLinkStatus_.load();
    if (Get_IsRegisteredClient() && (link == 0 || link == 2)) {
        ctLinkStatus_ = 1;
        // The start-up fetch: the hunt devices page by page, then the
        // source configuration; its end reports the link up.
        TTimerEvent e;
        e.Client = c;
        e.EventType = mteFetchConfig;
        e.DueTime = Now();
        e.RequestType = 8;
        e.MaxRecords = 999;
        GenerateTimerEvent(std::move(e));
    }
}

void TQuarnMSIServer::CTSwapConn(TQuarnMSIClientEx* c, const TTimerEvent& event)
{
    TQuarnMSIClientEx* other = event.Other;
    try {
        const TLinkTraceLevel l = Level();
        if ((l.ConnectionRetriesInd || l.MSIServerActivityInd) && l.Level >= 4)
            Trace("\"CTSwapConn\",\"SwapTo:(\"," + ClientLog(c) + ",\")\",\"SwapFrom:(\"," + ClientLog(other) + ",\")\"");
        if (c == nullptr || other == nullptr || c->ConnState.load() != ccsConnected ||
            other->ConnState.load() != ccsConnected)
            return;
        const TCTRegisterState r = other->RegisterState.load();
        if (r != crsRegistering && r != crsRegistered) return;
        SwExCltRegState(other, false, Now());
        const TCTRegisterState own = c->RegisterState.load();
        if (own == crsUnknown || own == crsUnregistered) {
            SwExCltKAState(c, true);
            SwExCltRegState(c, true, After(500));
        }
    } catch (...) {
        Error("CTSwapConn", "SwapTo:" + ClientLog(c), MessageOf(std::current_exception()), "SwapFrom:" + ClientLog(other));
    }
}

// ---- answers and the configuration fetch

void TQuarnMSIServer::ProcConfirmEvt(TQuarnMSIClientEx* c)
{
    const int32_t id = c->Props().InvokeIdentifier;
    TTransaction t;
    const bool found = ExtractTransaction(c, id, t);
    const TLinkTraceLevel l = Level();
    if (l.MSIServerActivityInd && l.Level >= 4)
        Trace(Line({"ProcConfirmEvt", "IID:" + std::to_string(id), "EventUR:" + c->Props().EventUniqueRef,
                    found ? "TranNode Found" : "TranNode Not Found"}) +
              ',' + ClientLog(c));
    // A confirmed fetch is kept until its end record; a confirmed
    // statement waits for the record change of its row.
    if (found && t.Type == mteFetchConfig) configTransactions_.push_back(std::move(t));
    if (found && t.Type == mteSynchRecord) {
        TRecordChangeNode node{c, c->Props().EventUniqueRef, After(settings_().ResponseTimeoutDelay), t.Event.Synch};
        std::scoped_lock lock(recordChangesMutex_);
        const auto at = std::upper_bound(recordChanges_.begin(), recordChanges_.end(), node.Expiry,
                                         [](uint64_t e, const TRecordChangeNode& x) { return e < x.Expiry; });
        recordChanges_.insert(at, std::move(node));
    }
}

void TQuarnMSIServer::ProcFailureEvt(TQuarnMSIClientEx* c)
{
    const int32_t id = c->Props().InvokeIdentifier;
    TTransaction t;
    const bool found = ExtractTransaction(c, id, t);
    const TLinkTraceLevel l = Level();
    if (l.MSIServerActivityInd && l.Level >= 4)
        Trace(Line({"ProcFailureEvt", "IID:" + std::to_string(id), "RC:" + std::to_string(c->Props().ReasonCode),
                    found ? "TranNode Found" : "TranNode Not Found"}) +
              ',' + ClientLog(c));
    // A refused registration, fetch or unregistration ends here: the link
    // client stays registering until it disconnects.
    if (found && t.Type == mteSynchRecord && t.Event.Synch != nullptr) {
        if (TSynchRecord* record = t.Event.Synch->SynchRecord) record->ProcessActns.MoveFirstTo(record->FailureActns);
        PSynchResOnline(c, t.Event.Synch, c->Props().ReasonCode == 15 ? 10 : 1);
    }
}

void TQuarnMSIServer::CTCfgReq(TQuarnMSIClientEx* c, const TTimerEvent& event)
{
    if (c == nullptr) return;
    int32_t id = 0;
    int32_t result = -1;
    try {
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 1)
            Trace(Line({"CTCfgReq", "EventType:" + std::to_string(event.ElementType),
                        "RequestType:" + std::to_string(event.RequestType), "UpdateType:" + std::to_string(event.UpdateType),
                        "PUR:" + event.PUR, "SUR:" + event.SUR, "TUR:" + event.TUR,
                        "RecordsCount:" + std::to_string(event.RecordsCount),
                        "MaxRecords:" + std::to_string(event.MaxRecords)}) +
                  ',' + ClientLog(c));
        // An unregistered link client drops the fetch.
        if (c->ConnState.load() != ccsConnected || c->RegisterState.load() != crsRegistered) return;
        result = c->ICDGetConfigurationInfoEx(id, event.RequestType, event.PUR, event.SUR, event.TUR, event.MaxRecords);
        if (l.MSIServerActivityInd && l.Level >= 2)
            Trace(Line({"CTCfgReq", "IID:" + std::to_string(id), "RVal:" + std::to_string(result)}) + ',' + ClientLog(c));
        if (result == 0) QueueTransaction(c, id, event, mteFetchConfig);
    } catch (...) {
        Error("CTCfgReq", "IID:" + std::to_string(id) + ", RVal:" + std::to_string(result),
              MessageOf(std::current_exception()), ClientLog(c));
    }
}

void TQuarnMSIServer::ProcessHuntDeviceDetailsEvent(TQuarnMSIClientEx* c)
{
    const int32_t id = c->Props().InvokeIdentifier;
    const auto it = std::find_if(configTransactions_.begin(), configTransactions_.end(),
                                 [&](const TTransaction& t) { return t.Client == c && t.InvokeId == id; });
    const TLinkTraceLevel l = Level();
    if (it == configTransactions_.end()) {
        if (l.MSIServerActivityInd && l.Level >= 2)
            Trace(Line({"ProcessHuntDeviceDetailsEvent", "No Config Tran Found", "IID:" + std::to_string(id)}) + ',' +
                  ClientLog(c));
        return;
    }
    try {
        const std::vector<std::string> f = RecordTexts(c->EventObject());
        THuntDeviceDetails device;
        if (f.size() >= 7) {
            device.DeviceUniqueRef = Trimmed(f[0]);
            device.DeviceIdentifier = Trimmed(f[1]);
            device.DeviceType = Number(f[2]);
            device.ResourceGroupUnique = Trimmed(f[3]);
            device.AccessGroupUnique = Trimmed(f[4]);
            device.SyncID = Trimmed(f[5]);
            device.PartitionID = Trimmed(f[6]);
            if (TSourceConfiguration* cache = cache_.load()) cache->HuntDevices.AddOrAmendDevice(device);
        }
        // The page's last device reference starts the next page.
        if (it->Event.MaxRecords > 1) {
            it->Event.PUR = device.DeviceUniqueRef.empty() ? FirstText(c->EventObject()) : device.DeviceUniqueRef;
            ++it->Event.RecordsCount;
        }
        if (l.MSIServerActivityInd && l.Level >= 2)
            Trace(Line({"ProcessHuntDeviceDetailsEvent", "DeviceAdded/Amended", "DUR:" + device.DeviceUniqueRef,
                        "DI:" + device.DeviceIdentifier, "SI:" + device.SyncID, "PI:" + device.PartitionID,
                        "RecordsCount:" + std::to_string(it->Event.RecordsCount),
                        "MaxRecords:" + std::to_string(it->Event.MaxRecords)}) +
                  ',' + ClientLog(c));
    } catch (...) {
        Error("ProcessHuntDeviceDetailsEvent", "", MessageOf(std::current_exception()), ClientLog(c));
    }
}

void TQuarnMSIServer::ProcExtSourceCfEvent(TQuarnMSIClientEx* c, int32_t elementType)
{
    const int32_t id = c->Props().InvokeIdentifier;
    const bool known = std::any_of(configTransactions_.begin(), configTransactions_.end(),
                                   [&](const TTransaction& t) { return t.Client == c && t.InvokeId == id; });
    const TLinkTraceLevel l = Level();
    if (!known) {
        if (l.MSIServerActivityInd && l.Level >= 2)
            Trace(Line({"ProcessExtSourceConfigEvent", "No Config Tran Found", "IID:" + std::to_string(id)}) + ',' +
                  ClientLog(c));
        return;
    }
    TSourceConfiguration* cache = cache_.load();
    if (cache == nullptr) return;
    const auto created = [&](std::initializer_list<std::string> fields) {
        if (l.MSIServerActivityInd && l.Level >= 2) Trace(Line(fields) + ',' + ClientLog(c));
    };
    try {
        std::vector<std::string> f = RecordTexts(c->EventObject());
        const auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
        const std::string sur = Trimmed(field(0));
        // The fields of the cached elements are written under the header
        // list's lock; the engine reads them after the change is reported.
        THeldList walk(cache->SourceHeaders);
        TSourceHeader* header = cache->SourceHeaders.FindObject(sur);
        if (elementType == 40) {
            if (header == nullptr) {
                auto h = std::make_unique<TSourceHeader>();
                h->Source_Unique_Ref = sur;
                header = h.get();
                cache->SourceHeaders.AddOrReplaceObject(header->Source_Unique_Ref.str(), std::move(h));
                created({"ProcExtSourceCfEvent", "Source Created", "SUR:" + sur, "ST:" + Trimmed(field(4))});
            }
            header->Source_Description = Trimmed(field(1));
            header->Source_Data_Access = Trimmed(field(2));
            header->Source_Active = Trimmed(field(3));
            if (Trimmed(header->Source_Type.str()).empty()) header->Source_Type = Trimmed(field(4));
            header->Marked = false;
            return;
        }
        if (header == nullptr) return;
        if (elementType == 41) {
            const std::string smur = Trimmed(field(1));
            TSourceMapping* m = header->Mappings.FindObject(smur);
            if (m == nullptr) {
                auto made = std::make_unique<TSourceMapping>();
                made->Source_Mapping_Unique_Ref = smur;
                made->Source_Unique_Ref = sur;
                m = made.get();
                header->Mappings.AddOrReplaceObject(m->Source_Mapping_Unique_Ref.str(), std::move(made));
                created({"ProcExtSourceCfEvent", "Mapping Created", "SMUR:" + smur, "SUR:" + sur});
            }
            m->Source_Mapping_Description = Trimmed(field(2));
            m->Source_Table = UpperTrimmed(field(3));
            m->Source_Property = UpperTrimmed(field(4));
            m->Destination_Table = UpperTrimmed(field(5));
            m->Destination_Property = UpperTrimmed(field(6));
            m->Default_Value = field(7);
            const std::string direction = Trimmed(field(8));
            m->Direction_Type = direction.substr(0, 1);
            m->Marked = false;
        } else if (elementType == 72) {
            const std::string name = UpperTrimmed(field(1));
            const std::string key = Pad9(sur) + name;
            TSourceProperty* p = header->Properties.FindObject(key);
            if (p == nullptr) {
                auto made = std::make_unique<TSourceProperty>();
                made->Source_Unique_Ref = sur;
                made->Property_Name = name;
                p = made.get();
                header->Properties.AddOrReplaceObject(key, std::move(made));
                created({"ProcExtSourceCfEvent", "Property Created", "SUR:" + sur, "PN:" + name});
            }
            p->Property_Data = field(2);
            p->Marked = false;
        } else if (elementType == 73) {
            const std::string srur = Trimmed(field(1));
            TSourceRuleHeader* r = header->RuleHeaders.FindObject(srur);
            if (r == nullptr) {
                auto made = std::make_unique<TSourceRuleHeader>();
                made->Source_Rule_Unique_Ref = srur;
                made->Source_Unique_Ref = sur;
                r = made.get();
                header->RuleHeaders.AddOrReplaceObject(r->Source_Rule_Unique_Ref.str(), std::move(made));
                created({"ProcExtSourceCfEvent", "Rule Created", "SRUR:" + srur, "SUR:" + sur});
            }
            r->Rule_Name = Trimmed(field(2));
            r->Contact_Type = Trimmed(field(3)).substr(0, 1);
            r->BLF_Ind = Trimmed(field(4)).substr(0, 1);
            r->Marked = false;
        } else {
            const std::string srur = Trimmed(field(1));
            TSourceRuleHeader* r = header->RuleHeaders.FindObject(srur);
            if (r == nullptr) return;
            if (elementType == 74) {
                const std::string dgur = Trimmed(field(2));
                const std::string key = Pad9(sur) + Pad9(srur) + Pad9(dgur);
                TSourceRuleGroup* g = r->RuleGroups.FindObject(key);
                if (g == nullptr) {
                    auto made = std::make_unique<TSourceRuleGroup>();
                    made->Source_Unique_Ref = sur;
                    made->Source_Rule_Unique_Ref = srur;
                    made->Directory_Group_Unique_Ref = dgur;
                    g = made.get();
                    r->RuleGroups.AddOrReplaceObject(key, std::move(made));
                    created({"ProcExtSourceCfEvent", "Rule Group Created", "SRUR:" + srur, "SUR:" + sur,
                             "DGUR:" + dgur});
                }
                g->Max_Records = Number(field(3));
                g->Marked = false;
            } else {
                const int32_t seq = Number(field(2));
                const std::string key = Pad9(sur) + Pad9(srur) + std::to_string(seq);
                TSourceRuleItem* i = r->RuleItems.FindObject(key);
                if (i == nullptr) {
                    auto made = std::make_unique<TSourceRuleItem>();
                    made->Source_Unique_Ref = sur;
                    made->Source_Rule_Unique_Ref = srur;
                    made->Rule_Seq = seq;
                    i = made.get();
                    r->RuleItems.AddOrReplaceObject(key, std::move(made));
                    created({"ProcExtSourceCfEvent", "RuleItem Created", "SRUR:" + srur, "SUR:" + sur,
                             std::to_string(seq)});
                }
                i->Property_Name = Trimmed(field(3));
                i->Property_Value = field(4);
                i->Rule_Operator = Trimmed(field(5));
                i->Marked = false;
            }
        }
    } catch (...) {
        Error("ProcessExtSourceConfigEvent", std::to_string(elementType), MessageOf(std::current_exception()),
              ClientLog(c));
    }
}

void TQuarnMSIServer::ProcessCfgStartEndEvent(TQuarnMSIClientEx* c, bool begin)
{
    const int32_t id = c->Props().InvokeIdentifier;
    const auto it = std::find_if(configTransactions_.begin(), configTransactions_.end(),
                                 [&](const TTransaction& t) { return t.Client == c && t.InvokeId == id; });
    const TLinkTraceLevel l = Level();
    if (it == configTransactions_.end()) {
        if (l.MSIServerActivityInd && l.Level >= 2)
            Trace(Line({"ProcessCfgStartEndEvent", "No Config Tran Found", "IID:" + std::to_string(id)}) + ',' +
                  ClientLog(c));
        return;
    }
    TTimerEvent& e = it->Event;
    if (l.MSIServerActivityInd && l.Level >= 2)
        Trace(Line({"ProcessCfgStartEndEvent", begin ? "ICDCTE_CONFIGURATION_START" : "ICDCTE_CONFIGURATION_END",
                    "IID:" + std::to_string(id)}) +
              ",CfgRequestType:\"" + std::to_string(e.RequestType) + "\"," +
              Line({"RecordsCount:" + std::to_string(e.RecordsCount), "MaxRecords:" + std::to_string(e.MaxRecords)}) +
              ',' + ClientLog(c));
    if (begin) {
        if (e.MaxRecords > 1) {
            e.PUR.clear();
            e.RecordsCount = 0;
        }
        // The whole source configuration follows: what it does not bring
        // again stays marked as gone.
        if (e.RequestType == 76) {
            if (TSourceConfiguration* cache = cache_.load()) {
                THeldList walk(cache->SourceHeaders);
                cache->MarkAllSources(true);
            }
        }
        return;
    }
    const TTimerEvent ended = e;
    configTransactions_.erase(it);
    const int32_t change = ended.UpdateType == 1 ? utInsert : ended.UpdateType == 2 ? utUpdate : utNone;
    if (ended.RequestType == 8) {
        if (ended.MaxRecords > 1) {
            TTimerEvent next;
            next.Client = c;
            next.EventType = mteFetchConfig;
            next.DueTime = Now();
            next.MaxRecords = ended.MaxRecords;
            if (ended.RecordsCount >= ended.MaxRecords) {
                next.RequestType = 8;
                next.PUR = NextReference(ended.PUR);
            } else {
                next.RequestType = 76;
            }
            GenerateTimerEvent(std::move(next));
        }
    } else if (OnConfigChange) {
        // A mapping's or rule header's fetch names the element first (the
        // server's key); the change names its source first, a property by
        // its upper-cased name.
        if (ended.RequestType == 41 || ended.RequestType == 73)
            OnConfigChange(c, ended.ElementType, ended.RequestType, ended.SUR, ended.PUR, ended.TUR, change);
        else if (ended.RequestType == 72)
            OnConfigChange(c, ended.ElementType, ended.RequestType, ended.PUR, common::UpperCaseAscii(ended.SUR),
                           ended.TUR, change);
        else
            OnConfigChange(c, ended.ElementType, ended.RequestType, ended.PUR, ended.SUR, ended.TUR, change);
    }
    if (ended.RequestType == 76 && ended.MaxRecords > 1) Queue(c, mteCTLinkStatusEvent, After(500));
}

void TQuarnMSIServer::PostCTLinkStatusEvent()
{
    if (OnCTLinkStatus) OnCTLinkStatus(ctLinkStatus_.load());
}

// ---- connection value changes

void TQuarnMSIServer::PSysReq(const TSystemRequest& request)
{
    try {
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 1)
            Trace(Line({"PSysReq", "SCT:" + std::to_string(request.ConnectionType),
                        "CTNo:" + std::to_string(request.TransactionNo)}));
        TQuarnMSIClientEx* c = Find([&](TQuarnMSIClientEx* x) { return x->ConnectionType == request.ConnectionType; });
        if (c == nullptr) {
            if (OnClientResponse) OnClientResponse(nullptr, request.Requester, 2, request.TransactionNo);
            return;
        }
        TTimerEvent e;
        e.Client = c;
        e.EventType = request.EventType;
        e.DueTime = Now();
        e.Request = request;
        GenerateTimerEvent(std::move(e));
    } catch (...) {
        Error("ProcSystemReq", "", MessageOf(std::current_exception()), "");
    }
}

void TQuarnMSIServer::CTPropChngReq(TQuarnMSIClientEx* c, const TTimerEvent& event)
{
    if (c == nullptr || event.EventType != mtePropertyChange) return;
    bool done = false;
    try {
        done = MapCTConProp(c, settings_().Connection);
    } catch (...) {
        Error("CTPropChngReq", "", MessageOf(std::current_exception()), ClientLog(c));
    }
    if (OnClientResponse) OnClientResponse(c, event.Request.Requester, done ? 0 : 1, event.Request.TransactionNo);
}

bool TQuarnMSIServer::MapCTConProp(TQuarnMSIClientEx* c, const TLinkConnectionValues& v)
{
    try {
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 1)
            Trace(Line({"MapCTConProp", "SCNNew:" + v.ServerName, "SCPNew:" + std::to_string(v.ServerPort),
                        "SCASDNew:" + std::to_string(v.AutomaticServerStartDelay),
                        "SCCINew:" + std::to_string(v.ConnectionInterval),
                        "SCCRNew:" + std::to_string(v.ConnectionRetries),
                        "SCKAINew:" + std::to_string(v.KeepAliveInterval),
                        "SCKARNew:" + std::to_string(v.KeepAliveRetries)}) +
                  ',' + ClientLog(c));
        const TLinkConnectionValues old = c->ConnectionValues();
        // The new values first, so that a reconnection goes to the new server.
        c->SetConnectionValues(v);
        if (old.ServerName != v.ServerName || old.ServerPort != v.ServerPort) {
            if (!ResetCTConn(c)) {
                c->SetConnectionValues(old);
                return false;
            }
        }
        return true;
    } catch (...) {
        Error("MapCTConProp", "", MessageOf(std::current_exception()), ClientLog(c));
        return false;
    }
}

bool TQuarnMSIServer::ResetCTConn(TQuarnMSIClientEx* c)
{
    try {
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 1) Trace(Line({"ResetCTCon"}) + ',' + ClientLog(c));
        ResetProperties(c);
        const TCTConnectionState st = c->ConnState.load();
        if (st == ccsConnecting || st == ccsConnected) Queue(c, mteDisconnect, Now());
        else if (st == ccsUnknown || st == ccsDisconnected) Queue(c, mteReConnect, Now());
        return true;
    } catch (...) {
        Error("ResetCTConn", "", MessageOf(std::current_exception()), ClientLog(c));
        return false;
    }
}

void TQuarnMSIServer::ResetProperties(TQuarnMSIClientEx* c)
{
    const TLinkTraceLevel l = Level();
    if (l.MSIServerActivityInd && l.Level >= 1) Trace(Line({"ResetProp"}) + ',' + ClientLog(c));
    RemoveClientEvents(c);
    configTransactions_.clear();
    if (TSourceConfiguration* cache = cache_.load()) cache->HuntDevices.ClearDevices();
    c->KeepAliveMisses = 0;
    c->ConnectionRetries = 0;
}

// ---- synch records

namespace {

int32_t ContactTypeCode(const std::string& type)
{
    if (type == "INTNL") return 1;
    if (type == "EXTNL") return 2;
    if (type == "CMNGR") return 3;
    return 0;
}

int32_t DeviceTypeCode(const std::string& type)
{
    static const char* const codes[] = {"INTNL", "HOME", "MOBLE", "BUSN1", "BUSN2", "FAX",
                                        "PAGER", "INTN2", "INTN3", "INTN4", "INTNA"};
    for (int i = 0; i < 11; ++i)
        if (type == codes[i]) return i + 1;
    return 0;
}

// A key not supplied (the TAB marker) goes out empty: the server creates the
// row and confirms with its new key.
std::string Key(const common::TFixedText<9>& key) { return key.str() == "\t" ? std::string() : key.str(); }

}  // namespace

void TQuarnMSIServer::PSynchReq(std::unique_ptr<TSynchRecordRequest> request)
{
    if (!request) return;
    TSynchRecordRequest* r = request.get();
    try {
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 1)
            Trace(Line({"PSynchReq",
                        "SynchMode:" + (r->SynchRecord != nullptr ? Name(r->SynchRecord->SynchMode) : std::string("nil")),
                        "CTNo:" + std::to_string(r->CTNo)}));
        {
            std::scoped_lock lock(requestsMutex_);
            requests_.emplace(r, std::move(request));
        }
        TQuarnMSIClientEx* c = Find([](TQuarnMSIClientEx* x) {
            return x->ConnState.load() == ccsConnected && x->RegisterState.load() == crsRegistered;
        });
        if (c == nullptr) {
            PSynchResOnline(nullptr, r, 2);
            return;
        }
        TTimerEvent e;
        e.Client = c;
        e.EventType = mteSynchRecord;
        e.DueTime = Now();
        e.Synch = r;
        GenerateTimerEvent(std::move(e));
    } catch (...) {
        Error("ProcSynchRecordReq", "", MessageOf(std::current_exception()), "");
        PSynchResOnline(nullptr, r, 2);
    }
}

void TQuarnMSIServer::AbandonSynchRequests()
{
    std::scoped_lock guard(threadLock_);
    {
        std::scoped_lock lock(timersMutex_);
        timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](const TTimerEvent& e) { return e.Synch != nullptr; }),
                      timers_.end());
    }
    {
        std::scoped_lock lock(transactionsMutex_);
        transactions_.erase(std::remove_if(transactions_.begin(), transactions_.end(),
                                           [](const TTransaction& t) { return t.Type == mteSynchRecord; }),
                            transactions_.end());
    }
    {
        std::scoped_lock lock(recordChangesMutex_);
        recordChanges_.clear();
    }
    std::scoped_lock lock(requestsMutex_);
    requests_.clear();
}

void TQuarnMSIServer::SynchRecReq(TQuarnMSIClientEx* c, const TTimerEvent& event)
{
    TSynchRecordRequest* r = event.Synch;
    if (r == nullptr) return;
    try {
        TSynchRecord* record = r->SynchRecord;
        const TLinkTraceLevel l = Level();
        if (l.MSIServerActivityInd && l.Level >= 1 && record != nullptr)
            Trace(Line({"SynchRecReq", "SynchRetries:" + std::to_string(record->SynchRetries),
                        "PendActns:" + std::to_string(record->PendActns.Count()),
                        "ProcessActns:" + std::to_string(record->ProcessActns.Count()),
                        "FailureActns:" + std::to_string(record->FailureActns.Count()),
                        "CommitActns:" + std::to_string(record->CommitActns.Count())}) +
                  ',' + ClientLog(c));
        if (c == nullptr || c->ConnState.load() != ccsConnected || c->RegisterState.load() != crsRegistered) {
            PSynchResOnline(c, r, 2);
            return;
        }
        if (record == nullptr || record->PendActns.Count() == 0) {
            PSynchResOnline(c, r, 0);
            return;
        }
        record->PendActns.MoveFirstTo(record->ProcessActns);
        SendStatement(c, event);
    } catch (...) {
        Error("SynchRecordRequest", "", MessageOf(std::current_exception()), ClientLog(c));
        PSynchResOnline(c, r, 1);
    }
}

void TQuarnMSIServer::SendStatement(TQuarnMSIClientEx* c, const TTimerEvent& event)
{
    TSynchRecordRequest* r = event.Synch;
    TSynchRecord* record = r->SynchRecord;
    TSynchUpdateItem* item = record->ProcessActns.Items(0);
    if (item == nullptr) {
        PSynchResOnline(c, r, 1);
        return;
    }
    // A statement with no action ends its record at once as refused: there
    // is nothing the server could confirm.
    if (item->UpdateType == utNone) {
        PSynchResOnline(c, r, 1);
        return;
    }
    // A row below a new header takes the header's key.
    if (item->ItemKind != sikHeader && item->HeaderLink != nullptr) {
        const std::string parent = item->HeaderLink->Contact_Unique_Ref.str().substr(0, 9);
        switch (item->ItemKind) {
        case sikItem: static_cast<TContactItemUpdates*>(item)->Contact_Unique_Ref = parent; break;
        case sikNumber: static_cast<TContactNumberUpdates*>(item)->Contact_Unique_Ref = parent; break;
        case sikInfo: static_cast<TContactInfoUpdates*>(item)->Contact_Unique_Ref = parent; break;
        case sikDirGroupNumber: static_cast<TDirGroupNumberUpdates*>(item)->Contact_Unique_Ref = parent; break;
        case sikHeader: break;
        }
    }
    const bool amend = item->UpdateType == utInsert || item->UpdateType == utUpdate;
    int32_t id = 0;
    int32_t result = 1;
    std::string keys;
    const char* routine = "SynchContHeaderReq";
    switch (item->ItemKind) {
    case sikHeader: {
        auto* h = static_cast<TContactHeaderUpdates*>(item);
        result = amend ? c->ICDAmendContactDetails(id, Key(h->Contact_Unique_Ref), ContactTypeCode(h->Contact_Type.str()),
                                                   h->User_Unique_Ref.str(), h->Source_Unique_Ref.str(),
                                                   h->Source_Unique_ID.str(), h->Contact_Category.str(),
                                                   h->Rule_Unique_Ref.str())
                       : c->ICDDeleteContactDetails(id, h->Contact_Unique_Ref.str());
        keys = "CUR:" + h->Contact_Unique_Ref.str();
        break;
    }
    case sikItem: {
        routine = "SynchContItemReq";
        auto* i = static_cast<TContactItemUpdates*>(item);
        result = amend ? c->ICDAmendContactItem(id, Key(i->Contact_Item_Ref), i->Contact_Unique_Ref.str(),
                                                i->Contact_Property_Ref.str(), i->Property_Data.str(), i->Property_Seq)
                       : c->ICDDeleteContactItem(id, i->Contact_Item_Ref.str());
        keys = "CIR:" + i->Contact_Item_Ref.str();
        break;
    }
    case sikNumber: {
        routine = "SynchContNoReq";
        auto* n = static_cast<TContactNumberUpdates*>(item);
        result = amend ? c->ICDAmendContactNumber(id, Key(n->Number_Unique_Ref), n->Contact_Unique_Ref.str(),
                                                  DeviceTypeCode(n->Device_Type.str()), n->Device_Number.str(),
                                                  n->DataSourceType.str())
                       : c->ICDDeleteContactNumber(id, n->Number_Unique_Ref.str());
        keys = "NUR:" + n->Number_Unique_Ref.str();
        break;
    }
    case sikInfo: {
        routine = "SynchContInfoReq";
        auto* i = static_cast<TContactInfoUpdates*>(item);
        result = amend ? c->ICDAmendContactInfo(id, Key(i->Info_Unique_Ref), i->Contact_Unique_Ref.str(),
                                                i->Absent_Message.str(), i->Information.str())
                       : c->ICDDeleteContactInfo(id, i->Info_Unique_Ref.str());
        keys = "IUR:" + i->Info_Unique_Ref.str();
        break;
    }
    case sikDirGroupNumber: {
        routine = "SynchDirGrpNoReq";
        auto* g = static_cast<TDirGroupNumberUpdates*>(item);
        const std::string blf = g->BLF.str();
        result = amend ? c->ICDAmendDirectoryGroupNumber(id, Key(g->Directory_Group_Number_Ref),
                                                         g->Directory_Group_Unique_Ref.str(), g->Contact_Unique_Ref.str(),
                                                         blf.empty() ? '\0' : blf[0])
                       : c->ICDDeleteDirectoryGroupNumber(id, g->Directory_Group_Number_Ref.str());
        keys = "DGNR:" + g->Directory_Group_Number_Ref.str();
        break;
    }
    }
    const TLinkTraceLevel l = Level();
    if (l.MSIServerActivityInd && l.Level >= 2)
        Trace(Line({routine, "UpdType:" + Name(item->UpdateType), "IID:" + std::to_string(id),
                    "RVal:" + std::to_string(result), keys}) +
              ',' + ClientLog(c));
    if (result == 0) QueueTransaction(c, id, event, mteSynchRecord);
    else PSynchResOnline(c, r, 1);
}

void TQuarnMSIServer::ProcessHuntDeviceDetailsRecChangeEvent(TQuarnMSIClientEx* c)
{
    try {
        const int32_t state = c->Props().EventDataState;
        const std::string reference = Trimmed(c->Props().EventUniqueRef);
        if (state == 1 || state == 2) {
            // Fetch that one device again.
            TTimerEvent e;
            e.Client = c;
            e.EventType = mteFetchConfig;
            e.DueTime = Now();
            e.PUR = reference;
            e.ElementType = 12;
            e.UpdateType = state;
            e.RequestType = 8;
            e.MaxRecords = 1;
            GenerateTimerEvent(std::move(e));
        } else if (state == 3) {
            if (TSourceConfiguration* cache = cache_.load()) cache->HuntDevices.RemoveDevice(reference);
        }
    } catch (...) {
        Error("ProcessHuntDeviceDetailsRecChangeEvent", "", MessageOf(std::current_exception()), ClientLog(c));
    }
}

void TQuarnMSIServer::ProcessExtSourceRecChangeEvent(TQuarnMSIClientEx* c, int32_t elementType)
{
    try {
        const int32_t state = c->Props().EventDataState;
        // The references as the server sends them: for a source header only
        // its own, for a mapping, property or rule header the second too.
        const std::string pur = Trimmed(c->Props().EventUniqueRef);
        const std::string sur = elementType == 40 ? std::string() : Trimmed(c->Props().EventSecondaryUniqueRef);
        const std::string tur = elementType == 74 || elementType == 75 ? Trimmed(c->Props().EventTernaryUniqueRef)
                                                                       : std::string();
        // The server names a mapping or a rule header first and its source
        // second (its fetch of one element is keyed the same way); the cache
        // and the engine take the source first, and a property by its
        // upper-cased name.
        const bool elementFirst = elementType == 41 || elementType == 73;
        const std::string source = elementFirst ? sur : pur;
        const std::string element = elementFirst ? pur : elementType == 72 ? common::UpperCaseAscii(sur) : sur;
        TSourceConfiguration* cache = cache_.load();
        const auto fetch = [&](int32_t requestType) {
            TTimerEvent e;
            e.Client = c;
            e.EventType = mteFetchConfig;
            e.DueTime = Now();
            e.PUR = pur;
            e.SUR = sur;
            e.TUR = tur;
            e.ElementType = elementType;
            e.UpdateType = state;
            e.RequestType = requestType;
            e.MaxRecords = 1;
            GenerateTimerEvent(std::move(e));
        };
        const auto report = [&] {
            if (OnConfigChange) OnConfigChange(c, elementType, elementType, source, element, tur, utDelete);
        };
        bool known = false;
        if (state == 3 && cache != nullptr) {
            // Marked under the header list's lock, reported after it.
            THeldList walk(cache->SourceHeaders);
            TSourceHeader* header = cache->SourceHeaders.FindObject(source);
            known = header != nullptr;
            if (header != nullptr) {
                if (elementType == 40) {
                    header->Marked = true;
                } else if (elementType == 41) {
                    if (TSourceMapping* m = header->Mappings.FindObject(element)) m->Marked = true;
                } else if (elementType == 72) {
                    if (TSourceProperty* p = header->Properties.FindObject(Pad9(source) + element)) p->Marked = true;
                } else if (elementType == 73) {
                    if (TSourceRuleHeader* r = header->RuleHeaders.FindObject(element)) r->Marked = true;
                } else if (TSourceRuleHeader* r = header->RuleHeaders.FindObject(element)) {
                    if (elementType == 74) {
                        if (TSourceRuleGroup* g = r->RuleGroups.FindObject(Pad9(source) + Pad9(element) + Pad9(tur)))
                            g->Marked = true;
                    } else if (TSourceRuleItem* i = r->RuleItems.FindObject(Pad9(source) + Pad9(element) + tur)) {
                        i->Marked = true;
                    }
                }
            }
        } else if (cache != nullptr) {
            THeldList walk(cache->SourceHeaders);
            known = cache->SourceHeaders.FindObject(source) != nullptr;
        }
        if (elementType == 40) {
            if (state == 2) fetch(known ? 40 : 76);
            else if (state == 3) report();
            return;
        }
        if (!known) return;
        if (state == 1 || state == 2) fetch(elementType);
        else if (state == 3) report();
    } catch (...) {
        Error("ProcessExtSourceRecChangeEvent", std::to_string(elementType), MessageOf(std::current_exception()),
              ClientLog(c));
    }
}

void TQuarnMSIServer::ProcRecChangEvt(TQuarnMSIClientEx* c)
{
    const std::string reference = c->Props().EventUniqueRef;
    TRecordChangeNode node;
    bool found = false;
    {
        std::scoped_lock lock(recordChangesMutex_);
        const auto it = std::find_if(recordChanges_.begin(), recordChanges_.end(), [&](const TRecordChangeNode& n) {
            return n.Client == c && n.UniqueRef == reference;
        });
        if (it != recordChanges_.end()) {
            node = std::move(*it);
            recordChanges_.erase(it);
            found = true;
        }
    }
    const int32_t element = c->Props().EventType;
    const TLinkTraceLevel l = Level();
    if (l.MSIServerActivityInd && l.Level >= 4)
        Trace(Line({"ProcRecChangEvt", "ICD_EVENT_RECORD_CHANGE", "EventType: " + std::to_string(element),
                    "PUR:" + reference, "DS:" + std::to_string(c->Props().EventDataState),
                    found ? "RecChangeNode Found" : "RecChangeNode Not Found"}) +
              ',' + ClientLog(c));
    // Changes of the cached configuration: fetched again or marked gone.
    if (element == 12) ProcessHuntDeviceDetailsRecChangeEvent(c);
    else if (element == 40 || element == 41 || (element >= 72 && element <= 75)) ProcessExtSourceRecChangeEvent(c, element);
    if (!found || node.Synch == nullptr) return;
    TSynchRecordRequest* r = node.Synch;
    try {
        TSynchRecord* record = r->SynchRecord;
        if (record == nullptr) {
            PSynchResOnline(c, r, 1);
            return;
        }
        // Rows the server created give their keys to the statements after.
        TSynchUpdateItem* item = record->ProcessActns.Items(0);
        const std::string key = reference.substr(0, 9);
        if (item != nullptr) {
            if (element == 14 && record->SynchMode == srmNew && item->ItemKind == sikHeader)
                static_cast<TContactHeaderUpdates*>(item)->Contact_Unique_Ref = key;
            else if (element == 19 && record->SynchMode == srmNew && item->ItemKind == sikDirGroupNumber)
                static_cast<TDirGroupNumberUpdates*>(item)->Directory_Group_Number_Ref = key;
            else if (element == 15 && item->ItemKind == sikNumber)
                static_cast<TContactNumberUpdates*>(item)->Number_Unique_Ref = key;
            else if (element == 16 && item->ItemKind == sikInfo)
                static_cast<TContactInfoUpdates*>(item)->Info_Unique_Ref = key;
            else if (element == 35 && item->ItemKind == sikItem)
                static_cast<TContactItemUpdates*>(item)->Contact_Item_Ref = key;
        }
        record->ProcessActns.MoveFirstTo(record->CommitActns);
        if (record->PendActns.Count() == 0) {
            PSynchResOnline(c, r, 0);
            return;
        }
        TTimerEvent e;
        e.Client = c;
        e.EventType = mteSynchRecord;
        e.DueTime = Now();
        e.Synch = r;
        GenerateTimerEvent(std::move(e));
    } catch (...) {
        Error("ProcRecChangEvt", "", MessageOf(std::current_exception()), ClientLog(c));
        PSynchResOnline(c, r, 1);
    }
}

void TQuarnMSIServer::RecordChangeTimeOut()
{
    std::scoped_lock guard(threadLock_);
    TRecordChangeNode node;
    {
        std::scoped_lock lock(recordChangesMutex_);
        if (recordChanges_.empty() || recordChanges_.front().Expiry > Now()) return;
        node = std::move(recordChanges_.front());
        recordChanges_.erase(recordChanges_.begin());
    }
    const TLinkTraceLevel l = Level();
    if (l.TriggersInd && l.Level >= 5) Trace(Line({"RecordChangeTimeOut", "UniqueRef:" + node.UniqueRef}));
    PSynchResOnline(node.Client, node.Synch, Get_IsRegisteredClient() ? 5 : 2);
}

void TQuarnMSIServer::PSynchResOnline(TQuarnMSIClientEx* c, TSynchRecordRequest* request, int32_t code)
{
    // Each request ends once: the first end takes it out of the held set.
    std::unique_ptr<TSynchRecordRequest> held;
    {
        std::scoped_lock lock(requestsMutex_);
        const auto it = requests_.find(request);
        if (it == requests_.end()) return;
        held = std::move(it->second);
        requests_.erase(it);
    }
    const TLinkTraceLevel l = Level();
    if (l.SynchResponseInd && l.Level >= 1)
        Trace("\"PSynchResOnline,\"Response:" + std::to_string(code) + "\"," +
              Line({"SynchMode:" + (held->SynchRecord != nullptr ? Name(held->SynchRecord->SynchMode) : std::string("nil")),
                    "CTNo:" + std::to_string(held->CTNo)}));
    try {
        if (OnSynchResponse) OnSynchResponse(c, held->Source, held->SynchRecord, code, held->CTNo);
    } catch (...) {
        Error("PSynchResOnline", "", MessageOf(std::current_exception()), "DC:" + std::to_string(stepMarker_.load()));
    }
}

}  // namespace dirsync
