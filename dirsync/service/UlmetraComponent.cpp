/*
 * Answers administration clients on top of the port server: log-on and log-off, property reads and
 * writes, reports, realtime figures and the source configuration. The constructor hooks the
 * server's events; a request enters through SRVCReqNEvt, which checks log-on and client type and
 * passes it to one handler per kind, and the handler reads from manager_ and replies through
 * server_. Handlers come in pairs, an outer one that logs a failure under its own sub-code and an
 * inner one that does the work. The manager's connection list owns the records, while live_ tells
 * which of them a late answer may still use.
 */
#include "dirsync/service/UlmetraComponent.h"
#include "common/ExceptionText.h"

#include "common/platform/VersionInfo.h"
#include "common/protocol/DirSyncPortRecords.h"
#include "dirsync/engine/db/TICDDatabases.h"
#include "dirsync/engine/link/TQuarnMSIServer.h"
#include "dirsync/service/AdminReports.h"
#include "dirsync/service/GenProc.h"
#include "dirsync/service/TConfigurationDetails.h"
#include "dirsync/service/TQUARNSynchManager.h"
#include "dirsync/service/TQuarnUlmetra.h"
#include "dirsync/service/TRealtimeDetails.h"
#include "dirsync/service/TStaticConfigDetails.h"
#include "dirsync/engine/records/LockOrder.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace dirsync {

using namespace common;

namespace {

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    // Text made of blanks alone must end here: substr with npos as its start would throw.
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Upper(std::string s)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can have.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Matches the word anywhere in the name and in any case, so "DbPassword2" counts as secret.
// Property requests and the configuration listing share this test, so a change here alters what
// both of them mask.
bool IsSecretName(const std::string& name)
{
    return Upper(name).find("PASSWORD") != std::string::npos;
}

std::string YesNo(bool v)
{
    return v ? "YES" : "NO";
}

// The fields that describe an administration connection in trace and error
// lines, joined by commas.
std::string ConnectionText(const TLDAPClientConn* c)
{
    // Failure lines are also written for a connection that has no record; they then carry this
    // single field.
    if (c == nullptr) return TraceFields({"ClientConnData=nil"});
    return TraceFields({"CT:" + std::to_string(c->ClientType.load()), "CCS:" + YesNo(c->Connected.load()),
                        "CLS:" + YesNo(c->IsLoggedOn()), "MName:" + c->ClientHostName, "MAddr:" + c->ClientAddress,
                        "MPort:" + std::to_string(c->ClientPort)});
}

// The message of the exception being handled (inside a catch block).
std::string CurrentMessage() { return common::CurrentExceptionMessage("unknown exception"); }

}  // namespace

// The records of the live connections: a late answer of the server link
// finds out here whether its connection is still there, and the release of
// a record waits for an answer being sent to it.
struct TUlmetraComponent::TLive {
    TRankedMutex<TLockRank::AdminClients> Lock;
    std::unordered_set<TLDAPClientConn*> Records;
};

