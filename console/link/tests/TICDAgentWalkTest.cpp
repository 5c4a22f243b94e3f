// The receive walk and its decoders, fed whole messages without a socket.
// Records come from the shared encoders, as the server writes them.
#include "console/link/TICDAgent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/platform/TMessageLoop.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/Security.h"
#include "common/protocol/DeviceCallSnapshotRecord.h"
#include "common/protocol/ServerFixedRecords.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/protocol/TICDUsrTxtMsg.h"

using namespace common;
using console::TICDAgent;

namespace {

// One raised event together with the EventType and identifier that stood in the properties at that
// moment. Later records overwrite those properties, so they have to be copied from inside the
// handler.
struct TSeen {
    int32_t Event;
    int32_t EventType;
    int32_t Invoke;
    bool operator==(const TSeen&) const = default;
};

// Lets gtest print a readable list when a comparison fails. It has to stay in the namespace of
// TSeen to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const TSeen& s)
{
    return os << "{" << s.Event << "," << s.EventType << "," << s.Invoke << "}";
}

std::string Confirmation(int32_t invoke)
{
    std::string r;
    AppendConfirmation(r, invoke);
    return r;
}

std::string Failure(int32_t invoke, uint16_t code)
{
    std::string r;
    AppendFailure(r, invoke, code);
    return r;
}

// A record with a valid header and a body of zeros. The size must be at least 8, because the
// header fills bytes 0 to 7; larger sizes give a blank record of the length its type calls for.
std::string Bare(uint16_t type, uint16_t subCode, int32_t invoke, size_t size = 8)
{
    std::string r(size, '\0');
    PutUInt16(r, 0, type);
    PutUInt16(r, 2, subCode);
    PutUInt32(r, 4, static_cast<uint32_t>(invoke));
    return r;
}

// Fields are filled by position and read back by name in the tests: the second is
// Directory_Group_Name, the fifth Directory_Group_Location. The sub-code can be changed because
// the walk raises an event for rscData alone and steps over the same record with another one.
std::string DirectoryGroup(int32_t invoke, const std::string& ref, uint16_t subCode = rscData)
{
    TFixedRecord record;
    record.Header = {cfrDirGroup, subCode, static_cast<uint32_t>(invoke)};
    record.Fields = {ref, "Name " + ref, "Description", "T1", "Loc"};
    std::string out;
    AppendFixedRecord(out, record);
    return out;
}

// Uses the server-record encoder, unlike the directory group. The second, third and seventh fields
// come back as Device_Name, Device_Type and Partition_ID.
std::string HuntDevice(int32_t invoke, const std::string& ref)
{
    TFixedRecord record;
    record.Header = {sfrHuntDevice, rscData, static_cast<uint32_t>(invoke)};
    record.Fields = {ref, "Device " + ref, "2", "RG", "AG", "S", "P"};
    std::string out;
    AppendServerFixedRecord(out, record);
    return out;
}

// One record set with the given number of rows, numbered from 0: the first row has reference N0
// and device number 100, the second N1 and 101. Each row raises its own event, and they share the
// identifier of the set.
std::string ContactNumbers(int32_t invoke, int rows)
{
    std::string out;
    TRecordSetWriter writer(out, *RecordSetLayout(cfrContactNumberSet), invoke);
    for (int i = 0; i < rows; ++i)
        writer.AddRow({"N" + std::to_string(i), std::string("C1"), int64_t{2}, "10" + std::to_string(i),
                       std::string("SRC")});
    writer.Finish(true);
    return out;
}

// Overwrites four bytes of a finished record, which is how the tests make a length or count lie.
// The record is taken by value, so the original stays intact; a negative value is stored as its
// two's complement bits.
std::string WithInt(std::string record, size_t offset, int32_t value)
{
    PutUInt32(record, offset, static_cast<uint32_t>(value));
    return record;
}

// Feeds messages straight into ClientReceiveEvent of a session that was never connected. Decoding
// and events happen inside that call, so the results can be checked as soon as it returns and no
// test has to pump the loop.
class TICDAgentWalk : public ::testing::Test {
protected:
    TICDAgentWalk()
    {
        agent.OnICDAgentEvent = [this](const void*, int32_t event) {
            seen.push_back({event, agent.Properties().EventType, agent.Properties().InvokeIdentifier});
            // The event is stored before the throw, so a failing handler still leaves its trace in
            // seen. The default 0 matches none of the events raised here.
            if (throwOn == event) throw std::runtime_error("handler failed");
        };
        agent.OnErrorEvent = [this](const std::string& text) { errors.push_back(text); };
    }

