// The XML message requests (TXMLMessageAdministration): a page to a phone or a
// paging group (301 about a call, 303 without), and the recall (304) and
// cancel (305) of one sent earlier. The handlers only check and hand a
// message request to the routing thread, which sends it and answers the
// client; a handed-on request is never answered here.
// Every line of a handler, its exception's too, is led by its prefix
// ("SendXMLMessage.Request" and the like).
//
// The router's calls and devices are read under the routing lock. The
// client's use count is taken before the post, so the routing thread's
// answer, which releases it, always finds it; a refused request takes none.
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministrationXMLMessages.h"
#include "Server/Source/model/EnvironmentPropertyLookup.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TMessageGroup.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TDeviceQueueList.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TTimerEventQueueItem.h"
#include "Server/Source/routing/TXMLMessageRoutines.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// The last field read from a send record is the client data at offset 1160, 256 bytes long, which
// ends exactly here: 1160 + 256 = 1416.
constexpr size_t SendRecordSize = 1416;
// An 8-byte header and the 256-byte reference of the earlier message: 8 + 256 = 264.
constexpr size_t TransactionRecordSize = 264;
// Used when neither the request, the predefined message's group nor the environment property
// yields a time-out.
constexpr int32_t DefaultPageSeconds = 30;
// The requests change no record: the frame serves only their refusals (no
// rights element, key or notice).
const TRecordFamily XMLMessageRequests{"XML_Messages", nullptr, 0, 0, 0};

// A whole decimal number, else the fallback.
int32_t Number(const std::string& text, int32_t fallback)
{
    // std::stoi throws on text without a leading number and on overflow, which the catch turns
    // into the fallback. It also stops quietly at the first foreign character, so the consumed
    // length is compared: "45" gives 45, while "45s" consumes 2 of 3 characters and gives the
    // fallback.
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used);
        return used == text.size() ? value : fallback;
    } catch (...) {
        return fallback;
    }
}

}  // namespace

// Last step of both request paths, reached only after the checks have passed. Client and Router
// are used without a test, so a caller must have refused a null one first, as both do with their
// sender check.
void TXMLMessageAdministration::PostMessageRequest(std::unique_ptr<TMessageEventRequest> request)
{
    answered_ = true;  // the routing thread answers from here on
    request->Client->AddRef();
    auto event = Router->NewEvent(teMessageRequest);
    // The call index is copied into the event before the next line moves the request away; after
    // that move the pointer is empty.
    event->Data.Number = request->CallIndex;
    event->Value.Set(std::move(request));
    Router->PostEvent(std::move(event));
}

void TXMLMessageAdministration::SendXMLMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "SendXMLMessage.Request";
    RunGuarded(tag, "SXMLM", "R", connection, invokeId,
               [&] { SendMessage(tag, true, connection, invokeId, record); });
}

// Same record layout and checks as the request about a call, but the queue reference and call
// index fields are ignored.
void TXMLMessageAdministration::SendXMLMessageFFT(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "SendXMLMessageFFT.Request";
    RunGuarded(tag, "SXMLMF", "R", connection, invokeId,
               [&] { SendMessage(tag, false, connection, invokeId, record); });
}

// Recall and cancel share one routine and differ only in the request type, the trace tag and the
// key given to RunGuarded.
void TXMLMessageAdministration::RecallXMLMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "RecallXMLMessage.Request";
    RunGuarded(tag, "RXMLM", "R", connection, invokeId,
               [&] { TransactionMessage(tag, mrtRetract, connection, invokeId, record); });
}

void TXMLMessageAdministration::CancelXMLMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    static constexpr const char* tag = "CancelXMLMessage.Request";
    RunGuarded(tag, "XMLM", "R", connection, invokeId,
               [&] { TransactionMessage(tag, mrtCancel, connection, invokeId, record); });
}