// The callbacks capture this and look at manager_ and Events when they run, not when they are set,
// so both may be filled in after construction. The captured pointer also means that the component
// must outlive the server's callbacks, which is why the destructor stops the server first.
TUlmetraComponent::TUlmetraComponent() : server_(std::make_unique<TQuarnUlmetra>()), live_(std::make_unique<TLive>())
{
    server_->OnLog = [this](const std::string& text) {
        if (Events.OnTrace) Events.OnTrace(text);
    };
    server_->OnError = [this](const std::string& code, const std::string& sub, const std::string& description,
                              const std::string& information) {
        if (Events.OnError) Events.OnError(code, sub, description, information);
    };
    server_->OnClientConnect = [this](const std::string& address, uint16_t port) -> TLDAPClientConn* {
        if (manager_ == nullptr) return nullptr;
        try {
            auto record = std::make_unique<TLDAPClientConn>();
            record->Admit(address, "", port);
            // Taken before the move below empties the unique_ptr. The list then owns the object,
            // while live_ and the server, through the return value, work with the bare pointer.
            TLDAPClientConn* raw = record.get();
            Trace(2, false, {"SRVCommCEvent", "CType:0", "ConFlag:YES", "LogFlag:NO", "MAddr:" + raw->ClientAddress,
                             "MName:", "MPort:" + std::to_string(port)});
            {
                std::scoped_lock lock(live_->Lock);
                live_->Records.insert(raw);
            }
            manager_->Realtime().ClientConnections.AddClientConn(std::move(record));
            return raw;
        } catch (...) {
            // The client stays admitted without a record.
            manager_->WriteError(tsManager, "4000", "200", CurrentMessage(),
                                 address.substr(0, 16) + ",," + std::to_string(port) + "," +
                                     (Events.StepMarker ? Events.StepMarker() : std::string("0")));
            return nullptr;
        }
    };
    // Changes the record's state but leaves it in the list and in live_: a request handler of the
    // same connection may still be running with this pointer. Freeing it is left to
    // OnClientRelease.
    server_->OnClientDisconnect = [this](TLDAPClientConn* c) {
        try {
            Trace(2, false, {"SRVCommDCEvent", "CType:" + std::to_string(c->ClientType.load()),
                             "ConFlag:" + YesNo(c->Connected.load()), "LogFlag:" + YesNo(c->IsLoggedOn()),
                             "MAddr:" + c->ClientAddress, "MName:" + c->ClientHostName,
                             "MPort:" + std::to_string(c->ClientPort)});
        } catch (...) {
            Failed("210", c);
        }
        // Whatever the trace did, the record no longer stands for a connection.
        c->Disconnect();
    };
    server_->OnClientRelease = [this](TLDAPClientConn* c) {
        {
            // The record leaves the live set before it is freed. Taking the lock waits for an
            // AnswerLinkRequest under way, and one that comes later no longer finds the pointer.
            // The block ends before the list is touched, so this lock is not held while the list
            // takes its own.
            std::scoped_lock lock(live_->Lock);
            live_->Records.erase(c);
        }
        if (manager_ != nullptr) manager_->Realtime().ClientConnections.RemoveClientConn(c);
    };
    server_->OnKeepAlive = [this](TLDAPClientConn* c, int32_t number) {
        try {
            if (c == nullptr) {
                Trace(4, false, {"SRVKpAlvNEvt", "Exception", "TN:" + std::to_string(number), "No Client Object"});
                return;
            }
            Trace(4, false, {"SRVKpAlvNEvt", "TN:" + std::to_string(number), "MN:" + c->ClientHostName,
                             "MA:" + c->ClientAddress, "MP:" + std::to_string(c->ClientPort)});
        } catch (...) {
            Failed("220", c);
        }
    };
    server_->OnRequest = [this](uint16_t type, TLDAPClientConn* c, int32_t number, const uint8_t* record,
                                size_t size) { SRVCReqNEvt(type, c, number, record, size); };
}

TUlmetraComponent::~TUlmetraComponent()
{
    // Has to run while the members still exist: the disconnect hands the remaining records to
    // OnClientRelease, which uses live_ and manager_.
    Stop();
}

void TUlmetraComponent::SetStaticConfig(TStaticConfigDetails* config)
{
    server_->SetStaticConfig(config);
}

bool TUlmetraComponent::Listen(const std::string& address, uint16_t port)
{
    return server_->Connect(address, port);
}

void TUlmetraComponent::Stop()
{
    server_->Disconnect();
}

// The request flag picks which of the two indicators must be on besides the level. With Level 2,
// ProcessInd on and RequestInd off, (2, false) is traced, while (2, true) and (4, false) are not.
bool TUlmetraComponent::Traced(uint16_t minimum, bool request) const
{
    if (manager_ == nullptr || !Events.OnTrace) return false;
    const TLogManagementLevel level = manager_->Configuration().ManagementLevel();
    return level.Level >= minimum && (request ? level.RequestInd : level.ProcessInd);
}

void TUlmetraComponent::Trace(uint16_t minimum, bool request, std::initializer_list<std::string> fields)
{
    // The gate spares the joining and the writing, but the caller has built its field strings by
    // then. Lines that need a special format ask Traced themselves and build nothing when it says
    // no.
    if (Traced(minimum, request)) manager_->WriteTrace(tsManager, TraceFields(fields));
}

void TUlmetraComponent::TraceWith(uint16_t minimum, bool request, std::initializer_list<std::string> fields,
                                  const TLDAPClientConn* c)
{
    if (Traced(minimum, request)) manager_->WriteTrace(tsManager, TraceFields(fields) + ',' + ConnectionText(c));
}

// Must be called from inside a catch block, because the message is taken from the exception being
// handled. Without a manager there is nowhere to write and the failure is dropped.
void TUlmetraComponent::Failed(const char* subCode, const TLDAPClientConn* c)
{
    if (manager_ != nullptr) manager_->WriteError(tsManager, "4000", subCode, CurrentMessage(), ConnectionText(c));
}

