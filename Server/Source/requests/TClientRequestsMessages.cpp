// TClientRequests: user messages to every logged-on user, to the agents of a
// queue or to one agent. Each delivery queues record 26 on the recipient's
// connection (or its linked parent's) and its agent's tappers.
#include <algorithm>
#include <vector>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"
#include "common/ExceptionText.h"
#include "common/SocketHelpers.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// Decodes the head of a message request. When decoding fails the result is reset to a default
// head, so no half-filled fields reach the caller. UserMessageEvent and the three Post methods
// each decode the same bytes again through this function, so they work from the same values.
common::TUserMessageRequestHead ReadHead(std::string_view head)
{
    common::TUserMessageRequestHead out;
    if (!common::DecodeUserMessageRequestHead(head, out)) out = {};
    return out;
}

}  // namespace

// Decides whether a connection may receive a message: it must exist, must not be the sending
// session, must be logged in and must have an agent. Collect calls this while a list or queue lock
// is held, so the order of locks is the list first, then the connection. Code that takes them the
// other way round could deadlock with it.
bool TClientRequests::IsRecipient(TICDClientConn* candidate, TICDClientConn* sender)
{
    // The null test has to come first, because the next line locks the candidate through its
    // pointer. Callers pass list entries and logon clients without testing them.
    if (candidate == nullptr || candidate == sender) return false;
    TLockHold candidateHold(*candidate);
    const bool loggedIn = candidate->LoginState == clfLoggedIn;
    // The lock covers the read of LoginState alone and is given back before the agent pointer is
    // tested.
    candidateHold.Release();
    return loggedIn && candidate->Agent != nullptr;
}

// Adds a recipient once and counts one use for it, which DeliverAll later releases. A caller must
// therefore pass the vector on to DeliverAll, or the uses stay counted. The result says whether
// the candidate qualifies, not whether it was added: a second call for the same connection also
// returns true.
bool TClientRequests::Collect(TICDClientConn* candidate, TICDClientConn* sender, std::vector<TICDClientConn*>& out)
{
    if (!IsRecipient(candidate, sender)) return false;
    // One connection can turn up at several nodes of a queue. For the candidates A, B, A the
    // vector ends as A, B, with one use each, so A gets the message once and is released once.
    if (std::find(out.begin(), out.end(), candidate) != out.end()) return true;
    // The callers still hold the lock of the list that supplied the pointer. The use has to be
    // counted before that lock goes, since afterwards nothing else here keeps the connection alive
    // for the send.
    candidate->AddRef();
    out.push_back(candidate);
    return true;
}

// Sends the message to the collected connections and gives back the use of each one. The result is
// true when there was at least one recipient, whether or not the sends succeeded. The vector is
// empty afterwards, so a second call with it sends nothing and releases nothing twice.
bool TClientRequests::DeliverAll(std::vector<TICDClientConn*>& recipients, const std::string& senderReference,
                                 uint16_t messageType)
{
    // No list lock is held here: each recipient is kept by the use counted
    // when it was collected.
    for (TICDClientConn* recipient : recipients) {
        // An exception from one recipient is dropped here so that the remaining ones still get the
        // message. With three recipients and a failure at the second, the third is still served
        // and the result is still true.
        try {
            server_.SendUserMessage(recipient, senderReference, messageType);
        } catch (...) {
        }
        // Placed after the try block, so it also runs when the send threw. It balances the AddRef
        // made at collection, and the pointer must not be used after it.
        recipient->Release();
    }
    // Has to be read before the vector is cleared, since it depends on the number of entries.
    const bool delivered = !recipients.empty();
    recipients.clear();
    return delivered;
}

