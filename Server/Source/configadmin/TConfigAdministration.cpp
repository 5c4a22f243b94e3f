#include "Server/Source/configadmin/TConfigAdministration.h"

#include <cstring>
#include <exception>
#include <utility>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TCommunityDetail.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDDatabaseUpdateItem.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TPermissionGroup.h"
#include "common/SQLText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

constexpr uint16_t ClientTypeServiceCompanion = 9;
constexpr uint16_t ClientTypeOtherPartner = 10;

}  // namespace

TConfigAdministration::TConfigAdministration(TICDServer& server, TICDStaticDetails& configuration,
                                             TDatabasesSource databases, TICDClientConnList& connections)
    : server_(server), configuration_(configuration), databases_(std::move(databases)), connections_(connections)
{
}

void TConfigAdministration::Install(TRequestDispatcher& dispatcher)
{
    const auto bind = [this, &dispatcher](uint16_t request,
                                          void (TConfigAdministration::*handler)(TICDClientConn*, int32_t,
                                                                                 std::string_view)) {
        dispatcher.SetHandler(request, [this, handler](TICDClientConn* connection, int32_t invokeId,
                                                       const TRequestData& data) {
            (this->*handler)(connection, invokeId, data.Record);
        });
    };
    bind(5, &TConfigAdministration::ClientPasswordChangeEvent);
    bind(23, &TConfigAdministration::ICDClientAmendFwdNADelay);
    bind(25, &TConfigAdministration::ICDClientAmendRemoteAccess);
    bind(32, &TConfigAdministration::ClientRemoteQueueServiceStatusEvent);
    bind(34, &TConfigAdministration::AmendAgentDetails);
    bind(35, &TConfigAdministration::DeleteAgentDetails);
    bind(36, &TConfigAdministration::AmendAgentOptions);
    bind(39, &TConfigAdministration::AmendAgentCallForward);
    bind(40, &TConfigAdministration::ICDSupervisedDeleteAgentCallForward);
    // A client's own forward requests: the agent named must be its own, or
    // it needs write right on that agent.
    const auto own = [this](int32_t (TConfigAdministration::*handler)(TICDClientConn*, int32_t, std::string&,
                                                                      uint16_t)) {
        return [this, handler](TICDClientConn* connection, int32_t invokeId, const TRequestData& data) {
            std::string record(data.Record);
            const std::string agent = Text(FixedRecord(record, 28), 8, 10);
            const bool itself = connection != nullptr && connection->Agent != nullptr &&
                                connection->Agent->Agent_Unique_Ref.str() == agent;
            if (!itself && !agent.empty() && !CanWrite(connection, "USR", agent))
                return Fail(connection, invokeId, common::ICDEC_NOPERMISSION);
            (this->*handler)(connection, invokeId, record, ICDIT_USER);
        };
    };
    dispatcher.SetHandler(21, own(&TConfigAdministration::ICDClientAmendCallFwds));
    dispatcher.SetHandler(22, own(&TConfigAdministration::ICDClientDeleteCallFwds));
    bind(37, &TConfigAdministration::AmendAgentSkill);
    bind(38, &TConfigAdministration::DeleteAgentSkill);

    // queues, overflows, filter items, system devices, default details, page groups, reason codes, CLI and DDI numbers

    // directory groups, contacts, contact numbers, contact information and items, busy-lamp devices

    // message groups, environment properties, notes keywords, speed dials, skill templates, external sources

    // service registration, communities, permission groups, access-right checks

    // business hours, directory structure, resource and access groups, operator wallboard, queue emergency, queue messages
    bind(140, &TConfigAdministration::AmendBusinessHours);
    bind(141, &TConfigAdministration::DeleteBusinessHours);
    bind(606, &TConfigAdministration::ClientQueueEmergencyStatusEvent);
    bind(608, &TConfigAdministration::AmendQueueMessage);
    bind(609, &TConfigAdministration::DeleteQueueMessage);
    bind(160, &TConfigAdministration::AmendResourceGroup);
    bind(161, &TConfigAdministration::DeleteResourceGroup);
    bind(162, &TConfigAdministration::AmendResourceAllocation);
    bind(163, &TConfigAdministration::DeleteResourceAllocation);
    bind(164, &TConfigAdministration::AmendResourceAccessGroup);
    bind(165, &TConfigAdministration::DeleteResourceAccessGroup);
    bind(166, &TConfigAdministration::AmendResourceAccessInternal);
    bind(167, &TConfigAdministration::DeleteResourceAccessInternal);
    bind(178, &TConfigAdministration::AmendDirRegion);
    bind(179, &TConfigAdministration::DeleteDirRegion);
    bind(180, &TConfigAdministration::AmendDirBranch);
    bind(181, &TConfigAdministration::DeleteDirBranch);
    bind(182, &TConfigAdministration::AmendDirDepartment);
    bind(183, &TConfigAdministration::DeleteDirDept);
    bind(185, &TConfigAdministration::AmendDirBranchQueue);
    bind(186, &TConfigAdministration::DeleteDirBranQueue);

    // presence and contact statuses, service status, session notices, completion codes, XML messages
}