// The pointer is looked up before it is followed, so a caller may pass one whose record has been
// released and gets the nil text. The lock is held until the text is complete, which keeps the
// record from being freed while its fields are read.
std::string TUlmetraComponent::DescribeConnection(TLDAPClientConn* connection)
{
    std::scoped_lock lock(live_->Lock);
    return ConnectionText(live_->Records.count(connection) != 0 ? connection : nullptr);
}

// Second half of a property write that ended with pcrForLink. For request 7, result 0 sends the
// confirmation for 7 and result 5 sends a failure with code 5. The lock stays held through the
// reply, since the record could otherwise be released between the lookup and the send.
void TUlmetraComponent::AnswerLinkRequest(TLDAPClientConn* connection, int32_t invokeNumber, int32_t resultCode)
{
    std::scoped_lock lock(live_->Lock);
    if (live_->Records.count(connection) == 0) return;  // gone: a late answer is dropped
    // A record stays in the live set from its disconnection until its release, and a client may
    // have logged off while the link was working; neither gets an answer.
    if (!connection->Connected.load() || !connection->IsLoggedOn()) return;
    if (resultCode == 0) {
        server_->SRVSTCnfrm(connection, invokeNumber);
    } else {
        server_->SRVSTFlr(connection, invokeNumber, static_cast<uint16_t>(resultCode));
    }
}

common::TThreadIdentity TUlmetraComponent::ReceiveThreadIdentity() const
{
    return server_->ReceiveThreadIdentity();
}

common::TThreadIdentity TUlmetraComponent::SendThreadIdentity() const
{
    return server_->SendThreadIdentity();
}

void TUlmetraComponent::Send(TLDAPClientConn* c, const std::vector<uint8_t>& stream)
{
    try {
        // A stream no longer than a header carries no record. Callers rely on this: an encoding
        // that failed hands over an empty vector, which is dropped here without a further error.
        if (stream.size() > AdminHeaderSize) server_->SendData(c, stream);
    } catch (...) {
        Failed("310", c);
    }
}

// The order of the checks matters. Registration goes first because it is what logs a client on;
// behind the log-on check no client could ever get in. The other kinds then need a logged-on
// client that is registered as the master client.
void TUlmetraComponent::SRVCReqNEvt(uint16_t eventType, TLDAPClientConn* c, int32_t number, const uint8_t* record,
                                    size_t size)
{
    // Every handler below uses manager_ without testing it again, so this check has to stay in
    // front of them.
    if (manager_ == nullptr) {
        server_->SRVSTFlr(c, number, afcNoRequest);
        return;
    }
    try {
        // The handler's name and its event's name stand side by side.
        if (Traced(1, true))
            manager_->WriteTrace(tsManager, "\"SRVCReqNEvt\"" +
                                                TraceFields({"CRNEvt", "RT:" + std::to_string(eventType),
                                                             "TN:" + std::to_string(number), "MN:" + c->ClientHostName,
                                                             "MA:" + c->ClientAddress,
                                                             "MP:" + std::to_string(c->ClientPort)}));
        if (eventType == TCPIP_REGISTRATION) {
            Registration(c, record, size);
            return;
        }
        // Types outside this range are left without a reply. The range also keeps the default case
        // of the switch below to the one kind it has no case for, the report requests.
        if (eventType < TCPIP_DEBUGINFO || eventType > TCPIP_CONFIGURATION) return;
        if (!c->IsLoggedOn()) {
            server_->SRVSTFlr(c, number, afcNotLoggedOn);
            return;
        }
        if (c->ClientType.load() != TLDAPClientConn::kMasterClient) {
            server_->SRVSTFlr(c, number, afcWrongClient);
            return;
        }
        TAdminEventHeader h;
        // Decoded here for the realtime and configuration handlers, which need nothing beyond the
        // header. The property and report handlers decode the whole record themselves.
        DecodeAdminHeader(record, size, h);
        switch (eventType) {
        case TCPIP_PROPERTY: Property(c, number, record, size); break;
        case TCPIP_REALTIME: Realtime(c, number, h.EventSubType); break;
        case TCPIP_CONFIGURATION: Configuration(c, number, h); break;
        default: Report(c, record, size); break;
        }
    } catch (...) {
        Failed("230", c);
    }
}

