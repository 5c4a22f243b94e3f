// TDeviceBroadcasts: the request dispatcher's rows of the broadcast flags,
// tapping and event-enabling requests (kept apart: the dispatcher's header and the main
// service thread's runtime event header cannot share a file).
#include "Server/Source/broadcasts/TDeviceBroadcasts.h"

#include "Server/Source/clients/TRequestDispatcher.h"

namespace server {

void TDeviceBroadcasts::BindRequests(TRequestDispatcher& dispatcher)
{
    dispatcher.SetHandler(602, [this](TICDClientConn* client, int32_t invokeId, const TRequestData& data) {
        TappingRequest(client, invokeId, data.Record);
    });
    dispatcher.SetHandler(600, [this](TICDClientConn* client, int32_t invokeId, const TRequestData& data) {
        ICDConsolidatedInformationRequest(client, invokeId, data.Record);
    });
    dispatcher.SetHandler(604, [this](TICDClientConn* client, int32_t invokeId, const TRequestData& data) {
        ICDEnableEvent(client, invokeId, data.Record);
    });
}

void TDeviceBroadcasts::UnbindRequests(TRequestDispatcher& dispatcher)
{
    dispatcher.SetHandler(600, nullptr);
    dispatcher.SetHandler(602, nullptr);
    dispatcher.SetHandler(604, nullptr);
}

}  // namespace server
