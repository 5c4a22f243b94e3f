// The decoders of the agent, queue, call, status and permission records,
// fed whole messages without a socket. Records come from the shared
// encoders (the call information image from the server's own writer), as
// the server writes them.
#include "console/link/TICDAgent.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Server/Source/model/TICDCallInformation.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/QueueRecords.h"
#include "common/protocol/ServerFixedRecords.h"
#include "common/protocol/ServerRecords.h"

using namespace common;
using console::TICDAgent;

namespace {

// Checks how records about agents, queues, calls and permissions change the agent's properties and
// which event numbers they raise. Each test encodes records, joins them into one message and
// passes it to ClientReceiveEvent, while a hook reads the properties during the event, before the
// next record overwrites them. The agent keeps its session and its permissions object from one
// message to the next, so the order of the messages inside a test matters: later checks build on
// an earlier logon or logout.
class TICDAgentDecoders : public ::testing::Test {
protected:
    TICDAgentDecoders()
    {
        // The number is stored before the hook runs, so the list is complete whatever the hook
        // does. Configuration records all arrive as 17, and a hook has to look at EventType to
        // tell them apart.
        agent.OnICDAgentEvent = [this](const void*, int32_t event) {
            events.push_back(event);
            if (onEvent) onEvent(event);
        };
        agent.OnErrorEvent = [this](const std::string& text) { errors.push_back(text); };
    }

    // Returns the agent's live properties and not a snapshot: a reference taken from it shows new
    // values after the next message.
    const console::TICDAgentProperties& P() const { return agent.Properties(); }

    TMessageLoop loop;
    TICDAgent agent;
    std::vector<int32_t> events;
    std::vector<std::string> errors;
    // Set by a test to look at the properties while an event is being raised; empty means that
    // only the number is recorded.
    std::function<void(int32_t)> onEvent;
};

// Builds a fully filled record for logon and logoff alike. A logoff thus arrives with every value
// present, and the agent has to empty its session because of the type, not because the fields are
// blank.
std::string Logon(uint16_t type, uint16_t subCode = rscData)
{
    TAgentLogonRecord r;
    r.Header = {type, subCode, 70};
    r.Instigator = 3;
    // Ten characters, one more than comes back: the test expects "AGT000000", the first nine.
    r.AgentReference = "AGT0000001";
    r.DeviceNumber = "2001";
    r.DeviceName = "SEP001122334455";
    r.DeviceDescription = "desk phone";
    r.PartitionIdentifier = "PT1";
    r.PartitionName = "partition";
    r.CSSIdentifier = "CSS1";
    r.CSSName = "search space";
    r.LineIndex = 2;
    r.FullName = "Ann Operator";
    r.DDI = "01632960100";
    // This is the value that shows up as VirtualDDI. The DDI field above holds another number, so
    // a mix-up of the two would be seen.
    r.AgentLocation = "01632960199";
    r.SecurityLevel = 5;
    r.MaxIntDeviceDigits = 4;
    r.ExternalPrefix = "9";
    r.RemoteNumber = "01632960555";
    r.DeviceConfiguration = 2;
    r.CallDeliveryMode = 1;
    r.RemoteProcessing = 1;
    r.ForwardNoAnswerDelay = 15;
    r.WebDirBranch = "BR";
    r.WebDirDepartment = "DEP";
    r.WebDirWindowsLogin = "ann";
    r.WebDirExtension = "2001";
    // Sets bits 0, 3 and 10 and the bespoke application bit; the hot desking and call control
    // flags are left clear so that the test can check both outcomes.
    r.Indicators = 0x1 | 0x8 | 0x400 | AgentIndicatorBespokeApp;
    std::string out;
    AppendAgentLogonRecord(out, r);
    return out;
}

}  // namespace

