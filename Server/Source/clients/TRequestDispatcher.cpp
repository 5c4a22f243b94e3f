#include "Server/Source/clients/TRequestDispatcher.h"

#include "Server/Source/clients/TRequestRights.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TLockHold.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"

#include <algorithm>
#include <memory>
#include "common/model/ClientTypes.h"

namespace server {

using common::QuotedFields;

namespace {

// Client types whose logon uses a device of the PBX: a local agent or
// operator. The others (supervisors, wallboards, applications, gateways)
// work without one, and a remote agent's extension is an outside number the
// CT link never registers.
bool LogonNeedsDevice(const common::TClientLogonRecord& logon)
{
    return common::IsAgentOrOperator(logon.ClientType) && logon.RemoteProcessing != 1;
}

// Catalogue entries that the request event never carries or that have no
// handler here: the server ping, the call control record (its own event),
// the client module version (answered by the server itself), the
// keep-alive, the community element record 263 and the device status
// request (its own event).
bool HasRow(uint16_t request)
{
    switch (request) {
    case 19:
    case 223:
    case 241:
    case 256:
    case 263:
    case 601: return false;
    default: return common::FindClientRecord(request) != nullptr;
    }
}

constexpr uint16_t CommunityElementRequest = 263;

}  // namespace

TRequestDispatcher::TRequestDispatcher(TICDServer& server)
    : OnRunError([](const std::string& code, const std::string& subCode, const std::string& description,
                    const std::string& information) { WriteRunErrorLog(code, subCode, description, information); }),
      server_(server),
      handlers_(RequestNumbers().back() + 1u)
{
}

const std::vector<uint16_t>& TRequestDispatcher::RequestNumbers()
{
    static const std::vector<uint16_t> numbers = [] {
        std::vector<uint16_t> list;
        for (const common::TClientRecordInfo& info : common::ClientRecordCatalogue())
            if (HasRow(info.Type)) list.push_back(info.Type);
        return list;
    }();
    return numbers;
}

const char* TRequestDispatcher::RequestName(uint16_t request)
{
    if (!HasRow(request)) return nullptr;
    return common::FindClientRecord(request)->Name;
}

bool TRequestDispatcher::SetHandler(uint16_t request, THandler handler)
{
    if (!HasRow(request)) return false;
    handlers_[request] = std::move(handler);
    return true;
}

void TRequestDispatcher::Trace(const std::string& text)
{
    common::FireEvent(OnTrace, text);
}

void TRequestDispatcher::CRNEvt(uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                int32_t invokeId)
{
    if (OnTrace) {
        if (connection != nullptr) {
            Trace(QuotedFields({"CRNEvt", "RT:" + std::to_string(request), "TN:" + std::to_string(invokeId),
                                "IPA:" + connection->IPAddress.str(), "IPP:" + std::to_string(connection->Port)}));
        } else {
            Trace(QuotedFields({"CRNEvt", "RT:" + std::to_string(request), "TN:" + std::to_string(invokeId),
                                "No Client Object"}));
        }
    }
    TICDServer::WatchAnswers(connection, invokeId);
    try {
        Dispatch(request, connection, data, invokeId);
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        if (OnTrace) Trace(QuotedFields({"ICDCommsRequestNE", "Exception", std::to_string(request), message}));
        common::FireEvent(OnRunError, std::string("1005"), std::string("0"), message, std::to_string(request));
        // A client whose request raised would otherwise wait for an answer
        // that never comes, with the request's kind pending for good.
        if (connection != nullptr && request != 0 && !TICDServer::AnsweredOrHandedOn())
            server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
    }
    TICDServer::WatchAnswers(nullptr, 0);
}

void TRequestDispatcher::Dispatch(uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                  int32_t invokeId)
{
    // The rights table: a request it does not list, or that it refuses to
    // this sender, reaches no handler.
    const TSenderRefusal rights = RequestRefusal(request, connection);
    const uint16_t clientType = rights.ClientType;
    if (const uint16_t refusal = rights.Refusal; refusal != 0) {
        if (OnTrace)
            Trace(QuotedFields({"CRNEvt", "Refused(" + std::to_string(refusal) + ")", "RT:" + std::to_string(request),
                                "TN:" + std::to_string(invokeId), "CT:" + std::to_string(clientType)}));
        if (connection != nullptr && request != common::crtVoiceServerNotification)
            server_.FailRequest(connection, invokeId, refusal);
        return;
    }
    if (request == common::crtClientLogon) {
        Logon(connection, data, invokeId);
        return;
    }
    if (request == CommunityElementRequest) {
        // Accepted by its check but served by no handler: the client is told
        // rather than left waiting.
        server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        return;
    }
    if (request >= handlers_.size() || !handlers_[request]) return;
    if (request == common::crtClientLogout) {
        RunLocked([&] { handlers_[request](connection, invokeId, data); });
        return;
    }
    handlers_[request](connection, invokeId, data);
}

void TRequestDispatcher::Logon(TICDClientConn* connection, const TRequestData& data, int32_t invokeId)
{
    common::TClientLogonRecord logon;
    if (connection == nullptr || !common::DecodeClientLogon(data.Record, logon)) return;
    const std::string address = connection->IPAddress.str();
    const common::TLogonThrottle::TMilliseconds delay = Throttle.Delay(logon.LoginName, address);
    if (delay.count() == 0) {
        RunLogon(connection, data, invokeId);
        return;
    }
    uint64_t held = 0;
    if (Throttle.TakeLogLine(logon.LoginName, address, held))
        common::FireEvent(OnRunError, std::string("2000"), std::string("7066"), std::string("Logon Throttled"),
                          QuotedFields({"CLN:" + logon.LoginName, "IPA:" + address,
                                        "Delay:" + std::to_string(delay.count()), "Held:" + std::to_string(held)}));
    if (OnTrace)
        Trace(QuotedFields({"CRNEvt", "epLogin", "Held(" + std::to_string(delay.count()) + ")",
                            "TN:" + std::to_string(invokeId)}));
    // The held logon keeps a use of the connection, so that a client that
    // leaves meanwhile is not freed under it.
    connection->AddRef();
    auto record = std::make_shared<const std::string>(data.Record);
    Throttle.Hold(
        delay,
        [this, connection, record, invokeId] {
            struct TUse {
                TICDClientConn* Connection;
                ~TUse() { Connection->Release(); }
            } use{connection};
            TLockHold connectionHold(*connection);
            const bool connected = connection->Connected;
            connectionHold.Release();
            if (!connected) return;
            try {
                TRequestData held;
                held.Record = *record;
                RunLogon(connection, held, invokeId);
            } catch (...) {
                const std::string message = common::CurrentExceptionText();
                if (OnTrace) Trace(QuotedFields({"CRNEvt", "epLogin", "Exception", message}));
                common::FireEvent(OnRunError, std::string("9999"), std::string("CRN"), message, std::string());
            }
        },
        [connection] { connection->Release(); });
    TICDServer::MarkHandedOn();
}

void TRequestDispatcher::RunLogon(TICDClientConn* connection, const TRequestData& data, int32_t invokeId)
{
    common::TClientLogonRecord logon;
    if (!common::DecodeClientLogon(data.Record, logon)) return;
    const std::string address = connection->IPAddress.str();
    if (LogonNeedsDevice(logon) && DeviceRegistered && AddRuntimeEvent && !DeviceRegistered(logon.Extension)) {
        auto login = std::make_unique<TLogin>();
        login->ClientType = logon.ClientType;
        login->Password = logon.Password;
        login->LoginName = logon.LoginName;
        login->MACAddress = logon.MACAddress;
        login->RemoteProcessing = logon.RemoteProcessing;
        login->Extension = logon.Extension;
        login->ExtensionPhoneType = logon.ExtensionPhoneType;
        {
            TLockHold connectionHold(*connection);
            connection->ClientType = logon.ClientType;
        }
        if (OnTrace) Trace(QuotedFields({"CRNEvt", "epLogin", "Generate(rteLogin)"}));
        TRuntimeLoginEvent event;
        event.Type = TRuntimeLoginEvent::LoginEventType;
        event.Due = common::Now();
        event.Login = std::move(login);
        event.Connection = connection;
        event.InvokeId = invokeId;
        AddRuntimeEvent(std::move(event));
        TICDServer::MarkHandedOn();
        // Its outcome comes later, on another thread: it counts as a
        // failure, or a client type that waits for its device would guess
        // without limit.
        Throttle.NoteFailure(logon.LoginName, address);
        return;
    }
    RunLocked([&] {
        {
            TLockHold connectionHold2(*connection);
            connection->ClientType = logon.ClientType;
        }
        if (handlers_[common::crtClientLogon]) handlers_[common::crtClientLogon](connection, invokeId, data);
    });
    TLockHold connectionHold3(*connection);
    const bool loggedOn = connection->IsLoggedIn();
    connectionHold3.Release();
    if (loggedOn) Throttle.NoteSuccess(logon.LoginName);
    else Throttle.NoteFailure(logon.LoginName, address);
}

void TRequestDispatcher::RunLocked(const std::function<void()>& work)
{
    if (LockLogonLogout) LockLogonLogout();
    try {
        work();
    } catch (...) {
        if (UnlockLogonLogout) UnlockLogonLogout();
        throw;
    }
    if (UnlockLogonLogout) UnlockLogonLogout();
}

void TRequestDispatcher::KeepAliveNotifyEvent(TICDClientConn* connection, int32_t, std::string_view)
{
    try {
        if (OnTrace && connection != nullptr)
            Trace(QuotedFields({"Comms.KeepAlive", "IPA:" + connection->IPAddress.str(),
                                "IPP:" + std::to_string(connection->Port)}));
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        if (OnTrace) Trace(QuotedFields({"KeepAliveNotifyEvent", "Exception", message}));
        common::FireEvent(OnRunError, std::string("9999"), std::string("CCD"), message, std::string());
    }
}

}  // namespace server