    // Clears what was seen but neither the errors nor the agent's properties, which carry over
    // from one walk to the next. It depends on the fixture's handler; tests that install their own
    // call ClientReceiveEvent directly.
    std::vector<TSeen> Walk(const std::string& message)
    {
        seen.clear();
        agent.ClientReceiveEvent(message);
        return seen;
    }

    TMessageLoop loop;
    TICDAgent agent;
    std::vector<TSeen> seen;
    std::vector<std::string> errors;
    int32_t throwOn = 0;
};

// A named message and the exact list of events it must raise, in order. An empty list means that
// the walk raised nothing at all.
struct TWalkCase {
    const char* Name;
    std::string Message;
    std::vector<TSeen> Expected;
};

}  // namespace

TEST_F(TICDAgentWalk, EachLengthRuleAndRecordsBackToBack)
{
    // Types 61 and 62 bracket a fetch reply and raise event 17 with EventType 100 and 101. The
    // three rows between them give 17 with 18, so five records make five events under identifier
    // 40.
    const std::string fetch = Bare(61, rscData, 40) + DirectoryGroup(40, "A") + DirectoryGroup(40, "B") +
                              DirectoryGroup(40, "C") + Bare(62, rscData, 40);
    // The set holds three rows but is made to announce four. The walk reads the three, finds no
    // room for a fourth and leaves the set.
    const std::string twoRowsThenOverrun = WithInt(ContactNumbers(8, 3), 12, 4);
    std::string textTooLong;
    AppendTextConfirmation(textTooLong, 12, "hello");
    textTooLong.resize(textTooLong.size() - 1);  // the text no longer fits

    // A confirmation placed after the damaged record shows whether the walk went on. An unknown
    // type, or one without a decoder such as 67, ends the walk, and so does a length that cannot
    // be right. A known data record with another sub-code is stepped over. A bad row ends only its
    // set, because the set's own length still tells where the next record begins.
    const TWalkCase cases[] = {
        {"confirmation then failure", Confirmation(1) + Failure(2, 7), {{2, 2, 1}, {3, 3, 2}}},
        {"unknown first record", Bare(5, rscData, 1) + Confirmation(1), {}},
        {"unknown second record", Confirmation(1) + Bare(999, rscData, 2) + Confirmation(3), {{2, 2, 1}}},
        // 67 has a length in the catalogue but no decoder in the console.
        {"record the console does not decode", Confirmation(1) + Bare(67, rscData, 2, 108) + Confirmation(3),
         {{2, 2, 1}}},
        {"hunt devices", Bare(61, rscData, 41) + HuntDevice(41, "D1") + HuntDevice(41, "D2") + HuntDevice(41, "D3") +
                             Bare(62, rscData, 41),
         {{17, 100, 41}, {17, 12, 41}, {17, 12, 41}, {17, 12, 41}, {17, 101, 41}}},
        {"fetch reply", fetch, {{17, 100, 40}, {17, 18, 40}, {17, 18, 40}, {17, 18, 40}, {17, 101, 40}}},
        {"data record with another sub-code is stepped over",
         DirectoryGroup(4, "A", rscReply) + DirectoryGroup(4, "B", rscRequest) + Confirmation(5),
         {{2, 2, 5}}},
        {"fixed record longer than the rest", Confirmation(1) + Confirmation(2).substr(0, 11), {{2, 2, 1}}},
        {"blank fixed records and an empty set step by their lengths",
         Bare(65, rscData, 1, 396) + WithInt(Bare(170, rscData, 1, 60), 12, 60) + Bare(230, rscData, 1, 92) +
             Confirmation(6),
         {{17, 3, 1}, {17, 25, 1}, {2, 2, 6}}},
        {"set with three rows", ContactNumbers(8, 3), {{17, 15, 8}, {17, 15, 8}, {17, 15, 8}}},
        {"row past its set ends the set, the walk goes on", twoRowsThenOverrun + Confirmation(9),
         {{17, 15, 8}, {17, 15, 8}, {17, 15, 8}, {2, 2, 9}}},
        {"set length below its head", WithInt(ContactNumbers(8, 1), 8, 4) + Confirmation(9), {}},
        {"set length negative", WithInt(ContactNumbers(8, 1), 8, -1) + Confirmation(9), {}},
        {"set length past the message", WithInt(ContactNumbers(8, 1), 8, 4000) + Confirmation(9), {}},
        {"set length overflowing", WithInt(ContactNumbers(8, 1), 8, 0x7FFFFFFF) + Confirmation(9), {}},
        {"call information length lying", WithInt(Bare(17, rscData, 1, 60), 28, -8) + Confirmation(9), {}},
        {"brackets", Bare(79, rscData, 3) + Bare(80, rscData, 4) + Bare(81, rscData, 5),
         {{21, 102, 3}, {21, 103, 4}, {21, 101, 5}}},
        // EventType stays as the brackets left it.
        {"keep-alive reply", Bare(256, rscReply, 33), {{256, 101, 33}}},
        {"keep-alive request raises nothing", Bare(256, rscRequest, 33), {}},
        {"text reply that does not fit", textTooLong, {{2, 2, 12}}},
        {"half a header", Confirmation(1) + std::string("\x01\x00\x01", 3), {{2, 2, 1}}},
    };
    // The cases share one agent and must run in table order: the keep-alive reply expects
    // EventType 101, which the brackets case before it left behind. Set lengths of 4, -1, 4000 and
    // 0x7FFFFFFF have to be refused before any row is raised; adding the last to a 32-bit position
    // would overflow, so the check has to allow for that.
    for (const auto& c : cases) {
        // Adds the case name to a failure, as the events alone would not tell which message was
        // walked.
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Walk(c.Message), c.Expected);
    }
}