// Follows one session through logon, logoff and two records that must be ignored.
TEST_F(TICDAgentDecoders, LogonReplyFillsTheSessionAndTheLogoutReplyEmptiesIt)
{
    agent.ClientReceiveEvent(Logon(artAgentLogon));
    ASSERT_EQ(events, std::vector<int32_t>{4});
    EXPECT_TRUE(P().LoggedIn);
    // Logon and logoff both raise event 4 with EventType 4; a handler tells them apart by
    // LoggedIn.
    EXPECT_EQ(P().EventType, 4);
    EXPECT_EQ(P().EventInstigator, 3);
    EXPECT_EQ(P().InvokeIdentifier, 70);
    EXPECT_EQ(P().ClientReference, "AGT000000");
    EXPECT_EQ(P().Extension, "2001");
    EXPECT_EQ(P().MACAddress, "SEP001122334455");
    EXPECT_EQ(P().DeviceDesc, "desk phone");
    EXPECT_EQ(P().PartitionDesc, "partition");
    EXPECT_EQ(P().CSSDesc, "search space");
    EXPECT_EQ(P().Line_Index, 2);
    EXPECT_EQ(P().FullName, "Ann Operator");
    EXPECT_EQ(P().VirtualDDI, "01632960199");
    EXPECT_EQ(P().Security, 5);
    EXPECT_EQ(P().RemoteAccessNo, "01632960555");
    EXPECT_EQ(P().DeviceConfiguration, 2);
    EXPECT_EQ(P().CallDeliveryMode, 1);
    EXPECT_TRUE(P().RemoteProcessing);
    EXPECT_EQ(P().DefaultForwardNoAnswerDelay, 15);
    EXPECT_EQ(P().WebDirWindowsLogin, "ann");
    EXPECT_EQ(P().ExtensionPhoneType, 1);
    // Bits 0, 3, 10 and 16.
    EXPECT_TRUE(P().ICDInd);
    EXPECT_TRUE(P().SupervisorInd);
    EXPECT_TRUE(P().ConsoleInd);
    EXPECT_TRUE(P().BespokeAppInd);
    // Not among the bits that were set, so a decoder that turned on every flag would fail here.
    EXPECT_FALSE(P().HotDeskingInd);
    EXPECT_FALSE(P().DisableCallControl);
    // What the console's model reads of the session.
    const console::ISessionInfo& info = agent;
    // The 4 comes from MaxIntDeviceDigits in the record. The agent is read through its interface,
    // so after the logoff the same reference shows 0.
    EXPECT_EQ(info.InternalDeviceDigits(), 4);
    EXPECT_EQ(info.ClientReference(), "AGT000000");

    events.clear();
    agent.ClientReceiveEvent(Logon(artAgentLogoff));
    ASSERT_EQ(events, std::vector<int32_t>{4});
    EXPECT_FALSE(P().LoggedIn);
    EXPECT_EQ(P().EventType, 4);
    // The instigator describes the event and not the session, so it is still filled while the
    // session values below are emptied.
    EXPECT_EQ(P().EventInstigator, 3);
    for (const std::string* s : {&P().ClientReference, &P().Extension, &P().MACAddress, &P().DeviceDesc,
                                 &P().FullName, &P().VirtualDDI, &P().WebDirWindowsLogin})
        EXPECT_TRUE(s->empty()) << *s;
    EXPECT_EQ(P().Security, 0);
    EXPECT_FALSE(P().ICDInd);
    EXPECT_FALSE(P().BespokeAppInd);
    EXPECT_EQ(info.InternalDeviceDigits(), 0);

    // A logon reply of another sub-code is stepped over.
    events.clear();
    // The first is a logon with the reply sub-code and the second a logoff with the request
    // sub-code. Only data records count for these types, so the agent stays logged out.
    agent.ClientReceiveEvent(Logon(artAgentLogon, rscReply) + Logon(artAgentLogoff, rscRequest));
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(P().LoggedIn);
}