// Checks the sender of a message request and passes it on by recipient type. Two connections are
// involved: connection made the request and gets the answer, while session belongs to the agent
// named as sender and is left out of the recipients. They can differ when a client sends for
// another agent; then the requesting connection may itself receive the message.
void TClientRequests::UserMessageEvent(TICDClientConn* connection, int32_t invokeId, std::string_view head)
{
    const common::TUserMessageRequestHead h = ReadHead(head);
    // These trace fields are built outside the try block because the catch handler below uses them
    // too.
    const std::string address = "IPA:" + connection->IPAddress.str();
    const std::string port = "IPP:" + std::to_string(connection->Port);
    const std::string invoke = "TN:" + std::to_string(invokeId);
    const std::string sender = "SAUR:" + h.SenderReference;
    try {
        Trace({"UserMessageEvent", "Request", address, port, invoke, sender, "RT:" + std::to_string(h.RecipientType),
               "RR:" + h.RecipientReference, "MT:" + std::to_string(h.MessageType)});
        TICDStaticDetails* config = thread_.StaticDetails.get();
        // An empty reference is not looked up. It leaves agent null, just like an unknown
        // reference, and so ends in the first refusal below.
        TICDAgentDetails* agent = (config != nullptr && config->AgentList && !h.SenderReference.empty())
                                      ? config->AgentList->FindAgent(h.SenderReference)
                                      : nullptr;
        // Serves as both flag and trace text. The client gets the same error code for all three
        // refusals; the trace prefix tells them apart: Record for no such agent, Instance for an
        // agent without a connection, Login for a connection that is not logged in.
        const char* refusal = nullptr;
        TICDClientConn* session = agent != nullptr ? agent->Connection : nullptr;
        if (agent == nullptr) {
            refusal = "Record.Error(ICDEC_INVALIDREFERENCE)";
        } else if (session == nullptr) {
            refusal = "Instance.Error(ICDEC_INVALIDREFERENCE)";
        } else {
            TLockHold sessionHold(*session);
            const bool loggedIn = session->LoginState == clfLoggedIn;
            // The session's lock is released before anything is traced or answered, so no
            // connection lock is held during those calls.
            sessionHold.Release();
            if (!loggedIn) refusal = "Login.Error(ICDEC_INVALIDREFERENCE)";
        }
        if (refusal != nullptr) {
            Trace({"UserMessageEvent", refusal, address, port, invoke, sender});
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        }
        // Sending for another agent needs the right to act for that agent.
        if (!MayActForAgent(connection, agent)) {
            Trace({"UserMessageEvent", "Error(ICDEC_NOPERMISSION)", address, port, invoke, sender});
            return server_.FailRequest(connection, invokeId, common::ICDEC_NOPERMISSION);
        }
        // The chosen method answers the request itself, so its result is not needed here and
        // nothing may be answered after it returns. It receives the undecoded head. A type outside
        // 1 to 3, such as 4, is refused with ICDEC_INVALIDTYPE.
        switch (h.RecipientType) {
        case 1: PostSystemMessage(connection, session, head, invokeId); return;
        case 2: PostQueueMessage(connection, session, head, invokeId); return;
        case 3: PostAgentMessage(connection, session, head, invokeId); return;
        default:
            Trace({"UserMessageEvent", "Error(ICDEC_INVALIDTYPE)", address, port, invoke, sender,
                   "RT:" + std::to_string(h.RecipientType)});
            return server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDTYPE);
        }
    } catch (...) {
        // The text is taken before any further call, while the exception that led here is still
        // the current one.
        const std::string message = common::CurrentExceptionText();
        try {
            // The answer first: a trace that fails must not cost it.
            server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
            Trace({"UserMessageEvent", "Exception", "Error(ICDEC_UNKNOWN)", address, port, invoke, sender});
            RunError("1032", message,
                     common::LocalHostName() + "," + connection->IPAddress.str() + "," + std::to_string(connection->Port),
                     "0");
        } catch (...) {
        }
    }
}

// Shared failure path of the three Post methods. It must be called from inside a catch block,
// because it reads the text of the exception being handled. The requester is answered before
// tracing and logging, and a failure in here goes no further, so the caller can still return
// false. The subCode tells the methods apart under one error number: 1 for system, 2 for agent, 3
// for queue.
void TClientRequests::PostFailed(const char* tag, const char* subCode, TICDClientConn* connection, int32_t invokeId,
                                 const std::string& sender)
{
    try {
        const std::string message = common::CurrentExceptionText();
        server_.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
        Trace({tag, "Exception", "Error(ICDEC_UNKNOWN)", "TN:" + std::to_string(invokeId), "SAUR:" + sender});
        RunError("1033", message,
                 common::LocalHostName() + "," + connection->IPAddress.str() + "," + std::to_string(connection->Port),
                 subCode);
    } catch (...) {
    }
}

