// The event records of TICDServer: what it tells clients about agents,
// queues, colleagues, not-ready reasons, forwards and user messages, and the
// two fan-outs that send one buffer to a list of clients. Build operations
// fill a caller's buffer and send nothing; every other operation sends with
// the queued send. Each operation reports its own exceptions as its error
// code; the fan-outs trace theirs and always release their list's lock.
#include "Server/Source/clients/TICDServer.h"

#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientQueueList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/QueueRecords.h"

#include <vector>
#include "common/model/ClientTypes.h"

namespace server {

namespace {


uint32_t Length(const std::string& buffer) { return static_cast<uint32_t>(buffer.size()); }

// Records built here are marked as data, not as requests, and the callers give each one a fresh id
// from NextInvokeId.
common::TRecordHeader Header(uint16_t type, int32_t invokeId)
{
    return {type, common::rscData, static_cast<uint32_t>(invokeId)};
}

// The client and the state of its list, read under the connection's lock.
bool IsConnected(TICDClientConn* connection)
{
    TLockHold connectionHold(*connection);
    const bool connected = connection->Connected;
    connectionHold.Release();
    return connected;
}

}  // namespace

std::string TICDServer::CurrentExceptionMessage() { return common::CurrentExceptionText(); }

// --- Fan-outs -----------------------------------------------------------------

void TICDServer::SendGeneralInformationServerBroadcast(const void* buffer, uint32_t length)
{
    if (RealtimeDetails == nullptr) return;
    // The subscribers change under the realtime lock: even an empty list is
    // read under it.
    TLockHold realtimeHold(*RealtimeDetails);
    try {
        // The hold stays for the whole round, so the list cannot change under the iteration. An
        // exception ends the round, is traced and does not reach the caller.
        for (TICDClientConn* client : RealtimeDetails->InformationSubscribers) Send(client, buffer, length, false);
    } catch (...) {
        if (Tracing()) Trace(common::QuotedFields({"SendGeneralInformationServerBroadcast:" + common::CurrentExceptionText()}));
    }
}

void TICDServer::SendTappingBroadcast(TGenericPointerList<TICDClientConn>& list, const void* buffer, uint32_t length)
{
    if (list.Count() == 0) return;
    list.Lock();
    try {
        for (const auto& entry : list) Send(entry.Object(), buffer, length, false);
    } catch (...) {
        if (Tracing()) Trace(common::QuotedFields({"SendTappingBroadcast:" + common::CurrentExceptionText()}));
    }
    // The lock is taken by hand here, unlike the scoped hold in the broadcast above. The catch
    // block swallows the exception, so control comes here on both paths; a return added inside the
    // try would leave the list locked.
    list.Unlock();
}

// --- Agent records ------------------------------------------------------------

void TICDServer::SendAgentLogonRecord(TICDClientConn* connection, TICDAgentDetails* agent, uint16_t recordType,
                                      uint16_t instigator, bool alsoBroadcast)
{
    // Builds one logon or logoff record and sends it to connection. The device fields come from
    // the agent's own connection, not from the receiver, and stay at their defaults when the agent
    // has none. Without an agent the record still goes out with its header, the instigator and the
    // server settings.
    common::TAgentLogonRecord r;
    r.Header = Header(recordType, NextInvokeId());
    r.Instigator = instigator;
    try {
        if (agent != nullptr) {
            if (const TICDClientConn* c = agent->Connection; c != nullptr) {
                r.DeviceNumber = c->Extension.str();
                r.DeviceName = c->MACAddress.str();
                r.DeviceDescription = c->DeviceDesc.str();
                r.PartitionIdentifier = c->PartitionIdentifier.str();
                r.PartitionName = c->PartitionDesc.str();
                r.CSSIdentifier = c->CSSIdentifier.str();
                r.CSSName = c->CSSDesc.str();
                r.LineIndex = c->Line_Index;
                r.RemoteProcessing = c->LogonMode;
            }
            r.AgentReference = agent->Agent_Unique_Ref.str();
            r.FullName = agent->Full_Name.str();
            r.DDI = agent->DDI.str();
            r.AgentLocation = agent->Agent_Location.str();
            r.SecurityLevel = static_cast<uint16_t>(agent->Security_Level);
            r.ExternalPrefix = agent->External_Prefix.str();
            r.RemoteNumber = agent->Remote_Number.str();
            r.ForwardNoAnswerDelay = static_cast<uint16_t>(agent->FWD_NA_Delay);
            r.WebDirBranch = agent->WebDir_Default_Branch.str();
            r.WebDirDepartment = agent->WebDir_Default_Dept.str();
            r.WebDirWindowsLogin = agent->WebDir_WindowsLogin.str();
            r.WebDirExtension = agent->WebDir_Extension.str();
            if (agent->Options.Bespoke_App_Ind == "Y") r.Indicators = common::AgentIndicatorBespokeApp;
        }
    } catch (...) {
        // The record goes with what was filled.
    }
    // Filled outside the try, so a failure while the agent is read does not cost the client these
    // server-wide values.
    if (Configuration != nullptr) r.MaxIntDeviceDigits = static_cast<uint16_t>(Configuration->Max_Int_Device_Digit_Size);
    // One copy of the settings serves both fields below, so they belong to the same state even if
    // the settings change in between.
    const TServerSettings settings = CurrentSettings();
    r.DeviceConfiguration = settings.DeviceConfiguration;
    r.CallDeliveryMode = settings.CallDeliveryMode;
    std::string record;
    common::AppendAgentLogonRecord(record, r);
    Send(connection, record, false);
    if (alsoBroadcast) SendGeneralInformationServerBroadcast(record.data(), Length(record));
}

// Logon and logoff share one builder and differ in the record type and the error code, 2010 here
// and 2011 for the logoff. The null test has to precede the guard, whose lambda reads
// connection->Agent.
void TICDServer::SendLogonEvent(TICDClientConn* connection, uint16_t instigator)
{
    if (connection == nullptr) return;
    Guarded([&] { SendAgentLogonRecord(connection, connection->Agent, common::artAgentLogon, instigator, true); },
            connection, "2010", ConnectionInformation(connection), "0", true);
}

// Reads the agent from the connection at the moment of sending. The caller must therefore send
// this before it detaches the agent, or the record goes out without its agent and device fields.
void TICDServer::SendLogoutEvent(TICDClientConn* connection, uint16_t instigator)
{
    if (connection == nullptr) return;
    Guarded([&] { SendAgentLogonRecord(connection, connection->Agent, common::artAgentLogoff, instigator, true); },
            connection, "2011", ConnectionInformation(connection), "0", true);
}

// The state is taken from the caller as it stands. It is also appended to the error information,
// so a report shows which change failed: state 3 ends the text with ",3". A connection without an
// agent leaves the agent reference of the record unset.
void TICDServer::SendAgentStatus(TICDClientConn* connection, uint16_t state, uint16_t instigator)
{
    if (connection == nullptr) return;
    Guarded(
        [&] {
            common::TAgentStateRecord r;
            r.Header = Header(common::artAgentState, NextInvokeId());
            r.State = state;
            r.Instigator = instigator;
            if (connection->Agent != nullptr) r.AgentReference = connection->Agent->Agent_Unique_Ref.str();
            std::string record;
            common::AppendAgentStateRecord(record, r);
            Send(connection, record, false);
        },
        connection, "2013", ConnectionInformation(connection) + "," + std::to_string(state), "0", false);
}

void TICDServer::SendAgentHotDeskingDetails(TICDClientConn* connection, TICDAgentDetails* agent)
{
    // Put together before the guard runs, since Guarded takes it as an argument. With an agent it
    // is the connection's text followed by reference, name and location, separated by commas;
    // without one it stays the connection's text alone.
    std::string information = ConnectionInformation(connection);
    if (agent != nullptr)
        information += "," + agent->Agent_Unique_Ref.str() + "," + agent->Full_Name.str() + "," +
                       agent->Agent_Location.str();
    Guarded(
        [&] {
            common::TAgentDetailsRecord r;
            r.Header = Header(common::artAgentDetails, NextInvokeId());
            if (agent != nullptr) {
                r.AgentReference = agent->Agent_Unique_Ref.str();
                r.FullName = agent->Full_Name.str();
                r.AgentLocation = agent->Agent_Location.str();
            }
            std::string record;
            common::AppendAgentDetailsRecord(record, r);
            Send(connection, record, false);
        },
        connection, "2017", information, "0", true);
}

// --- Colleagues ---------------------------------------------------------------

uint8_t TICDServer::SupervisionIndicator(TICDClientConn* colleague)
{
    if (colleague == nullptr) return 0;
    // Agents and operators are checked against one feature, other client types against another,
    // both in the colleague's own permission group. Of the four rights returned only read decides.
    const uint16_t type = colleague->ClientType;
    const char* feature =
        common::IsAgentOrOperator(type) ? "AGT.Quarn.Option.Sup" : "SUP.Quarn.Online.SUP";
    bool create = false, remove = false, read = false, write = false;
    GetFeaturePermissions(GetClientPermissionGroup(colleague), feature, create, remove, read, write);
    return read ? 1 : 0;
}

void TICDServer::FillColleague(TICDClientConn* colleague, const std::string& agentReference,
                               const std::string& fullName, uint16_t status, std::string& buffer)
{
    // Common core of the send and build operations for colleagues. It has no guard of its own, so
    // an exception goes to the Guarded call around it. A null colleague is allowed: the record
    // then carries reference, name and status, and leaves device number, supervision and client
    // type at their defaults.
    buffer.clear();
    common::TColleagueRecord r;
    r.Header = Header(common::artColleague, NextInvokeId());
    r.AgentReference = agentReference;
    r.FullName = fullName;
    r.Status = status;
    if (colleague != nullptr) {
        r.DeviceNumber = colleague->Extension.str();
        r.Supervision = SupervisionIndicator(colleague);
        r.ClientType = colleague->ClientType;
    }
    common::AppendColleagueRecord(buffer, r);
}

uint16_t TICDServer::LoggedOnStatus(TICDClientConn* colleague)
{
    // The && binds tighter than the ?:, so a null colleague gives csNotLoggedOn without
    // LoginStateOf being called.
    return colleague != nullptr && LoginStateOf(colleague) == clfLoggedIn ? common::csLoggedOn
                                                                         : common::csNotLoggedOn;
}

void TICDServer::SendColleagueRecord(TICDClientConn* connection, const std::string& agentReference,
                                     const std::string& fullName, TICDClientConn* colleague)
{
    Guarded(
        [&] {
            std::string record;
            FillColleague(colleague, agentReference, fullName, LoggedOnStatus(colleague), record);
            Send(connection, record, false);
        },
        connection, "2018", ConnectionInformation(connection) + ",," + agentReference, "0", true);
}

void TICDServer::BuildColleagueRecord(TICDClientConn* colleague, const std::string& agentReference,
                                      const std::string& fullName, std::string& buffer)
{
    // No connection is passed to the guard, as nothing is sent. The colleague builders share the
    // code 2018 with the send above, and the last text tells them apart: 0 for the send, 2 here, 1
    // for the availability and 3 for the queue record.
    Guarded([&] { FillColleague(colleague, agentReference, fullName, LoggedOnStatus(colleague), buffer); }, nullptr,
            "2018", "", "2", false);
}

void TICDServer::BuildColleagueAvailabilityRecord(TICDClientConn* colleague, bool available, std::string& buffer)
{
    Guarded(
        [&] {
            // Unlike the two operations above, this one takes reference and name from the
            // colleague's agent and the status from the caller, so the login state has no part in
            // it.
            std::string reference, name;
            if (colleague != nullptr && colleague->Agent != nullptr) {
                reference = colleague->Agent->Agent_Unique_Ref.str();
                name = colleague->Agent->Full_Name.str();
            }
            FillColleague(colleague, reference, name, available ? common::csAvailable : common::csNotAvailable,
                          buffer);
        },
        nullptr, "2018", "", "1", false);
}

void TICDServer::BuildColleagueQueueRecord(const std::string& agentReference, TICDClientQueueItem* item,
                                           std::string& buffer)
{
    // Cleared before the guard, so a failure ahead of the append leaves the caller an empty buffer
    // and not the previous record.
    buffer.clear();
    Guarded(
        [&] {
            common::TColleagueQueueRecord r;
            r.Header = Header(common::artColleagueQueue, NextInvokeId());
            r.AgentReference = agentReference;
            if (item != nullptr) {
                // Reduces the item's status to two values: a non-zero status becomes 1 and zero
                // becomes 2. The queue membership record carries the status as it is instead. A
                // null item leaves the field at its default.
                r.Status = item->Status != 0 ? 1 : 2;
                if (item->Queue != nullptr) {
                    r.QueueReference = item->Queue->Queue_Unique_Ref.str();
                    r.QueueType = static_cast<uint16_t>(item->Queue->QueueTypeCode);
                }
            }
            common::AppendColleagueQueueRecord(buffer, r);
        },
        nullptr, "2018", agentReference, "3", false);
}

void TICDServer::SendColleagueQueueRecord(TICDClientConn* connection, const std::string& agentReference,
                                          TICDClientQueueItem* item)
{
    Guarded(
        [&] {
            std::string record;
            // This build has a guard of its own, so a failure to fill the record is reported under
            // 2018 and not under the 2019 given below.
            BuildColleagueQueueRecord(agentReference, item, record);
            Send(connection, record, false);
        },
        connection, "2019", ConnectionInformation(connection) + "," + agentReference, "0", true);
}

// --- Queue records ------------------------------------------------------------

void TICDServer::BuildQueueStatusChange(TICDClientQueueItem* item, uint16_t instigator, uint16_t dataState,
                                        std::string& buffer)
{
    buffer.clear();
    Guarded(
        [&] {
            common::TQueueMembershipRecord r;
            r.Header = Header(common::qrtQueueMembership, NextInvokeId());
            r.Instigator = instigator;
            r.DataState = dataState;
            if (item != nullptr) {
                r.Status = item->Status;
                if (item->Queue != nullptr) {
                    r.QueueReference = item->Queue->Queue_Unique_Ref.str();
                    r.QueueName = item->Queue->Queue_Name.str();
                    r.QueueType = static_cast<uint16_t>(item->Queue->QueueTypeCode);
                }
                // Two pointers have to hold before the priority can be read, the item's skill
                // entry and the skill it refers to. If either is null the priority keeps its
                // default and the rest of the record is still built.
                if (item->Skill != nullptr && item->Skill->Skill != nullptr)
                    r.SkillPriority = static_cast<uint16_t>(item->Skill->Skill->Skill_Priority);
            }
            common::AppendQueueMembershipRecord(buffer, r);
        },
        nullptr, "2012", "", "1", false);
}

void TICDServer::SendQueueMembership(TICDClientConn* connection, TICDClientQueueItem* item, uint16_t instigator,
                                     uint16_t dataState, bool clears)
{
    // Shared by the two operations below, which differ in nothing but clears, passed to the guard
    // as its last argument: true for a status change, false for status information.
    Guarded(
        [&] {
            std::string record;
            BuildQueueStatusChange(item, instigator, dataState, record);
            Send(connection, record, false);
        },
        connection, "2012", ConnectionInformation(connection), "0", clears);
}

void TICDServer::SendQueueStatusChange(TICDClientConn* connection, TICDClientQueueItem* item, uint16_t instigator,
                                       uint16_t dataState)
{
    SendQueueMembership(connection, item, instigator, dataState, true);
}

void TICDServer::SendQueueStatusInfo(TICDClientConn* connection, TICDClientQueueItem* item, uint16_t instigator,
                                     uint16_t dataState)
{
    SendQueueMembership(connection, item, instigator, dataState, false);
}

uint8_t TICDServer::QueueDeliveryState(const TICDQueueDetails& queue)
{
    // Walks the first delivery list for the entry whose reference equals the queue's; the first
    // match wins. No realtime details, no list and no match all give 0, so a caller cannot tell
    // these from an entry whose indicator is 0.
    if (RealtimeDetails == nullptr || !RealtimeDetails->DeliveryLists[0]) return 0;
    const TRealtimeDeliveryList& list = *RealtimeDetails->DeliveryLists[0];
    for (int i = 0; i < list.Count(); ++i) {
        const TRealtimeDeliveryItem* item = list.Items(i);
        if (item != nullptr && item->Reference == queue.Queue_Unique_Ref.str())
            return static_cast<uint8_t>(item->Service_Ind);
    }
    return 0;
}

void TICDServer::FillQueueDetails(TICDQueueDetails* queue, uint16_t instigator, uint16_t dataState,
                                  std::string& buffer)
{
    buffer.clear();
    common::TQueueRecord r;
    r.Header = Header(common::qrtQueue, NextInvokeId());
    if (queue != nullptr) {
        // Turns a text flag into the record's byte: "Y" gives 1, while an empty flag or "N" gives
        // 0.
        const auto yes = [](const auto& flag) -> uint8_t { return flag == "Y" ? 1 : 0; };
        r.QueueReference = queue->Queue_Unique_Ref.str();
        r.QueueName = queue->Queue_Name.str();
        r.QueueLocation = queue->Queue_Location.str();
        r.QueueType = static_cast<uint16_t>(queue->QueueTypeCode);
        r.Completion = yes(queue->Completion_Ind);
        r.CompletionTimeout = queue->Completion_Timeout;
        r.CompletionRequired1 = yes(queue->Completion_Required_1);
        r.CompletionGroup1 = queue->Completion_Group_1.str();
        r.CompletionRequired2 = yes(queue->Completion_Required_2);
        r.CompletionGroup2 = queue->Completion_Group_2.str();
        r.CompletionRequired3 = yes(queue->Completion_Required_3);
        r.CompletionGroup3 = queue->Completion_Group_3.str();
        // The delivery state shares one word with the instigator and the data state. It is
        // searched anew for each record, so the cost grows with the length of the delivery list.
        r.StateWord = common::QueueStateWord(instigator, dataState, QueueDeliveryState(*queue));
    } else {
        r.StateWord = common::QueueStateWord(instigator, dataState, 0);
    }
    common::AppendQueueRecord(buffer, r);
}

void TICDServer::BuildQueueDetails(TICDQueueDetails* queue, uint16_t instigator, uint16_t dataState,
                                   std::string& buffer)
{
    // The null test is needed here as well: this line runs outside the guard, and FillQueueDetails
    // accepts a null queue.
    const std::string reference = queue != nullptr ? queue->Queue_Unique_Ref.str() : std::string();
    Guarded([&] { FillQueueDetails(queue, instigator, dataState, buffer); }, nullptr, "2016", reference, "1", false);
}

// Takes the data state before the instigator, the reverse of BuildQueueDetails. Both are uint16_t,
// so a call with the two exchanged compiles without complaint.
void TICDServer::BuildQueueServiceStatus(std::string& buffer, TICDQueueDetails* queue, uint16_t dataState,
                                         uint16_t instigator)
{
    BuildQueueDetails(queue, instigator, dataState, buffer);
}

void TICDServer::SendQueueDetails(TICDClientConn* connection, TICDQueueDetails* queue, uint16_t instigator,
                                  uint16_t dataState)
{
    const std::string reference = queue != nullptr ? queue->Queue_Unique_Ref.str() : std::string();
    Guarded(
        [&] {
            std::string record;
            // Calls the filling function and not BuildQueueDetails, so one guard covers both the
            // filling and the send, and a failure in either is reported with the connection's
            // information.
            FillQueueDetails(queue, instigator, dataState, record);
            Send(connection, record, false);
        },
        connection, "2016", ConnectionInformation(connection) + "," + reference, "0", true);
}

// --- Not-ready reasons --------------------------------------------------------

void TICDServer::BuildANRDetails(const std::string& reasonReference, const std::string& description,
                                 uint16_t dataState, std::string& buffer)
{
    buffer.clear();
    Guarded(
        [&] {
            common::TNotReadyReasonRecord r;
            r.Header = Header(common::qrtNotReadyReason, NextInvokeId());
            r.ReasonReference = reasonReference;
            r.Description = description;
            r.DataState = dataState;
            common::AppendNotReadyReasonRecord(buffer, r);
        },
        nullptr, "2014", "", "1", false);
}

void TICDServer::SendANRDetails(TICDClientConn* connection, const std::string& reasonReference,
                                const std::string& description, const std::string& reasonType, uint16_t dataState)
{
    if (connection == nullptr) return;
    Guarded(
        [&] {
            // Whose permission group decides: a partner connection's parent's,
            // held while it is read.
            const TClientConnUse parentUse =
                connection->ClientType == common::ctOther ? connection->PartnerUse() : TClientConnUse();
            // A partner connection without a parent gives a null owner, hence no agent, and
            // nothing is sent. parentUse has to outlive owner, which points to the connection it
            // holds.
            const TICDClientConn* owner = connection->ClientType == common::ctOther ? parentUse.get() : connection;
            // Read once, under the owner's lock: a logout clears it meanwhile.
            const TICDAgentDetails* agent = owner == nullptr ? nullptr : owner->AgentUnderLock();
            if (agent == nullptr) return;
            // Reasons of these three types go only to agents whose permission has them as a
            // community item; a reason of another type needs no more than an agent. An "OOT"
            // reason outside the agent's items is dropped without an error.
            const bool filtered = reasonType == "ANR" || reasonType == "OOT" || reasonType == "CCT";
            if (filtered && !IsCommunityItem(agent->Permission_Unique.str(), reasonType, reasonReference))
                return;
            std::string record;
            BuildANRDetails(reasonReference, description, dataState, record);
            // The parent only decides whether the record may go; the record itself goes to the
            // connection that was passed in.
            Send(connection, record, false);
        },
        connection, "2014", ConnectionInformation(connection), "0", true);
}

// --- Forwards and user messages -----------------------------------------------

void TICDServer::SendAgentForwarding(TICDClientConn* connection, TICDAgentForwarding* forward, uint16_t instigator,
                                     uint16_t dataState)
{
    Guarded(
        [&] {
            common::TAgentForwardRecord r;
            r.Header = Header(common::artAgentForward, NextInvokeId());
            r.Instigator = instigator;
            r.DataState = dataState;
            // A null forward is allowed and sends a record with the header, the instigator and the
            // data state alone.
            if (forward != nullptr) {
                r.ForwardReference = forward->Forward_Unique_Ref.str();
                r.AgentReference = forward->Agent_Unique_Ref.str();
                r.ForwardData = forward->Forward_Data.str();
                r.Description = forward->Forward_Description.str();
                r.ForwardType = common::ForwardTypeCode(forward->Forward_Type.str());
                r.RedirectionType = common::ForwardRedirectionCode(forward->Forward_Redirection_Type.str());
                r.DestinationType = common::ForwardDestinationCode(forward->Forward_Dest_Type.str());
                r.Destination = forward->Forward_Destination.str();
                r.ActiveInRouter = forward->ActiveEntry != nullptr ? 1 : 0;
            }
            std::string record;
            common::AppendAgentForwardRecord(record, r);
            Send(connection, record, false);
        },
        connection, "2020", ConnectionInformation(connection), "0", true);
}

void TICDServer::SendUserMessage(TICDClientConn* connection, const std::string& senderReference, uint16_t kind)
{
    if (connection == nullptr) return;
    Guarded(
        [&] {
            common::TUserMessageEventHead head;
            head.Header = Header(common::crtUserMessage, NextInvokeId());
            head.SenderReference = senderReference;
            head.MessageType = kind;
            std::string record;
            common::AppendUserMessageEventHead(record, head);
            // The text is not a parameter: it comes from LastUserMessageText, so the caller must
            // have set that member before. UserMessage is a shared member and its text is
            // overwritten on each call.
            UserMessage.Text = LastUserMessageText;
            std::vector<uint8_t> image;
            common::WriteComponentImage(UserMessage, image);
            // The component image follows directly on the head. The explicit size keeps zero bytes
            // in the image, at which a plain C string would end.
            record.append(reinterpret_cast<const char*>(image.data()), image.size());
            // The client itself is preferred. If it is not connected the record goes to its
            // parent, and if that is missing or not connected either, neither gets it. The parent
            // stays held through its send, because the use lives to the end of the branch.
            if (IsConnected(connection)) {
                Send(connection, record, false);
            } else if (const TClientConnUse parent = connection->PartnerUse(); parent && IsConnected(parent.get())) {
                Send(parent.get(), record, false);
            }
            // Tapping connections get the record whether or not the client or its parent was
            // reached, with the same bytes and the same invoke id.
            if (connection->Agent != nullptr)
                SendTappingBroadcast(connection->Agent->TappingConnections, record.data(), Length(record));
        },
        connection, "2021", ConnectionInformation(connection), "0", true);
}

}  // namespace server