TEST_F(TICDAgentDecoders, AgentQueueAndStatusRecordsFillTheEventProperties)
{
    // Event is the expected event number, with 0 for a record that must raise nothing. Read joins
    // the properties of interest into one text, so a case needs just one comparison.
    struct TCase {
        const char* Name;
        std::string Record;
        int32_t Event;
        std::function<std::string(const console::TICDAgentProperties&)> Read;
        std::string Expected;
    };
    // Generic over the encoder and the record, so that each case can be written as a single
    // expression.
    const auto make = [](auto append, auto record) {
        std::string out;
        append(out, record);
        return out;
    };
    using TProps = console::TICDAgentProperties;
    const auto n = [](int64_t v) { return std::to_string(v); };

    TQueueMembershipRecord membership;
    membership.Header.InvokeId = 7;
    // Assigns all fields at once. The header is passed back in to keep its type and the invoke
    // identifier set just before.
    membership = {membership.Header, "Q1", "Sales", 1, 2, 3, 4, 5};
    TQueueRecord queue;
    queue.Header.InvokeId = 8;
    queue.QueueReference = "Q2";
    queue.QueueName = "Support";
    queue.QueueLocation = "Leeds";
    queue.QueueType = 6;
    queue.Completion = 1;
    queue.CompletionTimeout = 30;
    queue.CompletionRequired2 = 1;
    queue.CompletionGroup2 = "CG2";
    queue.CompletionGroup3 = "CG3";
    // Packs three values into one word; they must come back separately as instigator 9, data state
    // 2 and item type 1, the "921" at the end of the expected text.
    queue.StateWord = QueueStateWord(9, 2, 1);
    TNotReadyReasonRecord reason{{qrtNotReadyReason, rscData, 18}, "NR1", "Lunch", 3};
    TAgentDetailsRecord details{{artAgentDetails, rscData, 9}, "AG1", "Ann", "Room 4"};
    TColleagueRecord colleague{{artColleague, rscData, 10}, "AG2", "Bob", "2002", csAvailable, 1, 4};
    TColleagueQueueRecord colleagueQueue{{artColleagueQueue, rscData, 11}, "AG3", "Q3", 2, 5};
    TAgentStateRecord state{{artAgentState, rscData, 14}, 8, 2, "AG4"};
    TAgentLocationRecord location{{srtAgentLocation, rscReply, 107}, 3, "2099"};
    TModuleVersionRecord version;
    version.Header = {srtModuleVersion, rscReply, 241};
    version.Name = "C:\\Updates\\setup.exe";
    version.Version = "2.1";
    std::string versionRecord;
    ASSERT_TRUE(AppendModuleVersionRecord(versionRecord, version));
    // The same record with just the sub-code changed, so silence can only be due to the sub-code.
    TAgentDetailsRecord detailsAsReply = details;
    detailsAsReply.Header.SubCode = rscReply;

    const TCase cases[] = {
        {"7 agent queue", make(AppendQueueMembershipRecord, membership), 6,
         [&](const TProps& p) {
             // The five numbers 1 to 5 are written without separators: "12345" is right only if
             // each landed in its own property.
             return p.EventQueueReference + "/" + p.EventName + "/" + n(p.EventStatusCode) + n(p.EventInstigator) +
                    n(p.EventDataState) + n(p.EventItemType) + n(p.EventPriority);
         },
         "Q1/Sales/12345"},
        {"8 queue", make(AppendQueueRecord, queue), 8,
         [&](const TProps& p) {
             // For this queue "130" is completion 1 followed by timeout 30, and "01" is the first
             // required flag, left at 0, followed by the second, set to 1.
             return p.EventQueueReference + "/" + p.EventName + "/" + p.EventLocation + "/" + n(p.EventStatusCode) +
                    "/" + n(p.EventCompletion_Ind) + n(p.EventCompletion_Timeout) + "/" +
                    n(p.EventCompletion_Required_1) + n(p.EventCompletion_Required_2) + p.EventCompletion_Group_2 +
                    p.EventCompletion_Group_3 + "/" + n(p.EventInstigator) + n(p.EventDataState) +
                    n(p.EventItemType);
         },
         "Q2/Support/Leeds/6/130/01CG2CG3/921"},
        {"18 not-ready reason", make(AppendNotReadyReasonRecord, reason), 10,
         [&](const TProps& p) { return p.EventAgentReference + "/" + p.EventDescription + "/" + n(p.EventDataState); },
         "NR1/Lunch/3"},
        {"9 agent", make(AppendAgentDetailsRecord, details), 9,
         [&](const TProps& p) { return p.EventAgentReference + "/" + p.EventName + "/" + p.EventLocation; },
         "AG1/Ann/Room 4"},
        {"10 colleague", make(AppendColleagueRecord, colleague), 11,
         [&](const TProps& p) {
             return p.EventAgentReference + "/" + p.EventName + "/" + p.EventExtension + "/" + n(p.EventStatusCode) +
                    n(p.EventIndicator) + n(p.EventItemType);
         },
         "AG2/Bob/2002/414"},
        {"11 agent call queue", make(AppendColleagueQueueRecord, colleagueQueue), 12,
         [&](const TProps& p) {
             return p.EventAgentReference + "/" + p.EventQueueReference + "/" + n(p.EventStatusCode) +
                    n(p.EventItemType);
         },
         "AG3/Q3/25"},
        {"14 agent status", make(AppendAgentStateRecord, state), 7,
         [&](const TProps& p) { return n(p.EventStatusCode) + "/" + n(p.EventInstigator); }, "8/2"},
        {"107 system status reply", make(AppendAgentLocationRecord, location), 2,
         [&](const TProps& p) { return n(p.EventItemType) + "/" + p.EventLocation; }, "3/2099"},
        {"241 client version reply", versionRecord, 35,
         [&](const TProps& p) { return p.EventLocation + "/" + p.EventExtension; }, "C:\\Updates\\setup.exe/2.1"},
        {"a data record as a reply raises nothing", make(AppendAgentDetailsRecord, detailsAsReply), 0, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        events.clear();
        std::string seen;
        int32_t type = -1, invoke = -1;
        // Reads everything during the event. With two records in the message the values kept are
        // those of the second.
        onEvent = [&](int32_t) {
            seen = c.Read(P());
            type = P().EventType;
            invoke = P().InvokeIdentifier;
        };
        // Followed by a second record: each record takes its own length.
        agent.ClientReceiveEvent(c.Record + c.Record);
        // These cases have no Read function, so the loop must move on before the comparisons.
        if (c.Event == 0) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        EXPECT_EQ(events, (std::vector<int32_t>{c.Event, c.Event}));
        EXPECT_EQ(seen, c.Expected);
        // For these records EventType repeats the event number, unlike the configuration records,
        // where it holds a kind.
        EXPECT_EQ(type, c.Event);
        TRecordHeader header;
        // Takes the expected identifier from the encoded bytes, so the table does not have to
        // repeat it.
        ASSERT_TRUE(DecodeRecordHeader(c.Record, header));
        EXPECT_EQ(invoke, static_cast<int32_t>(header.InvokeId));
    }
}

TEST_F(TICDAgentDecoders, AgentForwardingIsAnEventObject)
{
    TAgentForwardRecord r;
    r.Header.InvokeId = 24;
    r.ForwardReference = "FWD1";
    r.AgentReference = "AG1";
    // Longer than the field: 45 characters go in and 40 are expected back, while the description
    // after it stays intact.
    r.ForwardData = std::string(45, 'd');
    r.Description = "Holiday";
    r.ForwardType = 2;
    r.RedirectionType = 3;
    r.DestinationType = 4;
    r.Destination = "2003";
    r.ActiveInRouter = 1;
    r.Instigator = 5;
    r.DataState = 2;
    std::string record;
    AppendAgentForwardRecord(record, r);
    agent.ClientReceiveEvent(record);
    ASSERT_EQ(events, std::vector<int32_t>{14});
    EXPECT_EQ(P().EventType, 14);
    EXPECT_EQ(P().EventInstigator, 5);
    EXPECT_EQ(P().EventDataState, 2);
    const auto* f = static_cast<const TAgentForwardRecord*>(P().EventObject);
    // Fatal and placed first, because the lines below read through the cast pointer. It also shows
    // that the event object is the agent's own record.
    ASSERT_EQ(f, &agent.AgentForwarding());
    EXPECT_EQ(f->ForwardReference, "FWD1");
    EXPECT_EQ(f->ForwardData, std::string(40, 'd'));
    EXPECT_EQ(f->Description, "Holiday");
    EXPECT_EQ(f->RedirectionType, 3);
    EXPECT_EQ(f->Destination, "2003");
    EXPECT_EQ(f->ActiveInRouter, 1);
}

namespace {

// Record 17 as the server builds it: the head, its call information image
// and the packets.
std::string CallInformation(uint16_t subCode, bool inbound, const std::vector<TDataPacket>& packets)
{
    // Uses the server's model class to write the image, so the test reads what the server would
    // send and not a second description of the same format.
    server::TICDCallInformation call;
    call.CallApplicationID = "APP-1";
    call.CallIdentifier = 4711;
    call.CallPort = "GW1";
    call.CallCLI = "01632960001";
    call.CallDDI = "2000";
    call.CallPriority = 3;
    // A boolean here, but the agent reports 1 for true and 2 for false. The origin set below is
    // false and therefore reads as 2.
    call.CallType = inbound;
    call.CallOrigin = false;
    call.CallDestinationUnique = "Q1";
    call.CallRoutingTag = "TAG";
    call.CallInstanceData = 27;
    call.CallResourceGroup = "RG";
    std::vector<uint8_t> image;
    call.WriteImage(image);
    std::string body(image.begin(), image.end());
    // The packets follow the image directly, so the reader has to know where the image ends to
    // find the first one.
    for (const auto& packet : packets) AppendDataPacket(body, packet);

    TCallInformationHead head;
    head.Header = {crtCallInformation, subCode, 17};
    head.Category = 1;
    head.Status = 6;
    head.Instance = 2;
    head.DataValue = 9;
    head.Cause = 22;
    head.QueuedTime = 40;
    // Counts what follows the 8-byte record header: a record of 300 bytes in all has a length of
    // 292.
    head.Length = static_cast<int32_t>(CallInformationHeadSize + body.size() - 8);
    head.PacketCount = static_cast<uint16_t>(packets.size());
    std::string out;
    AppendCallInformationHead(out, head);
    return out + body;
}

}  // namespace

TEST_F(TICDAgentDecoders, CallInformationHandsOutItsPacketsOnlyDuringTheEvent)
{
    // The second packet has an empty label and empty data; it must be handed out like the others
    // and not taken for the end.
    const std::vector<TDataPacket> packets = {{1, "Account", "1234"}, {2, "", ""}, {3, "Note", "VIP"}};
    std::vector<std::string> got;
    int32_t packetsAtStart = -1;
    // Takes packets until the call returns something other than 0, then adds "end", so the list
    // shows where each record's packets stopped.
    onEvent = [&](int32_t) {
        packetsAtStart = P().CallPackets;
        int32_t kind = 0;
        std::string label, data;
        while (agent.GetDataPacket(kind, label, data) == 0) got.push_back(std::to_string(kind) + label + "=" + data);
        got.push_back("end");
    };
    // A call with three packets followed by one with none: the second event must not see packets
    // left over from the first.
    agent.ClientReceiveEvent(CallInformation(rscData, false, packets) + CallInformation(rscData, true, {}));
    EXPECT_EQ(events, (std::vector<int32_t>{5, 5}));
    EXPECT_EQ(got, (std::vector<std::string>{"1Account=1234", "2=", "3Note=VIP", "end", "end"}));
    // The hook overwrites this at each event, so the 0 belongs to the second call, which has no
    // packets.
    EXPECT_EQ(packetsAtStart, 0);
    EXPECT_EQ(P().CallPackets, 0);
    EXPECT_EQ(P().EventType, 5);
    EXPECT_EQ(P().InvokeIdentifier, 17);
    EXPECT_EQ(P().CallIdentifier, 4711);
    EXPECT_EQ(P().CallApplicationID, "APP-1");
    EXPECT_EQ(P().CallCLI, "01632960001");
    EXPECT_EQ(P().CallPriority, 3);
    // Read after both records, so the properties are those of the second.
    EXPECT_EQ(P().CallType, 1);  // the last record's call was inbound
    EXPECT_EQ(P().CallOrigin, 2);
    EXPECT_EQ(P().CallDestinationUnique, "Q1");
    EXPECT_EQ(P().CallRoutingTag, "TAG");
    EXPECT_EQ(P().CallInstanceData, 27);
    EXPECT_EQ(P().CallResourceGroup, "RG");
    EXPECT_EQ(P().CallStatus, 6);
    EXPECT_EQ(P().CallCause, 22);
    EXPECT_EQ(P().CallQueuedTime, 40);
    int32_t kind = 0;
    std::string label, data;
    // Outside an event there is nothing to take, and the call returns 1.
    EXPECT_EQ(agent.GetDataPacket(kind, label, data), 1);

    // Outbound: CallType 2. A packet running past its record gives 1 and
    // ends the packets; the next record is still walked.
    events.clear();
    got.clear();
    std::string lying = CallInformation(rscData, false, {{1, "Label", "data"}});
    // The place is counted from the end of the bytes because the only packet closes the record,
    // after an image whose size is not fixed here.
    PutUInt32(lying, lying.size() - 8, 100);  // the label claims more than the record holds
    agent.ClientReceiveEvent(lying + CallInformation(rscData, false, {{7, "L", "D"}}));
    EXPECT_EQ(events, (std::vector<int32_t>{5, 5}));
    // The damaged record yields just its "end", and the packet of the record after it is read
    // normally.
    EXPECT_EQ(got, (std::vector<std::string>{"end", "7L=D", "end"}));
    EXPECT_EQ(P().CallType, 2);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("GetDataPacket.Exception"), std::string::npos);

    // Another sub-code raises nothing; an unreadable image raises nothing
    // and is reported.
    events.clear();
    errors.clear();
    std::string broken = CallInformation(rscData, true, {});
    // Changes the first byte after the head, where the image begins. The lengths stay true, so the
    // image itself is the only thing wrong.
    broken[CallInformationHeadSize] = 'X';  // no image signature
    agent.ClientReceiveEvent(CallInformation(rscReply, true, packets) + broken);
    EXPECT_TRUE(events.empty());
    // One report for two silent records: the reply is skipped without a word, and the unreadable
    // image is the one reported.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("ACIE:"), std::string::npos);
    EXPECT_EQ(P().CallPackets, 0);
}

