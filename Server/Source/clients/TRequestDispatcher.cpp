#include "Server/Source/clients/TRequestDispatcher.h"

#include "Server/Source/clients/HeldRequest.h"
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
#include <cctype>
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
    if (request == common::crtClientLogon) {
        // A handler that gives no outcome: a logon it leaves logged on is a
        // success, any other none that counts.
        logonHandler_ = handler ? TLogonHandler([handler](TICDClientConn* connection, int32_t invokeId,
                                                          const TRequestData& data) {
            handler(connection, invokeId, data);
            TLockHold connectionHold(*connection);
            return connection->IsLoggedIn() ? int32_t{-1} : int32_t{common::ICDEC_UNKNOWN};
        })
                                : TLogonHandler();
    }
    handlers_[request] = std::move(handler);
    return true;
}

std::vector<uint16_t> TRequestDispatcher::UnboundRequests() const
{
    std::vector<uint16_t> unbound;
    for (uint16_t request : RequestNumbers()) {
        const bool bound = request == common::crtClientLogon ? static_cast<bool>(logonHandler_)
                                                             : request < handlers_.size() && handlers_[request];
        if (!bound) unbound.push_back(request);
    }
    return unbound;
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

bool TRequestDispatcher::SetLogonHandler(TLogonHandler handler)
{
    logonHandler_ = std::move(handler);
    return true;
}

std::string TRequestDispatcher::ThrottleName(const std::string& loginName)
{
    // Login names are looked up in upper case: so are they counted, or each
    // way of writing one would have failures of its own.
    std::string name = loginName;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

void TRequestDispatcher::NoteLogonOutcome(const std::string& loginName, const std::string& address, int32_t code)
{
    // Only a guess that missed counts: an unknown name or a wrong password.
    // Every other refusal (a device, a phone type, a permission, a logon
    // already made) tells nothing of the password.
    if (code == -1)
        Throttle.NoteSuccess(ThrottleName(loginName), address);
    else if (code == common::ICDEC_INVALIDLOGIN || code == common::ICDEC_INVALIDPASSWORD)
        Throttle.NoteFailure(ThrottleName(loginName), address);
}

void TRequestDispatcher::DeferredLogonOutcome(TICDClientConn* connection, const std::string& loginName, int32_t code)
{
    if (connection == nullptr) return;
    NoteLogonOutcome(loginName, connection->IPAddress.str(), code);
    EndLogonUnderWay(*connection);
}

void TRequestDispatcher::Logon(TICDClientConn* connection, const TRequestData& data, int32_t invokeId)
{
    common::TClientLogonRecord logon;
    if (connection == nullptr || !common::DecodeClientLogon(data.Record, logon)) return;
    // Under way from here: the hold and the logon itself take marks of
    // their own before this one ends.
    TLogonUnderWay underWay(*connection);
    const std::string address = connection->IPAddress.str();
    const std::string name = ThrottleName(logon.LoginName);
    const common::TLogonThrottle::TMilliseconds delay = Throttle.Delay(name, address);
    if (delay.count() == 0) {
        RunLogon(connection, data, invokeId);
        return;
    }
    uint64_t held = 0;
    if (Throttle.TakeLogLine(name, address, held))
        common::FireEvent(OnRunError, std::string("2000"), std::string("7066"), std::string("Logon Throttled"),
                          QuotedFields({"CLN:" + logon.LoginName, "IPA:" + address,
                                        "Delay:" + std::to_string(delay.count()), "Held:" + std::to_string(held)}));
    if (OnTrace)
        Trace(QuotedFields({"CRNEvt", "epLogin", "Held(" + std::to_string(delay.count()) + ")",
                            "TN:" + std::to_string(invokeId)}));
    auto record = std::make_shared<const std::string>(data.Record);
    HoldRequest(
        Throttle, delay, connection,
        [this, connection, record, invokeId] {
            TRequestData heldData;
            heldData.Record = *record;
            RunLogon(connection, heldData, invokeId);
        },
        [this] {
            const std::string message = common::CurrentExceptionText();
            if (OnTrace) Trace(QuotedFields({"CRNEvt", "epLogin", "Exception", message}));
            common::FireEvent(OnRunError, std::string("9999"), std::string("CRN"), message, std::string());
        });
}

void TRequestDispatcher::RunLogon(TICDClientConn* connection, const TRequestData& data, int32_t invokeId)
{
    common::TClientLogonRecord logon;
    if (!common::DecodeClientLogon(data.Record, logon)) return;
    const std::string address = connection->IPAddress.str();
    // Under way until decided: here, or by the deferred logon.
    TLogonUnderWay underWay(*connection);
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
        // The deferred logon counts its own outcome (DeferredLogonOutcome)
        // once decided: waiting for the device is no failure.
        underWay.HandOn();
        return;
    }
    int32_t code = common::ICDEC_UNKNOWN;
    RunLocked([&] {
        // Gone before its logon ran (the disconnect takes this lock too):
        // nothing is set up that no disconnect would take down again.
        if (!connection->ConnectedUnderLock()) {
            if (OnTrace)
                Trace(QuotedFields({"CRNEvt", "epLogin", "Disconnected", "TN:" + std::to_string(invokeId),
                                    "IPA:" + address}));
            return;
        }
        {
            TLockHold connectionHold2(*connection);
            connection->ClientType = logon.ClientType;
        }
        if (logonHandler_) code = logonHandler_(connection, invokeId, data);
    });
    NoteLogonOutcome(logon.LoginName, address, code);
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
