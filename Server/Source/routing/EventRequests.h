// The request records that routing events carry. Each is created by its
// poster and belongs to the event from posting on; the handler that consumes
// it frees it, or the event frees it with itself. Those a client waits on
// derive from TClientRequest (client and transaction number).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Server/Source/model/TICDCallDataPacketList.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "Server/Source/routing/TEventObject.h"
#include "Server/Source/routing/TRouteDestination.h"

namespace server {

class TBaseQueue;
class TDeviceQueueItem;

enum TCallRequestType : uint8_t {
    crtAttachDataPkt = 0,
    crtDetachDataPkt = 1,
    crtRouteCall = 2,
    crtAcceptCall = 3,
    crtCallCompletion = 4,
    crtDQDC = 5,  // delete a queued data call
};

// Carried by teCallRequest.
class TCallEventRequest : public TClientRequest {
public:
    explicit TCallEventRequest(int32_t callIndex) : CallIndex(callIndex) {}
    int32_t CallIndex;
    TCallRequestType RequestKind = crtAttachDataPkt;
    TDeviceQueueItem* Device = nullptr;  // the requesting device
    TDeviceQueueItem* AcceptDevice = nullptr;  // crtAcceptCall: the device that takes the call
    uint8_t CompletionType = 0;                // crtCallCompletion: the completion type asked for
    std::string CompletionText;                // crtCallCompletion: its text
    void* Reference = nullptr;           // a further reference, not owned
    // The data object: a packet list for the data kinds (0 to 2), a route
    // destination for a route request; freed with the request.
    std::unique_ptr<TICDCallDataPacketList> Packets;
    std::unique_ptr<TRouteDestination> Destination;
};

// The client protocol's device request kinds.
enum TDeviceRequestType : uint8_t {
    drtPickupCall = 0,
    drtAttachDataPkt = 1,
    drtDetachDataPkt = 2,
    drtDeallocateCall = 3,
    drtRequestMoveCall = 4,
    drtRequestParkCall = 5,
};

// Carried by teDeviceRequest.
class TDeviceEventRequest : public TClientRequest {
public:
    explicit TDeviceEventRequest(int32_t callIndex) : CallIndex(callIndex) {}
    int32_t CallIndex;
    TDeviceRequestType RequestKind = drtPickupCall;
    TDeviceQueueItem* AgentDevice = nullptr;
    TDeviceQueueItem* DestinationDevice = nullptr;
    std::unique_ptr<TICDCallDataPacketList> Packets;  // for the data kinds (1, 2)
    TBaseQueue* Queue = nullptr;  // move and park: the service queue
    std::string ResourceGroup;     // move and park: empty for the call's own
};

// Carried by teCompletionExpiry: the completion-code updates to write.
class TCompletionEventRequest {
public:
    std::unique_ptr<TICDDatabaseUpdateList> Updates = std::make_unique<TICDDatabaseUpdateList>();
};

// Carried by teCallStatusAssign.
class TSystemCallRequestEvent : public TClientRequest {
public:
    uint8_t RequestKind = 0;
    int32_t CallIndex = 0;
    int32_t ReasonCode = 0;
};

// Carried by teCallControlRequest.
class TCallControlDeviceRequest : public TClientRequest {
public:
    TDeviceQueueItem* Device = nullptr;
    int32_t RequestKind = 0;
    int32_t CallIndex = 0;        // the active call; crrTFWD: the forwarding type
    int32_t SecondCallIndex = 0;  // the held call; crrTMonitorTones: the tone parameter
    int32_t RequestData = 0;      // passed through to the CT request
    bool HasDestination = false;
    std::string Destination;
    int32_t CRD = 0;         // the client's request data, passed through
    int32_t DigitCount = 0;  // the digit count the client gave (0 to 44)

    // The destination, or nullptr when none was given.
    const char* DestinationPChar() const { return HasDestination ? Destination.c_str() : nullptr; }
    // The destination, or "NULL" when none was given.
    std::string DestinationText() const { return HasDestination ? Destination : std::string("NULL"); }
};

// What a call-control request asks for (TCallControlDeviceRequest.RequestKind).
enum TCTRequestType : uint8_t {
    ccrTAnswerCall = 0,
    ccrTClearCall = 1,
    ccrTHoldCall = 2,
    ccrTRetrieveCall = 3,
    ccrTDeflectCall = 4,
    ccrTMakeCall = 5,
    ccrTDialCall = 6,
    ccrTDirectTransfer = 7,
    ccrTConsultationTransfer = 8,
    ccrTBlindTransfer = 9,
    ccrTConferenceCall = 10,
    ccrTAlternateCall = 11,
    ccrTReconnectCall = 12,
    crrTHostSpecific = 13,
    ccrTMonitorDevice = 14,
    ccrTRecord = 15,
    crrTIntrude = 16,
    ccrTConferenceTransfer = 17,
    ccrTCompleteCall = 18,
    ccrTMonitorDigits = 19,
    ccrTGenerateDigits = 20,
    crrTMonitorTones = 21,
    crrTGenerateTones = 22,
    crrTDND = 23,
    crrTFWD = 24,
    crrTMWI = 25,
    crrTDialFAC = 26,
    crrTDialCMC = 27,
};

}  // namespace server
