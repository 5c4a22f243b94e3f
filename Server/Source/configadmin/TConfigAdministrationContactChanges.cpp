// The change notice of a contact (record 233 for contacts, their numbers,
// information and items): the configuration notice's twin, filtered by the
// communities that may read the contact's directory groups.
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordChange.h"
#include "Server/Source/configadmin/TConfigAdministrationFrame.h"
#include "Server/Source/model/TICDClientConn.h"
#include "common/model/ClientTypes.h"

namespace server {

void TConfigAdministrationFrame::ICDEnumerateRecordChangeContactDetails(const std::string& primary,
                                                                   const std::string& secondary,
                                                                   const std::string& ternary, uint16_t eventType,
                                                                   uint16_t instigator, uint16_t dataState,
                                                                   bool inDirectoryGroup,
                                                                   const std::vector<std::string>* communities)
{
    TRecordChange change = RecordChangeOf(primary, secondary, ternary, eventType, instigator, dataState);
    std::string record;
    bool built = false;
    const auto build = [&] {
        if (built) return;
        built = true;
        change.InvokeIdentifier = server_.NextInvokeId();
        record = EncodeRecordChange(change);
    };
    const auto send = [&](TICDClientConn* connection) {
        server_.SendToClient(connection, record.data(), static_cast<uint32_t>(record.size()));
    };
    // Built once under the list's lock, with one invoke identifier, also
    // when nobody is listed.
    WalkConnections("ICDEnumerateRecordChangeContactDetails", "9998", "1", [&](TICDClientConn* connection) {
        build();
        // Read under the connection's lock, after the list's.
        if (connection == nullptr || !connection->TakesEvents()) return;
        const TICDClientConn* user = connection;
        TClientConnUse partnerUse;
        if (connection->ClientType == common::ctOther) {
            partnerUse = connection->PartnerUse();
            user = partnerUse.get();
            if (user == nullptr) return;
            if (user->ClientType == common::ctService) return send(connection);
        }
        const TICDAgentDetails* agent = user->AgentUnderLock();
        if (agent == nullptr || !IsCommunityContactAccessRights) return;
        if (IsCommunityContactAccessRights(agent->Permission_Unique.str(), communities, inDirectoryGroup))
            send(connection);
    });
    if (!built) {
        // Nobody connected: the identifier is still taken, as for a send.
        build();
    }
}

}  // namespace server