// Sends to the logged-in connections with an agent, except the sender's session. It works in two
// steps: collect under the list's lock, then deliver without it. Of five connections, where one is
// the sender, one is not logged in and one has no agent, two receive the message.
bool TClientRequests::PostSystemMessage(TICDClientConn* connection, TICDClientConn* sender, std::string_view head,
                                        int32_t invokeId)
{
    const common::TUserMessageRequestHead h = ReadHead(head);
    const std::string invoke = "TN:" + std::to_string(invokeId);
    TICDClientConnList* list =
        thread_.RealtimeDetails ? thread_.RealtimeDetails->ClientConnections.get() : nullptr;
    try {
        Trace({"Post.System.Message", invoke, "SAUR:" + h.SenderReference});
        std::vector<TICDClientConn*> recipients;
        if (list != nullptr) {
            // The hold ends with this block, before DeliverAll runs, so a slow send does not keep
            // other threads from the list.
            TLockHold listHold(*list);
            for (int index = 0; index < list->Count(); ++index) Collect(list->Items(index), sender, recipients);
        }
        const bool delivered = DeliverAll(recipients, h.SenderReference, h.MessageType);
        // Reached when the sender is the only user logged on, and also when there is no connection
        // list, since both leave the vector empty.
        if (!delivered) {
            Trace({"Post.System.Message", "Error(ICDEC_NORECIPIENT)", invoke, "SAUR:" + h.SenderReference});
            server_.FailRequest(connection, invokeId, common::ICDEC_NORECIPIENT);
            return false;
        }
        server_.ConfirmRequest(connection, invokeId);
        return true;
    } catch (...) {
        PostFailed("Post.System.Message", "1", connection, invokeId, h.SenderReference);
        return false;
    }
}

// Sends to the session of one agent. The recipient passes the same three tests as the sender in
// UserMessageEvent, but a failure is answered with ICDEC_INVALIDAGENTREFERENCE, so the client can
// tell which of the two references was refused.
bool TClientRequests::PostAgentMessage(TICDClientConn* connection, TICDClientConn* sender, std::string_view head,
                                       int32_t invokeId)
{
    const common::TUserMessageRequestHead h = ReadHead(head);
    const std::string invoke = "TN:" + std::to_string(invokeId);
    const std::string senderField = "SAUR:" + h.SenderReference;
    const std::string recipientField = "RAUR:" + h.RecipientReference;
    try {
        Trace({"Post.Agent.Message", invoke, senderField, recipientField});
        TICDStaticDetails* config = thread_.StaticDetails.get();
        TICDAgentDetails* agent = (config != nullptr && config->AgentList && !h.RecipientReference.empty())
                                      ? config->AgentList->FindAgent(h.RecipientReference)
                                      : nullptr;
        TICDClientConn* session = agent != nullptr ? agent->Connection : nullptr;
        const char* refusal = nullptr;
        if (agent == nullptr) {
            refusal = "Record.Error(ICDEC_INVALIDAGENTREFERENCE)";
        } else if (session == nullptr) {
            refusal = "Instance.Error(ICDEC_INVALIDAGENTREFERENCE)";
        } else {
            TLockHold sessionHold(*session);
            const bool loggedIn = session->LoginState == clfLoggedIn;
            sessionHold.Release();
            if (!loggedIn) refusal = "Login.Error(ICDEC_INVALIDAGENTREFERENCE)";
        }
        if (refusal != nullptr) {
            Trace({"Post.Agent.Message", refusal, invoke, senderField, recipientField});
            server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDAGENTREFERENCE);
            return false;
        }
        // Collect is not used on this path, so the rule that a sender gets no copy of its own
        // message is applied here. The refusals above have already ruled out a null session.
        if (session == sender) {
            Trace({"Post.Agent.Message", "Login.Error(ICDEC_NORECIPIENT)", invoke, senderField, recipientField});
            server_.FailRequest(connection, invokeId, common::ICDEC_NORECIPIENT);
            return false;
        }
        std::vector<TICDClientConn*> recipients;
        // DeliverAll releases one use for each entry, so one has to be counted before the session
        // is put in the vector.
        session->AddRef();
        recipients.push_back(session);
        // The result is ignored because the vector holds one entry, which makes it true. The
        // request is confirmed even if the send itself threw.
        DeliverAll(recipients, h.SenderReference, h.MessageType);
        server_.ConfirmRequest(connection, invokeId);
        return true;
    } catch (...) {
        PostFailed("Post.Agent.Message", "2", connection, invokeId, h.SenderReference);
        return false;
    }
}