TEST_F(TICDAgentWalk, AnswersFillTheirProperties)
{
    std::string message = Failure(3, 59);
    AppendOnlineConfirmation(message, 4, "AGENT0001X");
    // Result 2 comes out as event 3 with 12 as its reason, so a text reply can also report a
    // failure.
    AppendTextReply(message, 5, 2, 12, "");
    AppendTextConfirmation(message, 6, "the text");
    // Result 9 is neither a confirmation nor a failure and raises nothing, hence four events for
    // five records.
    AppendTextReply(message, 7, 9, 0, "other result");
    std::vector<std::string> names;
    agent.OnICDAgentEvent = [&](const void*, int32_t event) {
        const auto& p = agent.Properties();
        // Builds event, reason, agent reference, event name and indicator, separated by colons.
        names.push_back(std::to_string(event) + ":" + std::to_string(p.ReasonCode) + ":" + p.EventAgentReference +
                        ":" + p.EventName + ":" + (p.EventIndicator ? "1" : "0"));
    };
    agent.ClientReceiveEvent(message);
    // The reference AGENT0001X arrives cut to nine characters. The failure after it leaves that
    // reference standing, so properties keep earlier values until a record sets them; the text
    // confirmation then writes its text to both the reference and the name and sets the indicator.
    EXPECT_EQ(names, (std::vector<std::string>{"3:59:::0", "2:0:AGENT0001::0", "3:12:AGENT0001::0",
                                               "2:0:the text:the text:1"}));
}