void TUlmetraComponent::Registration(TLDAPClientConn* c, const uint8_t* record, size_t size)
{
    try {
        Register(c, record, size);
    } catch (...) {
        Failed("260", c);
    }
}

void TUlmetraComponent::Register(TLDAPClientConn* c, const uint8_t* record, size_t size)
{
    TRegisterRequest r;
    // This handler is not given the request number, so it takes the one kept on the connection's
    // record.
    const int32_t number = c->LastRequestNumber.load();
    if (!DecodeRegisterRequest(record, size, r)) {
        server_->SRVSTFlr(c, number, afcNoRequest);
        return;
    }
    TraceWith(2, true,
              {"SRVRUEvt", "ES:" + std::to_string(r.Header.EventSize), "ET:4",
               "EST:" + std::to_string(r.Header.EventSubType), "ETNo:" + std::to_string(number), "AppName:" + r.AppName},
              c);
    if (r.Header.EventSubType == REGISTER_LOGON) {
        // The state must change with each request: a log-on while logged on and a log-off while
        // logged off both get afcInProgress and leave the record as it was.
        if (c->IsLoggedOn()) {
            server_->SRVSTFlr(c, number, afcInProgress);
            return;
        }
        // The name is compared without outer blanks and in upper case, so AdminApplicationName has
        // to be spelled in upper case to match. The record keeps the name as it was received.
        if (Upper(Trim(r.AppName)) != AdminApplicationName) {
            server_->SRVSTFlr(c, number, afcWrongClient);
            return;
        }
        c->Logon(r.AppName);
    } else if (r.Header.EventSubType == REGISTER_LOGOFF) {
        if (!c->IsLoggedOn()) {
            server_->SRVSTFlr(c, number, afcInProgress);
            return;
        }
        c->Logoff();
    } else {
        // Another sub type gets no reply at all.
        return;
    }
    // Reached after a log-on as well as a log-off; the confirmation goes first and the SRVSLInfo
    // record follows it.
    server_->SRVSTCnfrm(c, number);
    server_->SRVSLInfo(c, REGISTER_LOGOFF);
}

void TUlmetraComponent::Property(TLDAPClientConn* c, int32_t number, const uint8_t* record, size_t size)
{
    try {
        SRVSPEvt(c, number, record, size);
    } catch (...) {
        Failed("270", c);
    }
}

