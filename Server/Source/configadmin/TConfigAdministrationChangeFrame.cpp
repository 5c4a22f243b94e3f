// The frame pieces that the handlers of message groups, environment
// properties, notes keywords, speed dials, skill templates and external
// sources add to the shared frame: their error-file records, the write to
// both databases (the logging database's in the journal's order), the
// routing lock around the external source lists, the reply message post.
#include <exception>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RoutingChange.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDDatabaseUpdateItem.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TXMLMessageRoutines.h"
#include "common/SQLText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

void TConfigAdministration::RunChangeHandler(const char* tag, const char* code, const char* subCode, bool named,
                                             TICDClientConn* connection, int32_t invokeId,
                                             const std::function<void()>& body)
{
    answered_ = false;
    changeStep_ = -1;
    std::string message;
    try {
        body();
        changeStep_ = -1;
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown exception";
    }
    try {
        if (Tracing()) {
            if (changeStep_ >= 0)
                Trace({tag, "Exception", message, "DC=" + std::to_string(changeStep_)});
            else
                Trace({tag, "Exception", message});
        }
        changeStep_ = -1;
        RunError(code, subCode, message, named ? std::string(tag) + ", " + Information(connection)
                                               : Information(connection));
        // The client is not left waiting with the request's kind pending.
        if (!answered_) Fail(connection, invokeId, common::ICDEC_UNKNOWN);
    } catch (...) {
        // Nothing escapes a handler.
    }
}

std::string TConfigAdministration::AddressPort(TICDClientConn* connection)
{
    if (connection == nullptr) return "IP=:0";
    return "IP=" + connection->IPAddress.str() + ":" + std::to_string(connection->Port);
}

std::string TConfigAdministration::NextKey(uint8_t kind)
{
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    if (databases == nullptr) return std::string();
    std::string key;
    databases->NextUniqueReference(kind, key);
    return key.substr(0, 9);
}

bool TConfigAdministration::WriteBothDatabases(const char* tag, TICDDatabaseUpdateList& list)
{
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    if (databases == nullptr || list.Count() == 0 || !databases->OnlineStaticUpdates(list)) return false;
    // In the journal's order, behind a mirror write of this record still in it.
    if (!databases->MirrorDynamicUpdates(list).Done)
        databases->DoLog(common::QuotedFields({tag, "QueueDynamicUpdates", "Refused"}));
    return true;
}

bool TConfigAdministration::WriteBothDatabases(const char* tag, std::unique_ptr<TICDDatabaseUpdateItem> statement)
{
    TICDDatabases* databases = databases_ ? databases_() : nullptr;
    if (databases == nullptr || !statement || !databases->OnlineStaticUpdate(*statement)) return false;
    if (!databases->MirrorDynamicUpdate(statement).Done)
        databases->DoLog(common::QuotedFields({tag, "QueueDynamicUpdate", "Refused"}));
    return true;
}

void TConfigAdministration::ChangeSources(const std::function<void()>& change)
{
    TRoutingChange hold(Router);
    change();
}

void TConfigAdministration::ProcessMessageRequest(bool create, const std::string& itemRef,
                                                  const std::string& displayName)
{
    if (Tracing())
        Trace({"ProcessMessageRequest", "mrtConfiguration", "mctReply", "UR:" + itemRef});
    PostMessageConfiguration(mctReply, create, itemRef, std::string(), displayName);
}

void TConfigAdministration::PostMessageConfiguration(uint8_t configurationType, bool add, const std::string& item,
                                                     const std::string& device, const std::string& displayName)
{
    if (Router == nullptr) return;
    auto request = std::make_unique<TMessageEventRequest>();
    request->RequestType = mrtConfiguration;
    request->ConfigurationType = static_cast<TMessageConfigurationType>(configurationType);
    request->Urgent = add;
    request->ItemReference = item;
    request->SenderExtension = device;  // a page group's device
    request->DisplaySummary = displayName;
    auto event = Router->NewEvent(teMessageRequest);
    event->Value.Set(std::move(request));
    Router->PostEvent(std::move(event));
}

void TConfigAdministration::TraceFormA(const char* tag, const char* stage, const char* code,
                                       TICDClientConn* connection, int32_t invokeId,
                                       std::initializer_list<std::string_view> fields)
{
    if (!Tracing()) return;
    std::string line = common::QuotedFields(
        {tag, std::string(stage) + "Error(" + code + ")", "TN:" + std::to_string(invokeId), AddressPort(connection)});
    for (std::string_view field : fields) line += "," + common::QuotedFields({field});
    common::FireEvent(OnTrace, line);
}

}  // namespace server
