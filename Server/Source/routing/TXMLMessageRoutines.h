// TXMLMessageRoutines: the XML message routines of the paging link that the
// routing engine calls on its own thread (messages to IP phones, the queued
// calls page of a camp-on target), and the request record a teMessageRequest
// event carries. The paging link sets the routines; an unset routine does
// nothing (and answers 0 where it answers).
//
// Plain data; the routines are called on the routing thread under the
// routing lock. Fires no events.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "Server/Source/routing/TEventObject.h"

namespace server {

class TBaseQueue;
class TDeviceQueueItem;
class TTimerEventQueueItem;

enum TMessageRequestType : uint8_t {
    mrtStartUp = 0,
    mrtSend = 1,
    mrtSendFFT = 2,
    mrtRefresh = 3,
    mrtRetract = 4,
    mrtCancel = 5,
    mrtConfiguration = 6,
};
enum TMessageConfigurationType : uint8_t { mctDevice = 0, mctReply = 1, mctGroup = 2, mctGroupDevice = 3 };

// A request of the XML message service, carried in a teMessageRequest's
// Value; the event frees it. Client and TransactionNumber (the invoke
// identifier) come from TClientRequest.
struct TMessageEventRequest : TClientRequest {
    TMessageRequestType RequestType = mrtSend;
    TMessageConfigurationType ConfigurationType = mctDevice;
    std::string TransactionRef;      // retract and cancel: the message to act on
    int32_t CallIndex = -1;          // 0: no call
    std::string CallText;            // filled by the send: the calling number
    TDeviceQueueItem* SenderDevice = nullptr;       // refresh: the phone to refresh
    TDeviceQueueItem* DestinationDevice = nullptr;
    TBaseQueue* Queue = nullptr;
    std::string SenderName;
    std::string SenderExtension;
    std::string ItemReference;       // configuration requests: the changed object's key
    std::string SenderUserReference;
    std::string MessageText;         // filled by the send
    std::string DisplaySummary;      // filled by the send; mctReply: the display name
    std::array<std::string, 4> Lines;
    bool Urgent = false;             // mrtConfiguration: true add or change, false delete
    int32_t Priority = -1;
    int32_t Timeout = 0;
    std::string DestinationExtension;
    std::string DestinationGroup;
    std::string ClientData;
};

// The paging status value of a running message system.
constexpr uint8_t kMessageSystemRunning = 5;  // mssRunning

struct TXMLMessageRoutines {
    // ---- camp-on triggers
    // Shows the queued-call page of a new trigger at its target phone.
    std::function<void(TTimerEventQueueItem* trigger)> SendXMLQueuedMessage;
    // Takes a message transaction's page off the phone (the reference the
    // paging link wrote into the trigger's Text when it showed the page).
    std::function<void(const std::string& reference)> CancelXMLObject;
    // Refreshes the phone's queued-call page; the paging library's result.
    std::function<int32_t(const std::string& deviceNumber, int32_t kind)> RefreshXMLPageMessage;

    // ---- teMessageRequest, by request type
    std::function<void()> XMLStartUp;
    std::function<void(TMessageEventRequest&)> SendXMLMessage;
    std::function<void(TMessageEventRequest&)> SendXMLMessageFFT;
    std::function<void(TDeviceQueueItem* device, int32_t kind)> RefreshXMLMessage;
    std::function<void(const std::string& reference, TMessageEventRequest&)> RetractXMLTransaction;
    std::function<void(const std::string& reference, TMessageEventRequest&)> CancelXMLTransaction;
    std::function<void(TMessageEventRequest&)> UpdateXMLDevice;
    std::function<void(TMessageEventRequest&)> UpdateXMLReplyMessage;
    std::function<void(TMessageEventRequest&)> UpdateXMLGroup;
    std::function<void(TMessageEventRequest&)> UpdateXMLGroupDevice;
};

}  // namespace server
