// The password change (TPasswordAdministration). Passwords travel and are
// stored scrambled; they are compared as they stand and never traced.
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministrationPassword.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/Security.h"

namespace server {

namespace {

constexpr size_t PasswordChangeSize = 52;
constexpr size_t PasswordWidth = 20;
// The family: the requester's own agent row, whose right is its logon; the
// change is confirmed to it alone (no notice, so no element or audience).
const TRecordFamily OwnPasswordFamily{"Agent_Details", nullptr, 0, 0, 0};

}  // namespace

void TPasswordAdministration::ClientPasswordChangeEvent(TICDClientConn* connection, int32_t invokeId,
                                                      std::string_view record)
{
    const TChangeCall call{"ClientPasswordChangeEvent", connection, invokeId, OwnPasswordFamily};
    const char* const tag = call.Tag;
    RunHandler("ICDClientPasswordChangeEvent", "1044", connection, invokeId, [&] {
        const std::string local = FixedRecord(record, PasswordChangeSize);
        TICDAgentDetails* agent = connection != nullptr ? connection->Agent : nullptr;
        TraceRequest(tag, connection,
                     {"AUR:" + (agent ? agent->Agent_Unique_Ref.str() : std::string()), "Old:****", "New:****"});
        if (agent == nullptr) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string oldPassword = Text(local, 8, 21);
        const std::string newPassword = Text(local, 29, 21);
        if (configuration_.Security_Level < kNoPasswordSecurityLevel && oldPassword != agent->Password.str())
            return Fail(connection, invokeId, common::ICDEC_INVALIDPASSWORD);
        if (newPassword == agent->Password.str()) return Confirm(connection, invokeId);
        if (newPassword.size() > PasswordWidth) return Fail(connection, invokeId, common::ICDEC_INVALIDPARAM);
        // An operator logs on through a dialog that types capitals only.
        if (agent->Login_Type.str() == "CNSLA" && !common::ConsoleCanTypePassword(newPassword))
            return Fail(connection, invokeId, common::ICDEC_INVALIDPASSWORD);

        const auto row = [&](TICDAgentDetailsUpdates& s) {
            s.Agent_Unique_Ref = agent->Agent_Unique_Ref;
            s.Password = newPassword;
        };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDAgentDetailsUpdates>(dbUpdate, row))) return;
        agent->Password = newPassword;
        Confirm(connection, invokeId);
        if (Seams.WriteAgentEvent) Seams.WriteAgentEvent(connection, "PSWCH");
    });
}

void TPasswordAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 5, this, &TPasswordAdministration::ClientPasswordChangeEvent);
}

}  // namespace server