// Works in stages: decode and trace the record, check sender and predefined message, look up call
// and devices under the routing lock, refuse outside it, then fill in the defaults and post. The
// order of the checks decides which error a client sees when several things are wrong.
void TXMLMessageAdministration::SendMessage(const char* tag, bool withCall, TICDClientConn* connection, int32_t invokeId,
                                        std::string_view record)
{
    const TChangeCall call{tag, connection, invokeId, XMLMessageRequests};
    const std::string local = FixedRecord(record, SendRecordSize);
    auto request = std::make_unique<TMessageEventRequest>();
    TMessageEventRequest& r = *request;
    r.RequestType = withCall ? mrtSend : mrtSendFFT;
    r.Client = connection;
    r.TransactionNumber = invokeId;
    r.ItemReference = Text(local, 8, 10);
    const std::string queueRef = withCall ? Text(local, 18, 10) : std::string();
    // Two values mean that no call is concerned: -1 for a record 303, and 0 in a record 301 that
    // names none.
    const int32_t callIndex = withCall ? Int32(local, 28) : -1;
    // Four text lines of 256 bytes at offsets 32, 288, 544 and 800; the last ends at 1056, where
    // the extension begins.
    for (int i = 0; i < 4; ++i) r.Lines[i] = Text(local, 32 + 256 * static_cast<size_t>(i), 256);
    r.DestinationExtension = Text(local, 1056, 41);
    r.DestinationGroup = Text(local, 1097, 51);
    // Any non-zero byte counts as urgent.
    r.Urgent = local[1148] != '\0';
    const int32_t priority = Int32(local, 1152);
    const int32_t timeout = Int32(local, 1156);
    r.ClientData = Text(local, 1160, 256);

    const std::string TN = "TN:" + std::to_string(invokeId);
    const std::string IP =
        "IP:" + (connection ? connection->IPAddress.str() + ":" + std::to_string(connection->Port) : std::string(":0"));
    const std::string CI = "CI:" + std::to_string(callIndex);
    const std::string QUR = "QUR:" + queueRef;
    const std::string DExt = "DExt:" + r.DestinationExtension;
    const std::string DGrp = "DGrp:" + r.DestinationGroup;
    if (withCall)
        Trace({tag, TN, IP, QUR, CI, "MIU:" + r.ItemReference,
               "Msg:" + r.Lines[0] + ":" + r.Lines[1] + ":" + r.Lines[2] + ":" + r.Lines[3], DExt, DGrp,
               "POR:" + std::to_string(priority), "TOR:" + std::to_string(timeout)});
    else
        Trace({tag, TN, IP, "MIU:" + r.ItemReference,
               "Msg:" + r.Lines[0] + ":" + r.Lines[1] + ":" + r.Lines[2] + ":" + r.Lines[3], DExt, DGrp,
               "POR:" + std::to_string(priority), "TOR:" + std::to_string(timeout)});

    // A null connection also gives a null sender, so the one test below covers both, and the code
    // after it may use connection freely.
    TDeviceQueueItem* sender = connection ? connection->DeviceItem : nullptr;
    if (sender == nullptr || Router == nullptr) {
        return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "Device.Error(ICDEC_INVALIDREFERENCE)", {TN, IP, CI});
    }
    const TMessageGroupItem* item = nullptr;
    // Naming a predefined message is optional, but an unknown one is refused. The item found
    // supplies only a default priority and time-out further down; its text is not copied into the
    // lines here.
    if (!r.ItemReference.empty()) {
        item = configuration_.MessageGroupItemList ? configuration_.MessageGroupItemList->FindObject(r.ItemReference)
                                                   : nullptr;
        if (item == nullptr)
            return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "Message.Error(ICDEC_INVALIDREFERENCE)",
                                {TN, IP, "MUR:" + r.ItemReference});
    }
    // The withCall test is needed as well, since the -1 of a record 303 is also different from 0.
    const bool aboutCall = withCall && callIndex != 0;
    const std::string dExt = r.DestinationExtension;
    // A failure found under the lock is only noted here and answered after the hold has ended. Any
    // negative value means no refusal.
    int32_t refusal = -1;
    const char* refusalEvent = "";
    {
        // The router's queues, calls and devices are read under its lock.
        TRouterHold hold(Router);
        // With a queue reference the call must be found in that queue, otherwise among the
        // sender's own connections. When no call is named the block is skipped, so a queue
        // reference sent with call index 0 is not checked and r.Queue is not set.
        if (aboutCall) {
            if (!queueRef.empty()) {
                const TICDQueueDetails* queue =
                    configuration_.QueueList ? configuration_.QueueList->FindQueue(queueRef) : nullptr;
                if (queue == nullptr) {
                    refusal = common::ICDEC_INVALIDQUEUEREFERENCE;
                    refusalEvent = "Static.Error(ICDEC_INVALIDQUEUEREFERENCE)";
                } else if (queue->RoutingQueue == nullptr) {
                    // The client gets the same code as for an unknown queue; only the trace text,
                    // Static or Dynamic, tells the two cases apart.
                    refusal = common::ICDEC_INVALIDQUEUEREFERENCE;
                    refusalEvent = "Dynamic.Error(ICDEC_INVALIDQUEUEREFERENCE)";
                } else if (queue->RoutingQueue->FindCallByIndex(callIndex) == nullptr) {
                    refusal = common::ICDEC_INVALIDCALLID;
                    refusalEvent = "Queue.Error(ICDEC_INVALIDCALLID)";
                } else {
                    r.Queue = queue->RoutingQueue;
                }
            } else if (!sender->Connections || sender->Connections->FindCallByIndex(callIndex) == nullptr) {
                refusal = common::ICDEC_INVALIDCALLID;
                refusalEvent = "Device.Error(ICDEC_INVALIDCALLID)";
            }
        }
        // An extension that is not found leaves the device null, which is refused below, after the
        // check for empty text.
        if (refusal < 0 && !dExt.empty()) r.DestinationDevice = Router->DeviceList().FindDevice(dExt.c_str());
        r.SenderExtension = sender->Number().substr(0, 64);
    }
    if (refusal >= 0) {
        return RefuseTraced(call, static_cast<uint16_t>(refusal), refusalEvent, {TN, IP, QUR, CI});
    }
    // One non-empty line is enough. Four empty lines are refused even when a predefined message is
    // named.
    if (r.Lines[0].empty() && r.Lines[1].empty() && r.Lines[2].empty() && r.Lines[3].empty()) {
        return RefuseTraced(call, common::ICDEC_INVALIDPARAM, "Device.Error(ICDEC_INVALIDPARAM)", {TN, IP, QUR, CI});
    }
    if (!dExt.empty() && r.DestinationDevice == nullptr) {
        return RefuseTraced(call, common::ICDEC_INVALIDEXTENSION, "Error(ICDEC_INVALIDEXTENSION)", {TN, IP, CI, DExt});
    }
    // Extension and group may both be given, and both are then handed on. An extension that is
    // given must exist, even if there is a group too.
    if (dExt.empty() && r.DestinationGroup.empty()) {
        return RefuseTraced(call, common::ICDEC_NORECIPIENT, "Error(ICDEC_NORECIPIENT)", {TN, IP, CI, DExt, DGrp});
    }

    r.CallIndex = withCall ? callIndex : -1;
    r.SenderDevice = sender;
    // A connection without an agent still sends; the sender's name and user reference are then
    // left unset.
    if (connection->Agent != nullptr) {
        r.SenderName = connection->Agent->Full_Name.str();
        r.SenderUserReference = connection->Agent->Agent_Unique_Ref.str();
    }
    // A priority not given takes the predefined message's: for a page about
    // a call only when no call is named (the router then takes the call's).
    r.Priority = priority;
    // For example, priority -1 in a record 301 naming call 57 stays -1, while with call index 0,
    // or in a record 303, it becomes the item's Message_Priority. A given 0 is kept.
    if (priority < 0 && item != nullptr && (!withCall || callIndex == 0)) r.Priority = item->Message_Priority;
    // A time-out not given: the predefined message's group's, else the
    // router's default for pages about a call or other pages.
    r.Timeout = timeout;
    // Only exactly -1 means not given, in the request and in the group alike. With -1 in the
    // request, a group value of 45 gives 45; if the group also holds -1, the seam decides when it
    // is set, else the environment property, and property text that is not a whole number gives
    // 30.
    if (timeout == -1 && item != nullptr && item->Group != nullptr && item->Group->Message_Timeout != -1)
        r.Timeout = item->Group->Message_Timeout;
    else if (timeout == -1)
        r.Timeout = Seams.DefaultPageTimeout
                        ? Seams.DefaultPageTimeout(aboutCall)
                        : Number(EnvironmentPropertyData(configuration_, "XMLMSGSRV",
                                                         aboutCall ? "PAGE_CALL_TIMEOUT" : "PAGE_TIMEOUT", ""),
                                 DefaultPageSeconds);
    PostMessageRequest(std::move(request));
}

