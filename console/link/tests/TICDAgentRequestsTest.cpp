// The request records: each as the server's catalogue steps over it and
// reads its fields, the call-control builder's rules, and the state checks.
#include "console/link/TICDAgent.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/TGenericIPClient.h"
#include "common/platform/TMessageLoop.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ContactWriteRequests.h"
#include "console/link/testing/TFakeServer.h"

using namespace common;
using namespace std::chrono_literals;
using console::TICDAgent;

namespace {

// The length by which the server's walk steps over the record; 0 when it
// cannot.
size_t ServerStep(const std::string& record)
{
    // The record type in the first two bytes picks the catalogue entry, and the entry then drives
    // the measuring. An unknown type or a failed measure both give 0, which no expected size here
    // equals, so either one fails the caller's comparison.
    const auto* info = FindClientRecord(GetUInt16(record, 0));
    size_t step = 0;
    if (!info || MeasureClientRecord(record, *info, step) != TRecordDecode::Ok) return 0;
    return step;
}

// Reads the four bytes as a signed number, so that fields holding -1 compare equal to -1 and not
// to 4294967295.
int32_t Int(const std::string& record, size_t offset)
{
    return static_cast<int32_t>(GetUInt32(record, offset));
}

// One row of the call-control table: the builder's arguments come first, and the Expected fields
// with Flag and Length are what must be read back from the record.
struct TCallControlCase {
    const char* Name;
    // Left empty, the operator's extension goes into the record instead, here 2001.
    std::string Device;
    int32_t Code, Value, CallId, Second;
    // The text "NULL" stands for no destination at all. An empty string counts as a destination
    // that was given, with length 0.
    std::string Destination;
    std::string ExpectedDevice;
    // 1 when a destination was given, even an empty one, and 0 for "NULL".
    uint8_t Flag;
    // Number of destination characters after the cap, or -1 for "NULL". Together with Flag it
    // keeps "no destination" apart from "empty destination", whose text reads back the same.
    int32_t Length;
    std::string ExpectedDestination;
};

}  // namespace