TEST_F(TICDAgentWalk, ConfigurationRowsReachTheirEventObjects)
{
    std::vector<std::string> numbers;
    agent.OnICDAgentEvent = [&](const void*, int32_t) {
        // EventObject is an untyped pointer, so the cast has to match the record just decoded:
        // TConfigSetRow for rows of a set, TConfigFixedRow for fixed records. That is why a new
        // handler is installed before each kind of message.
        const auto* row = static_cast<const console::TConfigSetRow*>(agent.Properties().EventObject);
        numbers.push_back(row->Text("Number_Unique_Ref") + "/" + row->Text("Device_Number") + "/" +
                          std::to_string(row->Number("Device_Type")));
    };
    agent.ClientReceiveEvent(ContactNumbers(1, 2));
    EXPECT_EQ(numbers, (std::vector<std::string>{"N0/100/2", "N1/101/2"}));

    std::string group;
    agent.OnICDAgentEvent = [&](const void*, int32_t) {
        const auto* row = static_cast<const console::TConfigFixedRow*>(agent.Properties().EventObject);
        group = row->Text("Directory_Group_Name") + "/" + row->Text("Directory_Group_Location");
    };
    agent.ClientReceiveEvent(DirectoryGroup(1, "G7"));
    EXPECT_EQ(group, "Name G7/Loc");

    std::string device;
    agent.OnICDAgentEvent = [&](const void*, int32_t) {
        const auto* row = static_cast<const console::TConfigFixedRow*>(agent.Properties().EventObject);
        // Device_Type is read as text here, since a fixed record carries its fields as texts,
        // while the set row above delivers it as a number.
        device = row->Text("Device_Name") + "/" + row->Text("Device_Type") + "/" + row->Text("Partition_ID");
    };
    agent.ClientReceiveEvent(HuntDevice(1, "D9"));
    EXPECT_EQ(device, "Device D9/2/P");
}

TEST_F(TICDAgentWalk, StreamedServerInformationAndUserMessage)
{
    TICDServerInformation information;
    information.ServerVersion = "5.1";
    information.CTUserName = "ct";
    // Scrambled as it travels on the wire. The walk has to undo this, so that the property below
    // reads "secret", and scrambling it again gives the wire value.
    information.CTUserPassword = EncodeText("secret", kPasswordScrambleKey);
    std::vector<uint8_t> image;
    WriteComponentImage(information, image);
    // The header has no length for the image that follows. The decoder has to find the end of the
    // image itself for the next record to be read from the right place.
    std::string record = Bare(20, rscData, 21);
    record.append(image.begin(), image.end());

    TUserMessageEventHead head;
    head.Header = {crtUserMessage, rscData, 22};
    // Ten characters, of which the record carries nine: it arrives as SENDER000.
    head.SenderReference = "SENDER0001";
    head.MessageType = 3;
    std::string message;
    AppendUserMessageEventHead(message, head);
    TICDUsrTxtMsg text;
    text.Text = "Lunch is ready";
    std::vector<uint8_t> textImage;
    WriteComponentImage(text, textImage);
    message.append(textImage.begin(), textImage.end());

    // Two streamed records followed by a plain one. The confirmation with 23 is found only if both
    // images were consumed to the exact byte.
    EXPECT_EQ(Walk(record + message + Confirmation(23)), (std::vector<TSeen>{{16, 16, 21}, {15, 15, 22}, {2, 2, 23}}));
    EXPECT_EQ(agent.ServerInformation().ServerVersion, "5.1");
    EXPECT_EQ(agent.ServerInformation().CTUserPassword, "secret");
    EXPECT_EQ(EncodeText(agent.ServerInformation().CTUserPassword, kPasswordScrambleKey),
              information.CTUserPassword);
    EXPECT_EQ(agent.UserMessage().SenderReference, "SENDER000");
    EXPECT_EQ(agent.UserMessage().Value, 3);
    EXPECT_EQ(agent.UserMessage().Text, "Lunch is ready");

    // Sub-code 1 takes the rest of the message and raises nothing.
    PutUInt16(record, 2, rscReply);
    // Confirmation 24 is swallowed along with the record: nothing is decoded here, so no image end
    // is known from which the walk could continue.
    EXPECT_TRUE(Walk(record + Confirmation(24)).empty());
    // An unreadable image: nothing raised, the rest is taken.
    EXPECT_TRUE(Walk(Bare(20, rscData, 25) + "TPF0" + Confirmation(26)).empty());
}