TEST_F(TICDAgentDecoders, FilterItemsAndDefaultDetails)
{
    // Both come in the configuration data layouts the server writes them in.
    TDataRecord filter{{cdrQueueFilterItem, rscData, 68},
                       {std::string("Q1"), std::string("F1"), std::string("FI1"), int64_t{3}, std::string(51, 'x'),
                        int64_t{2}, std::string("01632"), std::string("route"), int64_t{9}, int64_t{1},
                        std::string("content"), std::string("Good morning"), std::string("RG1")}};
    const TDataRecordLayout* layout = DataRecordLayout(cdrDefaultDetails);
    TDataRecord defaults{{cdrDefaultDetails, rscData, 75}, {}};
    // Fills the fields by kind and gives a telling value to just four columns; the rest are 0, "N"
    // or empty, so a value read from the wrong column would stand out.
    for (const TDataField& f : layout->Fields) {
        const std::string_view name = f.Name;
        if (f.Kind == TDataFieldKind::Int32)
            defaults.Fields.emplace_back(int64_t{name == "Security_Level" ? 2 : 0});
        else if (f.Kind == TDataFieldKind::Flag)
            defaults.Fields.emplace_back(std::string(name == "Auto_Unavailable" ? "Y" : "N"));
        else
            defaults.Fields.emplace_back(std::string(name == "External_International_Prefix" ? "00"
                                                     : name == "External_Area_Code"          ? "0113"
                                                                                             : ""));
    }
    std::string message;
    ASSERT_TRUE(AppendDataRecord(message, filter));
    ASSERT_TRUE(AppendDataRecord(message, defaults));

    std::vector<std::string> got;
    // Both records arrive as event 17 with a configuration row as their object. EventType 6 marks
    // the filter item and 13 the default details.
    onEvent = [&](int32_t) {
        const auto* row = static_cast<const console::TConfigDataRow*>(P().EventObject);
        if (P().EventType == 6)
            got.push_back("6:" + row->Text("Filter_Item_Unique_Ref") + "/" + row->Text("Filter_Desc") + "/" +
                          row->Text("Salutation") + "/" + row->Text("Resource_Group_Unique"));
        else
            got.push_back(std::to_string(P().EventType) + ":" + std::to_string(row->Number("Security_Level")) + "/" +
                          row->Text("Auto_Unavailable") + "/" + row->Text("External_Area_Code"));
    };
    agent.ClientReceiveEvent(message);
    EXPECT_EQ(events, (std::vector<int32_t>{17, 17}));
    // The description was sent with 51 characters and comes back with 50. The texts after it are
    // unharmed, so the cut did not shift them.
    EXPECT_EQ(got, (std::vector<std::string>{"6:FI1/" + std::string(50, 'x') + "/Good morning/RG1", "13:2/Y/0113"}));
    // The default details are more than a row for the handler: the prefixes are also copied into
    // the agent's properties, where they can be read after the event.
    EXPECT_EQ(P().External_International_Prefix, "00");
    EXPECT_EQ(P().External_Area_Code, "0113");
}