TEST(TICDAgentRequests, CallControlRecordsAsTheServerReadsThem)
{
    // Ten digits more than the builder keeps. The destination field is 41 bytes wide and the text
    // is cut to 40, so the length field must say 40 and not 50.
    const std::string fifty(50, '7');
    const TCallControlCase cases[] = {
        {"answer on the operator's extension", "", 0, 0, 12, -1, "NULL", "2001", 0, -1, ""},
        {"clear on a given device", "3005", 1, 0, 13, -1, "NULL", "3005", 0, -1, ""},
        {"make call capped at 40 digits", "", 5, 0, -1, -1, fifty, "2001", 1, 40, fifty.substr(0, 40)},
        {"blind transfer", "", 9, 0, 14, -1, "555", "2001", 1, 3, "555"},
        {"conference with the held call", "", 10, 0, 14, 15, "NULL", "2001", 0, -1, ""},
        {"generate digits with a value", "", 20, 2, 14, -1, "12#", "2001", 1, 3, "12#"},
        {"empty destination is given", "", 8, 0, 14, -1, "", "2001", 1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string r =
            TICDAgent::CallControlRecord(c.Device, "2001", c.Code, c.Value, c.CallId, c.Second, c.Destination);
        // The last field starts at 76 and is 41 bytes wide, so it ends at 117; the record is
        // filled up to 120, the next multiple of four. In the same way the device text ends at 49
        // and the code that follows starts at 52.
        EXPECT_EQ(ServerStep(r), 120u);
        EXPECT_EQ(GetUInt16(r, 0), crtCallControl);
        EXPECT_EQ(GetUInt16(r, 2), rscRequest);
        EXPECT_EQ(GetFixedText(r, 8, 41), c.ExpectedDevice);
        EXPECT_EQ(Int(r, 52), c.Code);
        EXPECT_EQ(Int(r, 56), c.Value);
        EXPECT_EQ(Int(r, 60), c.CallId);
        EXPECT_EQ(Int(r, 64), c.Second);
        EXPECT_EQ(static_cast<uint8_t>(r[68]), c.Flag);
        EXPECT_EQ(Int(r, 72), c.Length);
        EXPECT_EQ(GetFixedText(r, 76, 41), c.ExpectedDestination);
    }
}

TEST(TICDAgentRequests, CallAndDataPacketRecordsAsTheServerReadsThem)
{
    // Both references are ten characters long, but their fields of ten bytes give back only nine.
    // "QUEUE00001" therefore reads as "QUEUE0000" and "CLIENTREF1" as "CLIENTREF".
    const std::string accept = TICDAgent::CallRecord(98, "QUEUE00001", 77, 0, "", "", "CLIENTREF1", "");
    EXPECT_EQ(ServerStep(accept), 132u);
    EXPECT_EQ(GetFixedText(accept, 8, 10), "QUEUE0000");
    EXPECT_EQ(Int(accept, 20), 77);
    EXPECT_EQ(GetFixedText(accept, 110, 10), "CLIENTREF");

    // Fills the fields the first record left empty. The text fields follow each other without
    // gaps: 28 + 41 = 69, 69 + 41 = 110, 110 + 10 = 120, 120 + 10 = 130, and the record is filled
    // up to 132.
    const std::string park = TICDAgent::CallRecord(126, "PARK1", 78, 0, "2001", "parked for Bob", "", "SECOND");
    EXPECT_EQ(ServerStep(park), 132u);
    EXPECT_EQ(GetFixedText(park, 28, 41), "2001");
    EXPECT_EQ(GetFixedText(park, 69, 41), "parked for Bob");
    EXPECT_EQ(GetFixedText(park, 120, 10), "SECOND");

    const std::string packet = TICDAgent::DataPacketRecord(100, "Q1", "2001", 79, 3, "Label", "some data");
    // A fixed part of 72 bytes, the number 3, then label and data, each behind its own four-byte
    // length: 98 bytes in all. This has to hold before the reads below, because substr throws when
    // its start lies past the end.
    ASSERT_EQ(packet.size(), 72u + 4 + 4 + 5 + 4 + 9);
    EXPECT_EQ(ServerStep(packet), packet.size());
    EXPECT_EQ(GetFixedText(packet, 18, 41), "2001");
    EXPECT_EQ(Int(packet, 60), 79);
    // None of the arguments is 1; the builder puts this value in by itself.
    EXPECT_EQ(Int(packet, 64), 1);
    EXPECT_EQ(Int(packet, 72), 3);
    EXPECT_EQ(Int(packet, 76), 5);
    EXPECT_EQ(packet.substr(80, 5), "Label");
    // The variable part is not aligned. The label takes bytes 80 to 84, so the data length starts
    // at 85 and the data at 89. A longer label moves both.
    EXPECT_EQ(Int(packet, 85), 9);
    EXPECT_EQ(packet.substr(89), "some data");
}

TEST(TICDAgentRequests, StateRefusalsSendNothing)
{
    // Declared before the agent, so it is destroyed after it.
    TMessageLoop loop;
    TICDAgent agent;
    // Starts at a value other than 0, so the check after the first refusal proves that the request
    // itself wrote the 0.
    int32_t invoke = -1;
    // Disconnected: every request is refused with invoke 0 and the counter
    // stays where it was.
    EXPECT_EQ(agent.ConsoleAgentLogin("op", "pw", 1, "", "2001", 0, invoke), 1);
    EXPECT_EQ(invoke, 0);
    EXPECT_EQ(agent.ICDAgentLogout(invoke), 1);
    EXPECT_EQ(agent.GetServerInformation(invoke), 1);
    EXPECT_EQ(agent.AnswerCall("", 1, invoke), 1);
    EXPECT_EQ(agent.ICDGetConfigurationInfo(2, 100, "STATICDB", invoke), 1);
    EXPECT_EQ(agent.DeleteContactStatus("S1", invoke), 1);
    // Requests without a state check go to the client, which refuses them
    // while there is no link.
    EXPECT_EQ(agent.ICDRouteCall("Q", "2001", 0, 5, invoke), 1);
    EXPECT_EQ(invoke, 0);
    // A fresh agent hands out FirstInvoke + 1 first. Getting + 2 here shows that the six state
    // refusals used no number, while the route call used one although it reported 0.
    EXPECT_EQ(agent.NextInvokeIdentifier(), TICDAgent::FirstInvoke + 2);
}

TEST(TICDAgentRequests, ConnectedRequestsOnTheWire)
{
    TMessageLoop loop;
    console::testing::TFakeServer server;
    TICDAgent agent;
    ASSERT_EQ(agent.ICDConnect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 0);
    // One deadline for the whole test, shared by the wait for the connection and the wait for the
    // records. ICDConnect returning 0 does not yet mean connected; Connected is only set while the
    // loop is being pumped.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!agent.Properties().Connected && std::chrono::steady_clock::now() < end) loop.ProcessPending(20);
    ASSERT_TRUE(agent.Properties().Connected);

    int32_t invoke = 0;
    // Not logged in: logout and the logged-in requests are refused.
    EXPECT_EQ(agent.ICDAgentLogout(invoke), 1);
    EXPECT_EQ(agent.ICDAgentReady(invoke), 1);
    EXPECT_EQ(agent.MakeCall("", "123", invoke), 1);

    // Four requests sent back to back. Their identifiers must be consecutive, and the records must
    // arrive in the order of sending.
    int32_t a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(agent.RequestModuleVersionInformation("CONSOLE", "1.1.2", a), 0);
    ASSERT_EQ(agent.AmendContactStatus("S1", "C1", "P1", "in a meeting", 1, 2, "2001", b), 0);
    ASSERT_EQ(agent.ICDRequestMoveCall(42, "PARK2", "SRC", c), 0);
    ASSERT_EQ(agent.DeleteContactStatus("S1", d), 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
    EXPECT_EQ(d, c + 1);

    std::vector<console::testing::TReceivedRecord> got;
    // The records may come in several batches, so they are gathered until four are there or time
    // runs out. Had a refused request above been sent, it would come first and fail the check on
    // the type of got[0].
    while (got.size() < 4 && std::chrono::steady_clock::now() < end) {
        loop.ProcessPending(10);
        for (auto& r : server.TakeAll()) got.push_back(std::move(r));
    }
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].Header.RecordType, 241);
    EXPECT_EQ(got[0].Header.InvokeId, static_cast<uint32_t>(a));
    // A header of 12 bytes, then two texts with two bytes in front of each: "CONSOLE" with 7 and
    // "1.1.2" with 5, 28 bytes in all. The first text therefore starts at 14.
    EXPECT_EQ(got[0].Bytes.size(), 12u + 2 + 7 + 2 + 5);
    EXPECT_EQ(got[0].Bytes.substr(14, 7), "CONSOLE");
    EXPECT_EQ(got[1].Header.RecordType, 321);
    EXPECT_EQ(got[1].Bytes.size(), FindClientRecord(321)->Size);
    EXPECT_EQ(GetFixedText(got[1].Bytes, 44, 256), "in a meeting");
    EXPECT_EQ(GetUInt32(got[1].Bytes, 308), 2u);
    // The device is the last field, so its width is whatever the catalogue size leaves after byte
    // 312.
    EXPECT_EQ(GetFixedText(got[1].Bytes, 312, got[1].Bytes.size() - 312), "2001");
    EXPECT_EQ(got[2].Header.RecordType, 121);
    // The same offsets, 8 and 120, at which the call records above keep their first and last
    // texts.
    EXPECT_EQ(GetFixedText(got[2].Bytes, 8, 10), "PARK2");
    EXPECT_EQ(GetFixedText(got[2].Bytes, 120, 10), "SRC");
    EXPECT_EQ(got[3].Header.RecordType, 322);
    EXPECT_EQ(got[3].Bytes.size(), 28u);
}