// A read looks the value up, sends it and confirms. A write passes three steps in this order:
// CheckPropertyChange, storing in the registry, and applying to the running service. A refusal by
// the first step therefore leaves both the registry and the service untouched.
void TUlmetraComponent::SRVSPEvt(TLDAPClientConn* c, int32_t number, const uint8_t* record, size_t size)
{
    TSystemPropertyRequest r;
    if (!DecodePropertyRequest(record, size, r)) {
        server_->SRVSTFlr(c, number, afcNoRequest);
        return;
    }
    const bool secret = IsSecretName(r.PropertyName);
    // A password's value never reaches the trace.
    const std::string shownValue = secret && !r.PropertyValue.empty() ? std::string("****") : r.PropertyValue;
    TraceWith(2, true,
              {"SRVSPEvt", "ES:" + std::to_string(r.Header.EventSize), "ET:6",
               "EST:" + std::to_string(r.Header.EventSubType), "ETNo:" + std::to_string(number), "PT:" + r.PropertyType,
               "PST:" + r.PropertySubType, "PN:" + r.PropertyName, "PV:" + shownValue},
              c);
    // The running configuration is asked when the registry has no value, and the request fails
    // when neither knows the property. Masking comes after the lookup, so a password that is held
    // nowhere is still answered with afcRegistryFailed and not with asterisks.
    if (r.Header.EventSubType == PROPERTY_READ) {
        std::string value;
        // A value the registry does not hold is at its default: the one the
        // service runs with is answered.
        if (!ReadPropertyValue(r.PropertyType, r.PropertySubType, r.PropertyName, value) &&
            !ConfiguredPropertyValue(manager_->Configuration().Snapshot(),
                                     NormalisePropertyKey(r.PropertyType, r.PropertySubType), r.PropertyName, value)) {
            server_->SRVSTFlr(c, number, afcRegistryFailed);
            return;
        }
        // A password is never shown to a client, scrambled or not.
        if (secret) value = "****";
        try {
            std::vector<uint8_t> stream;
            // The inner block gives a failed encoding its own sub-code, 300. The stream then stays
            // empty and Send drops it, so the client receives the confirmation without a value.
            try {
                stream = EncodePropertyValue({r.PropertyType, r.PropertySubType, r.PropertyName, value});
            } catch (...) {
                Failed("300", c);
            }
            Send(c, stream);
            Trace(2, false,
                  {"BRegStream", "ET:TCPIP_PROPERTY", "EST:0", "PT:" + r.PropertyType, "PST:" + r.PropertySubType,
                   "PN:" + r.PropertyName, "PV:" + shownValue});
        } catch (...) {
            Failed("280", c);
            return;
        }
        // The value goes out ahead of the confirmation here, whereas reports, realtime and
        // configuration requests are confirmed before their data.
        server_->SRVSTCnfrm(c, number);
        return;
    }
    if (r.Header.EventSubType != PROPERTY_WRITE) {
        server_->SRVSTFlr(c, number, afcNotSupported);
        return;
    }
    // The key in its one spelling: the checks and the store see the same key.
    std::string type;
    std::string subType;
    PropertyKeyNames(NormalisePropertyKey(r.PropertyType, r.PropertySubType), type, subType);
    // Every refusal is logged with the client it came from, whoever that is.
    const auto refuse = [&](uint16_t code, const std::string& why) {
        manager_->WriteError(tsManager, "4000", std::to_string(code),
                             "Property write refused: " + why + " (PT:" + r.PropertyType + ", PST:" +
                                 r.PropertySubType + ", PN:" + r.PropertyName + ")",
                             "IPA:" + c->ClientAddress + ", IPP:" + std::to_string(c->ClientPort));
        server_->SRVSTFlr(c, number, code);
    };
    // The lambda returns void, so returning its call logs the refusal, answers the client and
    // leaves the handler in one statement. Names without a registry kind are turned away first,
    // before any value is looked at.
    if (RegistryValueKind(r.PropertyName) == rvkNone) return refuse(afcRegistryFailed, "no such value");
    // Only what the running service takes is stored: a refused value
    // (another key, a name the key does not hold, a trace file outside the
    // program folder or one that would destroy a file) leaves the registry
    // as it was.
    TPropertyChangeResult result = pcrRefused;
    std::string refusal;
    try {
        // Only pcrRefused ends the write at this point; any other result goes on to the store. The
        // reason comes back through refusal, and a general text stands in when it is empty.
        result = CheckPropertyChange(manager_->Configuration(), r.PropertyType, r.PropertySubType, r.PropertyName,
                                     r.PropertyValue, &refusal);
    } catch (const std::invalid_argument&) {
        return refuse(afcRegistryFailed, "the value is not a number");
    }
    if (result == pcrRefused)
        return refuse(afcNotSupported, refusal.empty() ? "the running service does not take this value" : refusal);
    bool written = false;
    try {
        // A value that cannot be converted counts as not written, so it shares the reply of a
        // failed store.
        written = WritePropertyValue(type, subType, r.PropertyName, r.PropertyValue);
    } catch (const std::invalid_argument&) {
        written = false;
    }
    if (!written) return refuse(afcRegistryFailed, "the registry could not be written");
    try {
        // The registry holds the new value from here on, and nothing below takes it back when
        // applying fails. The connection and the number go along because for some changes the link
        // gives the answer later, through AnswerLinkRequest.
        result = manager_->ApplyPropertyChange(type, subType, r.PropertyName, r.PropertyValue, c, number);
    } catch (const std::invalid_argument&) {
        server_->SRVSTFlr(c, number, afcRegistryFailed);
        return;
    } catch (const TPropertyChangeFault& fault) {
        // The value is stored; the step that failed is logged under its own
        // code and the request gets no answer.
        manager_->WriteError(tsManager, "4000", fault.SubCode, fault.what(), ConnectionText(c));
        return;
    } catch (...) {
        Failed("290", c);
        return;
    }
    // Each result ends in one reply except pcrForLink; replying to that one here as well would
    // answer the same request twice.
    switch (result) {
    case pcrApplied: server_->SRVSTCnfrm(c, number); break;
    case pcrFailed: server_->SRVSTFlr(c, number, afcNoRequest); break;
    case pcrRefused: server_->SRVSTFlr(c, number, afcNotSupported); break;
    case pcrNoLink: server_->SRVSTFlr(c, number, 2); break;  // no primary session to take it over
    case pcrForLink: break;                                    // the link answers (AnswerLinkRequest)
    }
}

