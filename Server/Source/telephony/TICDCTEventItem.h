// TICDCTEventItem: one call-control request that the CTI driver accepted (or
// that failed at once and goes to recovery), from its result until its
// confirmation, its time-out or the end of the engine.
//
// Holds references only (call items, device, client, its response timer); it
// owns none of them. The call references may outlive their calls: the item
// keeps copies of the calls' identifiers taken when it was built, and the
// routing engine acts on a call only when the reference and the copy still
// match a live call. Plain data; no lock, fires no events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/telephony/TICDCTEvent.h"

namespace server {

class TDeviceQueueItem;
class TICDCallItem;
class TICDClientConn;
class TTimerEventQueueItem;

class TICDCTEventItem {
public:
    TICDCTEventItem() = default;
    TICDCTEventItem(const TICDCTEventItem&) = delete;
    TICDCTEventItem& operator=(const TICDCTEventItem&) = delete;

    int32_t InvokeID = -1;
    TICDCTEvent Kind = cteUnknown;
    TICDCallItem* Call = nullptr;
    TICDCallItem* SecondCall = nullptr;
    TDeviceQueueItem* Device = nullptr;
    TFixedText<63> Destination;
    TICDClientConn* Requester = nullptr;  // whom to answer; nullptr for the router's own requests
    int32_t TransactionNumber = 0;
    int32_t Retries = 0;
    int32_t Result = 0;
    // The recovery's own repeat of a simple request that failed once: when
    // it fails too, the request is given up (a routed call goes back to its
    // queue) instead of being sent a third time.
    bool Repeated = false;
    TTimerEventQueueItem* ResponseTimer = nullptr;  // in the timer list while pending; not owned
    int32_t CallIdentifier = -1;                    // the call's CT identifier when built
    int32_t SecondCallIdentifier = -1;              // the second call's, likewise
    std::string DeviceNumber;                       // the device's number when built
    std::string Description;

    // Builds Description from the kind, the copied identifiers, the device
    // number and the destination. An authorisation or client matter code is
    // written "****".
    void BuildDescription(bool hasCall, bool hasSecondCall);
};

}  // namespace server
