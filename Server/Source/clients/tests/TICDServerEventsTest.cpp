// The event records of TICDServer over real loopback sockets: the agent
// record to a client and the broadcast list, the not-ready reason community
// filter, user messages to parents and tappers, colleague supervision, the
// queue and forward records as the server fills them, and the call
// information record with its packets and references.
#include "Server/Source/clients/tests/PermissionModel.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDClientQueueList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TICDSkillDetails.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/QueueRecords.h"
#include "common/protocol/TICDUsrTxtMsg.h"

#include <gtest/gtest.h>

#include <span>

namespace server {
namespace {

using namespace testsupport;

// A server with the permission model and realtime details, and `count`
// loopback clients with their client objects.
class TEventFixture {
public:
    // The configuration and realtime details are set before the first client connects, so the
    // server has them by the time it serves one. A count of 0 opens no connection, which is enough
    // for tests that only build records into a buffer.
    explicit TEventFixture(size_t count)
    {
        Fixture.Server.Configuration = &Model.Config;
        Fixture.Server.RealtimeDetails = &Realtime;
        for (size_t i = 0; i < count; ++i) {
            Clients.push_back(std::make_unique<testing::TTestClient>());
            // A failed start is stored as null, because a constructor cannot use the ASSERT
            // macros. Tests with clients therefore check Ready before they touch a connection.
            Connections.push_back(Fixture.StartWithClient(*Clients.back(), clfLoggedIn));
        }
    }
    bool Ready() const
    {
        for (TICDClientConn* c : Connections)
            if (c == nullptr) return false;
        return true;
    }
    // What client i received since the last look (empty when nothing).
    std::deque<std::string> Received(size_t i)
    {
        // A quiet client and a failed drain both come back as an empty list.
        auto messages = Clients[i]->Drain();
        return messages ? *messages : std::deque<std::string>{};
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // clients go before the server, and the server goes before the model and the realtime details
    // it points to.
    TPermissionModel Model;
    TICDRealtimeDetails Realtime;
    TServerFixture Fixture;
    std::vector<std::unique_ptr<testing::TTestClient>> Clients;
    std::vector<TICDClientConn*> Connections;
};

// Sends one logon event to its own client and to two subscribers, then one logoff record to the
// client alone. The decoded fields show where each value comes from: the agent, the connection,
// the configuration or the server settings.
TEST(TICDServerEvents, LogonRecordReachesTheClientAndTheBroadcastListWithOneInvoke)
{
    TEventFixture f(3);
    ASSERT_TRUE(f.Ready());
    TICDAgentDetails agent;
    agent.Agent_Unique_Ref = "AGT000001";
    agent.Full_Name = "Ann Smith";
    agent.Security_Level = 3;
    agent.WebDir_Extension = "2001";
    agent.Options.Bespoke_App_Ind = "Y";
    TICDClientConn* own = f.Connections[0];
    own->Agent = &agent;
    own->Extension = "2001";
    own->MACAddress = "SEP001122334455";
    own->Line_Index = 2;
    agent.Connection = own;
    // These three values do not belong to the agent or the connection: the digit size comes from
    // the configuration, the other two from the server settings. They must be in place before the
    // event is sent, as the record is filled at that time.
    f.Model.Config.Max_Int_Device_Digit_Size = 5;
    TServerSettings settings;
    settings.DeviceConfiguration = 1;
    settings.CallDeliveryMode = 1;
    f.Fixture.Server.SetSettings(settings);
    // A subscriber that has no link any more is passed over.
    TICDClientConn gone(nullptr);
    f.Realtime.InformationSubscribers = {&gone, f.Connections[1], f.Connections[2]};

    f.Fixture.Server.SendLogonEvent(own, 1);
    std::vector<common::TAgentLogonRecord> got;
    // The client itself is not in the subscriber list, so three clients with one message each is
    // the full count. A second message anywhere would mean a double delivery.
    for (size_t i = 0; i < 3; ++i) {
        const auto messages = f.Received(i);
        ASSERT_EQ(messages.size(), 1u) << i;
        common::TAgentLogonRecord r;
        ASSERT_TRUE(common::DecodeAgentLogonRecord(messages[0], r));
        EXPECT_EQ(messages[0].size(), 728u);
        got.push_back(r);
    }
    // One invoke is drawn for the whole event, not one for each receiver, so all three copies can
    // be recognised as the same event.
    EXPECT_EQ(got[0].Header.InvokeId, got[1].Header.InvokeId);
    EXPECT_EQ(got[0].Header.InvokeId, got[2].Header.InvokeId);
    EXPECT_EQ(got[0].Header.RecordType, 3);
    EXPECT_EQ(got[0].AgentReference, "AGT000001");
    EXPECT_EQ(got[0].DeviceName, "SEP001122334455");
    EXPECT_EQ(got[0].LineIndex, 2);
    EXPECT_EQ(got[0].SecurityLevel, 3);
    EXPECT_EQ(got[0].MaxIntDeviceDigits, 5);
    EXPECT_EQ(got[0].DeviceConfiguration, 1);
    EXPECT_EQ(got[0].CallDeliveryMode, 1);
    // Compared for equality and not as a bit test, so a further indicator set by mistake would
    // show up too.
    EXPECT_EQ(got[0].Indicators, common::AgentIndicatorBespokeApp);

    // Logged off without a connection: no device details, name still there;
    // the direct call reaches only its client.
    agent.Connection = nullptr;
    agent.Options.Bespoke_App_Ind = "N";
    f.Fixture.Server.SendAgentLogonRecord(own, &agent, common::artAgentLogoff, 2, false);
    const auto messages = f.Received(0);
    ASSERT_EQ(messages.size(), 1u);
    common::TAgentLogonRecord r;
    ASSERT_TRUE(common::DecodeAgentLogonRecord(messages[0], r));
    EXPECT_EQ(r.Header.RecordType, 4);
    // The client the record goes to still has its MAC address. The name is empty because device
    // details are taken through the agent's own connection, which is null by now.
    EXPECT_EQ(r.DeviceName, "");
    EXPECT_EQ(r.FullName, "Ann Smith");
    EXPECT_EQ(r.Indicators, 0u);
    EXPECT_TRUE(f.Received(1).empty());
    // An empty broadcast list sends nothing.
    f.Realtime.InformationSubscribers.clear();
    f.Fixture.Server.SendGeneralInformationServerBroadcast("x", 1);
    EXPECT_TRUE(f.Received(1).empty());
}

// Shows whose permissions decide. An ordinary client is judged by its own agent, a client of type
// 10 by the agent of its parent. In the last row the client's own agent has full access, yet
// RSN000002 is withheld because the parent's group does not include it.
TEST(TICDServerEvents, NotReadyReasonsAreFilteredByCommunity)
{
    TEventFixture f(1);
    ASSERT_TRUE(f.Ready());
    TICDClientConn* client = f.Connections[0];
    // The parent has no link; it is needed only as the way to an agent.
    TICDClientConn parent(nullptr);
    TICDAgentDetails full, limited;
    // The group named here decides the outcome. PGFULL001 lets RSN000009 through, while PGU000002
    // passes RSN000001 for type ANR but not the same reference for OOT or CCT.
    full.Permission_Unique = "PGFULL001";
    limited.Permission_Unique = "PGU000002";
    struct TCase {
        const char* Name;
        uint16_t ClientType;
        TICDAgentDetails* Agent;        // the client's
        bool HasParent;
        TICDAgentDetails* ParentAgent;
        const char* Type;
        const char* Reason;
        bool Sent;
    };
    // Type XYZ is not filtered by item, but it still needs an agent to be found: it is sent for
    // the limited agent and withheld in the three rows where the deciding agent is missing.
    const TCase cases[] = {
        {"full access", 0, &full, false, nullptr, "ANR", "RSN000009", true},
        {"readable item", 0, &limited, false, nullptr, "ANR", "RSN000001", true},
        {"no item", 0, &limited, false, nullptr, "ANR", "RSN000002", false},
        {"item of another type", 0, &limited, false, nullptr, "OOT", "RSN000001", false},
        {"completion code without item", 4, &limited, false, nullptr, "CCT", "RSN000001", false},
        {"other type not filtered", 0, &limited, false, nullptr, "XYZ", "RSN000002", true},
        {"no agent", 0, nullptr, false, nullptr, "XYZ", "RSN000001", false},
        {"partner client without parent", 10, &full, false, nullptr, "XYZ", "RSN000001", false},
        {"partner client, parent without agent", 10, &full, true, nullptr, "XYZ", "RSN000001", false},
        {"partner client by its parent's group", 10, nullptr, true, &limited, "ANR", "RSN000001", true},
        {"partner client, parent's group refuses", 10, &full, true, &limited, "ANR", "RSN000002", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The same client and parent serve all rows, so every field the filter looks at is set
        // again, null values included.
        client->ClientType = c.ClientType;
        client->Agent = c.Agent;
        client->PartnerConnection = c.HasParent ? &parent : nullptr;
        parent.Agent = c.ParentAgent;
        f.Fixture.Server.SendANRDetails(client, c.Reason, "Lunch", c.Type, 1);
        const auto messages = f.Received(0);
        // A refused reason is simply not sent; the client gets no error in its place.
        ASSERT_EQ(messages.size(), c.Sent ? 1u : 0u);
        if (c.Sent) {
            common::TNotReadyReasonRecord r;
            ASSERT_TRUE(common::DecodeNotReadyReasonRecord(messages[0], r));
            EXPECT_EQ(r.ReasonReference, c.Reason);
            EXPECT_EQ(r.DataState, 1);
        }
    }
    // The agents and the parent were declared after the fixture and are destroyed before it. The
    // connection outlives them, so it must let go of both pointers here.
    client->Agent = nullptr;
    client->PartnerConnection = nullptr;
}

// The target comes first, and the parent is used only when the target is not connected. With both
// connected the counts are 1 and 0, with the target gone 0 and 1, with both gone 0 and 0. The
// tapper gets its copy each time.
TEST(TICDServerEvents, UserMessageGoesToTheClientOrItsParentAndToTappers)
{
    TEventFixture f(3);
    ASSERT_TRUE(f.Ready());
    TICDClientConn* target = f.Connections[0];
    TICDClientConn* parent = f.Connections[1];
    TICDClientConn* tapper = f.Connections[2];
    TICDAgentDetails agent;
    agent.Agent_Unique_Ref = "AGT000001";
    // Tappers hang on the agent and not on the connection, so they are still found when the target
    // is marked as disconnected.
    agent.TappingConnections.AddPointer(tapper);
    target->Agent = &agent;
    target->PartnerConnection = parent;
    // The text is no parameter of SendUserMessage. It is taken from this field of the server,
    // which must be filled before the call.
    f.Fixture.Server.LastUserMessageText = "Meeting at 3";
    struct TCase {
        bool TargetConnected, ParentConnected;
        size_t ToTarget, ToParent;
    };
    for (const TCase c : {TCase{true, true, 1, 0}, TCase{false, true, 0, 1}, TCase{false, false, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.TargetConnected) + std::to_string(c.ParentConnected));
        // Only the flags change here; the sockets are not closed. The routing goes by the flag.
        target->Connected = c.TargetConnected;
        parent->Connected = c.ParentConnected;
        f.Fixture.Server.SendUserMessage(target, "AGT000002", 3);
        EXPECT_EQ(f.Received(0).size(), c.ToTarget);
        EXPECT_EQ(f.Received(1).size(), c.ToParent);
        const auto tapped = f.Received(2);
        ASSERT_EQ(tapped.size(), 1u);  // the tappers in every case
        common::TUserMessageEventHead head;
        ASSERT_TRUE(common::DecodeUserMessageEventHead(tapped[0], head));
        EXPECT_EQ(head.SenderReference, "AGT000002");
        EXPECT_EQ(head.MessageType, 3);
        common::TICDUsrTxtMsg message;
        size_t used = 0;
        std::string error;
        // The message image starts right behind the fixed-size head. The span below is shortened
        // by the same amount, so the reader cannot run past the end of the record.
        const auto* bytes = reinterpret_cast<const uint8_t*>(tapped[0].data()) + common::UserMessageEventHeadSize;
        ASSERT_TRUE(common::ReadComponentImage(
            message, std::span<const uint8_t>(bytes, tapped[0].size() - common::UserMessageEventHeadSize), used, error));
        EXPECT_EQ(message.Text, "Meeting at 3");
    }
    target->Connected = parent->Connected = true;
    target->Agent = nullptr;
    target->PartnerConnection = nullptr;
}

// No client is connected: both builders only fill a buffer, which is decoded again here.
// Supervision is expected for client types 0 and 4 and not for 1 and 2.
TEST(TICDServerEvents, ColleagueRecordsCarryStatusAndSupervisionByClientType)
{
    TEventFixture f(0);
    TPermissionGroup* group = f.Model.Config.PermissionGroupList->FindGroup("PGU000002");
    // The two flag texts are opposites in every position, NNYN against YYNY. Whichever single flag
    // is read, taking it from the wrong item would turn the expected result around.
    f.Model.AddGroupItem(group, "PGI000003", "AGT.Quarn.Option.Sup", "NNYN");
    f.Model.AddGroupItem(group, "PGI000004", "SUP.Quarn.Online.SUP", "YYNY");
    TICDAgentDetails agent;
    agent.Agent_Unique_Ref = "AGT000003";
    agent.Full_Name = "Cy Day";
    agent.Permission_Unique = "PGU000002";
    TICDClientConn colleague(nullptr);
    colleague.Agent = &agent;
    colleague.Extension = "2003";
    struct TCase {
        uint16_t ClientType;
        TICDClientLoginState State;
        uint8_t Supervision;
        uint16_t Status;
    };
    // Status follows the login state alone: 1 when logged in, and 2 both when logged out and when
    // still tidying up.
    for (const TCase c : {TCase{0, clfLoggedIn, 1, 1}, TCase{4, clfLoggedOut, 1, 2}, TCase{1, clfLoggedIn, 0, 1},
                          TCase{2, clfLoggedOutTidyUp, 0, 2}}) {
        SCOPED_TRACE(c.ClientType);
        colleague.ClientType = c.ClientType;
        colleague.LoginState = c.State;
        // The leftover text shows that the builder replaces the buffer. If it appended, the size
        // would be three bytes too large and the header would be misread.
        std::string buffer = "old";
        f.Fixture.Server.BuildColleagueRecord(&colleague, "AGT000009", "Given Name", buffer);
        common::TColleagueRecord r;
        ASSERT_TRUE(common::DecodeColleagueRecord(buffer, r));
        EXPECT_EQ(buffer.size(), common::ColleagueRecordSize);
        // The reference passed in wins over the agent's own AGT000003, while the device number
        // still comes from the colleague's connection.
        EXPECT_EQ(r.AgentReference, "AGT000009");
        EXPECT_EQ(r.DeviceNumber, "2003");
        EXPECT_EQ(r.Supervision, c.Supervision);
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.ClientType, c.ClientType);
    }
    std::string buffer;
    f.Fixture.Server.BuildColleagueAvailabilityRecord(&colleague, false, buffer);
    common::TColleagueRecord r;
    ASSERT_TRUE(common::DecodeColleagueRecord(buffer, r));
    EXPECT_EQ(r.Status, common::csNotAvailable);
    EXPECT_EQ(r.AgentReference, "AGT000003");  // the colleague's own agent
    EXPECT_EQ(r.FullName, "Cy Day");
}

// Fills the model objects by hand, lets the server build or send four kinds of record from them,
// and checks how names, flags and texts of the model turn into the numbers of the protocol.
TEST(TICDServerEvents, QueueForwardAndStateRecordsAreFilledFromTheModel)
{
    TEventFixture f(1);
    ASSERT_TRUE(f.Ready());
    TICDQueueDetails queue;
    queue.Queue_Unique_Ref = "QUE000001";
    queue.Queue_Name = "Sales";
    queue.QueueTypeCode = 2;
    queue.Completion_Ind = "Y";
    // Only the second completion group is marked as required. The first is left at its default, so
    // the record must show 0 for it and 1 for the second.
    queue.Completion_Required_2 = "Y";
    queue.Completion_Group_2 = "CG2";
    auto delivery = std::make_unique<TRealtimeDeliveryItem>(1, 0);
    // The delivery item belongs to the queue through this reference. The list takes over
    // ownership, so it has to be filled in before it is added.
    delivery->Reference = "QUE000001";
    delivery->Service_Ind = 2;
    f.Realtime.DeliveryLists[0]->Add(std::move(delivery));
    std::string buffer;
    f.Fixture.Server.BuildQueueServiceStatus(buffer, &queue, 4, 3);
    common::TQueueRecord q;
    ASSERT_TRUE(common::DecodeQueueRecord(buffer, q));
    // The word packs several values: the last argument, 3, is the top byte, the argument before
    // it, 4, is the next byte, and the low half holds a 2 from the model.
    EXPECT_EQ(q.StateWord, 0x03040002u);
    EXPECT_EQ(q.Completion, 1);
    EXPECT_EQ(q.CompletionRequired1, 0);
    EXPECT_EQ(q.CompletionRequired2, 1);
    EXPECT_EQ(q.CompletionGroup2, "CG2");

    TICDSkillDetails skill;
    skill.Skill_Priority = 7;
    TICDAgentSkill agentSkill;
    agentSkill.Skill = &skill;
    TICDClientQueueItem item(1, f.Connections[0]);
    item.Queue = &queue;
    item.Skill = &agentSkill;
    // The buffer still holds the queue record from above; the builder has to start it afresh for
    // the decoding to succeed.
    f.Fixture.Server.BuildQueueStatusChange(&item, 2, 5, buffer);
    common::TQueueMembershipRecord m;
    ASSERT_TRUE(common::DecodeQueueMembershipRecord(buffer, m));
    EXPECT_EQ(m.QueueName, "Sales");
    EXPECT_EQ(m.Status, 1);
    // Reached in two steps, from the queue item to the agent's skill and from there to the skill
    // itself, whose priority is 7. Name and type come from the item's queue.
    EXPECT_EQ(m.SkillPriority, 7);
    EXPECT_EQ(m.QueueType, 2);
    agentSkill.Skill = nullptr;  // not registered with the skill

    TICDAgentForwarding forward;
    forward.Forward_Unique_Ref = "FWD000001";
    forward.Forward_Type = "CLI";
    forward.Forward_Redirection_Type = "FWDNA";
    forward.Forward_Dest_Type = "RQUE";
    int entry = 0;
    // What the pointer leads to is not looked at here, so the address of an int will do. That it
    // is set is reported as ActiveInRouter 1. It is cleared again once the record has been sent.
    forward.ActiveEntry = &entry;
    f.Fixture.Server.SendAgentForwarding(f.Connections[0], &forward, 2, 1);
    forward.ActiveEntry = nullptr;
    TICDAgentDetails agent;
    agent.Agent_Unique_Ref = "AGT000004";
    f.Connections[0]->Agent = &agent;
    f.Fixture.Server.SendAgentStatus(f.Connections[0], 3, 1);
    f.Connections[0]->Agent = nullptr;
    const auto messages = f.Received(0);
    // Both records are collected in one look and arrive in the order of sending: the forward
    // first, then the agent's state.
    ASSERT_EQ(messages.size(), 2u);
    common::TAgentForwardRecord fw;
    ASSERT_TRUE(common::DecodeAgentForwardRecord(messages[0], fw));
    // The model keeps texts, the record carries numbers: CLI becomes 2, FWDNA becomes 4 and RQUE
    // becomes 3.
    EXPECT_EQ(fw.ForwardType, 2);
    EXPECT_EQ(fw.RedirectionType, 4);
    EXPECT_EQ(fw.DestinationType, 3);
    EXPECT_EQ(fw.ActiveInRouter, 1);
    common::TAgentStateRecord st;
    ASSERT_TRUE(common::DecodeAgentStateRecord(messages[1], st));
    EXPECT_EQ(st.AgentReference, "AGT000004");
    EXPECT_EQ(st.State, 3);
}

// Record 17 as a client reads it: head, image length, packets.
struct TCallRecord {
    common::TCallInformationHead Head;
    std::vector<common::TDataPacket> Packets;
};
// Reads the parts strictly in order, since the packets have no offset of their own: they begin
// where the image ends, and that is known only after the image has been read. The checks are
// EXPECT and not ASSERT because the function returns a value.
TCallRecord ReadCall(const std::string& bytes)
{
    TCallRecord out;
    std::string_view body;
    EXPECT_TRUE(common::DecodeCallInformationRecord(bytes, out.Head, body));
    TICDCallInformation image;
    size_t used = 0;
    std::string error;
    EXPECT_TRUE(image.ReadImage(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()),
                                used, error));
    size_t consumed = 0;
    EXPECT_TRUE(common::DecodeDataPackets(body.substr(used), out.Head.PacketCount, out.Packets, consumed));
    // Image and packets together must account for the whole body, so stray bytes at the end are
    // noticed as well.
    EXPECT_EQ(used + consumed, body.size());
    return out;
}

// The client and the tapper get the same call under one invoke but with different references:
// empty for the client itself, the agent's reference for the tapper, who needs it to know whose
// call it is.
TEST(TICDServerEvents, CallInformationGoesToTheClientAndItsAgentsTappers)
{
    TEventFixture f(3);
    ASSERT_TRUE(f.Ready());
    TICDAgentDetails agent;
    agent.Agent_Unique_Ref = "AGT000001";
    agent.TappingConnections.AddPointer(f.Connections[1]);
    TICDClientConn* client = f.Connections[0];
    client->Agent = &agent;
    TICDCallInformation call;
    call.Packets().SetPacket(1, "ECI_ContactID", "C1");
    // A packet with neither label nor data still counts: it must come back as the second packet
    // below and not be skipped.
    call.Packets().SetPacket(2, "", "");
    call.PacketsSent = true;  // withheld from the record sent to the client

    f.Fixture.Server.SendAgentCallInfo(client, 4, 1, 2, &call, 3, 5, 6);
    const auto own = f.Received(0);
    const auto tapped = f.Received(1);
    ASSERT_EQ(own.size(), 1u);
    ASSERT_EQ(tapped.size(), 1u);
    const TCallRecord a = ReadCall(own[0]);
    const TCallRecord b = ReadCall(tapped[0]);
    EXPECT_EQ(a.Head.Reference, "");
    EXPECT_EQ(b.Head.Reference, "AGT000001");
    EXPECT_EQ(a.Head.Header.InvokeId, b.Head.Header.InvokeId);
    // The call has two packets, but its sent flag is set, so the client's record announces none.
    EXPECT_EQ(a.Head.PacketCount, 0);
    EXPECT_EQ(a.Head.Status, 4);
    EXPECT_EQ(a.Head.QueuedTime, 6);

    // A built record carries the packets whatever the flag; sent to two
    // clients in turn, the second copy again has an empty reference.
    std::string stream;
    // The stream is built once, with the queue as its reference, and then sent twice. Each sending
    // puts in the reference that suits the receiver, so QUE000001 reaches none of the three
    // clients.
    ASSERT_TRUE(f.Fixture.Server.BuildAgentCallInfo(stream, "QUE000001", 4, 1, 2, &call, 3, 5, 6));
    const TCallRecord built = ReadCall(stream);
    EXPECT_EQ(built.Head.Reference, "QUE000001");
    ASSERT_EQ(built.Packets.size(), 2u);
    EXPECT_EQ(built.Packets[0], (common::TDataPacket{1, "ECI_ContactID", "C1"}));
    EXPECT_EQ(built.Packets[1], (common::TDataPacket{2, "", ""}));
    f.Fixture.Server.SendAgentCallInfoStream(client, stream);
    f.Fixture.Server.SendAgentCallInfoStream(f.Connections[2], stream);
    EXPECT_EQ(ReadCall(f.Received(0).at(0)).Head.Reference, "");
    EXPECT_EQ(ReadCall(f.Received(1).at(0)).Head.Reference, "AGT000001");
    // This client has no agent. Its copy must not keep the AGT000001 that was written for the
    // tapper during the sending before it.
    EXPECT_EQ(ReadCall(f.Received(2).at(0)).Head.Reference, "");

    // A client whose connected flag is clear gets nothing; its tappers do.
    client->Connected = false;
    // Takes the packets away altogether, so that the length checked below consists of the fixed
    // part and the image only.
    call.DataPackets.reset();
    f.Fixture.Server.SendAgentCallInfo(client, 4, 1, 2, &call, 3, 5, 6);
    EXPECT_TRUE(f.Received(0).empty());
    const auto again = f.Received(1);
    ASSERT_EQ(again.size(), 1u);
    // Without packets: length = 36 + the image.
    const TCallRecord none = ReadCall(again[0]);
    EXPECT_EQ(none.Head.PacketCount, 0);
    std::vector<uint8_t> image;
    call.WriteImage(image);
    // The image is written again from the same call to learn its size, so the check holds whatever
    // length the image has.
    EXPECT_EQ(static_cast<size_t>(none.Head.Length), 36 + image.size());
    client->Connected = true;
    client->Agent = nullptr;
}

// The cursor is a position and a count kept in the server, and no connection is needed to use it.
// GetDataPacket returns false while it delivers a packet and true when there is none, which is why
// the loop below runs on the negated result.
TEST(TICDServerEvents, DataPacketCursorReadsEachPacketOnceAndNothingBeyondItsRecord)
{
    TICDServer server;
    std::string record(20, 'h');  // a head of its own before the packets
    // The three packets cover the awkward forms: a label with a zero byte inside, empty data, and
    // an empty label.
    for (const common::TDataPacket& p : {common::TDataPacket{1, "A", "x"}, common::TDataPacket{2, std::string("a\0b", 3), ""},
                                         common::TDataPacket{3, "", "data"}})
        ASSERT_TRUE(common::AppendDataPacket(record, p));
    // The cursor starts at 20, behind the head, and is told to expect three packets.
    server.SetDataCursor(record, 20, 3);
    int32_t type = 0;
    std::string label, data;
    std::vector<common::TDataPacket> read;
    while (!server.GetDataPacket(type, label, data)) read.push_back({type, label, data});
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[1].Label, std::string("a\0b", 3));  // the zero byte keeps the full length
    EXPECT_EQ(read[2].Data, "data");
    // Asking again after the last packet is allowed: it reports the end once more, and the
    // position is back at 0.
    EXPECT_TRUE(server.GetDataPacket(type, label, data));
    EXPECT_EQ(server.DataCursorPosition, 0u);

    // A count larger than the packets: the fourth runs past the record, gives
    // no packet and clears the cursor.
    server.SetDataCursor(record, 20, 4);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(server.GetDataPacket(type, label, data));
    EXPECT_TRUE(server.GetDataPacket(type, label, data));
    EXPECT_EQ(server.DataCursorCount, 0);
    // A label length that lies.
    std::string lying = record;
    // Offset 24 is the label length of the first packet: 20 bytes of head, then four bytes of
    // type. The value lies just below the signed 32-bit limit, so adding it to a position such as
    // 28 would overflow; it has to be measured against the bytes that are left.
    common::PutUInt32(lying, 24, 0x7FFFFFF0);
    server.SetDataCursor(lying, 20, 3);
    // Even the first packet is refused, although the two behind it are intact: with a wrong length
    // there is no telling where the next one begins.
    EXPECT_TRUE(server.GetDataPacket(type, label, data));
    EXPECT_EQ(server.DataCursorPosition, 0u);
}

}  // namespace
}  // namespace server