// Sends to the agents of one queue. Where the agents are found depends on the queue's type: the
// agent nodes of an ICD queue, the operator devices of a console or service queue, or the single
// connection of an application queue. Each branch only collects; the shared DeliverAll at the end
// sends once the branch's lock is gone.
bool TClientRequests::PostQueueMessage(TICDClientConn* connection, TICDClientConn* sender, std::string_view head,
                                       int32_t invokeId)
{
    const common::TUserMessageRequestHead h = ReadHead(head);
    const std::string invoke = "TN:" + std::to_string(invokeId);
    const std::string senderField = "SAUR:" + h.SenderReference;
    const std::string queueField = "RQUR:" + h.RecipientReference;
    try {
        Trace({"Post.Queue.Message", invoke, senderField, queueField});
        TICDStaticDetails* config = thread_.StaticDetails.get();
        TICDQueueDetails* details = (config != nullptr && config->QueueList && !h.RecipientReference.empty())
                                        ? config->QueueList->FindQueue(h.RecipientReference)
                                        : nullptr;
        // A queue can be known to the configuration and still have no routing object. Both cases
        // get the same error code, and the trace text tells which one it was.
        const char* refusal = details == nullptr               ? "Record.Error(ICDEC_INVALIDQUEUEREFERENCE)"
                              : details->RoutingQueue == nullptr ? "Instance.Error(ICDEC_INVALIDQUEUEREFERENCE)"
                                                                 : nullptr;
        if (refusal != nullptr) {
            Trace({"Post.Queue.Message", refusal, invoke, senderField, queueField});
            server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDQUEUEREFERENCE);
            return false;
        }
        TBaseQueue* queue = details->RoutingQueue;
        std::vector<TICDClientConn*> recipients;
        // Goes from a node to the client logged on at its device. Missing nodes and devices are
        // skipped here, and a device without a client is turned away by IsRecipient. It must run
        // under the lock of the list that holds the node.
        const auto collectNode = [&](TQueueAgentDeviceNode* node) {
            if (node != nullptr && node->Device != nullptr) Collect(node->Device->LogonClient, sender, recipients);
        };
        // One lock at a time, and none while the message is sent.
        if (auto* icd = dynamic_cast<TICDQueue*>(queue); icd != nullptr && queue->QueueType == qtICD) {
            // The lock has to span the whole walk, because the step to the next node reads the
            // list's links. It ends with this branch.
            std::scoped_lock guard(icd->Agents.Mutex());
            for (TQueueAgentDeviceNode* node = icd->Agents.FirstNode(); node != nullptr;
                 node = static_cast<TQueueAgentDeviceNode*>(node->Next()))
                collectNode(node);
        } else if (queue->QueueType == qtConsole || queue->QueueType == qtService || queue->QueueType == qtOutbound) {
            // The console and service queues' classes keep a device list.
            TQueueConsoleDeviceList* devices = nullptr;
            // The object's class decides which list is used, not the queue type. An object of
            // neither class leaves devices null, so nobody is collected and the request ends in
            // ICDEC_NORECIPIENT.
            if (auto* console = dynamic_cast<TConsoleQueue*>(queue))
                devices = &console->Operators;
            else if (auto* service = dynamic_cast<TServiceQueue*>(queue))
                devices = &service->Operators;
            if (devices != nullptr) {
                try {
                    std::scoped_lock guard(devices->Mutex());
                    for (int32_t index = 0; index < devices->Count(); ++index) collectNode(devices->Items(index));
                } catch (...) {
                    // If the walk breaks off, the recipients found so far still get the message
                    // and their counted uses are released. The guard belongs to the try block and
                    // is already gone here, so no lock is held while sending. The rethrow lets the
                    // outer handler answer with ICDEC_UNKNOWN.
                    DeliverAll(recipients, h.SenderReference, h.MessageType);
                    throw;
                }
            }
        } else if (queue->QueueType == qtApplication) {
            if (auto* application = dynamic_cast<TApplicationQueue*>(queue)) {
                // The queue's own lock protects the connection pointer until Collect has counted
                // its use.
                std::scoped_lock guard(application->Mutex());
                Collect(application->ApplicationConnection, sender, recipients);
            }
        } else {
            // Also reached by a queue marked qtICD whose object is not a TICDQueue. Nothing has
            // been collected on this path, so returning without DeliverAll leaves no use behind.
            Trace({"Post.Queue.Message", "Error(ICDEC_INVALIDTYPE)", invoke, senderField, queueField});
            server_.FailRequest(connection, invokeId, common::ICDEC_INVALIDTYPE);
            return false;
        }
        const bool delivered = DeliverAll(recipients, h.SenderReference, h.MessageType);
        if (!delivered) {
            Trace({"Post.Queue.Message", "Error(ICDEC_NORECIPIENT)", invoke, senderField, queueField});
            server_.FailRequest(connection, invokeId, common::ICDEC_NORECIPIENT);
            return false;
        }
        server_.ConfirmRequest(connection, invokeId);
        return true;
    } catch (...) {
        PostFailed("Post.Queue.Message", "3", connection, invokeId, h.SenderReference);
        return false;
    }
}

}  // namespace server