void TUlmetraComponent::Report(TLDAPClientConn* c, const uint8_t* record, size_t size)
{
    try {
        SRVBDGIEvt(c, record, size);
    } catch (...) {
        Failed("360", c);
    }
}

void TUlmetraComponent::SRVBDGIEvt(TLDAPClientConn* c, const uint8_t* record, size_t size)
{
    const int32_t number = c->LastRequestNumber.load();
    TDebugInfoRequest r;
    if (!DecodeDebugInfoRequest(record, size, r)) {
        server_->SRVSTFlr(c, number, afcNoRequest);
        return;
    }
    TraceWith(2, true,
              {"SRVBDGIEvt", "ES:" + std::to_string(r.Header.EventSize), "ET:5",
               "EST:" + std::to_string(r.Header.EventSubType), "ETNo:" + std::to_string(number),
               "DST:" + std::to_string(r.DebugSubType), "DD:" + r.DebugData},
              c);
    // The five reports; another sub type is refused as not supported.
    const TReportErrorSink onError = [&](const char* subCode, const std::string& message) {
        manager_->WriteError(tsManager, "4000", subCode, message, ConnectionText(c));
    };
    // Each report's sending and building fail under their own sub-codes;
    // a report whose building fails ends there, and the lines built before
    // still follow the success reply.
    struct TReportCodes {
        const char* Send;
        const char* Build;
    };
    // Indexed by the report kind, so the rows must stay in the order of the sub types: kind 2 logs
    // a failed build under 460 and kind 4 under 440. The check for kinds above 4 has to come
    // before any use of the table.
    static constexpr TReportCodes kCodes[] = {{"370", "380"}, {"410", "410"}, {"450", "460"}, {"470", "480"},
                                              {"430", "440"}};
    const uint16_t kind = r.Header.EventSubType;
    if (kind > 4) {
        server_->SRVSTFlr(c, number, afcNotSupported);
        return;
    }
    try {
        std::vector<std::string> lines;
        try {
            if (kind == 0) {
                BuildServerStatusInfo(lines, [this] { return manager_->ServerStatus(); }, threadInformation_, onError);
            } else if (kind == 1) {
                manager_->ExtServerInfo(lines, onError);
            } else if (kind == 3) {
                manager_->MSIServerInfo(lines);
            } else if (kind == 2) {
                BuildRegistryInfo(lines, manager_->Configuration().Snapshot());
            } else {
                // The callback is given null when there are no databases, and the builder then
                // gets a null engine.
                manager_->WithDatabases([&](IICDDatabases* databases) {
                    BuildQuarnSourceInfo(lines, databases != nullptr ? databases->Engine() : nullptr);
                });
            }
        } catch (...) {
            Failed(kCodes[kind].Build, c);
        }
        server_->SRVSTCnfrm(c, number);
        // With no lines the confirmation is the whole answer.
        if (lines.empty()) return;
        std::vector<uint8_t> stream;
        try {
            stream = EncodeReportLines(lines);
        } catch (...) {
            Failed("390", c);
            return;
        }
        Send(c, stream);
    } catch (...) {
        Failed(kCodes[kind].Send, c);
    }
}

void TUlmetraComponent::Realtime(TLDAPClientConn* c, int32_t number, uint16_t subType)
{
    try {
        SRVRTIEvt(c, number, subType);
    } catch (...) {
        Failed("500", c);
    }
}

// The confirmation goes out before anything is gathered, so a failure after it is logged but no
// longer reported to the client.
void TUlmetraComponent::SRVRTIEvt(TLDAPClientConn* c, int32_t number, uint16_t subType)
{
    if (subType < REALTIME_SUMMARY || subType > REALTIME_VERSIONINFO) {
        server_->SRVSTFlr(c, number, afcNotSupported);
        return;
    }
    server_->SRVSTCnfrm(c, number);
    // Each record's sending and building fail under their own sub-codes.
    const char* sendCode = subType == REALTIME_VERSIONINFO ? "530" : subType == REALTIME_SOURCESTATS ? "550" : "510";
    const char* buildCode = subType == REALTIME_VERSIONINFO ? "540" : subType == REALTIME_SOURCESTATS ? "560" : "520";
    // Catches a failed encoding on the spot, so that it is logged under the building code and does
    // not reach the outer catch with its sending code. For the version record that means 540 and
    // not 530. The empty result is then dropped by Send.
    const TEncoded encoded = [&](const TEncode& encode) {
        try {
            return encode();
        } catch (...) {
            Failed(buildCode, c);
            return std::vector<uint8_t>();
        }
    };
    try {
        SendRealtime(c, number, subType, encoded);
    } catch (...) {
        Failed(sendCode, c);
    }
}