// Checks only that a sender exists and the reference is not empty. Whether the reference matches a
// message sent earlier is not looked up here.
void TXMLMessageAdministration::TransactionMessage(const char* tag, uint8_t type, TICDClientConn* connection,
                                               int32_t invokeId, std::string_view record)
{
    const TChangeCall call{tag, connection, invokeId, XMLMessageRequests};
    const std::string local = FixedRecord(record, TransactionRecordSize);
    const std::string reference = Text(local, 8, 256);
    const std::string TN = "TN:" + std::to_string(invokeId);
    const std::string IP =
        "IP:" + (connection ? connection->IPAddress.str() + ":" + std::to_string(connection->Port) : std::string(":0"));
    Trace({tag, TN, IP, "TR:" + reference});
    TDeviceQueueItem* sender = connection ? connection->DeviceItem : nullptr;
    if (sender == nullptr || Router == nullptr) {
        return RefuseTraced(call, common::ICDEC_INVALIDREFERENCE, "Error(ICDEC_INVALIDREFERENCE)", {TN, IP});
    }
    if (reference.empty()) {
        return RefuseTraced(call, common::ICDEC_INVALIDPARAM, "Device.Error(ICDEC_INVALIDPARAM)", {TN, IP});
    }
    auto request = std::make_unique<TMessageEventRequest>();
    // The type arrives as a plain byte and is cast back; the two callers pass mrtRetract or
    // mrtCancel.
    request->RequestType = static_cast<TMessageRequestType>(type);
    request->Client = connection;
    request->TransactionNumber = invokeId;
    request->TransactionRef = reference;
    request->SenderDevice = sender;
    {
        // Held just long enough to read the sender's number, and released before the post.
        TRouterHold hold(Router);
        request->SenderExtension = sender->Number().substr(0, 64);
    }
    if (connection->Agent != nullptr) {
        request->SenderName = connection->Agent->Full_Name.str();
        request->SenderUserReference = connection->Agent->Agent_Unique_Ref.str();
    }
    PostMessageRequest(std::move(request));
}

// Ties each record number to its handler; 302 is not bound here.
void TXMLMessageAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 301, this, &TXMLMessageAdministration::SendXMLMessage);
    Bind(dispatcher, 303, this, &TXMLMessageAdministration::SendXMLMessageFFT);
    Bind(dispatcher, 304, this, &TXMLMessageAdministration::RecallXMLMessage);
    Bind(dispatcher, 305, this, &TXMLMessageAdministration::CancelXMLMessage);
}

}  // namespace server
