// Kept apart from the start-up's other files: the dispatcher's header and
// the main service thread's each name the deferred logon's event type.
#include "Server/Source/core/startup/ClientRequestsWiring.h"

#include "Server/Source/clients/TGatewayTransactionObject.h"
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/requests/TClientRequests.h"
#include "common/platform/ProgramFolder.h"

namespace server {

namespace {

// The gateway transactions outlive a restart in the program's "Updates"
// folder: read when the client requests are wired, written when they go.
struct TClientRequestsWiring {
    TClientRequestsWiring(TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router)
        : Dispatcher(server), Requests(thread, server, router), Folder(common::ProgramSubFolder("Updates"))
    {
        Store.LoadFromFile(Folder);
        Requests.GatewayStore = &Store;
    }
    ~TClientRequestsWiring() { Store.SaveToFile(Folder); }
    TRequestDispatcher Dispatcher;
    TGatewayTransactionObject Store;
    TClientRequests Requests;
    std::string Folder;
};

}  // namespace

std::shared_ptr<void> WireClientRequests(TICDMainServiceThread& thread, TICDServer& server, TICDEnvironment& router)
{
    auto wiring = std::make_shared<TClientRequestsWiring>(thread, server, router);
    wiring->Requests.Install(wiring->Dispatcher);
    TRequestDispatcher* dispatcher = &wiring->Dispatcher;
    server.OnRequestEvent = [dispatcher](uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                         int32_t invokeId) { dispatcher->CRNEvt(request, connection, data, invokeId); };
    return wiring;
}

}  // namespace server