TEST_F(TICDAgentWalk, AHandlerExceptionIsReportedWithTheDecodersTagAndTheWalkGoesOn)
{
    throwOn = 2;
    // Both events are seen although the handler threw on the first, so the exception is caught for
    // the single record and does not reach the caller of ClientReceiveEvent.
    EXPECT_EQ(Walk(Confirmation(1) + Failure(2, 7)), (std::vector<TSeen>{{2, 2, 1}, {3, 3, 2}}));
    ASSERT_EQ(errors.size(), 1u);
    // The report carries the tag of the decoder that was running as well as the text of the
    // exception.
    EXPECT_NE(errors[0].find("\"CFE:\""), std::string::npos);
    EXPECT_NE(errors[0].find("handler failed"), std::string::npos);
}

TEST_F(TICDAgentWalk, GetDataPacketOutsideACallEventGivesOne)
{
    int32_t kind = 0;
    std::string label, data;
    // No call event is being handled, so there is no packet to give and the call answers 1.
    EXPECT_EQ(agent.GetDataPacket(kind, label, data), 1);
}

TEST_F(TICDAgentWalk, ItemRecordsFillDefaultsAndAnOverrunEndsOnlyItsRecord)
{
    TItemRecord presence;
    presence.Header = {sirPresenceStatus, rscData, 31};
    // No field is sent as N, yet DND, Allow_FFT and Auto_Redirect read as N afterwards: the
    // decoder fills in that default.
    presence.Fields = {std::string("P1"), std::string("AWAY"), int64_t{1}, int64_t{2}, std::string("Away"),
                       std::string(""), std::string(""), std::string("2026-12-31"), std::string("18:00"),
                       std::string("2001"), std::string("")};
    std::string message;
    ASSERT_TRUE(AppendItemRecord(message, presence));

    TItemRecord status;
    status.Header = {sirServiceStatus, rscData, 32};
    status.Fields = {std::string("LOGDRIVE"), int64_t{1}, int64_t{1024}, std::string("free")};
    std::string broken;
    ASSERT_TRUE(AppendItemRecord(broken, status));
    // The name LOGDRIVE has 8 characters and now claims 100. Another record follows in the same
    // message, so the claim has to be checked against the end of this record and not against the
    // end of the message.
    broken[16] = 100;  // the service name claims more than the record holds
    std::string good;
    ASSERT_TRUE(AppendItemRecord(good, status));

    std::vector<std::string> flags;
    agent.OnICDAgentEvent = [&](const void*, int32_t event) {
        // Asks every row for the same names, whichever record it came from. A name that the record
        // does not have reads as an empty text or as 0, which explains the ending ":0" of the
        // presence row and the missing N's of the status row.
        const auto* row = static_cast<const console::TConfigItemRow*>(agent.Properties().EventObject);
        flags.push_back(std::to_string(event) + ":" + std::to_string(agent.Properties().EventType) + ":" +
                        row->Text("DND") + row->Text("Allow_FFT") + row->Text("Auto_Redirect") +
                        row->Text("Service_Name") + ":" + std::to_string(row->Number("Service_Value")));
    };
    agent.ClientReceiveEvent(message + broken + good);
    // Three records but two events: the broken one raises none, and the good one after it is still
    // decoded.
    EXPECT_EQ(flags, (std::vector<std::string>{"17:55:NNN:0", "25:25:LOGDRIVE:1024"}));
}

