// The records the server sends about agents, queues, calls, itself and
// permissions: each one byte for byte against an image built field by field
// at its offsets, then decoded back; short or foreign records are refused.
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/QueueRecords.h"
#include "common/protocol/ServerRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace common;

namespace {

// An expected record: zero bytes with fields set at their offsets.
class TGolden {
public:
    // The head shared by the images is set here: type at 0, sub code at 2, invoke id at 4, so a
    // case sets its own fields from offset 8 on. A size below 8 would throw in at().
    TGolden(size_t size, uint16_t type, uint16_t subCode, uint32_t invoke) : bytes_(size, '\0')
    {
        U16(0, type).U16(2, subCode).U32(4, invoke);
    }
    // Each setter returns the object so that fields can be chained. at() throws on an offset
    // outside the record, so a wrong offset fails the test instead of making the image longer.
    TGolden& U8(size_t at, uint8_t v)
    {
        bytes_.at(at) = static_cast<char>(v);
        return *this;
    }
    // Low byte first, whatever the machine's own order: U16(10, 0xBEEF) puts EF at 10 and BE at
    // 11.
    TGolden& U16(size_t at, uint16_t v) { return U8(at, v & 0xFF).U8(at + 1, v >> 8); }
    // Low word first, built on U16: U32(716, 0x10000) leaves 716 and 717 zero and puts 01 at 718.
    TGolden& U32(size_t at, uint32_t v) { return U16(at, v & 0xFFFF).U16(at + 2, v >> 16); }
    // Writes the characters alone. The zeros behind them come from the constructor's fill, and the
    // field's width is not known here, so the caller must pass a text already short enough for its
    // field.
    TGolden& Text(size_t at, const std::string& t)
    {
        for (size_t i = 0; i < t.size(); ++i) bytes_.at(at + i) = t[i];
        return *this;
    }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// One record in both directions. Encode appends to the string it is given, and DecodesBack returns
// false both when the decoder refuses and when a compared field differs, which lets the test use
// it for damaged bytes too.
struct TGoldenCase {
    const char* Name;
    std::function<void(std::string&)> Encode;
    std::string Expected;
    std::function<bool(std::string_view)> DecodesBack;  // decodes and compares
};

// The values here and the offsets in the first block of Cases() belong together: a value changed
// here must be changed in that image as well.
TAgentLogonRecord FullAgentRecord()
{
    TAgentLogonRecord r;
    // Type, sub code and invoke id in this order; the image expects them as 3, 2 and 77.
    r.Header = {artAgentLogon, rscData, 77};
    r.Instigator = 2;
    r.AgentReference = "AGT000001";
    r.DeviceNumber = "2001";
    r.DeviceName = "SEP001122334455";
    r.DeviceDescription = "Desk phone";
    r.PartitionIdentifier = "PT1";
    r.PartitionName = "Partition";
    r.CSSIdentifier = "CSS1";
    r.CSSName = "Search";
    r.LineIndex = 3;
    r.FullName = "Ann Smith";
    r.DDI = "0123";
    r.AgentLocation = "Floor 2";
    r.SecurityLevel = 5;
    r.MaxIntDeviceDigits = 4;
    r.ExternalPrefix = "9";
    r.RemoteNumber = "0700";
    r.DeviceConfiguration = 2;
    r.CallDeliveryMode = 1;
    r.RemoteProcessing = 1;
    r.ForwardNoAnswerDelay = 20;
    r.WebDirBranch = "BR1";
    r.WebDirDepartment = "DP1";
    r.WebDirWindowsLogin = "asmith";
    r.WebDirExtension = "2001";
    // Travels as a 32-bit word at offset 716, where the image expects 0x10000.
    r.Indicators = AgentIndicatorBespokeApp;
    return r;
}

// Each block fills a record, draws its image by hand from literal offsets and stores both. The
// offsets are deliberately not taken from the encoder, so a moved field shows up as a difference
// even when encoder and decoder still agree with each other.
std::vector<TGoldenCase> Cases()
{
    std::vector<TGoldenCase> cases;
    {
        // The lambdas below capture the record by value, because the cases are run after this
        // block and its locals are gone.
        const TAgentLogonRecord r = FullAgentRecord();
        TGolden g(728, 3, 2, 77);
        // The 15 characters of the device name fill 61 to 75, and byte 76 stays zero as their end
        // before the description starts at 77.
        g.U16(8, 2).Text(10, "AGT000001").Text(20, "2001").Text(61, "SEP001122334455").Text(77, "Desk phone");
        // LineIndex is a 32-bit value, so it takes 392 to 395 and the full name follows at once at
        // 396.
        g.Text(206, "PT1").Text(247, "Partition").Text(298, "CSS1").Text(339, "Search").U32(392, 3);
        g.Text(396, "Ann Smith").Text(447, "0123").Text(488, "Floor 2").U16(530, 5).U16(532, 4);
        // RemoteProcessing is a single byte at 620; byte 621 stays zero so that the next 16-bit
        // value starts at the even offset 622.
        g.Text(534, "9").Text(575, "0700").U16(616, 2).U16(618, 1).U8(620, 1).U16(622, 20);
        // The indicators end at 719. Bytes 720 to 727 are left zero in the image, so the encoder
        // has to fill the record up to 728 with zeros.
        g.Text(624, "BR1").Text(634, "DP1").Text(644, "asmith").Text(675, "2001").U32(716, 0x10000);
        cases.push_back({"agent record 3 with every detail", [r](std::string& o) { AppendAgentLogonRecord(o, r); },
                         g.Bytes(), [r](std::string_view in) {
                             TAgentLogonRecord d;
                             return DecodeAgentLogonRecord(in, d) && d.CSSName == r.CSSName &&
                                    d.WebDirExtension == r.WebDirExtension && d.Indicators == r.Indicators &&
                                    d.LineIndex == 3 && d.RemoteProcessing == 1;
                         }});
    }
    {
        // Logged off, no agent: the header, the instigator and three server values.
        TAgentLogonRecord r;
        r.Header = {artAgentLogoff, rscData, 8};
        r.Instigator = 1;
        r.MaxIntDeviceDigits = 5;
        r.DeviceConfiguration = 1;
        r.CallDeliveryMode = 2;
        // The record keeps its full 728 bytes without an agent; the empty texts are zero bytes,
        // and the later values stay at the offsets they have in record 3.
        TGolden g(728, 4, 2, 8);
        g.U16(8, 1).U16(532, 5).U16(616, 1).U16(618, 2);
        cases.push_back({"agent record 4 without agent", [r](std::string& o) { AppendAgentLogonRecord(o, r); },
                         g.Bytes(), [](std::string_view in) {
                             TAgentLogonRecord d;
                             // The same decoder reads types 3 and 4, so the type is compared here
                             // to show that it is handed on to the caller.
                             return DecodeAgentLogonRecord(in, d) && d.Header.RecordType == 4 && d.FullName.empty();
                         }});
    }
    {
        TQueueMembershipRecord r;
        // Only the invoke id is set by hand. Type 7 and sub code 2 in the image must come from the
        // record's defaults or its encoder.
        r.Header.InvokeId = 9;
        r.QueueReference = "QUE000001";
        r.QueueName = "Sales";
        r.Status = 1;
        r.Instigator = 2;
        r.DataState = 3;
        r.QueueType = 4;
        r.SkillPriority = 5;
        TGolden g(60, 7, 2, 9);
        // Status is one byte at the odd offset 49, directly behind the name's 31 bytes from 18 to
        // 48. The four 16-bit values then follow without gaps, and bytes 58 and 59 stay zero.
        g.Text(8, "QUE000001").Text(18, "Sales").U8(49, 1).U16(50, 2).U16(52, 3).U16(54, 4).U16(56, 5);
        cases.push_back({"queue membership 7", [r](std::string& o) { AppendQueueMembershipRecord(o, r); }, g.Bytes(),
                         [](std::string_view in) {
                             TQueueMembershipRecord d;
                             return DecodeQueueMembershipRecord(in, d) && d.QueueName == "Sales" && d.SkillPriority == 5;
                         }});
    }
    {
        TQueueRecord r;
        r.Header.InvokeId = 10;
        r.QueueReference = "QUE000002";
        r.QueueName = "Support";
        r.QueueLocation = "Leeds";
        r.QueueType = 2;
        r.Completion = 1;
        r.CompletionTimeout = 30;
        r.CompletionRequired1 = 1;
        r.CompletionGroup1 = "CG1";
        // The flag is 0 but the group is still set: the image expects CG2 at 112 all the same, so
        // the encoder must not drop a group whose flag is off.
        r.CompletionRequired2 = 0;
        r.CompletionGroup2 = "CG2";
        r.CompletionRequired3 = 1;
        r.CompletionGroup3 = "CG3";
        // Packs instigator 3, data state 2 and delivery state 1 into one word, 0x03020001, with
        // the second lowest byte zero.
        r.StateWord = QueueStateWord(3, 2, 1);
        TGolden g(140, 8, 2, 10);
        // Completion is one byte at 92; 93 to 95 stay zero so that the 32-bit timeout starts at
        // 96.
        g.Text(8, "QUE000002").Text(18, "Support").Text(49, "Leeds").U16(90, 2).U8(92, 1).U32(96, 30);
        // Flag and group repeat every 11 bytes, one for the flag and ten for the text: 100, 111
        // and 122. The zero flag at 111 is not written out. Bytes 133 to 135 stay zero before the
        // last word.
        g.U8(100, 1).Text(101, "CG1").Text(112, "CG2").U8(122, 1).Text(123, "CG3");
        // The word is stored low byte first, so 0x03020001 appears as 01 00 02 03.
        g.U8(136, 1).U8(137, 0).U8(138, 2).U8(139, 3);  // delivery state, 0, data state, instigator
        cases.push_back({"queue 8 and its last word", [r](std::string& o) { AppendQueueRecord(o, r); }, g.Bytes(),
                         [](std::string_view in) {
                             TQueueRecord d;
                             return DecodeQueueRecord(in, d) && d.StateWord == 0x03020001u && d.CompletionGroup3 == "CG3";
                         }});
    }
    {
        TAgentDetailsRecord r;
        r.Header.InvokeId = 11;
        r.AgentReference = "AGT000002";
        r.FullName = "Bo Lee";
        r.AgentLocation = "Desk 4";
        TGolden g(112, 9, 2, 11);
        // The name has 51 bytes, from 18 to 68, as the full name in the agent record does.
        g.Text(8, "AGT000002").Text(18, "Bo Lee").Text(69, "Desk 4");
        cases.push_back({"agent details 9", [r](std::string& o) { AppendAgentDetailsRecord(o, r); }, g.Bytes(),
                         [](std::string_view in) {
                             TAgentDetailsRecord d;
                             return DecodeAgentDetailsRecord(in, d) && d.AgentLocation == "Desk 4";
                         }});
    }
    // One case for each status, since the value goes to the wire as it is and must come back
    // unchanged.
    for (const uint16_t status : {csLoggedOn, csNotLoggedOn, csAvailable, csNotAvailable}) {
        TColleagueRecord r;
        r.Header.InvokeId = 12;
        r.AgentReference = "AGT000003";
        r.FullName = "Cy Day";
        r.DeviceNumber = "2003";
        r.Status = status;
        // Set for one status and clear for the others, so that the byte at 112 is checked with
        // both values.
        r.Supervision = status == csLoggedOn ? 1 : 0;
        r.ClientType = 4;
        TGolden g(116, 10, 2, 12);
        // Supervision takes the single byte 112 and 113 stays zero, which puts the client type at
        // 114.
        g.Text(8, "AGT000003").Text(18, "Cy Day").Text(69, "2003").U16(110, status).U8(112, r.Supervision);
        g.U16(114, 4);
        cases.push_back({"colleague 10", [r](std::string& o) { AppendColleagueRecord(o, r); }, g.Bytes(),
                         [status](std::string_view in) {
                             TColleagueRecord d;
                             return DecodeColleagueRecord(in, d) && d.Status == status && d.ClientType == 4;
                         }});
    }
    {
        TColleagueQueueRecord r;
        r.Header.InvokeId = 13;
        r.AgentReference = "AGT000004";
        r.QueueReference = "QUE000004";
        r.Status = 2;
        r.QueueType = 3;
        TGolden g(32, 11, 2, 13);
        // Two ten-byte references and two 16-bit values follow the 8-byte head without gaps: 8 +
        // 10 + 10 + 2 + 2 = 32.
        g.Text(8, "AGT000004").Text(18, "QUE000004").U16(28, 2).U16(30, 3);
        cases.push_back({"colleague queue 11", [r](std::string& o) { AppendColleagueQueueRecord(o, r); }, g.Bytes(),
                         [](std::string_view in) {
                             TColleagueQueueRecord d;
                             return DecodeColleagueQueueRecord(in, d) && d.QueueReference == "QUE000004";
                         }});
    }
    {
        TAgentStateRecord r;
        r.Header.InvokeId = 14;
        r.State = 3;
        r.Instigator = 2;
        r.AgentReference = "AGT000005";
        TGolden g(24, 14, 2, 14);
        // Here the numbers come before the text, unlike in the queue records. The reference takes
        // 12 to 21, and the last two bytes fill the record up to 24.
        g.U16(8, 3).U16(10, 2).Text(12, "AGT000005");
        cases.push_back({"agent state 14", [r](std::string& o) { AppendAgentStateRecord(o, r); }, g.Bytes(),
                         [](std::string_view in) {
                             TAgentStateRecord d;
                             return DecodeAgentStateRecord(in, d) && d.State == 3 && d.AgentReference == "AGT000005";
                         }});
    }
    {
        TNotReadyReasonRecord r;
        r.Header.InvokeId = 15;
        r.ReasonReference = "RSN000001";
        r.Description = "Lunch";
        r.DataState = 2;
        TGolden g(72, 18, 2, 15);
        g.Text(8, "RSN000001").Text(18, "Lunch").U16(70, 2);
        cases.push_back({"not-ready reason 18", [r](std::string& o) { AppendNotReadyReasonRecord(o, r); }, g.Bytes(),
                         [](std::string_view in) {
                             TNotReadyReasonRecord d;
                             return DecodeNotReadyReasonRecord(in, d) && d.Description == "Lunch";
                         }});
    }
    {
        TAgentForwardRecord r;
        r.Header.InvokeId = 16;
        r.ForwardReference = "FWD000001";
        r.AgentReference = "AGT000006";
        r.ForwardData = "0123";
        r.Description = "Home";
        // A text without a code of its own becomes 0xFFFF, and so does the empty text on the next
        // line; RVOC has one, 5. The record is still sent with such codes.
        r.ForwardType = ForwardTypeCode("XYZ");
        r.RedirectionType = ForwardRedirectionCode("");
        r.DestinationType = ForwardDestinationCode("RVOC");
        r.Destination = "0700";
        r.ActiveInRouter = 1;
        r.Instigator = 2;
        r.DataState = 1;
        TGolden g(152, 24, 2, 16);
        g.Text(8, "FWD000001").Text(18, "AGT000006").Text(28, "0123").Text(69, "Home");
        // The destination's 41 bytes end at 146, so the one-byte flag at 147 fills the gap before
        // the 16-bit values at 148 and 150.
        g.U16(100, 0xFFFF).U16(102, 0xFFFF).U16(104, 5).Text(106, "0700").U8(147, 1).U16(148, 2).U16(150, 1);
        cases.push_back({"forward 24 with 0xFFFF codes", [r](std::string& o) { AppendAgentForwardRecord(o, r); },
                         g.Bytes(), [](std::string_view in) {
                             TAgentForwardRecord d;
                             return DecodeAgentForwardRecord(in, d) && d.ForwardType == 0xFFFF && d.DestinationType == 5;
                         }});
    }
    {
        TAgentLocationRecord r;
        r.Header.InvokeId = 17;
        r.DestinationKind = 2;
        r.DestinationNumber = std::string(45, '7');  // cut to 40
        // Sub code 1 here, where the data records above carry 2.
        TGolden g(56, 107, 1, 17);
        // The 40 digits take 12 to 51 and the last four bytes stay zero, so a number of full
        // length still has a zero behind it.
        g.U32(8, 2).Text(12, std::string(40, '7'));
        cases.push_back({"agent location 107", [r](std::string& o) { AppendAgentLocationRecord(o, r); }, g.Bytes(),
                         [](std::string_view in) {
                             TAgentLocationRecord d;
                             return DecodeAgentLocationRecord(in, d) && d.DestinationNumber == std::string(40, '7');
                         }});
    }
    {
        TPermissionInformationRecord r;
        r.Header.InvokeId = 18;
        r.CommunityReference = "CDU000001";
        r.PermissionReference = "PGU000001";
        r.AgentReference = "AGT000007";
        r.Take = 1;
        r.Link = 1;
        TGolden g(40, 250, 2, 18);
        // The two flags are single bytes, 38 and 39, and end the record without filling.
        g.Text(8, "CDU000001").Text(18, "PGU000001").Text(28, "AGT000007").U8(38, 1).U8(39, 1);
        cases.push_back({"permission information 250", [r](std::string& o) { AppendPermissionInformationRecord(o, r); },
                         g.Bytes(), [](std::string_view in) {
                             TPermissionInformationRecord d;
                             return DecodePermissionInformationRecord(in, d) && d.Take == 1 && d.Link == 1 &&
                                    d.PermissionReference == "PGU000001";
                         }});
    }
    {
        TModuleVersionRecord r;
        r.Header = {srtModuleVersion, rscReply, 19};
        r.Reserved = 0xBEEF;
        r.Name = "C:\\Inst\\Console\\setup.exe";
        r.Version = "2.1";
        TGolden g(12, 241, 1, 19);
        // The length at offset 8 counts what follows offset 12: two 16-bit text lengths and the
        // texts. With 25 characters of name and 3 of version it is 4 + 25 + 3 = 32, so the whole
        // record has 44 bytes.
        g.U16(8, static_cast<uint16_t>(4 + r.Name.size() + 3)).U16(10, 0xBEEF);
        std::string expected = g.Bytes();
        // The explicit count of 2 keeps the zero high byte of each length; without it the string
        // would end at that zero. 0x19 is 25, the size of the name.
        expected += std::string("\x19\x00", 2) + r.Name + std::string("\x03\x00", 2) + "2.1";
        cases.push_back({"module version reply 241", [r](std::string& o) { AppendModuleVersionRecord(o, r); },
                         expected, [r](std::string_view in) {
                             TModuleVersionRecord d;
                             return DecodeModuleVersionRecord(in, d) && d.Name == r.Name && d.Version == "2.1" &&
                                    d.Reserved == 0xBEEF;
                         }});
    }
    return cases;
}

}  // namespace

// Encoder and decoder are checked separately: first the bytes against the image, then those same
// bytes through the decoder. The trace names the case in a failure message.
TEST(EventRecords, EachRecordHasItsExactBytesAndReadsBack)
{
    for (const TGoldenCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        std::string out = "prefix";  // records append behind what a stream holds
        c.Encode(out);
        // The encoder must append and leave the earlier bytes alone; if they changed, cutting the
        // record out at 6 would make no sense, so the test stops here.
        ASSERT_EQ(out.substr(0, 6), "prefix");
        const std::string record = out.substr(6);
        EXPECT_EQ(record, c.Expected);
        EXPECT_TRUE(c.DecodesBack(record));
        // One byte short is refused; never read past the end.
        EXPECT_FALSE(c.DecodesBack(std::string_view(record).substr(0, record.size() - 1)));
    }
}

TEST(EventRecords, TextsAreCutBelowTheirFieldAndTypesAreChecked)
{
    TAgentStateRecord r;
    r.AgentReference = "AGT0000012345";  // char[10]: 9 characters and a zero
    std::string out;
    AppendAgentStateRecord(out, r);
    // The count of 10 includes the final zero, so the comparison also proves that the cut text is
    // still ended inside its field.
    EXPECT_EQ(out.substr(12, 10), std::string("AGT000001\0", 10));
    // Changes the low byte of the type from 14 to 15. Size and contents stay valid, so the type
    // alone must cause the refusal.
    out[0] = 15;  // another type
    TAgentStateRecord d;
    EXPECT_FALSE(DecodeAgentStateRecord(out, d));
    TAgentLogonRecord logon;
    // The right size for an agent record, but type 5 is neither 3 nor 4.
    std::string other(728, '\0');
    other[0] = 5;
    EXPECT_FALSE(DecodeAgentLogonRecord(other, logon));
}

TEST(EventRecords, ModuleVersionLengthsThatLieAreRefused)
{
    TModuleVersionRecord r;
    r.Name = "Console";
    r.Version = "1.0";
    std::string out;
    ASSERT_TRUE(AppendModuleVersionRecord(out, r));
    // The length read from the record's own head must match what was written: 12 + 4 + 7 + 3 = 26.
    EXPECT_EQ(ModuleVersionRecordLength(out), out.size());
    TModuleVersionRecord d;
    std::string longer = out;
    // Raises n from 14 to 15, so the record claims 27 bytes where 26 are given.
    PutUInt16(longer, 8, static_cast<uint16_t>(GetUInt16(out, 8) + 1));  // n past the bytes
    EXPECT_FALSE(DecodeModuleVersionRecord(longer, d));
    std::string lying = out;
    // Offset 12 holds the name's length. n stays true at 14, so this checks the inner length
    // against n and not against the end of the bytes.
    PutUInt16(lying, 12, 200);  // the name runs past n
    EXPECT_FALSE(DecodeModuleVersionRecord(lying, d));
    // 70000 does not fit a 16-bit length. The encoder must say so and append nothing, or a stream
    // would be left with half a record.
    r.Name.assign(70000, 'x');
    std::string none;
    EXPECT_FALSE(AppendModuleVersionRecord(none, r));
    EXPECT_TRUE(none.empty());
}

// Builds the record as a sender has to: head, image, packets, and then the length and count, which
// are known only at the end.
TEST(CallInformationRecords, HeadAndPacketsHaveTheirLayout)
{
    TCallInformationHead head;
    head.Header.InvokeId = 20;
    head.Category = -1;
    head.Status = 2;
    head.Instance = 3;
    head.DataValue = 4;
    head.Cause = 5;
    head.QueuedTime = 6;
    head.Reference = "AGT000001";
    std::string record;
    AppendCallInformationHead(record, head);
    record += "IMG";  // stands for the component image
    ASSERT_TRUE(AppendDataPacket(record, {7, "", ""}));
    ASSERT_TRUE(AppendDataPacket(record, {8, std::string("a\0b", 3), "data"}));
    // The length leaves out the first 8 bytes of the record. It must be set after the last append:
    // 78 bytes in all give 70.
    PutUInt32(record, CallInformationLengthOffset, static_cast<uint32_t>(record.size() - 8));
    PutUInt16(record, CallInformationCountOffset, 2);

    TGolden g(44, 17, 2, 20);
    // The category of -1 goes out as a 32-bit value with all bits set.
    g.U32(8, 0xFFFFFFFF).U16(12, 2).U16(14, 3).U32(16, 4).U32(20, 5).U32(24, 6);
    g.U32(28, static_cast<uint32_t>(44 + 3 + 12 + 19 - 8)).U16(32, 2).Text(34, "AGT000001");
    std::string expected = g.Bytes() + "IMG";
    expected += std::string("\x07\0\0\0" "\0\0\0\0" "\0\0\0\0", 12);  // an empty packet takes 12 bytes
    // Type, label length, label, data length, data: 4 + 4 + 3 + 4 + 4 = 19 bytes. Lengths are
    // counted and no zero ends a text, which is why a label may contain one.
    expected += std::string("\x08\0\0\0" "\x03\0\0\0" "a\0b" "\x04\0\0\0" "data", 19);
    EXPECT_EQ(record, expected);

    TCallInformationHead read;
    std::string_view body;
    // More bytes behind the record must not disturb the decoder; the body ends where the length
    // says.
    const std::string stream = record + "next";
    ASSERT_TRUE(DecodeCallInformationRecord(stream, read, body));
    EXPECT_EQ(read.Reference, "AGT000001");
    EXPECT_EQ(read.PacketCount, 2);
    // The body is what follows the 44-byte head: 3 bytes of image and 31 of packets.
    ASSERT_EQ(body.size(), 3u + 31u);
    std::vector<TDataPacket> packets;
    size_t used = 0;
    // The caller has to step over the image itself before reading packets; the count comes from
    // the head.
    ASSERT_TRUE(DecodeDataPackets(body.substr(3), 2, packets, used));
    EXPECT_EQ(used, 31u);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].Label, std::string("a\0b", 3));  // a zero byte keeps the full length
    EXPECT_EQ(packets[1].Data, "data");

    // Overwrites the reference in place. An empty one must clear all ten bytes, so that nothing of
    // the old reference remains, and the record keeps its size.
    PutCallInformationReference(record, "");
    EXPECT_EQ(record.substr(34, 10), std::string(10, '\0'));
    // A length past the bytes, or below the head, is refused.
    EXPECT_FALSE(DecodeCallInformationRecord(record.substr(0, record.size() - 1), read, body));
    std::string low = record;
    // The head alone already counts 44 - 8 = 36, so 10 cannot be true.
    PutUInt32(low, CallInformationLengthOffset, 10);
    EXPECT_FALSE(DecodeCallInformationRecord(low, read, body));
}