namespace {

// Permissions object for the test that notes what the agent hands to it. The notes go into a
// vector owned by the test, because the agent drops the object at the logout and the entries must
// outlive it.
class TKeepingPermissions : public console::IPermissions {
public:
    TKeepingPermissions(std::string community, std::vector<std::string>& kept)
        : community_(std::move(community)), kept_(kept)
    {
    }
    // Grants everything, so whether queue statistics are raised depends only on whether a
    // permissions object exists.
    void GetCommunityInstancePermissions(std::string_view, std::string_view, bool& read, bool& write) const override
    {
        read = write = true;
    }
    // Notes the owner, the record type and the first column as one text, for example
    // "COM1+PG1:213:COM1". The first column must be a text, otherwise std::get throws.
    void KeepRecord(const TRecordSetLayout& layout, const TSetRow& row) override
    {
        const std::string& first = std::get<std::string>(row.at(0));
        // Lets a test make a chosen row fail and see what the agent does with the rest of that
        // record.
        if (first == "BAD") throw std::runtime_error("cannot keep");
        kept_.push_back(community_ + ":" + std::to_string(layout.RecordType) + ":" + first);
    }

private:
    std::string community_;
    std::vector<std::string>& kept_;
};

// A value of 1 makes the agent create its permissions object and 0 makes it drop the object.
std::string PermissionInformation(uint8_t take)
{
    TPermissionInformationRecord r;
    r.CommunityReference = "COM1";
    r.PermissionReference = "PG1";
    r.AgentReference = "AG1";
    r.Take = take;
    std::string out;
    AppendPermissionInformationRecord(out, r);
    return out;
}

// One set of the type with one row per first text; the other texts "Y".
std::string PermissionSet(uint16_t type, const std::vector<std::string>& firsts)
{
    const TRecordSetLayout& layout = *RecordSetLayout(type);
    std::string out;
    TRecordSetWriter writer(out, layout, 90);
    for (const auto& first : firsts) {
        TSetRow row;
        for (const auto& f : layout.Fields) {
            // The row is empty only while its first column is being added, so the given text goes
            // there and later texts become "Y". An empty list of first texts gives a set without
            // rows.
            if (f.Kind == TSetFieldKind::ShortText || f.Kind == TSetFieldKind::LongText)
                row.emplace_back(row.empty() ? first : std::string("Y"));
            else
                row.emplace_back(int64_t{1});
        }
        EXPECT_TRUE(writer.AddRow(row));
    }
    writer.Finish(true);
    return out;
}

// Queue statistics, raised as event 13, but only while the agent has a permissions object.
std::string Wallboard(const std::string& queue)
{
    TFixedRecord record;
    record.Header = {sfrWallboardQueue, rscData, 50};
    record.Fields = {queue, "1", "2", "3", "4", "5", "6", "7"};
    std::string out;
    AppendServerFixedRecord(out, record);
    return out;
}

}  // namespace

