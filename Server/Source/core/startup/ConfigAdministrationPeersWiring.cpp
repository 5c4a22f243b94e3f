// The configuration administration's seams to the objects the start-up makes
// beside it (device broadcasts, CT link, voice handling).
#include "Server/Source/broadcasts/TDeviceBroadcasts.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/core/IVoiceRouter.h"
#include "Server/Source/core/TVoiceServerHandlers.h"
#include "Server/Source/core/startup/ConfigAdministrationWiring.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"

namespace server {

void BindConfigAdministrationPeers(TICDSystemStartup& startup, TDeviceBroadcasts* broadcasts)
{
    TConfigAdministration* admin = startup.ConfigAdministration();
    if (admin == nullptr) return;
    TConfigAdminSeams& seams = admin->Seams;
    if (broadcasts != nullptr) {
        seams.BroadcastQueueDetails = [broadcasts](TICDQueueDetails* queue) { broadcasts->BroadcastQueueDetails(queue); };
        seams.PostANRDetailsBroadcast = [broadcasts](TICDReasonCodeDetails* reason, uint16_t state) {
            broadcasts->ICDPostANRDetailsBroadcast(reason, state);
        };
        seams.RefreshAgentCounts = [broadcasts](TRealtimeDeliveryItem* item) { broadcasts->RecountDeliveryItem(item); };
        seams.ContactsChanged = [broadcasts] { broadcasts->ContactsChanged(); };
    } else {
        seams.BroadcastQueueDetails = nullptr;
        seams.PostANRDetailsBroadcast = nullptr;
        seams.RefreshAgentCounts = nullptr;
        seams.ContactsChanged = nullptr;
    }
    // The CT link and the voice handling live as long as the router; asked
    // at call time, so that a request after their release does nothing.
    seams.RuntimeMonitorDevice = [&startup](TDeviceQueueItem* device, uint8_t deviceClass) {
        if (TICDCTLink* link = startup.CTLink()) link->RuntimeMonitorDevice(device, static_cast<TDeviceClass>(deviceClass), true);
    };
    seams.RequestShutdownPass = [&startup] {
        if (TICDCTLink* link = startup.CTLink()) link->RCTLShutdownDP();
    };
    seams.AssignVoicePort = [&startup](TDeviceQueueItem* device) {
        if (TVoiceServerHandlers* voice = startup.VoiceHandlers())
            voice->VoiceServerAssignPort(reinterpret_cast<voicerouter::TDevice*>(device));
    };
    seams.UnassignVoicePort = [&startup](TDeviceQueueItem* device) {
        if (TVoiceServerHandlers* voice = startup.VoiceHandlers())
            voice->VoiceServerUnassignPort(reinterpret_cast<voicerouter::TDevice*>(device));
    };
}

}  // namespace server