// Reads single packets from exact, cut and misleading bytes, and checks the position as well as
// the result.
TEST(CallInformationRecords, PacketReaderStopsAtTheEnd)
{
    struct TCase {
        const char* Name;
        std::string Bytes;
        bool Reads;
        TDataPacket Expected;
    };
    // Lengths are signed: -1 and -2 read as empty, while 0x7FFFFFFF is a real length that runs
    // past the bytes and is refused.
    const TCase cases[] = {
        {"whole packet", std::string("\x01\0\0\0\x01\0\0\0L\x02\0\0\0DD", 15), true, {1, "L", "DD"}},
        {"negative lengths read as empty", std::string("\x01\0\0\0\xff\xff\xff\xff\xfe\xff\xff\xff", 12), true, {1, "", ""}},
        {"label past the end", std::string("\x01\0\0\0\x09\0\0\0L", 9), false, {}},
        {"data length past the end", std::string("\x01\0\0\0\x00\0\0\0\xff\xff\xff\x7f", 12), false, {}},
        {"data length missing", std::string("\x01\0\0\0\x00\0\0\0\x01", 9), false, {}},
        {"type only", std::string("\x01\0\0", 3), false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        size_t position = 0;
        TDataPacket p;
        EXPECT_EQ(ReadDataPacket(c.Bytes, position, p), c.Reads);
        if (c.Reads) {
            EXPECT_EQ(p, c.Expected);
            EXPECT_EQ(position, c.Bytes.size());
        } else {
            // A refused packet leaves the position where it was, even if its type or label could
            // be read.
            EXPECT_EQ(position, 0u);
        }
    }
}