TEST_F(TICDAgentDecoders, PermissionInformationAndTheCommunityAndPermissionSets)
{
    std::vector<std::string> kept;
    // Called by the agent with the two references from the permission information record. Joining
    // them here lets the notes show that both were passed on, and in this order.
    agent.SetPermissionsFactory([&](const std::string& community, const std::string& group) {
        return std::make_unique<TKeepingPermissions>(community + "+" + group, kept);
    });
    std::vector<int32_t> kinds;
    // Puts two things into one list: event 17 is stored as its kind, and other events as their
    // negative number, so a logon shows as -4 and a queue statistic as -13.
    onEvent = [&](int32_t event) { kinds.push_back(event == 17 ? P().EventType : -event); };
    // One set of each type from 213 to 219 with a single row, except 214 with two, and at the end
    // an empty 213 that must raise nothing.
    const std::string sets = PermissionSet(213, {"COM1"}) + PermissionSet(214, {"COM1", "COM2"}) +
                             PermissionSet(215, {"I1"}) + PermissionSet(216, {"F1"}) + PermissionSet(217, {"PG1"}) +
                             PermissionSet(218, {"PI1"}) + PermissionSet(219, {"PI1"}) + PermissionSet(213, {});

    // No permissions object yet: nothing kept, queue statistics hidden, and
    // while logged out only the permission properties are raised.
    agent.ClientReceiveEvent(Wallboard("Q1") + sets);
    // Of all these sets only type 216 gets through while logged out; its kind is 67.
    EXPECT_EQ(kinds, std::vector<int32_t>{67});
    EXPECT_TRUE(kept.empty());

    // The logon information starts an extract that keeps every row handed
    // to it; logged in, every row is raised.
    kinds.clear();
    // Order matters: the logon opens the session and the permission information creates the object
    // before the sets arrive. The queue statistic comes last and is now raised.
    agent.ClientReceiveEvent(Logon(artAgentLogon) + PermissionInformation(1) + sets + Wallboard("Q1"));
    EXPECT_EQ(kinds, (std::vector<int32_t>{-4, 64, 65, 65, 66, 67, 69, 70, 71, -13}));
    // Type 216 is absent: its row was raised as kind 67 but is not handed to the permissions
    // object.
    EXPECT_EQ(kept, (std::vector<std::string>{"COM1+PG1:213:COM1", "COM1+PG1:214:COM1", "COM1+PG1:214:COM2",
                                              "COM1+PG1:215:I1", "COM1+PG1:217:PG1", "COM1+PG1:218:PI1",
                                              "COM1+PG1:219:PI1"}));
    ASSERT_NE(agent.Permissions(), nullptr);

    // A row the extract cannot take raises nothing and ends its record;
    // the next record is read.
    kinds.clear();
    kept.clear();
    // C1 is kept and raised, BAD throws, and C2 is never offered. The set after it is read as
    // usual.
    agent.ClientReceiveEvent(PermissionSet(214, {"C1", "BAD", "C2"}) + PermissionSet(215, {"I2"}));
    EXPECT_EQ(kinds, (std::vector<int32_t>{65, 66}));
    EXPECT_EQ(kept, (std::vector<std::string>{"COM1+PG1:214:C1", "COM1+PG1:215:I2"}));

    // The logout information drops it: no queue statistics any more.
    kinds.clear();
    agent.ClientReceiveEvent(PermissionInformation(0) + Wallboard("Q1"));
    // The agent is still logged in here, so it is the missing permissions object that holds the
    // queue statistic back. The logout information itself raises no event.
    EXPECT_TRUE(kinds.empty());
    EXPECT_EQ(agent.Permissions(), nullptr);
}

