// The operator wallboard broadcast (TAdministrationBroadcasts): the waiting,
// abandoned, logged-in and available figures of every ICD, console and
// service queue, in one message built once and sent unchanged to every
// logged-on operator console that joined the operator broadcasts. Run only
// by the main service thread's agent broadcast, which holds the routing lock
// and then the realtime lock around it: the recount reads the queues' agent
// lists, which the routing thread changes under the routing lock.
#include <string>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/TConfigAdministrationBroadcasts.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "common/protocol/DeviceStatusRecords.h"
#include "common/protocol/StatisticsRecords.h"

namespace server {

namespace {

constexpr uint16_t Low16(int32_t value) { return static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu); }

// The delivery lists reported, in order, with the section each failure names.
struct TWallboardSection {
    int List;
    const char* Section;
};
constexpr TWallboardSection WallboardSections[] = {
    {0, "Broadcast Operator Wallboard ICD Queue Object..."},
    {4, "Broadcast Operator Wallboard Console Queue Object..."},
    {5, "Broadcast Operator Wallboard Service Queue Object..."},
};

}  // namespace

void TAdministrationBroadcasts::BroadcastOperatorWallboard()
{
    if (Realtime == nullptr) return;
    try {
        const uint32_t invoke = static_cast<uint32_t>(server_.NextInvokeId());
        std::string stream;
        common::AppendStreamMarker(stream, common::StreamBeginStatusRecordType, invoke);
        for (const TWallboardSection& section : WallboardSections) {
            const TRealtimeDeliveryList* list = Realtime->DeliveryLists[static_cast<size_t>(section.List)].get();
            for (int i = 0; list != nullptr && i < list->Count(); ++i) {
                TRealtimeDeliveryItem* item = list->Items(i);
                if (item == nullptr) continue;
                try {
                    if (Seams.RefreshAgentCounts) Seams.RefreshAgentCounts(item);
                    const TRealtimeDeliveryItem::TCounters& c = item->Counters;
                    // The three closing figures of the record stay zero here.
                    common::AppendAgentWallboardQueueRecord(
                        stream, {invoke, item->Reference.substr(0, 9), Low16(c.Waiting_Calls), c.Abandoned_Calls,
                                 Low16(c.Agents_LoggedIn), Low16(c.Agents_Available), 0, 0, 0});
                } catch (...) {
                    Trace({"Broadcast Exception", section.Section});
                }
            }
        }
        common::AppendStreamMarker(stream, common::StreamEndRecordType, invoke);
        // Framed once: the consoles' queues share the bytes.
        const common::TSharedMessage shared = server_.ShareRecord(stream.data(), static_cast<uint32_t>(stream.size()));
        for (TICDClientConn* client : Realtime->OperatorSubscribers) {
            if (client == nullptr) continue;
            // The socket side changes these flags under the connection's lock.
            client->Lock();
            const bool reachable = client->Connected && client->IsLoggedIn();
            client->Unlock();
            if (reachable) server_.SendDisposableToClient(client, shared);
        }
    } catch (...) {
        Trace({"Operator Wallboard Broadcast Exception", "Unknown"});
    }
}

}  // namespace server
