// The password change of TConfigAdministration. Passwords travel and are
// stored scrambled; they are compared as they stand and never traced.
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

constexpr size_t PasswordChangeSize = 52;
constexpr size_t PasswordWidth = 20;
// From this security level on the logon checks no password, so the change
// asks for no old one either.
constexpr int32_t NoPasswordSecurityLevel = 3;

}  // namespace

void TConfigAdministration::ClientPasswordChangeEvent(TICDClientConn* connection, int32_t invokeId,
                                                      std::string_view record)
{
    static constexpr const char* tag = "ClientPasswordChangeEvent";
    RunHandler("ICDClientPasswordChangeEvent", "1044", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, PasswordChangeSize);
        TICDAgentDetails* agent = connection != nullptr ? connection->Agent : nullptr;
        TraceRequest(tag, connection,
                     {"AUR:" + (agent ? agent->Agent_Unique_Ref.str() : std::string()), "Old:****", "New:****"});
        if (agent == nullptr) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string oldPassword = Text(local, 8, 21);
        const std::string newPassword = Text(local, 29, 21);
        if (configuration_.Security_Level < NoPasswordSecurityLevel && oldPassword != agent->Password.str())
            return Fail(connection, invokeId, common::ICDEC_INVALIDPASSWORD);
        if (newPassword == agent->Password.str()) return Confirm(connection, invokeId);
        if (newPassword.size() > PasswordWidth) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);

        auto statement = std::make_unique<TICDAgentDetailsUpdates>();
        statement->UpdateType = dbUpdate;
        statement->Agent_Unique_Ref = agent->Agent_Unique_Ref;
        statement->Password = newPassword;
        if (!WriteConfiguration(tag, std::move(statement)))
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        agent->Password = newPassword;
        Confirm(connection, invokeId);
        if (Seams.WriteAgentEvent) Seams.WriteAgentEvent(connection, "PSWCH");
    });
}

}  // namespace server