namespace {

// Grants reading to the listed (element type, reference) pairs.
class TFakePermissions : public console::IPermissions {
public:
    // Entries are written as type, slash, reference, for example "QUE/Q1" for a queue and "RES/R1"
    // for a resource.
    explicit TFakePermissions(std::vector<std::string> allowed) : allowed_(std::move(allowed)) {}
    void GetCommunityInstancePermissions(std::string_view type, std::string_view ref, bool& read,
                                         bool& write) const override
    {
        // An exact match on type and reference together; anything not listed is denied.
        read = std::find(allowed_.begin(), allowed_.end(), std::string(type) + "/" + std::string(ref)) !=
               allowed_.end();
        write = false;
    }
    // Records the first text of every row handed over.
    void KeepRecord(const TRecordSetLayout& layout, const TSetRow& row) override
    {
        // Needs a row that starts with a text: at() throws on an empty row and std::get on a value
        // of another type.
        kept->push_back(std::to_string(layout.RecordType) + ":" + std::get<std::string>(row.at(0)));
    }
    std::shared_ptr<std::vector<std::string>> kept = std::make_shared<std::vector<std::string>>();

private:
    std::vector<std::string> allowed_;
};

// Encodes a fixed server record under the identifier 50, so a whole broadcast with its brackets
// shares one number.
std::string Broadcast(uint16_t type, std::vector<std::string> fields)
{
    TFixedRecord record;
    record.Header = {type, rscData, 50};
    record.Fields = std::move(fields);
    std::string out;
    AppendServerFixedRecord(out, record);
    return out;
}

}  // namespace

TEST_F(TICDAgentWalk, WallboardAndDeviceSnapshotsFollowThePermissions)
{
    const std::string queueSeen = Broadcast(sfrWallboardQueue, {"Q1", "1", "2", "3", "4", "5", "6", "7"});
    const std::string queueHidden = Broadcast(sfrWallboardQueue, {"Q2", "1", "2", "3", "4", "5", "6", "7"});
    // The first field is the kind of device: 0 is a resource and 2 a user, both shown by rights to
    // the reference in the second field, while kind 1 is shown without asking. The name of 45
    // characters is longer than the 40 that the record keeps.
    const std::string resourceSeen = Broadcast(sfrDeviceSnapshot, {"0", "R1", std::string(45, 'n'), "5", "a", "b", "c"});
    const std::string resourceHidden = Broadcast(sfrDeviceSnapshot, {"0", "R2", "park 2", "0", "", "", ""});
    const std::string userHidden = Broadcast(sfrDeviceSnapshot, {"2", "U9", "user", "0", "", "", ""});
    const std::string otherKind = Broadcast(sfrDeviceSnapshot, {"1", "", "other", "0", "", "", ""});
    // Types 79 and 81 open and close the broadcast and raise event 21 with EventType 102 and 101,
    // whatever the permissions hide in between.
    const std::string all = Bare(79, rscData, 50) + queueSeen + queueHidden + resourceSeen + resourceHidden +
                            userHidden + otherKind + Bare(81, rscData, 50);

    // Without permissions: no queue, no resource or user device.
    EXPECT_EQ(Walk(all), (std::vector<TSeen>{{21, 102, 50}, {18, 102, 50}, {21, 101, 50}}));

    // Grants one queue and one resource, so Q2, R2 and the user U9 must stay hidden in the same
    // message.
    agent.SetPermissions(std::make_unique<TFakePermissions>(std::vector<std::string>{"QUE/Q1", "RES/R1"}));
    std::vector<std::string> seenRefs;
    agent.OnICDAgentEvent = [&](const void*, int32_t event) {
        // The brackets raise event 21 as well; just 13 and 18 are read as rows here.
        if (event != 13 && event != 18) return;
        const auto* row = static_cast<const console::TConfigFixedRow*>(agent.Properties().EventObject);
        // A queue is identified by its first field and a device by its name in the third.
        // Statistic_7 is the last of the eight queue fields, so reading 7 shows that none was
        // shifted.
        seenRefs.push_back(std::to_string(event) + ":" + row->Record.Fields[event == 13 ? 0 : 2] +
                           (event == 13 ? ":" + row->Text("Statistic_7") : ""));
    };
    agent.ClientReceiveEvent(all);
    EXPECT_EQ(seenRefs, (std::vector<std::string>{"13:Q1:7", "18:" + std::string(40, 'n'), "18:other"}));
}