void TUlmetraComponent::SendRealtime(TLDAPClientConn* c, int32_t number, uint16_t subType, const TEncoded& encoded)
{
    auto& stats = manager_->Realtime().SourceStats;
    if (subType == REALTIME_VERSIONINFO) {
        // Runs outside the encoding wrapper, so a failure here is logged under the sending code,
        // 530.
        const std::string version = GetFileVersionText();
        Send(c, encoded([&] { return EncodeVersionInfo(number, version); }));
        // The version field has no closing quote.
        if (Traced(2, false))
            manager_->WriteTrace(tsManager, TraceFields({"BRTVerStream", "ET:TCPIP_REALTIME", "EST:REALTIME_VERSIONINFO"}) +
                                                ",\"Version:" + version);
    } else if (subType == REALTIME_SOURCESTATS) {
        std::vector<TAdminSourceStats> sources;
        // The rows are copied under the lock and encoded after it, which keeps the list free while
        // the stream is built and sent. The counters are loaded one by one as the sources keep
        // counting, so a row need not show a single moment.
        stats.Lock();
        for (auto& entry : stats) {
            TAdminSourceStats s;
            s.Name = entry.Key;
            const auto counters = entry.Object()->Counters();
            std::copy_n(counters.begin(), std::min<size_t>(counters.size(), 9), s.Counters.begin());
            sources.push_back(std::move(s));
        }
        stats.Unlock();
        // Without any source no record is sent, and the client has just the confirmation.
        if (!sources.empty()) Send(c, encoded([&] { return EncodeSourceStats(number, sources); }));
    } else {
        TRealtimeGlobalStatisEvent summary;
        TLinkReport link;
        // The link, the databases and the external server are asked in turn, and the summary is
        // sent even when some of them do not run; their fields then keep their initial values,
        // apart from the state set below. ListCounts holds, from 0 to 4, the link's triggers and
        // transactions, the engine's events, and the external server's pending triggers and
        // transactions.
        if (manager_->LinkReport(link)) {
            summary.PrimaryMSIState = static_cast<int32_t>(PrimaryLinkState(link));
            summary.ListCounts[0] = static_cast<int32_t>(link.Triggers.size());
            summary.ListCounts[1] = static_cast<int32_t>(link.Transactions.size());
        } else {
            summary.PrimaryMSIState = 3;  // the link does not run
        }
        summary.StaticDBStatus = manager_->StaticDatabaseConnected() ? 1 : 0;
        summary.DynamicDBStatus = manager_->DynamicDatabaseConnected() ? 1 : 0;
        manager_->WithDatabases([&](IICDDatabases* databases) {
            TICDDatabases* engine = databases != nullptr ? databases->Engine() : nullptr;
            summary.ListCounts[2] = engine != nullptr ? engine->Events().Count() : 0;
        });
        const TExternalServerFigures external = manager_->ExternalServerFigures();
        if (external.Running) {
            stats.Lock();
            for (auto& entry : stats) {
                // The administration source has its own block but is left out of the totals. If
                // two other sources have added 5 and 7 records and ADMSOURCE 100,
                // ActivityCounters[5] becomes 12, since RecordsAdded is the sixth value that
                // Counters returns.
                if (entry.Key == TRealtimeSourceList::kAdministrationSourceKey) continue;
                const auto counters = entry.Object()->Counters();
                for (size_t i = 0; i < counters.size() && i < 9; ++i) summary.ActivityCounters[i] += counters[i];
            }
            stats.Unlock();
            summary.ActiveSources = static_cast<uint32_t>(external.ActiveSources);
            summary.ActiveSynchSources = static_cast<uint32_t>(external.SynchSources);
            summary.ListCounts[3] = external.PendingTriggers;
            summary.ListCounts[4] = external.PendingTransactions;
        }
        Send(c, encoded([&] { return EncodeRealtimeSummary(number, summary); }));
    }
}

void TUlmetraComponent::Configuration(TLDAPClientConn* c, int32_t number, const TAdminEventHeader& h)
{
    try {
        SRVCFGIEvt(c, number, h);
    } catch (...) {
        Failed("570", c);
    }
}

