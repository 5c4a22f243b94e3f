// TMessageTransaction: one message handed to the paging library, from the
// library's acceptance until a reply, failure, retract, cancel, the end of
// its call or trigger, or a fail-over ends it. Kept in the environment's
// transaction list (which owns it), in its phones' message lists and (a
// message about a call) in the call's TransactionRef.
//
// Plain data, changed only on the routing thread under the routing lock.
// Also here: the message service's status, and the text and number rules
// the sends share.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace server {

class TBaseQueue;
class TDeviceQueueItem;
class TICDClientConn;
class TTimerEventQueueItem;

// In a namespace of its own: the main service thread's status uses some of
// the same member names.
namespace paging {
enum TMessageSystemStatus : uint8_t {
    mssUnknown = 0,
    mssInitializingREQ = 1,
    mssInitializing = 2,
    mssConfigurationREQ = 3,
    mssConfigurationACK = 4,
    mssRunning = 5,
    mssRestarting = 6,
    mssShutdownREQ = 7,
    mssShutdown = 8,
    mssStopped = 9,
};
}  // namespace paging
using paging::TMessageSystemStatus;
const char* MessageSystemStatusName(uint8_t status);

struct TMessageTransaction {
    uint8_t Kind = 0;  // 0 a message, 1 a queued-call offer
    std::string Reference;
    TICDClientConn* Client = nullptr;
    bool Answered = false;  // the client got its one answer
    uint32_t InvokeId = 0;
    std::string CallIndexText;
    TBaseQueue* Queue = nullptr;
    TDeviceQueueItem* Device = nullptr;
    std::string DestinationExtension;
    std::string SenderName;
    std::string SenderExtension;
    std::string MessageText;
    std::string ItemReference;
    std::string UserReference;
    std::string DisplaySummary;
    std::array<std::string, 4> Lines;
    bool Urgent = false;
    std::string ReceiverExtension;
    std::string DestinationGroup;
    int32_t Priority = -1;
    int32_t Timeout = 0;
    std::string ClientData;
    std::map<std::string, TDeviceQueueItem*> Devices;  // phones showing it; not owned
    bool Confirmed = false;
    TTimerEventQueueItem* Trigger = nullptr;  // the camp-on trigger of an offer
};

// Line 1, then each further non-empty line after a carriage return.
std::string ComposeMessageText(const std::array<std::string, 4>& lines);
// The display summary of lines 2 to 4 and the call's calling number.
std::string ComposeMessageSummary(const std::array<std::string, 4>& lines, const std::string& callText);
// priority x 16, plus 0x1000000 urgent, else 0x8000000.
int32_t MessagePriorityWord(int32_t priority, bool urgent);
// The whole text as a decimal number; `fallback` when it is not one.
int32_t ParseWholeInt(const std::string& text, int32_t fallback);
// A library result as a client error code (0 for an unknown one).
int32_t MapPagingResult(int32_t result);

}  // namespace server