TEST_F(TICDAgentWalk, DeviceCallSnapshotsByKindAndAnItemPastTheRecord)
{
    // Builds a snapshot of one device with two calls and one message. A snapshot that may be shown
    // raises event 19 for each call and then 36 for the message, three events in all.
    const auto snapshot = [](uint8_t kind, const std::string& owner) {
        TDeviceCallSnapshot s;
        s.Header = {DeviceCallSnapshotType, rscData, 60};
        s.DeviceReference = "PARK1";
        s.DeviceKind = kind;
        s.OwnerReference = owner;
        s.Calls = {{11, 1, 0, 0, 0, "", ""}, {12, 2, 1, 2, 3, "caller", "note"}};
        s.Messages = {{"M1", 2, 5, 6, 7, "from", "text"}};
        std::string out;
        AppendDeviceCallSnapshot(out, s);
        return out;
    };
    agent.SetPermissions(std::make_unique<TFakePermissions>(std::vector<std::string>{"RES/R1"}));
    std::vector<std::string> got;
    agent.OnICDAgentEvent = [&](const void*, int32_t event) {
        // The event number decides the type behind EventObject: a call snapshot for 19, a message
        // snapshot for the 36 that is the other event expected here.
        if (event == 19) {
            const auto* s = static_cast<const console::TICDDeviceCallSnapshot*>(agent.Properties().EventObject);
            got.push_back("19:" + s->DeviceReference + ":" + std::to_string(s->Call.CallId) + s->Call.Text1);
        } else {
            const auto* s = static_cast<const console::TDeviceMessageSnapshot*>(agent.Properties().EventObject);
            got.push_back(std::to_string(event) + ":" + s->DeviceReference + ":" + s->Message.Reference);
        }
    };
    // Kind 1 is never shown, kind 0 by the owner's rights, kind 3 always.
    agent.ClientReceiveEvent(snapshot(1, "") + snapshot(0, "R2") + snapshot(0, "R1") + snapshot(3, ""));
    // Of the four snapshots, kind 1 and the one owned by R2 give nothing. R1 is granted and kind 3
    // needs no right, which makes two times three events.
    EXPECT_EQ(got, (std::vector<std::string>{"19:PARK1:11", "19:PARK1:12caller", "36:PARK1:M1", "19:PARK1:11",
                                             "19:PARK1:12caller", "36:PARK1:M1"}));

    // The second call's text runs past the record: the first call stands,
    // and the walk goes on with the next record.
    got.clear();
    std::string broken = snapshot(3, "");
    // The sum is 41, the place of a text length in the second call, which now claims 120 bytes.
    // The place depends on the sample data: another device reference, an owner or a text in the
    // first call would move it.
    broken[20 + 6 + 1 + 1 + 5 + 4 + 1 + 3] = 120;
    agent.ClientReceiveEvent(broken + snapshot(3, ""));
    // The damaged snapshot gives its first call and then stops, so its second call and its message
    // are missing; the intact one after it gives the usual three.
    EXPECT_EQ(got, (std::vector<std::string>{"19:PARK1:11", "19:PARK1:11", "19:PARK1:12caller", "36:PARK1:M1"}));
}
