#include "Server/Source/core/startup/ClientRequestsWiring.h"

#include <string>

#include "Server/Source/clients/TGatewayTransactionObject.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/configadmin/FetchConfiguration.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/sessions/TClientSessions.h"

namespace server {

namespace {

// Undoes the sessions' seam into the requests when the requests go first.
struct TClientRequestsWiring {
    TClientRequestsWiring(TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router,
                          TClientSessions& sessions)
        : Requests(thread, server, router), Sessions(sessions)
    {
    }
    ~TClientRequestsWiring() { Sessions.Seams.SendPendingGatewayTransactions = nullptr; }
    TClientRequests Requests;
    TClientSessions& Sessions;
};

}  // namespace

std::shared_ptr<void> WireClientRequests(
    TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router, TRequestDispatcher& dispatcher,
    TClientSessions& sessions, TGatewayTransactionObject* store,
    std::function<void(TICDClientConn* connection, int32_t invokeId, std::string_view fixedPart)> calendarRequest)
{
    auto wiring = std::make_shared<TClientRequestsWiring>(thread, server, router, sessions);
    TClientRequests& requests = wiring->Requests;
    requests.GatewayStore = store;
    // A remote logon or logout (requests 27, 28) runs the session's own,
    // under the logon/logout lock that the request handler holds.
    requests.ClientLogonEvent = [&sessions](TICDClientConn* connection, int32_t invokeId, uint16_t instigator,
                                            const TClientRequests::TRemoteLogon& logon) {
        std::string loginName = logon.LoginName;
        return sessions.ClientLogonEvent(connection, invokeId, instigator, loginName, logon.Password,
                                         logon.RemoteProcessing, logon.Extension, "", logon.PhoneType, false);
    };
    requests.ClientLogoutEvent = [&sessions](TICDClientConn* connection, int32_t invokeId, uint16_t instigator) {
        sessions.ClientLogoutEvent(connection, invokeId, instigator);
    };
    // A gateway's logon collects its finished data-call transactions.
    sessions.Seams.SendPendingGatewayTransactions = [&requests](TICDClientConn* connection) {
        requests.SendPendingGatewayTransactions(connection);
    };
    requests.Install(dispatcher);
    // The configuration fetches that read the databases (contacts, directory
    // groups) reach the dispatcher as request 60 once the server has parsed
    // and checked them; the calendar kinds go to the calendar client.
    if (thread.Databases) {
        TClientFetches& fetches = thread.Databases->Fetches;
        dispatcher.SetHandler(60, [&thread, &server, &fetches, calendarRequest](
                                      TICDClientConn* connection, int32_t invokeId, const TRequestData& data) {
            TFetchConfigurationContext context{server, fetches, calendarRequest, {}, {}};
            if (thread.MainTrace.load()) context.Trace = [&thread](const std::string& text) { thread.TraceMain(text); };
            context.RunError = [](const std::string& code, const std::string& subCode, const std::string& description,
                                  const std::string& information) {
                WriteRunErrorLog(code, subCode, description, information);
            };
            FetchConfiguration(context, connection, invokeId, data.Record);
        });
    }
    return wiring;
}

TClientRequests* ClientRequestsOf(const std::shared_ptr<void>& wiring)
{
    return wiring ? &static_cast<TClientRequestsWiring*>(wiring.get())->Requests : nullptr;
}

}  // namespace server
