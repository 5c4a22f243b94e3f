// The fixture's request dispatcher, in a file of its own: the dispatcher's
// header and the main service thread's each name the deferred logon's
// runtime event type.
#include <memory>

#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/requests/TClientRequests.h"

namespace server::testsupport {

std::shared_ptr<void> BindDispatcher(TServerFixture& server, TClientRequests& requests)
{
    auto dispatcher = std::make_shared<TRequestDispatcher>(server.Server);
    requests.Install(*dispatcher);
    TRequestDispatcher* raw = dispatcher.get();
    server.OnRequest = [raw](uint16_t request, TICDClientConn* c, const TRequestData& data, int32_t invoke) {
        raw->CRNEvt(request, c, data, invoke);
    };
    return dispatcher;
}

}  // namespace server::testsupport