namespace {

// A contact write request as the server's decoder reads it, in a short form.
std::string ServerReads(const console::testing::TReceivedRecord& r)
{
    const std::string_view in = r.Bytes;
    switch (r.Header.RecordType) {
    case cwrAmendContactDetails: {
        TContactDetailsRequest d;
        if (!DecodeContactDetailsRequest(in, d)) return "refused";
        // The brackets make an empty reference visible, as for a new contact: "contact [] type 2".
        return "contact [" + d.Contact_Unique_Ref + "] type " + std::to_string(d.ContactType);
    }
    case cwrAmendContactNumber: {
        TContactNumberRequest d;
        if (!DecodeContactNumberRequest(in, d)) return "refused";
        return "number " + d.Number_Unique_Ref + " contact " + d.Contact_Unique_Ref + " device " +
               std::to_string(d.DeviceType) + " " + d.Device_Number + " source " + d.DataSourceType;
    }
    case cwrAmendContactInfo: {
        TContactInfoRequest d;
        if (!DecodeContactInfoRequest(in, d)) return "refused";
        return "info " + d.Info_Unique_Ref + " contact " + d.Contact_Unique_Ref + " absent " + d.Absent_Message +
               " text " + d.Information;
    }
    case cwrAmendDirGroupNumber: {
        TDirGroupNumberRequest d;
        if (!DecodeDirGroupNumberRequest(in, d)) return "refused";
        return "group number " + d.Directory_Group_Number_Ref + " group " + d.Directory_Group_Unique_Ref + " blf " +
               d.BLF + " contact " + d.Contact_Unique_Ref;
    }
    case cwrAmendContactItem: {
        TContactItemRequest d;
        if (!DecodeContactItemRequest(in, d)) return "refused";
        return "item " + d.Contact_Item_Ref + " contact " + d.Contact_Unique_Ref + " property " +
               d.Contact_Property_Ref + " data " + d.Property_Data + " seq " + std::to_string(d.Property_Seq);
    }
    // The delete requests share one layout holding a single reference, so one decoder serves them
    // all. Any unexpected type also lands here, which is why the caller checks the type
    // separately.
    default: {
        TContactReferenceRequest d;
        if (!DecodeContactReferenceRequest(in, d)) return "refused";
        return "delete " + d.Reference;
    }
    }
}

struct TContactWriteCase {
    const char* Name;
    // Wraps the agent call, since the requests take different arguments. It returns the request's
    // result and passes the invoke identifier out through the second parameter.
    std::function<int32_t(TICDAgent&, int32_t&)> Send;
    uint16_t Type;
    size_t Size;
    std::string Expected;
};

}  // namespace

