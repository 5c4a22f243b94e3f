// The service status record (323) (TAdministrationBroadcasts): the state of one
// of the server's services or outside links, to one client or to all.
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/TConfigAdministrationBroadcasts.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "common/protocol/ServerItemRecords.h"

namespace server {

void TAdministrationBroadcasts::BroadcastServiceStatus(TICDClientConn* connection, const std::string& service, bool status,
                                                   int32_t reason, const std::string& instance)
{
    if (connection == nullptr)
        Trace({"ServiceStatus.Broadcast", "Service:" + service, std::string("Status:") + (status ? "Yes" : "No"),
               "Reason:" + std::to_string(reason), "Instance:" + instance});
    common::TItemRecord item;
    item.Header = {common::sirServiceStatus, common::rscData, static_cast<uint32_t>(server_.NextInvokeId())};
    item.Value = 0;
    // The length byte holds at most 255 characters of each text.
    item.Fields = {service.substr(0, 255), int64_t{status ? 1 : 0}, int64_t{reason}, instance.substr(0, 255)};
    std::string record;
    if (!common::AppendItemRecord(record, item)) return;
    // The connection itself when it is logged on, else the one it is linked
    // to when that one is.
    // The state is read under the connection's own lock, the last one taken.
    const auto reachable = [](TICDClientConn* c) { return c != nullptr && c->TakesEvents(); };
    const auto send = [&](TICDClientConn* c) {
        if (reachable(c)) {
            server_.SendToClient(c, record.data(), static_cast<uint32_t>(record.size()));
            return;
        }
        // The partner held while it is sent to: its logout may otherwise free it.
        const TClientConnUse partner = c->PartnerUse();
        if (!reachable(partner.get())) return;
        server_.SendToClient(partner.get(), record.data(), static_cast<uint32_t>(record.size()));
    };
    if (connection != nullptr) return send(connection);
    connections_.Lock();
    try {
        for (int i = 0; i < connections_.Count(); ++i) send(connections_.Items(i));
    } catch (...) {
        connections_.Unlock();
        throw;  // the caller's handler deals with it
    }
    connections_.Unlock();
}

}  // namespace server