// --- the frame ----------------------------------------------------------------

void TConfigAdministration::RunHandler(const char* tag, const char* code, TICDClientConn* connection,
                                       int32_t invokeId, const std::function<void()>& body)
{
    answered_ = false;
    std::string message;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown exception";
    }
    try {
        Trace({tag, "Exception", message});
        RunError(code, "0", message, Information(connection));
        if (!answered_) Fail(connection, invokeId, common::ICDEC_UNKNOWN);
    } catch (...) {
        // Nothing escapes a handler.
    }
}

std::string TConfigAdministration::FixedRecord(std::string_view record, size_t size)
{
    std::string local(size, '\0');
    std::memcpy(local.data(), record.data(), std::min(size, record.size()));
    return local;
}

std::string TConfigAdministration::Text(const std::string& record, size_t offset, size_t width)
{
    if (offset >= record.size()) return std::string();
    const std::string_view field = std::string_view(record).substr(offset, width);
    return std::string(field.substr(0, field.find('\0')));
}

int32_t TConfigAdministration::Int32(const std::string& record, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(record.at(offset + i));
    return static_cast<int32_t>(value);
}

std::string TConfigAdministration::Information(TICDClientConn* connection)
{
    if (connection == nullptr) return std::string();
    return connection->HostName.str() + "," + connection->IPAddress.str() + "," + std::to_string(connection->Port);
}

void TConfigAdministration::Trace(std::initializer_list<std::string_view> fields)
{
    if (Tracing()) common::FireEvent(OnTrace, common::QuotedFields(fields));
}

void TConfigAdministration::TraceRequest(const char* tag, TICDClientConn* connection,
                                         std::initializer_list<std::string_view> fields)
{
    if (!Tracing()) return;
    std::string line = common::QuotedFields({tag, "Request", "IPA:" + (connection ? connection->IPAddress.str() : ""),
                                     "IPP:" + std::to_string(connection ? connection->Port : 0)});
    for (std::string_view field : fields) line += "," + common::QuotedFields({field});
    common::FireEvent(OnTrace, line);
}

void TConfigAdministration::RunError(const std::string& code, const std::string& subCode,
                                     const std::string& description, const std::string& information)
{
    if (OnRunError)
        common::FireEvent(OnRunError, code, subCode, description, information);
    else
        WriteRunErrorLog(code, subCode, description, information);
}

bool TConfigAdministration::CanRead(TICDClientConn* connection, const char* element, const std::string& reference)
{
    bool read = false, write = false;
    server_.GetCommunityInstancePermissions(server_.GetClientPermissionGroup(connection), element, reference, read,
                                            write);
    return read;
}

bool TConfigAdministration::CanWrite(TICDClientConn* connection, const char* element, const std::string& reference)
{
    bool read = false, write = false;
    server_.GetCommunityInstancePermissions(server_.GetClientPermissionGroup(connection), element, reference, read,
                                            write);
    return write;
}

bool TConfigAdministration::CanCreate(TICDClientConn* connection, const char* element)
{
    bool create = false, remove = false;
    server_.GetCommunityElementPermissions(server_.GetClientPermissionGroup(connection), element, create, remove);
    return create;
}

bool TConfigAdministration::CanDelete(TICDClientConn* connection, const char* element)
{
    bool create = false, remove = false;
    server_.GetCommunityElementPermissions(server_.GetClientPermissionGroup(connection), element, create, remove);
    return remove;
}

bool TConfigAdministration::WriteConfiguration(const char* tag, std::unique_ptr<TICDDatabaseUpdateItem> statement,
                                               bool journal)
{
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    if (databases == nullptr || !statement || !databases->OnlineStaticUpdate(*statement)) return false;
    if (journal && !databases->QueueDynamicUpdate(statement))
        databases->DoLog(common::QuotedFields({tag, "QueueDynamicUpdate", "Refused"}));
    return true;
}