// Each contact write request the console makes reaches the server with every
// field where the server's decoder looks for it.
TEST(TICDAgentRequests, ContactWritesAreReadBackByTheServersDecoder)
{
    TMessageLoop loop;
    console::testing::TFakeServer server;
    TICDAgent agent;
    ASSERT_EQ(agent.ICDConnect(TGenericIPClient::AddressTypeDotted, "127.0.0.1", server.Port()), 0);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!agent.Properties().Connected && std::chrono::steady_clock::now() < end) loop.ProcessPending(20);
    ASSERT_TRUE(agent.Properties().Connected);
    TAgentLogonRecord logon;
    logon.AgentReference = "OP1";
    logon.DeviceNumber = "2001";
    std::string bytes;
    AppendAgentLogonRecord(bytes, logon);
    // The logon record is handed straight to the agent as if it had been received, so the fake
    // server needs no part in logging in.
    agent.ClientReceiveEvent(bytes);
    ASSERT_TRUE(agent.Properties().LoggedIn);

    // An empty reference leaves two spaces in a row in the expected text, as in "group number
    // group G8". The lamp argument travels as a letter, Y for true and N for false.
    const TContactWriteCase cases[] = {
        {"54 new contact", [](TICDAgent& a, int32_t& i) { return a.AmendContactDetails(2, i); },
         cwrAmendContactDetails, ContactDetailsRequestSize, "contact [] type 2"},
        {"55", [](TICDAgent& a, int32_t& i) { return a.ICDDeleteContactDetails("C1", i); },
         cwrDeleteContactDetails, ContactReferenceRequestSize, "delete C1"},
        {"56", [](TICDAgent& a, int32_t& i) { return a.ICDAmendContactNumber("N1", "C1", 3, "2005", "INT", i); },
         cwrAmendContactNumber, ContactNumberRequestSize, "number N1 contact C1 device 3 2005 source INT"},
        {"57", [](TICDAgent& a, int32_t& i) { return a.ICDDeleteContactNumber("N1", i); }, cwrDeleteContactNumber,
         ContactReferenceRequestSize, "delete N1"},
        {"58", [](TICDAgent& a, int32_t& i) { return a.ICDAmendContactInformation("I1", "C1", "away", "notes", i); },
         cwrAmendContactInfo, ContactInfoRequestSize, "info I1 contact C1 absent away text notes"},
        {"59", [](TICDAgent& a, int32_t& i) { return a.ICDDeleteContactInformation("I1", i); }, cwrDeleteContactInfo,
         ContactReferenceRequestSize, "delete I1"},
        {"111 lamp on",
         [](TICDAgent& a, int32_t& i) { return a.ICDAmendDirectoryGroupNumber("DGN1", "C1", true, "G7", i); },
         cwrAmendDirGroupNumber, DirGroupNumberRequestSize, "group number DGN1 group G7 blf Y contact C1"},
        {"111 new, lamp off",
         [](TICDAgent& a, int32_t& i) { return a.ICDAmendDirectoryGroupNumber("", "C2", false, "G8", i); },
         cwrAmendDirGroupNumber, DirGroupNumberRequestSize, "group number  group G8 blf N contact C2"},
        {"172", [](TICDAgent& a, int32_t& i) { return a.AmendContactItem("CI1", "C1", "P4", "Smith", 2, i); },
         cwrAmendContactItem, ContactItemRequestSize, "item CI1 contact C1 property P4 data Smith seq 2"},
        {"173", [](TICDAgent& a, int32_t& i) { return a.DeleteContactItem("CI1", i); }, cwrDeleteContactItem,
         ContactItemReferenceRequestSize, "delete CI1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        int32_t invoke = 0;
        ASSERT_EQ(c.Send(agent, invoke), 0);
        std::vector<console::testing::TReceivedRecord> got;
        // The deadline was set before connecting and is shared by all cases, so they have 60
        // seconds together, not each.
        while (got.empty() && std::chrono::steady_clock::now() < end) {
            loop.ProcessPending(10);
            for (auto& r : server.TakeAll()) got.push_back(std::move(r));
        }
        // Each case waits for its own record before the next is sent, so exactly one must be
        // there. A second record in the same batch would fail here.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Header.RecordType, c.Type);
        EXPECT_EQ(got[0].Header.InvokeId, static_cast<uint32_t>(invoke));
        EXPECT_EQ(got[0].Bytes.size(), c.Size);
        // The size constant and the catalogue must agree: if the walk stepped by another length,
        // the server would look for the next record in the wrong place.
        EXPECT_EQ(ServerStep(got[0].Bytes), c.Size);
        EXPECT_EQ(ServerReads(got[0]), c.Expected);
    }
}

TEST(TICDAgentRequests, InvokeCountersSkipZeroOnWrapping)
{
    TMessageLoop loop;
    TICDAgent agent;
    EXPECT_EQ(agent.NextInvokeIdentifier(), TICDAgent::FirstInvoke + 1);
    EXPECT_EQ(agent.NextKeepAliveIdentifier(), 1);
    // The arguments are the last values used, so the next identifiers come one step after them.
    agent.SetInvokeCounters(INT32_MAX, -2);
    // The counter goes on from the largest value to the smallest. Adding 1 to INT32_MAX in signed
    // arithmetic is undefined in C++, so the step must not be a plain signed increment.
    EXPECT_EQ(agent.NextInvokeIdentifier(), INT32_MIN);
    EXPECT_EQ(agent.NextKeepAliveIdentifier(), -1);
    // From -1 the next value would be 0, which is passed over, giving 1.
    EXPECT_EQ(agent.NextKeepAliveIdentifier(), 1);
}
