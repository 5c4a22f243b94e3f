#include "Server/Source/clients/HeldRequest.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/TICDClientConn.h"

namespace server {

TLogonUnderWay::TLogonUnderWay(TICDClientConn& connection) : connection_(&connection)
{
    connection.LogonsUnderWay.fetch_add(1);
}

TLogonUnderWay::~TLogonUnderWay()
{
    if (connection_ != nullptr) EndLogonUnderWay(*connection_);
}

void EndLogonUnderWay(TICDClientConn& connection)
{
    int32_t count = connection.LogonsUnderWay.load();
    while (count > 0 && !connection.LogonsUnderWay.compare_exchange_weak(count, count - 1)) {
    }
}

void HoldRequest(common::TLogonThrottle& throttle, common::TLogonThrottle::TMilliseconds delay,
                 TICDClientConn* connection, std::function<void()> work, std::function<void()> raised)
{
    // The held request keeps a use of the connection, so that a client that
    // leaves meanwhile is not freed under it; its mark goes first, the use
    // last. Either the work or the drop runs, once.
    connection->LogonsUnderWay.fetch_add(1);
    connection->AddRef();
    const auto done = [connection] {
        EndLogonUnderWay(*connection);
        connection->Release();
    };
    throttle.Hold(
        delay,
        [connection, done, work = std::move(work), raised = std::move(raised)] {
            struct TDone {
                const decltype(done)& Done;
                ~TDone() { Done(); }
            } end{done};
            if (!connection->ConnectedUnderLock()) return;
            try {
                work();
            } catch (...) {
                if (raised) raised();
            }
        },
        done);
    TICDServer::MarkHandedOn();
}

}  // namespace server
