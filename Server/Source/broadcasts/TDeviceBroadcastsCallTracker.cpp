// TDeviceBroadcasts: the call tracker's notifications. The tracker hands
// over the driver's record as it came; the values of the call event record
// are taken from it and from the call item as the record's fields name them.
#include "Server/Source/broadcasts/TDeviceBroadcasts.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/telephony/ctlink/CTRecordText.h"
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"
#include "common/platform/cti/ttapi.h"

namespace server {

void TDeviceBroadcasts::BindCallTracker(TICDCTCallTracker& tracker)
{
    // A call event: the instigating device, state and cause are the
    // record's; the primary and secondary (PBX) identifiers and the media
    // are the call item's (the tracker has just copied them from the record,
    // except on an on-hook, which keeps the call's last ones); caller and
    // callee are the record's parties.
    tracker.CTCallNE = [this](TDeviceQueueItem* device, const TTAPILineEvent& r, TICDCallItem* call,
                              TICDCallInformation* info, int32_t processType) {
        CTCallNE(device, RecordText(r.IDevice, 64), static_cast<int32_t>(r.State), r.Cause,
                 call != nullptr ? call->IFCID : 0, call != nullptr ? call->CallReference : 0, RecordText(r.Callee),
                 RecordText(r.Caller), info, call != nullptr ? call->CallMedia : 0, r.Event, processType);
    };
    // A feature event of a device: never global, the system type of device
    // events; the cause goes in the system event's place and the feature
    // (the event code) in the sub-type's, as the tap's start picture sends
    // a feature that is set.
    tracker.CTEnvironmentNE = [this](TDeviceQueueItem* device, const std::string* destination,
                                     const TTAPILineEvent& r) {
        CTEnvironmentNE(false, destination != nullptr ? *destination : std::string(), static_cast<int32_t>(r.State),
                        r.Cause, r.Event, SEVT_DEVICE, device);
    };
    tracker.CTMediaNE = [this](TDeviceQueueItem* device, const TTAPIMediaEvent& e) {
        CTMediaNE(device, static_cast<uint8_t>(e.Digit), e.Value2, static_cast<int32_t>(e.Value), e.CallID,
                  e.MediaEvent);
    };
    tracker.DeviceFeatureNE = [this](TDeviceQueueItem* device, common::TDateTime time) {
        DeviceFeatureNE(device, time);
    };
    tracker.CINE = [this](TICDCallInformation* info, common::TDateTime) { CINE(info); };
    tracker.DeviceCCNE = [this](TDeviceQueueItem* device, int32_t callIndex) { DeviceCCNE(device, callIndex); };
}

void TDeviceBroadcasts::UnbindCallTracker(TICDCTCallTracker& tracker)
{
    tracker.CTCallNE = nullptr;
    tracker.CTEnvironmentNE = nullptr;
    tracker.CTMediaNE = nullptr;
    tracker.DeviceFeatureNE = nullptr;
    tracker.CINE = nullptr;
    tracker.DeviceCCNE = nullptr;
}

}  // namespace server