// Turns a failed encoding into empty bytes, so that appending the result adds nothing and the
// frame around it stays whole.
TDirSyncBytes TUlmetraComponent::Built(bool headerList, TLDAPClientConn* c, const TEncode& encode)
{
    try {
        return encode();
    } catch (...) {
        Failed(headerList ? "590" : "610", c);
        return {};
    }
}

void TUlmetraComponent::SRVCFGIEvt(TLDAPClientConn* c, int32_t number, const TAdminEventHeader& h)
{
    const uint16_t subType = h.EventSubType;
    TraceWith(2, true,
              {"SRVCFGIEvt", "ES:" + std::to_string(h.EventSize), "ET:8", "EST:" + std::to_string(subType),
               "ETNo:" + std::to_string(number)},
              c);
    if (subType != CFG_SOURCEHEADER && subType != CFG_SOURCEPROPERTY) {
        server_->SRVSTFlr(c, number, afcNotSupported);
        return;
    }
    server_->SRVSTCnfrm(c, number);
    // The stream's sending and its list record's building fail under their
    // own sub-codes; a list that could not be built leaves the transfer's
    // start and end.
    const bool headerList = subType == CFG_SOURCEHEADER;
    try {
        std::vector<TAdminSourceHeader> headers;
        std::vector<TAdminSourceProperty> properties;
        // In any other state no sources are read, and the client gets a transfer that consists of
        // its start and its end.
        if (manager_->State() == issRunning) {
            auto& list = manager_->StaticConfig().SourceHeaders;
            list.Lock();
            for (auto& entry : list) {
                TSourceHeader* h = entry.Object();
                headers.push_back({std::string(h->Source_Unique_Ref.str()), std::string(h->Source_Description.str()),
                                   std::string(h->Source_Data_Access.str()), std::string(h->Source_Active.str())});
                // Taken while the source list is still locked. Code that needs both locks has to
                // take them in this same order, or two threads could wait for each other. The
                // texts are copied into strings, so the encoding further down no longer depends on
                // the entries.
                h->Properties.Lock();
                for (auto& p : h->Properties) {
                    TSourceProperty* sp = p.Object();
                    const std::string name(sp->Property_Name.str());
                    properties.push_back({std::string(sp->Source_Unique_Ref.str()), name,
                                          IsSecretName(name) ? std::string("****") : std::string(sp->Property_Data.str())});
                }
                h->Properties.Unlock();
            }
            list.Unlock();
        }
        // Start, list and end are gathered in one frame and sent with a single call. If the
        // connection is backed up, the whole transfer is dropped, and the client is not left with
        // a start that has no end.
        TDirSyncBytes frame = EncodeAdminHeaderOnly(TCPIP_CONFIGURATION, CFG_TRANSFERSTART, number);
        auto append = [&](const TDirSyncBytes& b) { frame.insert(frame.end(), b.begin(), b.end()); };
        // The stream's trace line has no closing quote.
        if (subType == CFG_SOURCEHEADER) {
            if (!headers.empty()) append(Built(headerList, c, [&] { return EncodeSourceHeaderList(number, headers); }));
            if (Traced(2, false))
                manager_->WriteTrace(tsManager, "\"BCFGSourceHeaderStream\",\"ET:TCPIP_CONFIGURATION\",\"EST:CFG_SOURCEHEADER");
        } else {
            // The test is on the sources, not on their properties: sources without a single
            // property still lead to a property list, built from an empty vector.
            if (!headers.empty())
                append(Built(headerList, c, [&] { return EncodeSourcePropertyList(number, properties); }));
            if (Traced(2, false))
                manager_->WriteTrace(tsManager,
                                     "\"BCFGSourcePropStream\",\"ET:TCPIP_CONFIGURATION\",\"EST:CFG_SOURCEPROPERTY");
        }
        append(EncodeAdminHeaderOnly(TCPIP_CONFIGURATION, CFG_TRANSFEREND, number));
        // Calls the server directly and not through Send, so a failure here is logged as 580 or
        // 600 and not as 310.
        server_->SendData(c, frame);
    } catch (...) {
        Failed(headerList ? "580" : "600", c);
    }
}

// The caller owns the component. Its constructor just sets the callbacks; the port is opened by
// Listen.
std::unique_ptr<IQuarnUlmetra> MakeUlmetraComponent()
{
    return std::make_unique<TUlmetraComponent>();
}

}  // namespace dirsync