bool TConfigAdministration::WriteConfiguration(const char* tag, TICDDatabaseUpdateList& list, bool journal)
{
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    if (databases == nullptr || list.Count() == 0 || !databases->OnlineStaticUpdates(list)) return false;
    if (journal && !databases->QueueDynamicUpdates(list))
        databases->DoLog(common::QuotedFields({tag, "QueueDynamicUpdates", "Refused"}));
    return true;
}

void TConfigAdministration::Fail(TICDClientConn* connection, int32_t invokeId, uint16_t code)
{
    answered_ = true;
    server_.FailRequest(connection, invokeId, code);
}

void TConfigAdministration::Online(TICDClientConn* connection, int32_t invokeId, const std::string& reference)
{
    answered_ = true;
    server_.SendOnlineConfirmation(connection, invokeId, reference);
}

void TConfigAdministration::Confirm(TICDClientConn* connection, int32_t invokeId)
{
    answered_ = true;
    server_.ConfirmRequest(connection, invokeId);
}

TICDClientConn* TConfigAdministration::ConnectionOf(TICDAgentDetails* agent)
{
    return agent == nullptr ? nullptr : connections_.FindByAgent(agent);
}

// --- change notice ------------------------------------------------------------

bool TConfigAdministration::StandInAccessRights(const std::string& group) const
{
    if (!configuration_.PermissionGroupList || !configuration_.CommunityDetailList) return false;
    const TPermissionGroup* permission = configuration_.PermissionGroupList->FindGroup(group);
    if (permission == nullptr) return false;
    const TCommunityDetail* community = configuration_.CommunityDetailList->FindCommunity(permission->Community_Unique);
    return community != nullptr && community->Full_Access == 'Y';
}

bool TConfigAdministration::Receives(TICDClientConn* connection, uint16_t eventType, const std::string& primary,
                                     const std::string& secondary, const std::string& ternary)
{
    if (connection == nullptr || !connection->IsLoggedIn() || !connection->Connected) return false;
    const TICDClientConn* user = connection;
    if (connection->ClientType == ClientTypeOtherPartner) {
        const TICDClientConn* partner = connection->PartnerConnection;
        if (partner == nullptr) return false;
        if (partner->ClientType == ClientTypeServiceCompanion) return true;
        user = partner;
    }
    if (user->Agent == nullptr) return false;
    const std::string group = user->Agent->Permission_Unique.str();
    if (IsCommunityAccessRights) return IsCommunityAccessRights(group, eventType, primary, secondary, ternary);
    return StandInAccessRights(group);
}

void TConfigAdministration::WalkConnections(const char* tag, const char* code, const char* subCode,
                                            const std::function<void(TICDClientConn*)>& visit)
{
    TICDClientConn* current = nullptr;
    std::string message;
    connections_.Lock();
    try {
        for (int i = 0; i < connections_.Count(); ++i) {
            current = connections_.Items(i);
            visit(current);
        }
        connections_.Unlock();
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown exception";
    }
    const std::string information = Information(current);  // read while the list holds it
    connections_.Unlock();
    Trace({tag, "Exception", message});
    RunError(code, subCode, message, information);
}

void TConfigAdministration::ICDEnumerateRecordChangeDetails(const std::string& primary, const std::string& secondary,
                                                            const std::string& ternary, uint16_t eventType,
                                                            uint16_t instigator, uint16_t dataState)
{
    TRecordChange change;
    change.EventType = eventType;
    change.EventInstigator = instigator;
    change.EventDataState = dataState;
    change.EventUniqueRef = primary;
    change.EventSecondaryUniqueRef = secondary;
    change.EventTernaryUniqueRef = ternary;
    std::string record;
    // Built once, under the list's lock, with one invoke identifier.
    WalkConnections("ICDEnumerateRecordChangeDetails", "1086", "1", [&](TICDClientConn* connection) {
        if (record.empty()) {
            change.InvokeIdentifier = server_.NextInvokeId();
            record = EncodeRecordChange(change);
        }
        if (Receives(connection, eventType, primary, secondary, ternary))
            server_.SendToClient(connection, record.data(), static_cast<uint32_t>(record.size()));
    });
}

void TConfigAdministration::BroadcastRecordChange(const std::string& primary, const std::string& secondary,
                                                  uint16_t eventType, uint16_t instigator, uint16_t dataState)
{
    ICDEnumerateRecordChangeDetails(primary, secondary, std::string(), eventType, instigator, dataState);
}

}  // namespace server