// A text that fills its field without a terminator is read up to the next
// field: these fields are wider than the codec's, the padding after them
// included.
TEST_F(TICDAgentDecoders, FullTextFieldsAreReadUpToTheNextField)
{
    const auto make = [](auto append, auto record) {
        std::string out;
        append(out, record);
        return out;
    };
    TNotReadyReasonRecord reason{{qrtNotReadyReason, rscData, 18}, "NR1", "", 3};
    TAgentDetailsRecord details{{artAgentDetails, rscData, 9}, "AG1", "Ann", ""};
    TAgentLocationRecord location{{srtAgentLocation, rscReply, 107}, 3, ""};
    struct TCase {
        const char* Name;
        std::string Record;
        size_t Offset, Width;
        // A reference into the live properties, so it shows the value decoded from this case's
        // message although the table was built beforehand.
        const std::string& Read;
    };
    const TCase cases[] = {
        {"logon calling search space", Logon(artAgentLogon), 339, 53, P().CSSDesc},
        {"logon virtual DDI", Logon(artAgentLogon), 488, 42, P().VirtualDDI},
        {"agent location", make(AppendAgentDetailsRecord, details), 69, 43, P().EventLocation},
        {"not-ready description", make(AppendNotReadyReasonRecord, reason), 18, 52, P().EventDescription},
        {"system status location", make(AppendAgentLocationRecord, location), 12, 44, P().EventLocation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string record = c.Record;
        // Overwrites the whole span, including the terminator and any padding, with the same
        // number of bytes, so the following fields and the record length stay as they were.
        record.replace(c.Offset, c.Width, std::string(c.Width, 'x'));
        events.clear();
        agent.ClientReceiveEvent(record);
        ASSERT_EQ(events.size(), 1u);
        // One character less than the span: a width of 53 gives 52 characters, because the last
        // byte is not taken as text.
        EXPECT_EQ(c.Read, std::string(c.Width - 1, 'x'));
    }
}
